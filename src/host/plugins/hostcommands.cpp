#include "hostcommands.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>
#include <host/tr.h>

#include <QMap>
#include <QMutex>

#include <cstdio>

namespace Tarnix {

namespace {

struct Registry
{
    QMutex mutex;
    QMap<QString, HostCommand> commands;
};

Registry &registry()
{
    static Registry r;
    return r;
}

} // namespace

void registerHostCommand(const QString &name, const QString &usage, const CommandFunction &function)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    if (name.isEmpty() || name.startsWith(QLatin1Char('-')) || !function) {
        qWarning("Tarnix: refused to register the host command \"%s\".", qPrintable(name));
        return;
    }
    if (r.commands.contains(name)) {
        qWarning("Tarnix: the host command \"%s\" is registered already.", qPrintable(name));
        return;
    }
    r.commands.insert(name, HostCommand {name, usage, function});
}

void unregisterHostCommand(const QString &name)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    r.commands.remove(name);
}

QList<HostCommand> hostCommands()
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return r.commands.values();
}

bool hasHostCommand(const QString &name)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return r.commands.contains(name);
}

int runHostCommand(const QString &name, const QStringList &args)
{
    CommandFunction function;
    {
        Registry &r = registry();
        QMutexLocker locker(&r.mutex);
        function = r.commands.value(name).function;
    }
    if (!function) {
        const QString message = Tr::tr("Unknown command \"%1\". \"tarnix help\" lists the "
                                       "commands.")
                                    .arg(name);
        std::fprintf(stderr, "%s\n", qPrintable(message));
        return 2;
    }
    // Not under the lock: a command may register or list commands.
    return function(args);
}

void waitForBackgroundWork()
{
    // A finished future's continuation is posted by its pool thread only after the future
    // reports finished; it runs as a queued event here, and it may start more work.
    do {
        futureSynchronizer()->waitForRunningFutures();
        waitForAsyncThreadPools();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    } while (futureSynchronizer()->runningCount() > 0);
}

bool waitForBackgroundWork(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // Polled: a wait for the futures themselves, or for the pools, would not end at the limit.
    const auto settled = [] { return futureSynchronizer()->runningCount() == 0; };
    if (!settled()) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (settled() || deadline.hasExpired())
                loop.quit();
        });
        poll.start(20);
        loop.exec();
    }
    if (!settled()) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return false;
    }
    // What is left of it (continuations it posts, work they start) ends soon.
    waitForBackgroundWork();
    return true;
}

} // namespace Tarnix
