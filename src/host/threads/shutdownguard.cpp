/*
 * Keeps a single QObject behind a mutex, made on demand. Destroying it first empties the shared
 * pointer under the lock, so a destroyed() handler that asks for the guard gets a new one, not the
 * dying one.
 */
#include "shutdownguard.h"

#include <QCoreApplication>
#include <QMutex>
#include <QThread>

namespace Tarnix {

static QMutex &guardMutex()
{
    static QMutex mutex;
    return mutex;
}

static QObject *&guardObject()
{
    static QObject *guard = nullptr;
    return guard;
}

QObject *shutdownGuard()
{
    QMutexLocker locker(&guardMutex());
    QObject *&guard = guardObject();
    if (!guard) {
        guard = new QObject;
        guard->setObjectName(QStringLiteral("ShutdownGuard"));
        // Without an application object the guard stays on the calling thread.
        if (QCoreApplication *app = QCoreApplication::instance())
            guard->moveToThread(app->thread());
    }
    return guard;
}

void destroyShutdownGuard()
{
    QObject *guard = nullptr;
    {
        QMutexLocker locker(&guardMutex());
        std::swap(guard, guardObject());
    }
    // Outside the lock: the destroyed() handlers may ask for shutdownGuard().
    delete guard;
}

} // namespace Tarnix
