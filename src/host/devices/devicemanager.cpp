/*
 * Keeps the process-wide list of devices, answers which device handles a path, and mirrors the
 * list into the settings file. load() rebuilds the list from the file, reload() merges in what
 * other processes wrote, and save() writes the local differences. All three compare against
 * m_stored, the content this process last read or wrote for each group, with m_groupOf linking
 * device ids to groups. m_lock guards the device list and the set-aside maps, while the other
 * bookkeeping has no lock and belongs to the main thread. Signals, device callbacks and save() run
 * after m_lock is released, since they may come back to the registry.
 */
#include "devicemanager.h"

#include "devicefileaccess.h"
#include <host/paths/fsengine.h>
#include <host/settings/icore.h>
#include <host/process/process.h>
#include <host/tarnixassert.h>
#include <host/settings/settingslock.h>
#include <host/settings/tarnixsettings.h>
#include <host/tr.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSet>
#include <QThread>
#include <QUrl>

Q_LOGGING_CATEGORY(deviceManagerLog, "tarnix.devicemanager", QtWarningMsg)

namespace Tarnix {

// Key of the older form, read by load() and removed by save() once its entries are written as
// groups.
static const char devicesKey[] = "DeviceManager/Devices";

DeviceManager *DeviceManager::instance()
{
    // Lives as long as the process: devices may be asked about paths until the very end.
    static DeviceManager *const manager = [] {
        // A first call may come from a worker thread; the object is then moved so that queued
        // slots and events run on the application's thread.
        auto m = new DeviceManager;
        if (QCoreApplication *app = QCoreApplication::instance();
            app && m->thread() != app->thread())
            m->moveToThread(app->thread());
        m->installHooks();
        return m;
    }();
    return manager;
}

DeviceManager::DeviceManager() = default;

DeviceManager::~DeviceManager() = default;

// The hooks call instance() when they run, not here. Running one during installation would
// re-enter the initialization of the static that is still in progress.
void DeviceManager::installHooks()
{
    DeviceFileHooks &hooks = DeviceFileHooks::instance();
    hooks.mapToDevicePath = [](const FilePath &onDevice, const FilePath &other) -> FilePath {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(onDevice);
        // A path that no device handles gives an empty path here, OsTypeOther or null in the hooks
        // below.
        return device ? device->toDistributionPath(other) : FilePath();
    };
    hooks.osType = [](const FilePath &path) {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(path);
        return device ? device->osType() : OsTypeOther;
    };
    hooks.fileAccess = [](const FilePath &path) -> std::shared_ptr<DeviceFileAccess> {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(path);
        return device ? device->fileAccess() : nullptr;
    };

    Process::setDeviceProcessInterfaceFactory([](const FilePath &executable) -> ProcessInterface * {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(executable);
        return device ? device->createProcessInterface() : nullptr;
    });
}

void DeviceManager::addDevice(const IDevice::Ptr &device)
{
    TARNIX_ASSERT(device, return );
    // Registered devices are shared with worker threads, so they must end on their own thread.
    TARNIX_CHECK(IDevice::isAdopted(device));
    const Id id = device->id();
    TARNIX_ASSERT(id.isValid(), return );

    // A replaced device goes after the lock is released: its destructor may ask the manager.
    IDevice::Ptr replaced;
    {
        QWriteLocker lock(&m_lock);
        const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                     [id](const IDevice::Ptr &d) { return d->id() == id; });
        // The new device takes the list position of the old one, so the order in which
        // deviceForPath() asks devices stays the same.
        if (it != m_devices.end())
            replaced = std::exchange(*it, device);
        else
            m_devices.append(device);
    }
    (void) save(); // a failure stays pending and is reported when the settings are saved
    if (replaced)
        emit deviceUpdated(id);
    else
        emit deviceAdded(id);
}

void DeviceManager::removeDevice(Id id)
{
    // This reference keeps the device alive after it leaves the list, so that aboutToBeRemoved()
    // can still be called on it.
    IDevice::Ptr removed;
    {
        QWriteLocker lock(&m_lock);
        const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                     [id](const IDevice::Ptr &d) { return d->id() == id; });
        if (it == m_devices.end())
            return;
        removed = *it;
        m_devices.erase(it);
    }
    // By now find() and deviceForPath() no longer return the device, and save() finds its group
    // without a holder and removes it from the file.
    removed->aboutToBeRemoved();
    (void) save();
    emit deviceRemoved(id);
}

