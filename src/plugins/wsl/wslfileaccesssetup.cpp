// Choosing, setting up, retrying and replacing the device's file access: the command bridge
// when it runs, else the fallback that runs one shell command per operation.
#include "wsldevice.h"
#include "wsldevice_p.h"

#include "wsldevicefileaccess.h"
#include "wslfallbackfileaccess.h"
#include "wsllogging.h"
#include "wslpathmapping.h"
#include "wsltr.h"

#include <host/paths/fsengine.h>
#include <host/process/localprocessinterface.h>
#include <host/process/process.h>
#include <host/settings/icore.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>
#include <QPromise>
#include <QThread>

using namespace Tarnix;
using namespace std::chrono_literals;

namespace Wsl::Internal {

static constexpr auto retryDelay = 5s;
static constexpr int failuresBeforeGivingUp = 3;

// The background setup of this thread: a setup that the host's shutdown cut short (its future
// cancelled, or the host ending its children) neither warns nor counts as a failure.
static thread_local const QPromise<void> *backgroundSetup = nullptr;

static bool setupCanceled()
{
    return (backgroundSetup && backgroundSetup->isCanceled())
           || LocalProcessInterface::isShuttingDown();
}

static bool isGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

static bool retryDue(bool retryBridge, const QDeadlineTimer &deadline)
{
    return retryBridge && deadline.hasExpired();
}

std::shared_ptr<DeviceFileAccess> WslDevicePrivate::fileAccessFast()
{
    std::shared_lock lock(fileAccessMutex);
    if (fileAccess && !retryDue(retryBridge, bridgeRetryDeadline))
        return fileAccess;
    return {};
}

std::shared_ptr<DeviceFileAccess> WslDevicePrivate::currentFileAccess()
{
    std::shared_lock lock(fileAccessMutex);
    return fileAccess;
}

std::shared_ptr<DeviceFileAccess> WslDevicePrivate::makeFallbackFileAccess()
{
    return std::make_shared<WslFallbackFileAccess>(this, device->rootPath());
}

std::shared_ptr<DeviceFileAccess> WslDevicePrivate::createFileAccess()
{
    if (std::shared_ptr<DeviceFileAccess> current = fileAccessFast())
        return current;

    std::unique_lock lock(fileAccessMutex);
    if (fileAccess) {
        if (!retryDue(retryBridge, bridgeRetryDeadline))
            return fileAccess;
    } else {
        fileAccess = makeFallbackFileAccess();
    }
    if (fileAccessCreating)
        return fileAccess;
    fileAccessCreating = true;
    retryBridge = false;
    const int generation = fileAccessGeneration;

    if (isGuiThread()) {
        // The setup holds the device, so that its plain pointer to this object stays good.
        const std::weak_ptr<const IDevice> guard = device->weak_from_this();
        QFuture<void> future = asyncRun(QThread::InheritPriority,
                                        [this, guard, generation](QPromise<void> &promise) {
            const std::shared_ptr<const IDevice> held = guard.lock();
            if (!held)
                return;
            backgroundSetup = &promise;
            setupFileAccess(generation);
            backgroundSetup = nullptr;
        });
        futureSynchronizer()->addFuture(future);
        return fileAccess;
    }
    lock.unlock();
    return setupFileAccess(generation);
}

std::shared_ptr<DeviceFileAccess> WslDevicePrivate::setupFileAccess(int generation)
{
    quint64 rootChanges = 0; // of the root that the bridge's path comes from
    const Result<FilePath> bridgePath = commandBridgePath(&rootChanges);
    const Result<Environment> environment = this->environment();

    std::shared_ptr<DeviceFileAccess> result;
    QStringList warnings;
    {
        std::unique_lock lock(fileAccessMutex);
        if (setupCanceled()) {
            fileAccessCreating = false;
            if (!fileAccess)
                fileAccess = makeFallbackFileAccess();
            return fileAccess;
        }
        if (!environment) {
            result = useFallbackFileAccess(lock, environment.error());
        } else {
            const Result<std::shared_ptr<DeviceFileAccess>> started
                = startCommandBridge(lock, bridgePath, *environment);
            if (!started) {
                result = useFallbackFileAccess(lock, started.error());
            } else if (generation == fileAccessGeneration) {
                fileAccess = *started;
                fileAccessRootChanges = rootChanges;
                bridgeFailures = 0;
                bridgeError.clear();
                result = fileAccess;
            } else {
                // The device was reset while this setup ran: its bridge is let go here, never
                // handed out. A bridge that a newer setup installed meanwhile stays.
                const auto *current = dynamic_cast<const WslDeviceFileAccess *>(fileAccess.get());
                if (!current) {
                    retryBridge = true;
                    bridgeRetryDeadline = QDeadlineTimer(0);
                }
                if (!fileAccess)
                    fileAccess = makeFallbackFileAccess();
                result = fileAccess;
            }
        }
        // Until here a request got the access in use; the next may start a setup again.
        fileAccessCreating = false;
        warnings = std::exchange(pendingWarnings, {});
    }
    // Written with the lock released: a message handler may ask the device again.
    for (const QString &warning : std::as_const(warnings))
        qCWarning(wslDeviceLog).noquote() << warning;
    return result;
}

Result<FilePath> WslDevicePrivate::commandBridgePath(quint64 *rootChanges)
{
    const Result<OsArch> arch = architecture();
    if (!arch)
        return ResultError(arch.error());
    const Result<FilePath> executable
        = CmdBridge::FileAccess::bridgeExecutable(OsTypeLinux, *arch, ICore::libexecPath(QString()));
    if (!executable)
        return ResultError(executable.error());
    const QString name = device->distribution();
    const QString mapped = reachableDistributionPath(mountRoot(rootChanges), name, *executable);
    if (mapped.isEmpty()) {
        return ResultError(Tr::tr("The distribution \"%1\" cannot reach \"%2\".")
                               .arg(name, executable->toUserOutput()));
    }
    return device->rootPath().withNewPath(mapped);
}

Result<std::shared_ptr<DeviceFileAccess>> WslDevicePrivate::startCommandBridge(
    std::unique_lock<std::shared_mutex> &lock, const Result<FilePath> &bridgePath,
    const Environment &environment)
{
    const auto newBridge = [this] {
        auto bridge = std::shared_ptr<WslDeviceFileAccess>(
            new WslDeviceFileAccess(bridgeExitHandler(), this));
        bridge->setSerial(bridgeSerial);
        bridge->setPidMarker(pidMarkerTemplate());
        return bridge;
    };

    if (bridgePath) {
        // Started with the lock released: a start may take as long as the distribution does,
        // and a request meanwhile (the GUI thread's among them) gets the access in use.
        std::shared_ptr<WslDeviceFileAccess> bridge = newBridge();
        lock.unlock();
        const Result<> started = bridge->init(*bridgePath, environment, false);
        lock.lock();
        if (!started && setupCanceled()) {
            pendingWarnings.clear();
            return ResultError(QString());
        }
        if (started) {
            bridge->setRoad(WslDeviceFileAccess::Road::InPlace, *bridgePath);
            return std::shared_ptr<DeviceFileAccess>(bridge);
        }
        pendingWarnings << QStringList{"Could not run the command bridge from",
                                       bridgePath->toUserOutput(), ":", started.error()}
                               .join(u' ');
    } else {
        pendingWarnings << bridgePath.error();
    }

    std::shared_ptr<WslDeviceFileAccess> bridge = newBridge();
    fileAccess = makeFallbackFileAccess();
    const QStringList warnings = std::exchange(pendingWarnings, {});
    lock.unlock();
    for (const QString &warning : warnings)
        qCWarning(wslDeviceLog).noquote() << warning;
    // The architecture is known by now (the in-place road read it): the client need not run
    // its own "uname -m".
    const Result<OsArch> arch = architecture();
    const Result<> deployed
        = arch ? bridge->deployAndInit(ICore::libexecPath(), device->rootPath(), environment, *arch)
               : Result<>(ResultError(arch.error()));
    lock.lock();
    if (!deployed && setupCanceled()) {
        pendingWarnings.clear();
        return ResultError(QString());
    }
    if (!deployed)
        return ResultError(deployed.error());
    // Where the client puts its copy: below the user's home, named after the machine.
    const QString copy = environment.value("HOME") + "/.cache/tarnix/cmdbridge-"
                         + bridge->bridgeMachine();
    bridge->setRoad(WslDeviceFileAccess::Road::Deployed, device->rootPath().withNewPath(copy));
    return std::shared_ptr<DeviceFileAccess>(bridge);
}

std::shared_ptr<DeviceFileAccess> WslDevicePrivate::useFallbackFileAccess(
    std::unique_lock<std::shared_mutex> &lock, const QString &error)
{
    Q_UNUSED(lock)
    if (setupCanceled()) {
        if (!fileAccess)
            fileAccess = makeFallbackFileAccess();
        return fileAccess;
    }
    ++bridgeFailures;
    retryBridge = bridgeFailures < failuresBeforeGivingUp;
    bridgeRetryDeadline = QDeadlineTimer(retryDelay, Qt::CoarseTimer);
    bridgeError = error;
    pendingWarnings << QStringList{"Failed to start the command bridge:", error,
                                   ", falling back to slow direct access"}
                           .join(u' ');
    fileAccess = makeFallbackFileAccess();
    return fileAccess;
}

std::function<void()> WslDevicePrivate::bridgeExitHandler()
{
    // Each bridge gets its own number; the reset is for the bridge in use only.
    const quint64 serial = ++bridgeSerial;
    const std::weak_ptr<const IDevice> guard = device->weak_from_this();
    return [this, guard, serial] {
        const std::shared_ptr<const IDevice> held = guard.lock();
        if (!held)
            return;
        // Queued to this object, which drops the call if it is gone before it runs.
        QMetaObject::invokeMethod(
            this, [this, serial] { onBridgeExited(serial); }, Qt::QueuedConnection);
    };
}

void WslDevicePrivate::onBridgeExited(quint64 serial)
{
    {
        std::shared_lock lock(fileAccessMutex);
        const auto *current = dynamic_cast<const WslDeviceFileAccess *>(fileAccess.get());
        // A bridge that the device let go itself (reset, replaced, thrown away): resetting
        // again would reset a device that works, and with an automount root other than /mnt
        // the reset would read the root again and drop the next bridge, for ever.
        if (!current || current->serial() != serial)
            return;
    }
    onSettingsApplied();
}

QString WslDevicePrivate::fileAccessDescription()
{
    std::shared_lock lock(fileAccessMutex);
    if (!fileAccess)
        return "none yet (set up at the first file request)";
    if (const auto *bridge = dynamic_cast<const WslDeviceFileAccess *>(fileAccess.get())) {
        const QString path = bridge->bridgePath().toUserOutput();
        return bridge->road() == WslDeviceFileAccess::Road::InPlace
                   ? "the command bridge, in place from " + path
                   : "the command bridge, deployed to " + path;
    }
    QString text = "the fallback (one wsl.exe run per operation)";
    if (fileAccessCreating)
        return text + ", while the command bridge is set up";
    if (bridgeError.isEmpty())
        return text;
    text += ", because the command bridge failed: " + bridgeError;
    if (!retryBridge)
        return text + "; no retry until the settings are applied";
    const qint64 left = bridgeRetryDeadline.remainingTime();
    return left > 0 ? text + QString("; retry due in %1 s").arg((left + 999) / 1000)
                    : text + "; retry due at the next request";
}

} // namespace Wsl::Internal
