// What the host holds at the moment, as the detection tests look at it.
#pragma once

#include "settingsfile.h"

#include <host/devices/devicemanager.h>
#include <host/settings/icore.h>
#include <host/settings/tarnixsettings.h>

#include <QStringList>

// The distributions the host has marked as seen.
inline QStringList knownDistributions()
{
    return Tarnix::ICore::settings()->value(SettingsFile::knownKey).toStringList();
}

inline QStringList deviceIds()
{
    QStringList ids;
    for (const Tarnix::IDevice::Ptr &device : Tarnix::DeviceManager::instance()->devices())
        ids.append(device->id().toString());
    return ids;
}
