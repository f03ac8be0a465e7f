#include "wsldetection.h"

#include "wslcommands.h"
#include "wslconstants.h"
#include "wsldevice.h"
#include "wsldevice_p.h"
#include "wsldevicefactory.h"
#include "wsllogging.h"
#include "wsltr.h"

#include <host/devices/devicemanager.h>
#include <host/settings/icore.h>
#include <host/settings/settingslock.h>
#include <host/tarnixassert.h>
#include <host/settings/tarnixsettings.h>

#include <QTimer>

#include <cstdio>

using namespace Tarnix;

namespace Wsl::Internal {

// Devices made from a damaged listing would stay, and so would their names.
bool isDistributionName(const QString &name)
{
    if (!name.isValidUtf16())
        return false;
    const QList<uint> codePoints = name.toUcs4();
    return std::all_of(codePoints.cbegin(), codePoints.cend(), [](uint c) {
        return QChar::isPrint(char32_t(c)) && c != QChar::ReplacementCharacter;
    });
}

Result<QStringList> checkedListing(const Result<QStringList> &listing)
{
    if (!listing)
        return listing;
    for (qsizetype i = 0; i < listing->size(); ++i) {
        if (!isDistributionName(listing->at(i))) {
            return ResultError(Tr::tr("The listing of wsl.exe cannot be read: name %1 of it is "
                                      "not a distribution name.")
                                   .arg(i + 1));
        }
    }
    return listing;
}

QStringList detectDistributions()
{
    if (wslExecutable().isEmpty())
        return {};
    const Result<QStringList> installed = checkedListing(installedDistributions());
    if (!installed) {
        qCDebug(wslDeviceLog).noquote() << "Not detecting WSL devices:" << installed.error();
        return {};
    }
    return *installed;
}

void announceSlowListing(const QFuture<void> &listing, QObject *context)
{
    QTimer::singleShot(std::chrono::seconds(1), context, [listing] {
        if (!listing.isFinished()) {
            std::fputs(qPrintable(Tr::tr("waiting for wsl.exe --list...") + u'\n'), stderr);
            std::fflush(stderr);
        }
    });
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
