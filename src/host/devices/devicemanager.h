// The host's registry of devices: one per process. It stores every device in the settings and
// restores them through their factories at start, and it lets paths and processes find the
// device that handles them.
#pragma once

#include "idevice.h"
#include <host/tarnixhost_global.h>

#include <host/result.h>

#include <QHash>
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

    // Each device is stored in ICore::settings() as a group of its own ("Device.<id>", its
    // map's keys). save() writes only what changed since the devices were read or last
    // written (added and removed devices, changed keys), under the lock on the settings file,
    // so that what other processes wrote to other devices and keys stays. An error when a
    // needed write failed.
    Result<> save();
    // Makes the stored devices the ones held: each group is restored through the factory of
    // its type (construct() and fromMap()). Groups of types without a factory are kept in the
    // file as they are. The older form, one list of maps under "DeviceManager/Devices", is
    // read and written in the new form; what cannot be read of it is reported and the file
    // is copied aside (ICore::noteDamagedSettings()).
    void load();
    // Takes in what other processes changed in the file since: devices added, removed or
    // changed there. Unsaved edits of a device changed there are replaced. Hold a
    // SettingsLock around reload(), edit and save() to make a change atomic.
    void reload();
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
    IDevice::Ptr restore(const Store &map, const QList<IDevice::Ptr> &held);
    QString newGroupFor(Id id) const;

    mutable QReadWriteLock m_lock;
    QList<IDevice::Ptr> m_devices;
    QList<Store> m_unrestoredMaps;

    // Main thread: what this process takes to be in the file, per group, and which group
    // holds which device.
    QHash<QString, Store> m_stored;
    QHash<Id, QString> m_groupOf;
    QStringList m_unrestoredGroups;
    // Read in the older form and not yet written in the new one.
    bool m_oldFormPending = false;
    QList<Store> m_oldFormUnrestored;
};

} // namespace Tarnix
