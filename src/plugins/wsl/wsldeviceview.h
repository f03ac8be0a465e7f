// What the host's commands may ask a WSL device beyond IDevice: its caches and answers, read
// only. Nothing here changes the device's state but the reads that fill its caches.
#pragma once

#include <host/process/commandline.h>
#include <host/process/environment.h>
#include <host/process/ostype.h>
#include <host/result.h>

#include <optional>

namespace Wsl::Internal {

class WslDevicePrivate;

class WslDeviceView
{
public:
    explicit WslDeviceView(WslDevicePrivate *d) : d(d) { }

    // The automount root in use; starts its background read once, never blocks the GUI thread.
    QString mountRoot() const;
    // The setting, the root read, or why there is none; starts no read.
    Tarnix::Result<QString> knownMountRoot() const;
    // May run wsl.exe (once; the answer is cached).
    Tarnix::Result<Tarnix::OsArch> architecture() const;
    // What the device's file access is now and why, for people.
    QString fileAccessDescription() const;
    // Why no program can run as the device's user; empty when nothing is known against it.
    QString userProblem() const;
    Tarnix::Result<Tarnix::CommandLine> processCommandLine(
        const QString &pidMarkerTemplate, const Tarnix::CommandLine &command,
        const std::optional<Tarnix::Environment> &environment,
        const std::optional<Tarnix::FilePath> &workingDirectory, bool reportPid) const;

private:
    WslDevicePrivate *const d;
};

} // namespace Wsl::Internal
