/*
 * Hands out one QThreadPool per thread priority, made on first request, and waits for the pools
 * either on request or when the static table is destroyed. Both free functions reach the same
 * table, whose mutex guards the pool pointers.
 */
#include "async.h"

#include <QMutex>

#include <array>

namespace Tarnix {

namespace {

// QThread::Priority runs from IdlePriority (0) to InheritPriority (7).
class ThreadPools
{
public:
    ~ThreadPools()
    {
        for (QThreadPool *pool : m_pools) {
            if (pool) {
                pool->waitForDone();
                delete pool;
            }
        }
    }

    QThreadPool *pool(QThread::Priority priority)
    {
        // Clamps to the array's range of 0 to 7: a value of -1 gives pool 0 and 9 gives pool 7.
        const int index = qBound(0, int(priority), int(m_pools.size()) - 1);
        QMutexLocker locker(&m_mutex);
        QThreadPool *&pool = m_pools[index];
        if (!pool) {
            pool = new QThreadPool;
            pool->setObjectName(QStringLiteral("TarnixAsyncPool%1").arg(index));
            pool->setThreadPriority(QThread::Priority(index));
        }
        return pool;
    }

    void waitForDone()
    {
        // Copied under the lock, then waited for without it: a running task may itself call
        // pool(), which would block for ever if the mutex were held here.
        QList<QThreadPool *> pools;
        {
            QMutexLocker locker(&m_mutex);
            for (QThreadPool *pool : m_pools) {
                if (pool)
                    pools.append(pool);
            }
        }
        for (QThreadPool *pool : std::as_const(pools))
            pool->waitForDone();
    }

private:
    QMutex m_mutex;
    std::array<QThreadPool *, QThread::InheritPriority + 1> m_pools {};
};

} // namespace

static ThreadPools &threadPools()
{
    static ThreadPools pools;
    return pools;
}

QThreadPool *asyncThreadPool(QThread::Priority priority)
{
    return threadPools().pool(priority);
}

void waitForAsyncThreadPools()
{
    threadPools().waitForDone();
}

} // namespace Tarnix
