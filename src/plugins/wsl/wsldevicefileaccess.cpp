#include "wsldevicefileaccess.h"

#include "wsldevice.h"
#include "wsldevice_p.h"
#include "wslpathmapping.h"
#include "wslwindowsdrivewatcher.h"

using namespace Tarnix;

namespace Wsl::Internal {

WslDeviceFileAccess::WslDeviceFileAccess(std::function<void()> exitHandler, WslDevicePrivate *d)
    : CmdBridge::FileAccess(std::move(exitHandler)), d(d), m_device(d->device->weak_from_this())
{ }

WslDeviceFileAccess::~WslDeviceFileAccess() = default;

QString WslDeviceFileAccess::mapToDevicePath(const QString &hostPath) const
{
    const std::shared_ptr<const IDevice> device = m_device.lock();
    if (!device)
        return hostPath;
    return stringToDistributionPath(d->mountRoot(), d->device->distribution(), hostPath);
}

Result<std::unique_ptr<FilePathWatcher>> WslDeviceFileAccess::watch(const FilePath &filePath) const
{
    if (const std::shared_ptr<const IDevice> device = m_device.lock()) {
        const std::optional<QString> windowsPath
            = WslWindowsDriveWatcher::windowsDrivePath(d->mountRoot(), filePath.path());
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
