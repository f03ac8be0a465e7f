/*
 * Implements the common part of a device: identity fields behind m_mutex, an atomic state, stored
 * settings, a cached environment and defaults for the virtual methods. Getters copy a field under
 * the lock, and installed functions are copied out first and called unlocked, so they may call
 * back into the device. Deletion is steered to the device's own thread: the deleter queues a call
 * there and also records the pointer, so that a routine run at the application's end can delete
 * what was never delivered. The environment cache has its own mutex and a generation counter that
 * detects an invalidation during a read. Signalling is a recipe that signalOperation() runs to its
 * end.
 */
#include "idevice.h"

#include "devicefileaccess.h"
#include "devicefilebrowser.h"
#include "devicemanager.h"
#include <host/tr.h>

#include <host/widgets/infolabel.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMutexLocker>
#include <QPushButton>
#include <QSet>
#include <QThread>
#include <QUuid>

namespace Tarnix {

namespace {

// These keys are the stored format: after a rename, values saved under the old key are no longer
// found.
const char idKey[] = "InternalId";
const char typeKey[] = "Type";
const char nameKey[] = "Name";
const char defaultNameKey[] = "DefaultDisplayName";
const char originKey[] = "Origin";
const char machineTypeKey[] = "MachineType";
const char osTypeKey[] = "OsType";

// Stored numbers outside an enumeration's range fall back to its default.
template<typename Enum>
Enum enumFromSetting(const QVariant &value, Enum last, Enum fallback)
{
    // A missing key arrives as an invalid QVariant, for which toInt() sets ok to false. With
    // Emulator (1) as last, a stored 1 is kept, while 2 or -1 gives the fallback.
    bool ok = false;
    const int number = value.toInt(&ok);
    return ok && number >= 0 && number <= int(last) ? Enum(number) : fallback;
}

// Devices whose deletion was queued to the application's thread. A host that stops processing
// events before it ends (a command-line host after its last command) would leak them: they go
// when the application does.
struct QueuedDeletions
{
    // Guards both members below, because the last reference to a device may be dropped on any
    // thread.
    QMutex mutex;
    QSet<IDevice *> devices;
    bool postRoutineAdded = false;
};

QueuedDeletions &queuedDeletions()
{
    // A local static is initialized on first use, and the language makes that safe when several
    // threads arrive at once.
    static QueuedDeletions queued;
    return queued;
}

bool takeQueuedDeletion(IDevice *device)
{
    QueuedDeletions &queued = queuedDeletions();
    QMutexLocker lock(&queued.mutex);
    // remove() reports whether the pointer was still in the set. The queued call and the
    // application's end routine both claim a device by taking it out, so only one of them deletes
    // it.
    return queued.devices.remove(device);
}

void deleteQueuedDevices()
{
    QSet<IDevice *> devices;
    {
        QueuedDeletions &queued = queuedDeletions();
        QMutexLocker lock(&queued.mutex);
        // The set is moved out so that the deletes below run unlocked. A destructor that drops the
        // last reference to another device enters the deleter, which locks this same non-recursive
        // mutex.
        devices = std::exchange(queued.devices, {});
        // Lets the deleter register the routine again if another application object is created
        // later.
        queued.postRoutineAdded = false; // the routines are used up with the application
    }
    // Runs on the application's thread, from its destructor. A device of another thread that
    // still runs is left alone: deleting it here could race with that thread.
    for (IDevice *device : std::as_const(devices)) {
        QThread *home = device->thread();
        if (home == QThread::currentThread() || home->isFinished())
            delete device;
    }
}

bool noEventLoopFor(QThread *home)
{
    // home is dereferenced here, so the caller has to rule out null first.
    return !QCoreApplication::instance() || QCoreApplication::closingDown() || home->isFinished()
           || !QAbstractEventDispatcher::instance(home);
}

} // namespace

void IDevice::Deleter::operator()(IDevice *device) const
{
    if (!device)
        return;
    QThread *home = device->thread();
    if (!home || home == QThread::currentThread() || noEventLoopFor(home)) {
        delete device;
        return;
    }
    {
        QueuedDeletions &queued = queuedDeletions();
        QMutexLocker lock(&queued.mutex);
        // Recorded before the call is posted. The other way round, the device's thread could run
        // the call first, find nothing to claim and leave the device undeleted.
        queued.devices.insert(device);
        if (!queued.postRoutineAdded) {
            qAddPostRoutine(deleteQueuedDevices);
            queued.postRoutineAdded = true;
        }
    }
    // The device is the context: should it go another way first, the call goes with it.
    QMetaObject::invokeMethod(
        device,
        [device] {
            if (takeQueuedDeletion(device))
                delete device;
        },
        Qt::QueuedConnection);
}

bool IDevice::isAdopted(const ConstPtr &device)
{
    // The deleter is kept in the control block that all copies share, so this also works for a
    // ConstPtr converted from a Ptr. Null, or a pointer made with another deleter, gives false.
    return device && std::get_deleter<Deleter>(device) != nullptr;
}

IDevice::IDevice()
{
    freePortsAspect.setSettingsKey("FreePortsSpec");
    freePortsAspect.setLabelText(Tr::tr("Free ports:"));
    freePortsAspect.setToolTip(Tr::tr("The ports that programs on the device may listen on: "
                                      "single ports and ranges, separated by commas, for "
                                      "example \"10000-10100,10200\"."));
    // Registration is what brings the aspect into the container's fromMap() and toMap(); an
    // unregistered one would not be stored.
    registerAspect(&freePortsAspect);

    allowEmptyCommand.setSettingsKey("AllowEmptyCommand");
    allowEmptyCommand.setLabelText(Tr::tr("Allow running without a command"));
    allowEmptyCommand.setToolTip(
        Tr::tr("Whether a run on this device may leave the program to start empty."));
    registerAspect(&allowEmptyCommand);
}

IDevice::~IDevice() = default;

Id IDevice::id() const
{
    return locked(m_id);
}

void IDevice::setupId(Origin origin, Id id)
{
    // Both fields change under one lock, so toMap() cannot store the new origin with the old id.
    QMutexLocker lock(&m_mutex);
    m_origin = origin;
    m_id = id.isValid() ? id : Id::fromString(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

IDevice::Origin IDevice::origin() const
{
    return locked(m_origin);
}

Id IDevice::type() const
{
    return locked(m_type);
}

void IDevice::setType(Id type)
{
    setLocked(m_type, type);
}

QString IDevice::displayType() const
{
    return locked(m_displayType);
}

void IDevice::setDisplayType(const QString &type)
{
    setLocked(m_displayType, type);
}

QString IDevice::displayName() const
{
    // One lock covers both names, so the choice is made on a consistent pair. With no user name
    // and a default of "Board", the result is "Board".
    QMutexLocker lock(&m_mutex);
    return m_displayName.isEmpty() ? m_defaultDisplayName : m_displayName;
}

void IDevice::setDisplayName(const QString &name)
{
    setLocked(m_displayName, name);
}

QString IDevice::defaultDisplayName() const
{
    return locked(m_defaultDisplayName);
}

void IDevice::setDefaultDisplayName(const QString &name)
{
    setLocked(m_defaultDisplayName, name);
}

OsType IDevice::osType() const
{
    return locked(m_osType);
}

void IDevice::setOsType(OsType osType)
{
    setLocked(m_osType, osType);
}

IDevice::MachineType IDevice::machineType() const
{
    return locked(m_machineType);
}

void IDevice::setMachineType(MachineType machineType)
{
    setLocked(m_machineType, machineType);
}

IDevice::DeviceState IDevice::deviceState() const
{
    // The state is atomic and needs no m_mutex, so it can also be read by code that holds that
    // lock.
    return DeviceState(m_deviceState.load());
}

void IDevice::setDeviceState(DeviceState state)
{
    // exchange() stores and compares in one step. Going from DeviceStateUnknown (3) to
    // DeviceReadyToUse (0) notifies once; setting 0 again returns here, and so does the second of
    // two threads setting the same state.
    if (m_deviceState.exchange(state) == state)
        return;
    // No lock is held here, so receivers can call the device's getters.
    DeviceManager::instance()->notifyDeviceStateChanged(this);
}

void IDevice::fromMap(const Store &map)
{
    {
        // Type, id, default name and OS type keep their present values when the map lacks them.
        // The user's name, origin and machine type are reset instead: to empty, ManuallyAdded and
        // Hardware.
        QMutexLocker lock(&m_mutex);
        if (const Id type = Id::fromSetting(map.value(typeKey)); type.isValid())
            m_type = type;
        if (const Id id = Id::fromSetting(map.value(idKey)); id.isValid())
            m_id = id;
        m_displayName = map.value(nameKey).toString();
        if (map.contains(defaultNameKey))
            m_defaultDisplayName = map.value(defaultNameKey).toString();
        m_origin = enumFromSetting(map.value(originKey), AutoDetected, ManuallyAdded);
        m_machineType = enumFromSetting(map.value(machineTypeKey), Emulator, Hardware);
        if (map.contains(osTypeKey))
            m_osType = enumFromSetting(map.value(osTypeKey), OsTypeOther, m_osType);
    }
    // Outside the lock, because m_mutex is not recursive and code reacting to a changed aspect may
    // call getters that take it.
    AspectContainer::fromMap(map);
}

void IDevice::toMap(Store &map) const
{
    {
        // The fields are read directly while the lock is held; calling id() or type() in this
        // block would deadlock.
        QMutexLocker lock(&m_mutex);
        map.insert(idKey, m_id.toSetting());
        map.insert(typeKey, m_type.toSetting());
        // An empty name is left out, so fromMap() reads it back as empty and the default name
        // stays in effect.
        if (!m_displayName.isEmpty())
            map.insert(nameKey, m_displayName);
        map.insert(defaultNameKey, m_defaultDisplayName);
        map.insert(originKey, int(m_origin));
        map.insert(machineTypeKey, int(m_machineType));
        map.insert(osTypeKey, int(m_osType));
    }
    AspectContainer::toMap(map);
}

void IDevice::setFileAccessFactory(const FileAccessFactory &factory)
{
    setLocked(m_fileAccessFactory, factory);
}

std::shared_ptr<DeviceFileAccess> IDevice::fileAccess() const
{
    // Called unlocked: the factory may well ask the device about itself.
    const FileAccessFactory factory = locked(m_fileAccessFactory);
    return factory ? factory() : nullptr;
}

void IDevice::setOpenTerminal(const OpenTerminal &openTerminal)
{
    setLocked(m_openTerminal, openTerminal);
}

bool IDevice::canOpenTerminal() const
{
    QMutexLocker lock(&m_mutex);
    return bool(m_openTerminal);
}

void IDevice::openTerminal(const Environment &env, const FilePath &workingDir,
                           const Continuation<> &continuation) const
{
    // The copy keeps the opener alive and lets it run unlocked, even if another one is installed
    // meanwhile. The error text also needs the lock free, since displayName() takes it.
    const OpenTerminal open = locked(m_openTerminal);
    if (!open) {
        continuation(
            ResultError(Tr::tr("The device \"%1\" cannot open a terminal.").arg(displayName())));
        return;
    }
    open(env, workingDir, continuation);
}

Environment IDevice::systemEnvironment() const
{
    int generation = 0;
    {
        QMutexLocker lock(&m_environmentMutex);
        if (m_systemEnvironment)
            return *m_systemEnvironment;
        // Remembers which cache state this read belongs to. If it is 4 here and an invalidation
        // makes it 5 during the read, the result is returned but not cached.
        generation = m_environmentGeneration;
    }

    // Read without the lock: the file access may reset the device (and so this cache).
    const std::shared_ptr<DeviceFileAccess> access = fileAccess();
    // This fallback and the one for a failed read are not cached, so the next call tries again.
    if (!access)
        return Environment(osType());
    const Result<Environment> environment = access->deviceEnvironment();
    if (!environment)
        return Environment(osType());

    QMutexLocker lock(&m_environmentMutex);
    // An invalidation while it was read makes this answer stale: give it, do not keep it.
    if (generation == m_environmentGeneration)
        m_systemEnvironment = *environment;
    return *environment;
}

void IDevice::invalidateSystemEnvironment()
{
    QMutexLocker lock(&m_environmentMutex);
    // Clearing covers a value already cached; raising the counter covers one that is still being
    // read.
    m_systemEnvironment.reset();
    ++m_environmentGeneration;
}

void IDevice::offerKitCreation()
{
    setLocked(m_kitCreationOffered, true);
}

bool IDevice::isKitCreationOffered() const
{
    return locked(m_kitCreationOffered);
}

void IDevice::addDeviceToolAspect(BaseAspect *aspect)
{
    TARNIX_ASSERT(aspect, return );
    // Held as QPointer, so an aspect destroyed before the form is built becomes null and is
    // skipped.
    m_deviceToolAspects.append(aspect);
    registerAspect(aspect);
}

Layouting::LayoutItem IDevice::deviceToolsGui() const
{
    // The layout function may run after this call, so it captures copies and a weak pointer
    // instead of this. A form therefore does not keep its device alive.
    const QList<QPointer<BaseAspect>> tools = m_deviceToolAspects;
    const std::weak_ptr<const IDevice> self = weak_from_this();
    return Layouting::LayoutItem::fromFunction([tools, self](Layouting::Layout &layout) {
        for (const QPointer<BaseAspect> &aspect : tools) {
            if (aspect) {
                aspect->addToLayout(layout);
                layout.addBreak();
            }
        }
        // With the device gone, the aspect rows are still laid out but the terminal and files rows
        // are left out.
        const IDevice::ConstPtr device = self.lock();
        if (!device)
            return;
        if (device->canOpenTerminal()) {
            auto button = new QPushButton(Tr::tr("Open Terminal"));
            auto problem = new InfoLabel({}, InfoLabelType::Error);
            problem->setVisible(false);
            // The label is the connection's context, so the connection ends when the label is
            // destroyed.
            QObject::connect(button, &QPushButton::clicked, problem, [self, problem] {
                // Locked again on each click, because the device may have gone since the form was
                // built.
                const IDevice::ConstPtr dev = self.lock();
                if (!dev)
                    return;
                dev->openTerminal({}, {}, Continuation<>(problem, [problem](const Result<> &r) {
                    problem->setText(r ? QString() : r.error());
                    problem->setVisible(!r);
                }));
            });
            layout.addText(Tr::tr("Terminal:"));
            layout.addLayout(Layouting::Row{button, problem, Layouting::st}.layout());
            layout.addBreak();
        }
        layout.addText(Tr::tr("Files:"));
        layout.addWidget(new DeviceFileBrowser(self));
        layout.addBreak();
    });
}

QString IDevice::deviceStateToString() const
{
    switch (deviceState()) {
    case DeviceReadyToUse:
        return Tr::tr("Ready to use");
    case DeviceConnected:
        return Tr::tr("Connected");
    case DeviceDisconnected:
        return Tr::tr("Disconnected");
    case DeviceStateUnknown:
        break;
    }
    // Also reached by a number that matches no enumerator.
    return Tr::tr("Unknown");
}

Result<> IDevice::validate() const
{
    return ResultOk;
}

IDeviceWidget *IDevice::createSettingsWidget()
{
    return nullptr;
}

bool IDevice::canCreateProcessModel() const
{
    return false;
}

bool IDevice::supportsStandardInput() const
{
    return true;
}

bool IDevice::hasDeviceTester() const
{
    return false;
}

QUrl IDevice::localServiceUrl() const
{
    return {};
}

FilePath IDevice::rootPath() const
{
    return FilePath::fromParts({}, {}, u"/");
}

Result<> IDevice::handlesFile(const FilePath &filePath) const
{
    return ResultError(Tr::tr("The device \"%1\" does not handle \"%2\".")
                           .arg(displayName(), filePath.toUserOutput()));
}

ProcessInterface *IDevice::createProcessInterface() const
{
    return nullptr;
}

void IDevice::aboutToBeRemoved() const { }

Result<> IDevice::checkReachable(const FilePath &filePath) const
{
    // rootPath() is virtual, so a subclass that overrides it also changes which paths count as its
    // own here.
    if (filePath.isSameDevice(rootPath()))
        return ResultOk;
    return ResultError(Tr::tr("The path \"%1\" cannot be reached from the device \"%2\".")
                           .arg(filePath.toUserOutput(), displayName()));
}

Result<FilePath> IDevice::toWindowsPath(const FilePath &filePath) const
{
    return ResultError(Tr::tr("The device \"%1\" has no Windows path for \"%2\".")
                           .arg(displayName(), filePath.toUserOutput()));
}

FilePath IDevice::toDistributionPath(const FilePath &windowsPath) const
{
    // Keeps the path text and takes the rest from this device's root: "/tmp/a" becomes "/tmp/a" on
    // this device.
    return rootPath().withNewPath(windowsPath.path());
}

bool IDevice::supportsQtTargetDeviceType(const IdSet &targetDeviceTypes) const
{
    return targetDeviceTypes.contains(type());
}

Result<> IDevice::checkAccessible(const FilePath &filePath) const
{
    // The error from handlesFile() is dropped; when both checks fail, the caller gets the one from
    // checkReachable().
    if (handlesFile(filePath))
        return ResultOk;
    return checkReachable(filePath);
}

} // namespace Tarnix

namespace Tarnix {

ExecutableItem IDevice::signalOperationRecipeImpl(const SignalOperationData &data,
                                                  const Storage<Result<>> &result) const
{
    Q_UNUSED(data)
    const QString name = displayName();
    // The name is captured when the recipe is built, so running it does not touch the device.
    return Group{onGroupSetup([result, name] {
        *result = ResultError(Tr::tr("The device \"%1\" cannot signal processes.").arg(name));
        return SetupResult::StopWithError;
    })};
}

Result<> IDevice::signalOperation(const SignalOperationData &data) const
{
    const Storage<Result<>> result(ResultOk);
    Result<> outcome = ResultOk;
    // The done handler copies the result into a local while the recipe can still reach its
    // storage. Capturing by reference works because runBlocking() returns only after the recipe
    // has ended.
    const Group recipe{result, signalOperationRecipeImpl(data, result),
                       onGroupDone([&] { outcome = *result; })};
    // The return value comes from the storage alone, which starts as ok. An override of
    // signalOperationRecipeImpl() must therefore write its error into result for the caller to see
    // it.
    TaskTree::runBlocking(recipe);
    return outcome;
}

} // namespace Tarnix