IDevice::Ptr DeviceManager::find(Id id) const
{
    QReadLocker lock(&m_lock);
    for (const IDevice::Ptr &device : m_devices) {
        if (device->id() == id)
            return device;
    }
    return {};
}

IDevice::Ptr DeviceManager::deviceForPath(const FilePath &path) const
{
    // handlesFile() runs unlocked: a device may look at the registry itself.
    for (const IDevice::Ptr &device : devices()) {
        // Several devices may accept the same path; the earliest in the list wins.
        if (device->handlesFile(path))
            return device;
    }
    return {};
}

int DeviceManager::deviceCount() const
{
    QReadLocker lock(&m_lock);
    return int(m_devices.size());
}

IDevice::ConstPtr DeviceManager::deviceAt(int index) const
{
    QReadLocker lock(&m_lock);
    // The check and the access share one lock, so the list cannot shrink between them. A bad index
    // gives a null device.
    TARNIX_ASSERT(index >= 0 && index < m_devices.size(), return {});
    return m_devices.at(index);
}

QList<IDevice::Ptr> DeviceManager::devices() const
{
    // Returns a copy that callers can walk without the lock, while the list itself may change; its
    // shared pointers keep the devices alive.
    QReadLocker lock(&m_lock);
    return m_devices;
}

void DeviceManager::forEachDevice(const std::function<void(const IDevice::ConstPtr &)> &visit)
{
    TARNIX_ASSERT(visit, return );
    for (const IDevice::Ptr &device : instance()->devices())
        visit(device);
}

// A group per device, named after its id; '/' and '\' would nest groups.
static const char groupPrefix[] = "Device.";
static const char idKey[] = "InternalId";
static const char typeKey[] = "Type";

static QString groupForId(const QString &id)
{
    QString escaped = id;
    // The percent sign must be escaped first, or the ones added for the slashes would be escaped
    // again. The id "a%b/c" becomes "Device.a%25b%2Fc".
    escaped.replace(u'%', QLatin1String("%25"));
    escaped.replace(u'/', QLatin1String("%2F"));
    escaped.replace(u'\\', QLatin1String("%5C"));
    return QLatin1String(groupPrefix) + escaped;
}

// Reverses groupForId(); used when a group lacks its id key, so the group name is the only source
// of the id.
static QString idFromGroup(const QString &group)
{
    return QUrl::fromPercentEncoding(group.mid(int(qstrlen(groupPrefix))).toUtf8());
}

static QStringList storedGroups(TarnixSettings *settings)
{
    QStringList groups = settings->childGroups();
    groups.removeIf([](const QString &g) { return !g.startsWith(QLatin1String(groupPrefix)); });
    return groups;
}

static Store readGroup(TarnixSettings *settings, const QString &group)
{
    Store map;
    // Keys inside the group come back without its name. endGroup() must follow, or later accesses
    // would land below this group.
    settings->beginGroup(group);
    for (const QString &key : settings->allKeys())
        map.insert(key.toUtf8(), settings->QSettings::value(key));
    settings->endGroup();
    return map;
}

static Key groupKey(const QString &group, const Key &key)
{
    return group.toUtf8() + '/' + key;
}

static void writeGroup(TarnixSettings *settings, const QString &group, const Store &map)
{
    // Clears the group first, so keys that the new map does not have are gone from the file too.
    settings->remove(group.toUtf8());
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        settings->setValue(groupKey(group, it.key()), it.value());
}

static bool sameStore(const Store &a, const Store &b)
{
    // With equal sizes, finding each key of a in b is enough: {x, y} and {x, z} have the same
    // size, but y is not found.
    if (a.size() != b.size())
        return false;
    for (auto it = a.cbegin(); it != a.cend(); ++it) {
        const auto other = b.constFind(it.key());
        if (other == b.cend() || !TarnixSettings::isSameStoredValue(*other, it.value()))
            return false;
    }
    return true;
}

