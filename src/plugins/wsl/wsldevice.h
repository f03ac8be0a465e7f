// The host device that stands for one WSL distribution.
#pragma once

#include <host/aspects/aspects.h>
#include <host/process/commandline.h>
#include <host/paths/filepath.h>
#include <host/devices/idevice.h>
#include <host/result.h>

#include <memory>

namespace Wsl {

namespace Internal {
class WslDevicePrivate;
class WslDeviceView;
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
    Tarnix::ProcessInterface *createProcessInterface() const override;
    Tarnix::Result<> checkReachable(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<Tarnix::FilePath> toWindowsPath(const Tarnix::FilePath &filePath) const override;
    Tarnix::FilePath toDistributionPath(const Tarnix::FilePath &windowsPath) const override;
    bool supportsQtTargetDeviceType(const Tarnix::IdSet &targetDeviceTypes) const override;
    Tarnix::IDeviceWidget *createSettingsWidget() override;
    Tarnix::ExecutableItem signalOperationRecipeImpl(
        const Tarnix::SignalOperationData &data,
        const Tarnix::Storage<Tarnix::Result<>> &result) const override;
    Tarnix::Result<> checkAccessible(const Tarnix::FilePath &filePath) const override;
    // The settings as edited: the automount root is empty or an absolute POSIX path.
    Tarnix::Result<> validate() const override;

    // The short wsl.exe command line of the edited (not yet applied) settings.
    Tarnix::CommandLine displayCommandLine() const;

    // Drops every cache, as applying the settings does.
    void resetCaches();

    Internal::WslDevicePrivate *devicePrivate() const { return d.get(); }
    // For the host's commands and the page: the device's answers, read only.
    Internal::WslDeviceView view() const;

    Tarnix::StringAspect distribution;
    Tarnix::StringAspect userName;
    Tarnix::StringAspect mountRootSetting;
    Tarnix::BoolAspect appendWindowsPath;

private:
    WslDevice();
    void startTerminal(const Tarnix::Environment &env, const Tarnix::FilePath &workingDir,
                       const Tarnix::Continuation<> &continuation) const;

    std::unique_ptr<Internal::WslDevicePrivate> d;
};

} // namespace Wsl
