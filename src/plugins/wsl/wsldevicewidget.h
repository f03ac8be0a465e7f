// The settings page of a WSL device: its settings, whether the distribution is installed and
// running, and the wsl.exe command line that the edited settings make.
#pragma once

#include <host/devices/idevicewidget.h>

namespace Wsl::Internal {

class WslDeviceWidget final : public Tarnix::IDeviceWidget
{
public:
    explicit WslDeviceWidget(const Tarnix::IDevice::Ptr &device);
    ~WslDeviceWidget() override;

    // The settings are the device's aspects, which take the edits themselves.
    void commitEdits() override { }
};

} // namespace Wsl::Internal
