// Runs one program inside a simulated distribution in place of the calling process (no fork, so
// the program keeps wsl.exe's pid): a mount and host-name namespace per call (inside a user
// namespace when not root), the distribution's root with the host's /usr, the drives under the
// automount root, chroot, the user, the working directory, exec.
#pragma once

#include "registry.h"

#include <optional>
#include <string>
#include <vector>

namespace WslStandin {

struct LaunchRequest
{
    std::string user; // empty: the distribution's default user
    std::optional<std::string> workingDirectory;
    std::vector<std::string> command; // empty: the user's login shell
    bool throughShell = false; // "wsl.exe -- a b": the words go to "$SHELL -c"
};

struct LaunchFailure
{
    std::string message; // wsl.exe's own text, printed on standard output
    int exitCode = 255;
};

class Launcher
{
public:
    Launcher(const Registry &registry, DistributionInfo distribution);

    // Only returns when the program could not be started.
    LaunchFailure run(const LaunchRequest &request);

private:
    const Registry &m_registry;
    DistributionInfo m_distribution;
};

} // namespace WslStandin
