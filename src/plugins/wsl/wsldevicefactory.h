// Makes WSL devices: restored, auto-detected, or chosen by the user in a dialog. Remembers them
// so that they can be reset when the factory goes at shutdown.
#pragma once

#include "wsldevice.h"

#include <host/devices/idevice.h>

#include <memory>
#include <shared_mutex>
#include <vector>

namespace Wsl::Internal {

class WslDeviceFactory final : public Tarnix::IDeviceFactory
{
public:
    WslDeviceFactory();
    ~WslDeviceFactory() override;

    // A device for the distribution, without asking the user.
    WslDevice::Ptr createDeviceFor(const QString &distribution);

private:
    void remember(const WslDevice::Ptr &device);

    std::shared_mutex createdDevicesMutex;
    std::vector<std::weak_ptr<WslDevice>> createdDevices;
};

// Whether the host's registry holds a WSL device for exactly this distribution name.
bool hasDeviceFor(const QString &distribution);

} // namespace Wsl::Internal
