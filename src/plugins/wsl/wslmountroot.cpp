// The two facts read from inside a distribution: where it mounts the Windows drives, and its
// machine architecture. Both are cached in the device's private state.
#include "wsldevice.h"
#include "wsldevice_p.h"

#include "wslcommands.h"
#include "wsllogging.h"
#include "wslmountrootparser.h"
#include "wslpathmapping.h"
#include "wsltr.h"

#include <host/process/localprocessinterface.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>
#include <QThread>

#include <mutex>

using namespace Tarnix;

namespace Wsl::Internal {

static const char defaultMountRoot[] = "/mnt";

static bool isGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

QString WslDevicePrivate::mountRoot(quint64 *changes)
{
    const QString setting = device->mountRootSetting();
    if (!setting.isEmpty()) {
        if (changes) {
            std::shared_lock lock(mountRootMutex);
            *changes = mountRootChanges;
        }
        return withoutTrailingSlashes(setting);
    }

    std::unique_lock lock(mountRootMutex);
    if (changes)
        *changes = mountRootChanges;
    if (!mountRootState.root.isEmpty())
        return mountRootState.root;
    if (mountRootState.attemptsLeft <= 0)
        return defaultMountRoot;

    // A read that was under way when the settings were applied is still running: its
    // result goes into the fresh record, and a second one beside it would only wait as long.
    const bool reading = mountRootState.detecting || mountRootReadsRunning > 0;
    if (isGuiThread()) {
        if (!reading) {
            mountRootState.detecting = true;
            ++mountRootReadsRunning;
            mountRootError.clear();
            lock.unlock();
            detectMountRootAsync();
        }
        return defaultMountRoot;
    }

    if (reading)
        return defaultMountRoot;
    mountRootState.detecting = true;
    ++mountRootReadsRunning;
    mountRootError.clear();
    const QString name = device->distribution();
    lock.unlock();

    QString root;
    quint64 change = 0;
    const bool changed = applyMountRootResult(readMountRoot(name), &root, &change);
    if (changes)
        *changes = change;
    // The reset comes later, through the GUI thread's events: the setup that asked for the
    // root may have set its bridge up from the new one by then.
    if (changed)
        QMetaObject::invokeMethod(
            device, [this, change] { onMountRootChanged(change); }, Qt::QueuedConnection);
    return root;
}

Result<QString> WslDevicePrivate::knownMountRoot()
{
    const QString setting = device->mountRootSetting();
    if (!setting.isEmpty())
        return withoutTrailingSlashes(setting);
    std::shared_lock lock(mountRootMutex);
    if (!mountRootState.root.isEmpty())
        return mountRootState.root;
    if (!mountRootError.isEmpty())
        return ResultError(mountRootError);
    return ResultError(Tr::tr("The automount root has not been read yet."));
}

void WslDevicePrivate::detectMountRootAsync() const
{
    const QString name = device->distribution();
    QFuture<Result<QString>> future
        = asyncRun(QThread::InheritPriority, [name] { return readMountRoot(name); });
    auto self = const_cast<WslDevicePrivate *>(this);
    future.then(device, [self](const Result<QString> &result) {
        quint64 change = 0;
        if (self->applyMountRootResult(result, nullptr, &change))
            self->onMountRootChanged(change);
    });
    futureSynchronizer()->addFuture(future);
}

bool WslDevicePrivate::applyMountRootResult(const Result<QString> &result, QString *root,
                                            quint64 *change)
{
    // A read that the host's shutdown ended did not fail: neither a warning nor an attempt.
    const bool endedByShutdown = !result && LocalProcessInterface::isShuttingDown();
    bool changed = false;
    {
        std::unique_lock lock(mountRootMutex);
        MountRootState &state = mountRootState;
        --mountRootReadsRunning;
        mountRootError = result ? QString() : result.error();
        const QString oldRoot = state.root;
        state.detecting = false;
        if (result)
            state.root = *result;
        else if (!endedByShutdown)
            --state.attemptsLeft;
        changed = state.root != oldRoot && !state.root.isEmpty() && state.root != defaultMountRoot;
        if (changed)
            ++mountRootChanges;
        if (change)
            *change = mountRootChanges;
        if (root)
            *root = state.root.isEmpty() ? QString(defaultMountRoot) : state.root;
    }
    // Written with the lock released: a message handler may ask the device again.
    if (!result && !endedByShutdown) {
        qCWarning(wslDeviceLog).noquote() << "Could not read the automount root of"
                                          << device->distribution() << ":" << result.error();
    }
    return changed;
}

Result<QString> readMountRoot(const QString &distribution)
{
    return runShellInDistribution(distribution, {}, "cat /etc/wsl.conf 2>/dev/null || true")
        .transform(parseAutomountRoot);
}

Result<OsArch> WslDevicePrivate::architecture()
{
    {
        std::shared_lock lock(archMutex);
        if (arch)
            return *arch;
    }
    const Result<OsArch> result = readArchitecture(device->distribution());
    if (result) {
        std::unique_lock lock(archMutex);
        arch = *result;
    }
    return result;
}

Result<OsArch> readArchitecture(const QString &distribution)
{
    return runShellInDistribution(distribution, {}, "uname -m").and_then([](const QString &output) {
        return osArchFromString(output.trimmed());
    });
}

} // namespace Wsl::Internal
