#include "wsldetection.h"

#include "wslcommands.h"
#include "wslconstants.h"
#include "wsldevice.h"
#include "wsldevice_p.h"
#include "wsldevicefactory.h"
#include "wsllogging.h"

#include <host/devices/devicemanager.h>
#include <host/settings/icore.h>
#include <host/settings/settingslock.h>
#include <host/tarnixassert.h>
#include <host/settings/tarnixsettings.h>

using namespace Tarnix;

namespace Wsl::Internal {

// What a listing of damaged output decodes to: control characters, broken surrogate pairs,
// replacement characters. Devices made from it would stay, and so would their names.
static bool isDistributionName(const QString &name)
{
    if (!name.isValidUtf16())
        return false;
    const QList<uint> codePoints = name.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](uint c) {
        return QChar::isPrint(char32_t(c)) && c != QChar::ReplacementCharacter;
    });
}

QStringList detectDistributions()
{
    if (wslExecutable().isEmpty())
        return {};
    const Result<QStringList> installed = installedDistributions();
    if (!installed) {
        qCDebug(wslDeviceLog).noquote() << "Not detecting WSL devices:" << installed.error();
        return {};
    }
    for (qsizetype i = 0; i < installed->size(); ++i) {
        if (!isDistributionName(installed->at(i))) {
            qCDebug(wslDeviceLog).noquote() << "Not detecting WSL devices: name" << i + 1
                                            << "of the listing is not a distribution name.";
            return {};
        }
    }
    return *installed;
}

void createDetectedDevices(const QStringList &distributions)
{
    IDeviceFactory *factory = IDeviceFactory::find(Constants::WSL_DEVICE_TYPE);
    TARNIX_ASSERT(factory, return );
    // Without the list of distributions seen before, every one would be new again, also
    // those whose device the user removed.
    if (!ICore::settingsReadable()) {
        qCDebug(wslDeviceLog) << "Not detecting WSL devices: the settings cannot be read.";
        return;
    }

    // Another host process may be detecting the same distributions at the same time: the
    // list of known ones is read, changed and written while no other process writes.
    const SettingsLock lock;
    DeviceManager::instance()->reload();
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

    if (known.size() != knownBefore) {
        settings->setValue(Constants::KNOWN_DISTRIBUTIONS_KEY, known);
        // A failure stays pending; the host reports it when it saves the settings.
        (void) ICore::saveSettings();
    }
}

} // namespace Wsl::Internal
