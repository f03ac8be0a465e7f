#include "devicemanager.h"

#include "devicefileaccess.h"
#include <host/paths/fsengine.h>
#include <host/settings/icore.h>
#include <host/process/process.h>
#include <host/tarnixassert.h>
#include <host/settings/tarnixsettings.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QThread>

Q_LOGGING_CATEGORY(deviceManagerLog, "tarnix.devicemanager", QtWarningMsg)

namespace Tarnix {

static const char devicesKey[] = "DeviceManager/Devices";

DeviceManager *DeviceManager::instance()
{
    // Lives as long as the process: devices may be asked about paths until the very end.
    static DeviceManager *const manager = [] {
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

void DeviceManager::installHooks()
{
    DeviceFileHooks &hooks = DeviceFileHooks::instance();
    hooks.mapToDevicePath = [](const FilePath &onDevice, const FilePath &other) -> FilePath {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(onDevice);
        return device ? device->toDistributionPath(other) : FilePath();
    };
    hooks.osType = [](const FilePath &path) {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(path);
        return device ? device->osType() : OsTypeOther;
    };
    hooks.exists = [](const FilePath &path) {
        if (const std::optional<FilePathInfo> cached = FSEngine::cachedFileInfo(path))
            return cached->exists();
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(path);
        const std::shared_ptr<DeviceFileAccess> access = device ? device->fileAccess() : nullptr;
        if (!access)
            return false;
        if (const Result<FilePathInfo> info = access->filePathInfo(path)) {
            FSEngine::cacheFileInfo(path, *info);
            return info->exists();
        }
        return access->exists(path);
    };
    hooks.isExecutableFile = [](const FilePath &path) {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(path);
        const std::shared_ptr<DeviceFileAccess> access = device ? device->fileAccess() : nullptr;
        return access && access->isExecutableFile(path);
    };

    Process::setDeviceProcessInterfaceFactory([](const FilePath &executable) -> ProcessInterface * {
        const IDevice::Ptr device = DeviceManager::instance()->deviceForPath(executable);
        return device ? device->createProcessInterface() : nullptr;
    });
}

void DeviceManager::addDevice(const IDevice::Ptr &device)
{
    TARNIX_ASSERT(device, return );
    const Id id = device->id();
    TARNIX_ASSERT(id.isValid(), return );

    bool replaced = false;
    {
        QWriteLocker lock(&m_lock);
        const auto it = std::find_if(m_devices.begin(), m_devices.end(),
                                     [id](const IDevice::Ptr &d) { return d->id() == id; });
        if (it != m_devices.end()) {
            *it = device;
            replaced = true;
        } else {
            m_devices.append(device);
        }
    }
    save();
    if (replaced)
        emit deviceUpdated(id);
    else
        emit deviceAdded(id);
}

void DeviceManager::removeDevice(Id id)
{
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
    removed->aboutToBeRemoved();
    save();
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
    TARNIX_ASSERT(index >= 0 && index < m_devices.size(), return {});
    return m_devices.at(index);
}

QList<IDevice::Ptr> DeviceManager::devices() const
{
    QReadLocker lock(&m_lock);
    return m_devices;
}

void DeviceManager::forEachDevice(const std::function<void(const IDevice::ConstPtr &)> &visit)
{
    TARNIX_ASSERT(visit, return );
    for (const IDevice::Ptr &device : instance()->devices())
        visit(device);
}

void DeviceManager::save()
{
    TarnixSettings *settings = ICore::settings();
    TARNIX_ASSERT(settings, return );

    QVariantList list;
    QList<Store> unrestored;
    {
        QReadLocker lock(&m_lock);
        for (const IDevice::Ptr &device : std::as_const(m_devices)) {
            Store map;
            device->toMap(map);
            list.append(storeToVariantMap(map));
        }
        unrestored = m_unrestoredMaps;
    }
    for (const Store &map : std::as_const(unrestored))
        list.append(storeToVariantMap(map));

    settings->setValue(devicesKey, list);
    if (const Result<> saved = ICore::saveSettings(); !saved)
        qCWarning(deviceManagerLog).noquote() << "Could not save the devices:" << saved.error();
}

void DeviceManager::load()
{
    TarnixSettings *settings = ICore::settings();
    TARNIX_ASSERT(settings, return );

    QList<IDevice::Ptr> restored;
    QList<Store> unrestored;
    const QVariantList list = settings->value(devicesKey).toList();
    for (const QVariant &entry : list) {
        if (entry.metaType().id() != QMetaType::QVariantMap) {
            qCWarning(deviceManagerLog) << "Skipping a stored device that is not a map:" << entry;
            continue;
        }
        const Store map = storeFromVariantMap(entry.toMap());
        const Id type = Id::fromSetting(map.value("Type"));
        const IDeviceFactory *factory = IDeviceFactory::find(type);
        const IDevice::Ptr device
            = factory && factory->canRestore(map) ? factory->construct() : IDevice::Ptr();
        if (!device) {
            // Kept for a later start that has the plug-in of this type again.
            unrestored.append(map);
            continue;
        }
        device->fromMap(map);
        const Id id = device->id();
        const bool duplicate = std::any_of(restored.cbegin(), restored.cend(),
                                           [id](const IDevice::Ptr &d) { return d->id() == id; });
        if (!id.isValid() || duplicate) {
            qCWarning(deviceManagerLog).noquote()
                << "Keeping a stored device without a usable id aside:" << id.toString();
            unrestored.append(map);
            continue;
        }
        restored.append(device);
    }

    {
        QWriteLocker lock(&m_lock);
        m_devices = restored;
        m_unrestoredMaps = unrestored;
    }
    emit devicesLoaded();
}

QList<Store> DeviceManager::unrestoredDeviceMaps() const
{
    QReadLocker lock(&m_lock);
    return m_unrestoredMaps;
}

void DeviceManager::notifyDeviceStateChanged(const IDevice *device)
{
    TARNIX_ASSERT(device, return );
    bool registered = false;
    {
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
