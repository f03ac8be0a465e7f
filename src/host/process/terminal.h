// Shells and terminals: which shell a device's user logs in with, and which terminal program
// the host opens a program in.
#pragma once

#include <host/paths/filepath.h>
#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QStringList>

namespace Tarnix {

class TARNIX_HOST_EXPORT Terminal
{
public:
    // The login shell of the device's user, read from the device (one program run); /bin/sh
    // when the user has none set. For a local root, this machine's user's shell.
    static Result<FilePath> defaultShellForDevice(const FilePath &deviceRoot);

    // The terminal program and the arguments before the command it runs: the setting
    // "Terminal/Command" when set (split by the shell's rules), else $TERMINAL, else
    // x-terminal-emulator, else xterm, each with "-e". Empty when none can be found.
    static QStringList terminalCommand();
    // The programs looked for when the setting names none, in that order.
    static QStringList terminalCandidates();

    // The script that prints the login shell; exposed for tests.
    static QString loginShellScript();
};

} // namespace Tarnix