// Steers clear of groups that are set aside, because writing a device there would destroy the kept
// data. If "Device.x" is taken that way, the result is "Device.x.2", then "Device.x.3".
QString DeviceManager::newGroupFor(Id id) const
{
    const QString group = groupForId(id.toString());
    QString candidate = group;
    for (int i = 2; m_unrestoredGroups.contains(candidate); ++i)
        candidate = group + QLatin1Char('.') + QString::number(i);
    return candidate;
}

// A three-way merge for each device: its current map, the m_stored copy and the groups now in the
// file. Devices without a stored copy are written whole, changed ones key by key, and groups whose
// device is gone are removed. Expects the main thread and m_lock not held, since devices() takes
// it.
Result<> DeviceManager::save()
{
    TarnixSettings *settings = ICore::settings();
    TARNIX_ASSERT(settings, return ResultError(QLatin1String("No settings.")));
    const SettingsLock lock; // what others wrote is read now
    const QStringList inFile = storedGroups(settings);

    // Collects the groups that belong to devices still registered; the cleanup loop further down
    // relies on it being complete.
    QSet<QString> held;
    for (const IDevice::Ptr &device : devices()) {
        Store map;
        device->toMap(map);
        // A device keeps the group it was read from, even when that name differs from what its id
        // would give now.
        QString group = m_groupOf.value(device->id());
        if (group.isEmpty()) {
            group = newGroupFor(device->id());
            m_groupOf.insert(device->id(), group);
        }
        held.insert(group);
        const auto stored = m_stored.constFind(group);
        if (stored == m_stored.cend()) {
            writeGroup(settings, group, map);
        } else if (!sameStore(*stored, map)) {
            // Gone from the file: removed by another process, and changed here later.
            if (!inFile.contains(group)) {
                writeGroup(settings, group, map);
            } else {
                // Only keys that differ from the stored copy are written. With {Name: A, Port: 1}
                // stored and {Name: B, Port: 1} now, Name is written, and a Port that another
                // process set to 2 survives.
                for (auto it = map.cbegin(); it != map.cend(); ++it) {
                    const auto before = stored->constFind(it.key());
                    if (before == stored->cend()
                        || !TarnixSettings::isSameStoredValue(*before, it.value()))
                        settings->setValue(groupKey(group, it.key()), it.value());
                }
                // Keys that the device no longer writes were in the stored copy, so they are
                // removed one by one. Keys unknown to this process are left alone.
                for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
                    if (!map.contains(it.key()))
                        settings->remove(groupKey(group, it.key()));
                }
            }
        } else if (!inFile.contains(group)) {
            continue; // removed elsewhere and not changed here: it stays removed
        }
        m_stored.insert(group, map);
    }
    // A stored group without a holder belonged to a device removed here. Set-aside groups are not
    // in m_stored, so this loop does not delete them.
    for (auto it = m_stored.begin(); it != m_stored.end();) {
        if (held.contains(it.key())) {
            ++it;
            continue;
        }
        settings->remove(it.key().toUtf8());
        it = m_stored.erase(it);
    }
    if (m_oldFormPending) {
        for (const Store &map : std::as_const(m_oldFormUnrestored)) {
            const QString group = newGroupFor(Id::fromSetting(map.value(idKey)));
            writeGroup(settings, group, map);
            m_unrestoredGroups.append(group);
        }
        settings->remove(devicesKey);
    }
    const Result<> saved = ICore::saveSettings();
    if (saved) {
        m_oldFormPending = false;
        m_oldFormUnrestored.clear();
    }
    return saved;
}

// The device that the map describes, or null when it is set aside (kept in the file).
IDevice::Ptr DeviceManager::restore(const Store &map, const QList<IDevice::Ptr> &held)
{
    // Returns a device that is not yet registered; the caller adds it to the list and the
    // bookkeeping. On null, the map has been added to m_unrestoredMaps in either of the two
    // failing cases.
    const Id type = Id::fromSetting(map.value(typeKey));
    const IDeviceFactory *factory = IDeviceFactory::find(type);
    const IDevice::Ptr device
        = factory && factory->canRestore(map) ? factory->construct() : IDevice::Ptr();
    if (!device) {
        // Kept for a later start that has the plug-in of this type again.
        m_unrestoredMaps.append(map);
        return {};
    }
    device->fromMap(map);
    // The id can be checked only after fromMap(), because it comes from the map. The first device
    // with an id keeps it, and later ones are set aside.
    const Id id = device->id();
    const bool duplicate = std::any_of(held.cbegin(), held.cend(),
                                       [id](const IDevice::Ptr &d) { return d->id() == id; });
    if (!id.isValid() || duplicate) {
        qCWarning(deviceManagerLog).noquote()
            << "Keeping a stored device without a usable id aside:" << id.toString();
        m_unrestoredMaps.append(map);
        return {};
    }
    return device;
}

