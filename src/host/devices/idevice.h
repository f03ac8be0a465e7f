// A machine (or simulated one) that the host builds and runs programs on: its identity, its
// settings (aspects), how to reach its files and processes, and how its paths relate to others.
// Devices are shared pointers made by IDevice::adopt(); the device manager holds the registered
// ones.
#pragma once

#include <host/aspects/aspects.h>
#include <host/threads/continuation.h>
#include <host/process/environment.h>
#include <host/paths/filepath.h>
#include <host/id.h>
#include <host/widgets/layoutbuilder.h>
#include <host/process/ostype.h>
#include <host/result.h>
#include <host/settings/store.h>
#include <host/tasking/tasktree.h>
#include <host/tarnixhost_global.h>

#include <QMutex>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Tarnix {

class DeviceFileAccess;
class IDeviceWidget;

// What the signal operation of a device is asked to do.
class TARNIX_HOST_EXPORT SignalOperationData
{
public:
    enum Kind { KillByPath = 0, KillById = 1, InterruptById = 2 };
    int kind = KillById;
    FilePath filePath; // the executable to look for (KillByPath)
    qint64 processId = 0; // the process to signal (the other kinds)
};

class ProcessInterface;

class TARNIX_HOST_EXPORT IDevice : public AspectContainer,
                                   public std::enable_shared_from_this<IDevice>
{
    Q_OBJECT

public:
    using Ptr = std::shared_ptr<IDevice>;
    using ConstPtr = std::shared_ptr<const IDevice>;

    enum Origin { ManuallyAdded = 0, AutoDetected = 1 };
    enum MachineType { Hardware = 0, Emulator = 1 };
    enum DeviceState {
        DeviceReadyToUse = 0,
        DeviceConnected = 1,
        DeviceDisconnected = 2,
        DeviceStateUnknown = 3 // the state of a new device
    };

    using FileAccessFactory = std::function<std::shared_ptr<DeviceFileAccess>()>;
    using OpenTerminal
        = std::function<void(const Environment &, const FilePath &, const Continuation<> &)>;

    IDevice();
    ~IDevice() override;

    // Deletes a device on its own thread: at once when called there, else queued behind the
    // calls already posted to the device. Where no event loop can run for the device any more
    // (its thread has none or has finished, the application is gone or going), nothing can be
    // queued to it either, and it goes at once.
    struct TARNIX_HOST_EXPORT Deleter
    {
        void operator()(IDevice *device) const;
    };

    // How every device is shared: worker threads hold devices too, and whichever drops the last
    // reference, the device ends on its own thread, after its pending queued calls.
    template<typename Device>
    static std::shared_ptr<Device> adopt(Device *newDevice)
    {
        return std::shared_ptr<Device>(newDevice, Deleter());
    }
    static bool isAdopted(const ConstPtr &device);

    Id id() const;
    // A null id gets a new unique one.
    void setupId(Origin origin, Id id = Id());
    Origin origin() const;

    Id type() const;
    void setType(Id type);

    QString displayType() const;
    void setDisplayType(const QString &type);

    // The name the user gave, else the default display name.
    QString displayName() const;
    // An empty name goes back to the default display name.
    void setDisplayName(const QString &name);
    QString defaultDisplayName() const;
    void setDefaultDisplayName(const QString &name);

    OsType osType() const;
    void setOsType(OsType osType);

    MachineType machineType() const;
    void setMachineType(MachineType machineType);

    // Any thread. A change of a registered device is signalled by the device manager.
    DeviceState deviceState() const;
    void setDeviceState(DeviceState state);

    // Restores id, type, names, origin, machine type, OS type and every registered aspect.
    void fromMap(const Store &map) override;
    void toMap(Store &map) const override;

    // Called on every fileAccess(); the device caches what it hands out itself.
    void setFileAccessFactory(const FileAccessFactory &factory);
    // Empty when the device gives no file access.
    std::shared_ptr<DeviceFileAccess> fileAccess() const;

    void setOpenTerminal(const OpenTerminal &openTerminal);
    bool canOpenTerminal() const;
    // Without an opener the continuation gets an error at once.
    void openTerminal(const Environment &env, const FilePath &workingDir,
                      const Continuation<> &continuation) const;

    // The environment programs on the device start with, read through the file access once and
    // cached (thread-safe); until then, and without a file access, an empty one of osType().
    Environment systemEnvironment() const;
    void invalidateSystemEnvironment();

    // Asks the host to offer kits for the device.
    void offerKitCreation();
    bool isKitCreationOffered() const;

    // Extra settings that devices show under "tools" on their page; laid out by deviceToolsGui().
    void addDeviceToolAspect(BaseAspect *aspect);
    // The device tools section of a settings form: each tool aspect's row.
    Layouting::LayoutItem deviceToolsGui() const;

    virtual QString deviceStateToString() const; // "Ready to use", "Connected", ...
    virtual Result<> validate() const; // base: ok
    // The caller owns the page. Base: nullptr. Where a page or back end holds the device, a
    // device that is going (its last reference gone, its deletion queued) gives none either.
    virtual IDeviceWidget *createSettingsWidget();
    virtual bool canCreateProcessModel() const; // base: false
    virtual bool supportsStandardInput() const; // base: true
    virtual bool hasDeviceTester() const; // base: false
    virtual QUrl localServiceUrl() const; // base: an empty URL
    virtual FilePath rootPath() const; // base: local "/"
    // Whether the path is one of this device's; base: an error naming device and path.
    virtual Result<> handlesFile(const FilePath &filePath) const;
    // A new process back end for programs of this device; base: nullptr. The caller owns it.
    virtual ProcessInterface *createProcessInterface() const;
    virtual void aboutToBeRemoved() const;
    // A recipe that signals a process of the device; errors go into result. Base: one that
    // fails saying the device cannot.
    virtual ExecutableItem signalOperationRecipeImpl(const SignalOperationData &data,
                                                     const Storage<Result<>> &result) const;
    // Runs the signal operation to its end (a local event loop runs meanwhile).
    Result<> signalOperation(const SignalOperationData &data) const;
    // Whether a path of another file system can be used from this device; base: only its own.
    virtual Result<> checkReachable(const FilePath &filePath) const;
    virtual Result<FilePath> toWindowsPath(const FilePath &filePath) const; // base: an error
    // The device's view of a path of another file system; base: the same path on this device.
    virtual FilePath toDistributionPath(const FilePath &windowsPath) const;
    virtual bool supportsQtTargetDeviceType(const IdSet &targetDeviceTypes) const;
    // handlesFile(), else checkReachable().
    virtual Result<> checkAccessible(const FilePath &filePath) const;

private:
    template<typename T>
    T locked(const T &field) const
    {
        QMutexLocker lock(&m_mutex);
        return field;
    }
    template<typename T>
    void setLocked(T &field, const T &value)
    {
        QMutexLocker lock(&m_mutex);
        field = value;
    }

    mutable QMutex m_mutex; // identity and the installed functions
    Id m_id;
    Origin m_origin = ManuallyAdded;
    Id m_type;
    QString m_displayType;
    QString m_displayName;
    QString m_defaultDisplayName;
    OsType m_osType = OsTypeOther;
    MachineType m_machineType = Hardware;
    std::atomic<int> m_deviceState {DeviceStateUnknown};
    FileAccessFactory m_fileAccessFactory;
    OpenTerminal m_openTerminal;
    bool m_kitCreationOffered = false;
    QList<QPointer<BaseAspect>> m_deviceToolAspects;

    mutable QMutex m_environmentMutex;
    mutable std::optional<Environment> m_systemEnvironment;
    mutable int m_environmentGeneration = 0;

public:
    // The base settings, registered like a subclass's (declared last: built after the rest).
    PortListAspect freePortsAspect;
    BoolAspect allowEmptyCommand;
};

} // namespace Tarnix

// Devices and their factories go together.
#include "idevicefactory.h"
