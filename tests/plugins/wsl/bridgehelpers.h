// What the tests of the device's file access share: where the built bridge lies, installing it
// on the simulated drive C as an installed host has it, telling the two accesses apart, the
// bridge starts in the call log, and ending a bridge from inside the distribution.
#pragma once

#include <plugins/wsl/wsldevicefileaccess.h>
#include <plugins/wsl/wslfallbackfileaccess.h>

#include <host/process/process.h>
#include <host/result.h>
#include <host/settings/icore.h>

#include "simulatedwindows.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <memory>

namespace BridgeHelpers {

inline Tarnix::FilePath buildHelperDirectory()
{
    return Tarnix::FilePath::fromString(QString::fromLocal8Bit(qgetenv("TARNIX_BUILD_OUT"))
                                        + QStringLiteral("/libexec/tarnix"));
}

inline QString bridgeName()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    return QStringLiteral("cmdbridge-") + (arch == "arm64" ? QString("aarch64") : arch);
}

inline Wsl::Internal::WslDeviceFileAccess *asBridge(
    const std::shared_ptr<Tarnix::DeviceFileAccess> &access)
{
    return dynamic_cast<Wsl::Internal::WslDeviceFileAccess *>(access.get());
}

inline bool isFallback(const std::shared_ptr<Tarnix::DeviceFileAccess> &access)
{
    return dynamic_cast<Wsl::Internal::WslFallbackFileAccess *>(access.get()) != nullptr;
}

// Where an installed host keeps the bridge: Program Files below the simulated Windows' own
// folder on drive C, as a Windows path and as the folder below a distribution's drive C mount.
inline QString installedHelperFolder(const SimulatedWindows &windows)
{
    return windows.ownFolder() + QStringLiteral("\\Program Files\\Tarnix\\libexec\\tarnix");
}
inline QString installedHelperFolderBelowDriveC(const SimulatedWindows &windows)
{
    return installedHelperFolder(windows).mid(3).replace(u'\\', u'/');
}

// Copies the built bridge there and makes that the host's helper directory, so that the bridge
// runs in place from the drive C mount of the distribution.
inline Tarnix::Result<> installBridgeOnDriveC(const SimulatedWindows &windows,
                                              const QString &distribution)
{
    const QString windowsFolder = installedHelperFolder(windows);
    const QString folder = windows.driveFilePath(windowsFolder);
    if (!QDir().mkpath(folder))
        return Tarnix::ResultError("cannot make " + folder);
    const QString source = buildHelperDirectory().pathAppended(bridgeName()).nativePath();
    const QString target = folder + u'/' + bridgeName();
    QFile::remove(target);
    if (!QFile::copy(source, target))
        return Tarnix::ResultError("cannot copy " + source + " to " + target);
    const Tarnix::Result<> executable
        = windows.makeExecutable(distribution, windowsFolder + u'\\' + bridgeName());
    if (!executable)
        return executable;
    Tarnix::ICore::setLibexecPath(Tarnix::FilePath::fromUserInput(windowsFolder));
    return Tarnix::ResultOk;
}

// The bridge starts in the call log: a run of the bridge executable by its path.
inline int bridgeStarts(const SimulatedWindows &windows)
{
    int starts = 0;
    for (const QStringList &call : windows.calls()) {
        for (const QString &argument : call) {
            if (argument.contains(u'/' + bridgeName())) {
                ++starts;
                break;
            }
        }
    }
    return starts;
}

// Sends SIGKILL to a bridge from a wsl.exe call of its own inside the distribution, by the pid
// the bridge gave in its handshake; only while that process is still a bridge.
inline Tarnix::Result<> killBridgeInDistribution(const SimulatedWindows &windows,
                                                 const QString &distribution, qint64 pid)
{
    if (pid <= 0)
        return Tarnix::ResultError(QString("refusing to signal pid %1").arg(pid));
    const QString script = QStringLiteral(
        "case \"$(cat /proc/$1/comm 2>/dev/null)\" in cmdbridge-*) exec kill -9 \"$1\";; "
        "*) echo \"pid $1 is no bridge\"; exit 3;; esac");
    Tarnix::Process kill;
    kill.setCommand(Tarnix::CommandLine(
        Tarnix::FilePath::fromString(windows.wslExe()),
        {"-d", distribution, "--exec", "/bin/sh", "-c", script, "sh", QString::number(pid)}));
    kill.runBlocking(std::chrono::seconds(30));
    if (kill.result() != Tarnix::ProcessResult::FinishedWithSuccess)
        return Tarnix::ResultError(kill.exitMessage() + ' ' + kill.cleanedStdOut());
    return Tarnix::ResultOk;
}

} // namespace BridgeHelpers
