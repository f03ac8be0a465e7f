/*
 * Supplies the host with WSL devices and resets those still alive when the factory goes. The
 * creator asks the user for a distribution and builds through createDeviceFor, while the
 * construction function makes a device whose distribution is left unset here. Both ways end in
 * remember, which fills the list that the destructor walks.
 */
#include "wsldevice_p.h"
#include "wsldevicefactory.h"

#include "wslconstants.h"
#include "wsldistributiondialog.h"
#include "wsltr.h"

#include <host/devices/devicemanager.h>

#include <mutex>

using namespace Tarnix;

namespace Wsl::Internal {

WslDeviceFactory::WslDeviceFactory() : IDeviceFactory(Constants::WSL_DEVICE_TYPE)
{
    setDisplayName(Tr::tr("WSL Device"));
    setCreator([this]() -> IDevice::Ptr {
        const QString name = chooseDistribution();
        // A cancelled dialog gives a null device, and nothing is remembered.
        if (name.isEmpty())
            return {};
        return createDeviceFor(name);
    });
    setConstructionFunction([this]() -> IDevice::Ptr {
        const WslDevice::Ptr device = WslDevice::create();
        remember(device);
        return device;
    });
    setExecutionTypeId(Constants::EXECUTION_TYPE);
}

WslDeviceFactory::~WslDeviceFactory()
{
    // Strong pointers, so that no device collected here can be destroyed between the release of
    // the lock and its reset.
    std::vector<WslDevice::Ptr> living;
    {
        std::shared_lock lock(createdDevicesMutex);
        for (const std::weak_ptr<WslDevice> &weak : createdDevices) {
            if (WslDevice::Ptr device = weak.lock())
                living.push_back(std::move(device));
        }
    }
    // Reset with the lock released: a reset tells the device manager, whose slots may come
    // back to the factory.
    for (const WslDevice::Ptr &device : living)
        device->resetCaches();
}

WslDevice::Ptr WslDeviceFactory::createDeviceFor(const QString &distribution)
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, distribution);
    remember(device);
    return device;
}

void WslDeviceFactory::remember(const WslDevice::Ptr &device)
{
    std::unique_lock lock(createdDevicesMutex);
    // Held weakly, so the list keeps no device alive; the destructor skips entries whose device is
    // gone.
    createdDevices.push_back(device);
}

bool hasDeviceFor(const QString &distribution)
{
    bool found = false;
    DeviceManager::forEachDevice([&](const IDevice::ConstPtr &device) {
        // The walk is not ended early, so after a match the remaining devices return at once.
        if (found || device->type() != Id(Constants::WSL_DEVICE_TYPE))
            return;
        const auto wslDevice = std::dynamic_pointer_cast<const WslDevice>(device);
        if (wslDevice && wslDevice->distribution() == distribution)
            found = true;
    });
    return found;
}

} // namespace Wsl::Internal
