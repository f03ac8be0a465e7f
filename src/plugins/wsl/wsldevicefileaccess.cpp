/*
 * Ties the command bridge's file access to the WSL device it serves. The bridge process comes from
 * the device's own process interface, host paths are mapped with the device's current automount
 * root, and watches on Windows drives go to a separate watcher. Mapping and watching lock a weak
 * reference to the device before they use d, because d belongs to the device.
 */
#include "wsldevicefileaccess.h"

#include "wsldevice.h"
#include "wsldevice_p.h"
#include "wslpathmapping.h"
#include "wslwindowsdrivewatcher.h"

#include <host/devices/idevice.h>
#include <host/process/processinterface.h>

using namespace Tarnix;

namespace Wsl::Internal {

// The device's own back end runs the bridge, through wsl.exe; none once the device is gone.
static CmdBridge::FileAccess::ProcessFactory processOf(const std::weak_ptr<const IDevice> &device)
{
    return [device](const FilePath &) -> std::unique_ptr<ProcessInterface> {
        // Null can come from either side: the device is gone already, or it goes while
        // createProcessInterface runs.
        const std::shared_ptr<const IDevice> held = device.lock();
        return std::unique_ptr<ProcessInterface>(held ? held->createProcessInterface() : nullptr);
    };
}

WslDeviceFileAccess::WslDeviceFileAccess(std::function<void()> exitHandler, WslDevicePrivate *d)
    : CmdBridge::FileAccess(std::move(exitHandler), processOf(d->device->weak_from_this()))
    , d(d)
    , m_device(d->device->weak_from_this())
{ }

WslDeviceFileAccess::~WslDeviceFileAccess() = default;

QString WslDeviceFileAccess::mapToDevicePath(const QString &hostPath) const
{
    const std::shared_ptr<const IDevice> device = m_device.lock();
    // The locked pointer keeps d valid until the function returns. With the device gone, the path
    // comes back unmapped.
    if (!device)
        return hostPath;
    return stringToDistributionPath(d->mountRoot(), d->device->distribution(), hostPath);
}

Result<std::unique_ptr<FilePathWatcher>> WslDeviceFileAccess::watch(const FilePath &filePath) const
{
    if (const std::shared_ptr<const IDevice> device = m_device.lock()) {
        const std::optional<QString> windowsPath
            = WslWindowsDriveWatcher::windowsDrivePath(d->mountRoot(), filePath.path());
        // No value means that the path does not lie on a Windows drive, and the bridge watches it
        // instead.
        if (windowsPath)
            return WslWindowsDriveWatcher::create(filePath, *windowsPath);
    }
    return CmdBridge::FileAccess::watch(filePath);
}

void WslDeviceFileAccess::setRoad(Road road, const FilePath &bridgePath)
{
    m_road = road;
    m_bridgePath = bridgePath;
}

} // namespace Wsl::Internal
