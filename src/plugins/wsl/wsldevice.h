// The host device that stands for one WSL distribution, and the state it shares with the code
// that serves it (file access, path mapping, processes).
#pragma once

#include <host/aspects/aspects.h>
#include <host/process/commandline.h>
#include <host/process/environment.h>
#include <host/paths/filepath.h>
#include <host/devices/idevice.h>
#include <host/process/ostype.h>
#include <host/result.h>

#include <QDeadlineTimer>
#include <QObject>

#include <memory>
#include <optional>
#include <shared_mutex>

namespace Tarnix {
class DeviceFileAccess;
}

namespace Wsl {

namespace Internal {
class WslDevicePrivate;
}

class WslDevice final : public Tarnix::IDevice
{
public:
    using Ptr = std::shared_ptr<WslDevice>;

    static Ptr create();
    ~WslDevice() override;

    void fromMap(const Tarnix::Store &map) override;
    QString deviceStateToString() const override;
    bool canCreateProcessModel() const override;
    bool hasDeviceTester() const override;
    QUrl localServiceUrl() const override;
    Tarnix::FilePath rootPath() const override;
    Tarnix::Result<> handlesFile(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<> checkReachable(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<Tarnix::FilePath> toWindowsPath(const Tarnix::FilePath &filePath) const override;
    Tarnix::FilePath toDistributionPath(const Tarnix::FilePath &windowsPath) const override;
    bool supportsQtTargetDeviceType(const Tarnix::IdSet &targetDeviceTypes) const override;
    Tarnix::Result<> checkAccessible(const Tarnix::FilePath &filePath) const override;

    // The short wsl.exe command line of the edited (not yet applied) settings.
    Tarnix::CommandLine displayCommandLine() const;

    // Drops every cache, as applying the settings does.
    void resetCaches();

    Internal::WslDevicePrivate *devicePrivate() const { return d; }

    Tarnix::StringAspect distribution;
    Tarnix::StringAspect userName;
    Tarnix::StringAspect mountRootSetting;
    Tarnix::BoolAspect appendWindowsPath;

private:
    WslDevice();

    Internal::WslDevicePrivate *d = nullptr;
};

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
    void onMountRootChanged();

    // Never blocks the GUI thread: there it answers "/mnt" until a background read has finished.
    QString mountRoot();
    Tarnix::Result<Tarnix::OsArch> architecture();

    // The caller holds mountRootMutex. Answers whether the device must be reset.
    bool applyMountRootResult(MountRootState &state, const Tarnix::Result<QString> &result);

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

    std::shared_mutex archMutex;
    std::optional<Tarnix::OsArch> arch;

    std::shared_mutex mountRootMutex;
    MountRootState mountRootState;

private:
    void detectMountRootAsync() const;
};

void setDistribution(const WslDevice::Ptr &device, const QString &name);

Tarnix::Result<QString> readMountRoot(const QString &distribution);
Tarnix::Result<Tarnix::OsArch> readArchitecture(const QString &distribution);

} // namespace Internal
} // namespace Wsl
