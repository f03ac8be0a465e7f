/*
 * Collects futures of any result type as QFuture<void> and blocks until they have finished, on
 * request or on destruction. A wait takes the whole list out under the mutex, works on it unlocked
 * and then looks again, so tasks can add futures meanwhile without a deadlock.
 */
#include "futuresynchronizer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QThread>

namespace Tarnix {

FutureSynchronizer::FutureSynchronizer() = default;

FutureSynchronizer::~FutureSynchronizer()
{
    waitForFinished();
}

void FutureSynchronizer::addVoidFuture(const QFuture<void> &future)
{
    QMutexLocker locker(&m_mutex);
    // Keeps the list short when many futures come and go.
    m_futures.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
    m_futures.append(future);
}

// False without an application object or on any other thread; wait() then simply blocks.
bool FutureSynchronizer::shouldProcessEvents() const
{
    const QCoreApplication *app = QCoreApplication::instance();
    return m_processEventsOnWait && app && QThread::currentThread() == app->thread();
}

void FutureSynchronizer::wait(bool cancel)
{
    const bool processEvents = shouldProcessEvents();
    // Ends only on an empty list. If three futures are taken and a continuation adds a fourth, the
    // second pass waits for that one and the third returns.
    for (;;) {
        QList<QFuture<void>> futures;
        {
            QMutexLocker locker(&m_mutex);
            // From here on isEmpty() and runningCount() no longer see the futures being waited
            // for.
            futures.swap(m_futures);
        }
        if (futures.isEmpty())
            return;
        // Cancels all before waiting for the first, so that they wind down side by side.
        for (QFuture<void> &future : futures) {
            if (cancel)
                future.cancel();
        }
        for (QFuture<void> &future : futures) {
            if (future.isFinished())
                continue;
            if (!processEvents) {
                future.waitForFinished();
                continue;
            }
            QEventLoop loop;
            QFutureWatcher<void> watcher;
            QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
            watcher.setFuture(future);
            // A future that finishes after this check still ends the loop: the watcher delivers
            // finished() through this thread's events, which exec() handles.
            if (!future.isFinished())
                loop.exec();
        }
    }
}

void FutureSynchronizer::waitForFinished()
{
    wait(m_cancelOnWait);
}

void FutureSynchronizer::waitForRunningFutures()
{
    wait(false);
}

void FutureSynchronizer::flushFinishedFutures()
{
    QMutexLocker locker(&m_mutex);
    m_futures.removeIf([](const QFuture<void> &f) { return f.isFinished(); });
}

bool FutureSynchronizer::isEmpty() const
{
    QMutexLocker locker(&m_mutex);
    return m_futures.isEmpty();
}

int FutureSynchronizer::runningCount() const
{
    QMutexLocker locker(&m_mutex);
    return int(std::count_if(m_futures.cbegin(), m_futures.cend(),
                             [](const QFuture<void> &f) { return !f.isFinished(); }));
}

void FutureSynchronizer::setCancelOnWait(bool enabled)
{
    m_cancelOnWait = enabled;
}

bool FutureSynchronizer::isCancelOnWait() const
{
    return m_cancelOnWait;
}

void FutureSynchronizer::setProcessEventsOnWait(bool enabled)
{
    m_processEventsOnWait = enabled;
}

bool FutureSynchronizer::isProcessEventsOnWait() const
{
    return m_processEventsOnWait;
}

FutureSynchronizer *futureSynchronizer()
{
    // The lambda runs once, so both options are set before a caller gets the pointer.
    static FutureSynchronizer *const synchronizer = [] {
        static FutureSynchronizer instance;
        instance.setCancelOnWait(true);
        instance.setProcessEventsOnWait(true);
        return &instance;
    }();
    return synchronizer;
}

} // namespace Tarnix