// Builds the new list aside and swaps it in at the end, so other threads see the old devices or
// the new ones, not a half-filled list. The bookkeeping is reset first, which makes the file the
// only source.
void DeviceManager::load()
{
    TarnixSettings *settings = ICore::settings();
    TARNIX_ASSERT(settings, return );
    const SettingsLock lock;

    {
        // unrestoredDeviceMaps() reads this list under the lock, so clearing it needs the write
        // lock.
        QWriteLocker locker(&m_lock);
        m_unrestoredMaps.clear();
    }
    m_stored.clear();
    m_groupOf.clear();
    m_unrestoredGroups.clear();
    m_oldFormPending = false;
    m_oldFormUnrestored.clear();

    QList<IDevice::Ptr> restored;
    QStringList untyped;
    for (const QString &group : storedGroups(settings)) {
        Store map = readGroup(settings, group);
        // The id from the group name goes into the local map alone. m_stored below gets a fresh
        // read of the group, so that it matches the file and not this completed map.
        if (!map.contains(idKey))
            map.insert(idKey, idFromGroup(group));
        // A missing type is collected for one common report after the loop; the group still goes
        // through restore().
        if (!map.contains(typeKey))
            untyped.append(map.value(idKey).toString());
        // The list built so far is passed for the duplicate check, since m_devices still holds the
        // devices from before.
        if (const IDevice::Ptr device = restore(map, restored)) {
            restored.append(device);
            m_stored.insert(group, readGroup(settings, group));
            m_groupOf.insert(device->id(), group);
        } else {
            // Remembered so that newGroupFor() does not hand out the name and reload() does not
            // try the group again.
            m_unrestoredGroups.append(group);
        }
    }
    if (!untyped.isEmpty()) {
        ICore::noteDamagedSettings(
            Tr::tr("the stored devices %1 have no type").arg(untyped.join(QLatin1String(", "))));
    }

    // The older form: one list of maps.
    if (settings->contains(devicesKey)) {
        // A value that is not a list is treated as a list of one. Plain text is then counted as
        // unreadable, giving "1 of the 1 entries", while a single map is restored normally.
        const QVariant value = settings->value(devicesKey);
        // A list cut short reads as text, one entry as it is.
        const QVariantList list = value.typeId() == QMetaType::QVariantList
            ? value.toList()
            : QVariantList {value};
        int unreadable = 0;
        for (const QVariant &entry : list) {
            if (entry.typeId() != QMetaType::QVariantMap) {
                ++unreadable;
                continue;
            }
            const Store map = storeFromVariantMap(entry.toMap());
            const Id id = Id::fromSetting(map.value(idKey));
            // The group wins over the old entry with the same id, as it may hold later changes.
            if (id.isValid() && m_groupOf.contains(id))
                continue; // written in the new form already
            const qsizetype unrestoredBefore = m_unrestoredMaps.size();
            // No m_stored or m_groupOf entry is made here, so save() sees these devices as
            // unwritten and creates complete groups for them.
            if (const IDevice::Ptr device = restore(map, restored))
                restored.append(device);
            else if (m_unrestoredMaps.size() > unrestoredBefore)
                m_oldFormUnrestored.append(map);
        }
        if (unreadable > 0) {
            ICore::noteDamagedSettings(Tr::tr("%1 of the %2 entries of \"%3\" are no devices")
                                           .arg(unreadable)
                                           .arg(list.size())
                                           .arg(QString::fromUtf8(devicesKey)));
        }
        m_oldFormPending = true;
    }

    {
        QWriteLocker locker(&m_lock);
        // After the swap, restored holds the previous devices, and the lock is held just for the
        // exchange.
        m_devices.swap(restored);
    }
    // The devices held before go unlocked: a destructor may ask the manager.
    restored.clear();
    // Written in the new form at once where the file can be written; otherwise with the
    // next change.
    if (m_oldFormPending && ICore::settingsReadable() && settings->isWritable())
        (void) save();
    emit devicesLoaded();
}

