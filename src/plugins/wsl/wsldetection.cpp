#include "wsldetection.h"

#include "wslcommands.h"
#include "wslconstants.h"
#include "wsldevice.h"
#include "wsldevicefactory.h"
#include "wsllogging.h"

#include <host/devicemanager.h>
#include <host/icore.h>
#include <host/tarnixassert.h>
#include <host/tarnixsettings.h>

using namespace Tarnix;

namespace Wsl::Internal {

QStringList detectDistributions()
{
    if (wslExecutable().isEmpty())
        return {};
    const Result<QStringList> installed = installedDistributions();
    if (installed)
        return *installed;
    qCDebug(wslDeviceLog).noquote() << "Not detecting WSL devices:" << installed.error();
    return {};
}

void createDetectedDevices(const QStringList &distributions)
{
    IDeviceFactory *factory = IDeviceFactory::find(Constants::WSL_DEVICE_TYPE);
    TARNIX_ASSERT(factory, return );

    TarnixSettings *settings = ICore::settings();
    QStringList known = settings->value(Constants::KNOWN_DISTRIBUTIONS_KEY).toStringList();
    const qsizetype knownBefore = known.size();

    for (const QString &name : distributions) {
        if (isIgnoredDistribution(name) || known.contains(name))
            continue;
        known.append(name);
        if (hasDeviceFor(name))
            continue;

        const auto device = std::dynamic_pointer_cast<WslDevice>(factory->construct());
        TARNIX_ASSERT(device, continue);
        setDistribution(device, name);
        device->setupId(IDevice::ManuallyAdded, Id::fromString(QString("wsl.%1").arg(name)));
        DeviceManager::instance()->addDevice(device);
    }

    if (known.size() != knownBefore)
        settings->setValue(Constants::KNOWN_DISTRIBUTIONS_KEY, known);
}

} // namespace Wsl::Internal
