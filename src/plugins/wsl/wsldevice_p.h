// The state a WSL device shares with the code that serves it: the caches that need a wsl.exe
// run, each group under its own reader-writer lock.
#pragma once

#include "wsldevice.h"

#include <host/process/environment.h>
#include <host/process/ostype.h>

#include <QDeadlineTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

namespace Tarnix {
class DeviceFileAccess;
}

namespace Wsl {

namespace Internal {

// The automount root as read from the distribution; default values are the unread state.
struct MountRootState
{
    QString root;
    int attemptsLeft = 3;
    bool detecting = false;
};

class WslDevicePrivate : public QObject
{
public:
    explicit WslDevicePrivate(WslDevice *device);
    ~WslDevicePrivate() override;

    void onSettingsApplied();
    void resetFileAccess();
    // change: the number of the root change that asks for it (mountRootChanges); 0 for any.
    // A bridge that was set up from that root already is kept.
    void onMountRootChanged(quint64 change = 0);

    // Never blocks the GUI thread: there it answers "/mnt" until a background read has finished.
    // changes, when given, gets the mountRootChanges that the answer belongs to.
    QString mountRoot(quint64 *changes = nullptr);
    // The setting, the root read, or why there is none; starts no read.
    Tarnix::Result<QString> knownMountRoot();
    Tarnix::Result<Tarnix::OsArch> architecture();

    // Takes mountRootMutex, and warns of a failure with it released. Answers whether the device
    // must be reset; root, when given, gets the root to use now, and change the number of the
    // change when there is one.
    bool applyMountRootResult(const Tarnix::Result<QString> &result, QString *root = nullptr,
                              quint64 *change = nullptr);

    // Read afresh on every call (one wsl.exe run); without the Windows PATH unless the device
    // keeps it.
    Tarnix::Result<Tarnix::Environment> environment();
    // Why no program can run as the device's user, as the last read of the environment found
    // ("The user ... does not exist in ..."); empty when it found none.
    QString userProblem() const;

    // The file access: the command bridge when it runs, else the fallback that runs one shell
    // command per operation while the bridge is set up or after it failed.
    std::shared_ptr<Tarnix::DeviceFileAccess> fileAccessFast();
    // What the device uses now, if anything; starts nothing.
    std::shared_ptr<Tarnix::DeviceFileAccess> currentFileAccess();
    std::shared_ptr<Tarnix::DeviceFileAccess> createFileAccess();
    std::shared_ptr<Tarnix::DeviceFileAccess> setupFileAccess(int generation);
    Tarnix::Result<Tarnix::FilePath> commandBridgePath(quint64 *rootChanges = nullptr);
    Tarnix::Result<std::shared_ptr<Tarnix::DeviceFileAccess>> startCommandBridge(
        std::unique_lock<std::shared_mutex> &lock, const Tarnix::Result<Tarnix::FilePath> &bridgePath,
        const Tarnix::Environment &environment);
    std::shared_ptr<Tarnix::DeviceFileAccess> useFallbackFileAccess(
        std::unique_lock<std::shared_mutex> &lock, const QString &error);
    std::function<void()> bridgeExitHandler();
    // What the device's file access is now and why, for people.
    QString fileAccessDescription();

    Tarnix::Result<Tarnix::CommandLine> processCommandLine(
        const QString &pidMarkerTemplate, const Tarnix::CommandLine &command,
        const std::optional<Tarnix::Environment> &environment,
        const std::optional<Tarnix::FilePath> &workingDirectory, bool reportPid) const;

    WslDevice *const device;

    std::shared_mutex fileAccessMutex;
    std::shared_ptr<Tarnix::DeviceFileAccess> fileAccess;
    bool retryBridge = false;
    int bridgeFailures = 0;
    QDeadlineTimer bridgeRetryDeadline;
    bool fileAccessCreating = false;
    int fileAccessGeneration = 0;
    // The root changes that the bridge in use was set up after (mountRootChanges then).
    quint64 fileAccessRootChanges = 0;
    // Numbers the bridges started, so that an exit is matched to the bridge in use.
    quint64 bridgeSerial = 0;
    // Why the last setup fell back; empty after a success.
    QString bridgeError;
    // Warnings of a setup, written once the lock is released.
    QStringList pendingWarnings;

    std::shared_mutex archMutex;
    std::optional<Tarnix::OsArch> arch;

    std::shared_mutex mountRootMutex;
    MountRootState mountRootState;
    // Reads under way; unlike the record, it survives the reset of the settings.
    int mountRootReadsRunning = 0;
    // How often a read changed the root; it survives the reset of the settings too.
    quint64 mountRootChanges = 0;
    // Why the last read that ended failed; empty after a success and while one runs.
    QString mountRootError;

private:
    mutable std::mutex m_userProblemMutex;
    QString m_userProblem;

    void setUserProblem(const QString &problem);
    void detectMountRootAsync() const;
    std::shared_ptr<Tarnix::DeviceFileAccess> makeFallbackFileAccess();
    void onBridgeExited(quint64 serial);
};

void setDistribution(const WslDevice::Ptr &device, const QString &name);

Tarnix::Result<QString> readMountRoot(const QString &distribution);
Tarnix::Result<Tarnix::OsArch> readArchitecture(const QString &distribution);

} // namespace Internal
} // namespace Wsl
