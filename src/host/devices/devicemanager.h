// The host's registry of devices: one per process. It stores every device in the settings and
// restores them through their factories at start, and it lets paths and processes find the
// device that handles them.
#pragma once

#include "idevice.h"
#include <host/tarnixhost_global.h>

#include <QList>
#include <QObject>
#include <QReadWriteLock>

#include <functional>

namespace Tarnix {

class TARNIX_HOST_EXPORT DeviceManager : public QObject
{
    Q_OBJECT

public:
    // Made on first use, on the main thread's side; it installs the path and process hooks.
    static DeviceManager *instance();

    // A device with the id of one held already replaces it. Saves the settings.
    void addDevice(const IDevice::Ptr &device);
    // Saves the settings; an unknown id does nothing.
    void removeDevice(Id id);

    IDevice::Ptr find(Id id) const;
    // The first device whose handlesFile() accepts the path.
    IDevice::Ptr deviceForPath(const FilePath &path) const;
    int deviceCount() const;
    IDevice::ConstPtr deviceAt(int index) const;
    QList<IDevice::Ptr> devices() const;

    // Calls visit for every device held when the call began; any thread.
    static void forEachDevice(const std::function<void(const IDevice::ConstPtr &)> &visit);

    // Writes all devices to ICore::settings() under "DeviceManager/Devices", a list of maps.
    void save();
    // Makes the stored devices the ones held: each map is restored through the factory of its
    // type (construct() and fromMap()). Maps of types without a factory are kept as they are
    // and written back by save().
    void load();
    // The stored maps that no factory could restore.
    QList<Store> unrestoredDeviceMaps() const;

    // IDevice::setDeviceState() reports here; signals only for registered devices.
    void notifyDeviceStateChanged(const IDevice *device);

signals:
    void deviceAdded(Tarnix::Id id);
    void deviceRemoved(Tarnix::Id id);
    void deviceUpdated(Tarnix::Id id);
    void deviceStateChanged(Tarnix::Id id);
    void devicesLoaded();

private:
    DeviceManager();
    ~DeviceManager() override;

    void installHooks();

    mutable QReadWriteLock m_lock;
    QList<IDevice::Ptr> m_devices;
    QList<Store> m_unrestoredMaps;
};

} // namespace Tarnix