// Works in three steps: compare held devices with the file, drop those whose group is gone, then
// restore groups not seen before. Device objects that stay are updated in place, so pointers to
// them remain valid. The settings lock is held throughout, so the file cannot change between the
// steps for processes that take it too.
void DeviceManager::reload()
{
    TarnixSettings *settings = ICore::settings();
    TARNIX_ASSERT(settings, return );
    const SettingsLock lock;
    const QStringList inFile = storedGroups(settings);

    // Changes are collected first and announced after the comparison, so slots do not run while it
    // is under way.
    QList<Id> removed;
    QList<Id> updated;
    for (const IDevice::Ptr &device : devices()) {
        const QString group = m_groupOf.value(device->id());
        if (group.isEmpty() || !m_stored.contains(group))
            continue; // not written yet
        if (!inFile.contains(group)) {
            removed.append(device->id());
            continue;
        }
        Store map = readGroup(settings, group);
        // Compares the file with what was last read or written, not with the device, so local
        // edits alone do not count as a change from elsewhere.
        if (sameStore(map, m_stored.value(group)))
            continue;
        // Stored before the id is filled in, because m_stored has to mirror what the file really
        // contains.
        m_stored.insert(group, map);
        if (!map.contains(idKey))
            map.insert(idKey, idFromGroup(group));
        device->fromMap(map);
        updated.append(device->id());
    }
    for (const Id &id : std::as_const(removed)) {
        // Forgetting the group here also lets the last step take it up as new if another process
        // writes it again before a later reload().
        m_stored.remove(m_groupOf.take(id));
        IDevice::Ptr device;
        {
            QWriteLocker locker(&m_lock);
            const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                         [id](const IDevice::Ptr &d) { return d->id() == id; });
            // Without a registered device there is nothing to notify, so no signal is sent.
            if (it == m_devices.end())
                continue;
            device = *it;
            m_devices.erase(it);
        }
        device->aboutToBeRemoved();
        emit deviceRemoved(id);
    }
    for (const Id &id : std::as_const(updated))
        emit deviceUpdated(id);

    // What remains are groups written by other processes since the last read. Groups already set
    // aside are skipped, which keeps their maps from being added twice.
    for (const QString &group : inFile) {
        if (m_stored.contains(group) || m_unrestoredGroups.contains(group))
            continue;
        Store map = readGroup(settings, group);
        if (!map.contains(idKey))
            map.insert(idKey, idFromGroup(group));
        // devices() is asked anew for each group, so the duplicate check includes devices added
        // earlier in this loop.
        const IDevice::Ptr device = restore(map, devices());
        if (!device) {
            m_unrestoredGroups.append(group);
            continue;
        }
        m_stored.insert(group, readGroup(settings, group));
        m_groupOf.insert(device->id(), group);
        {
            QWriteLocker locker(&m_lock);
            m_devices.append(device);
        }
        emit deviceAdded(device->id());
    }
}

QList<Store> DeviceManager::unrestoredDeviceMaps() const
{
    QReadLocker lock(&m_lock);
    return m_unrestoredMaps;
}

// Compares pointers, not ids: an unregistered copy with the id of a registered device, or one that
// has been replaced, triggers no signals.
void DeviceManager::notifyDeviceStateChanged(const IDevice *device)
{
    TARNIX_ASSERT(device, return );
    bool registered = false;
    {
        // The lock covers just the lookup. A directly connected slot that adds or removes a device
        // would otherwise wait forever for the write lock.
        QReadLocker lock(&m_lock);
        registered = std::any_of(m_devices.cbegin(), m_devices.cend(),
                                 [device](const IDevice::Ptr &d) { return d.get() == device; });
    }
    if (!registered)
        return;
    const Id id = device->id();
    emit deviceStateChanged(id);
    emit deviceUpdated(id);
}

} // namespace Tarnix
