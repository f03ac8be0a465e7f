#pragma once

#include <host/paths/filepath.h>
#include <host/result.h>

namespace Tarnix::App {

// "run" and "env": programs and environments of any device, through the host's interfaces.
void registerProcessCommands();

// The working directory that the user typed for a program or a terminal of the device that
// onDevice lies on (a local path: this machine): a POSIX path names one of that device. An
// error when the device has no such directory.
Result<FilePath> workingDirectoryFromUser(const QString &text, const FilePath &onDevice);

} // namespace Tarnix::App
