// The wsl.exe command line that runs a host program inside a distribution.
#pragma once

#include "host/process/commandline.h"
#include "host/process/environment.h"
#include "host/paths/filepath.h"

#include <QString>

#include <optional>

namespace Wsl::Internal {

// wsl.exe --distribution D [--user U] [--cd W] --exec [env NAME=value...] /bin/sh -c SCRIPT.
// The script ends in "exec" so that the program keeps the shell's pid. With a marker template
// (one "%1"), the script first checks that the program exists and prints the template with the
// shell's pid. Only the command's executable path part and its argument text are used; the
// argument text reaches the shell unchanged, so it must already be quoted by POSIX rules.
// An enabled environment entry is passed expanded by that same environment.
Tarnix::CommandLine wslCommandLine(const Tarnix::FilePath &wslExe, const QString &distribution,
                                   const QString &user, const QString &workingDirectory,
                                   const Tarnix::CommandLine &command,
                                   const std::optional<Tarnix::Environment> &environment,
                                   const QString &pidMarkerTemplate);

} // namespace Wsl::Internal
