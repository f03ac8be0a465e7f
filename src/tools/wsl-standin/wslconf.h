// The parts of a distribution's /etc/wsl.conf that the stand-in honours.
#pragma once

#include <string>

namespace WslStandin {

class WslConf
{
public:
    static WslConf parse(const std::string &text);

    std::string automountRoot = "/mnt"; // [automount] root, without trailing "/"
    bool automountEnabled = true; // [automount] enabled
    bool appendWindowsPath = true; // [interop] appendWindowsPath
    std::string defaultUser; // [user] default; empty: the registered default user
};

} // namespace WslStandin
