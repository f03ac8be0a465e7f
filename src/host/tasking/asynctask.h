// A task tree task that runs a function on the host's thread pool.
#pragma once

#include "tasktree.h"

#include <host/tarnixassert.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>

#include <QFutureWatcher>

namespace Tarnix {

class TARNIX_HOST_EXPORT AsyncBase : public QObject
{
    Q_OBJECT

public:
    AsyncBase();
    ~AsyncBase() override;

signals:
    void done(Tarnix::DoneResult result);
};

// Runs the function given by setConcurrentCallData on setThreadPool's pool, or on
// asyncThreadPool() at setPriority's priority; a function whose first parameter is a
// QPromise<R> & reports its own results. Destroying a running one cancels its future and
// leaves it to the future synchroniser (the host's unless set otherwise) to wait for.
template<typename R>
class Async final : public AsyncBase
{
public:
    Async()
    {
        connect(&m_watcher, &QFutureWatcherBase::finished, this,
                [this] { emit done(toDoneResult(!m_watcher.isCanceled())); });
    }

    ~Async() override
    {
        if (m_watcher.isFinished())
            return;
        m_watcher.disconnect(this);
        m_watcher.cancel();
        if (m_synchronizer)
            m_synchronizer->addFuture(m_watcher.future());
        else
            m_watcher.waitForFinished();
    }

    template<typename F, typename... A>
    void setConcurrentCallData(F &&function, A &&...args)
    {
        m_start = [function = std::forward<F>(function),
                   args = std::make_tuple(std::forward<A>(args)...)](QThreadPool *pool) {
            return std::apply(
                [&](const auto &...a) { return QtConcurrent::run(pool, function, a...); }, args);
        };
    }

    void setThreadPool(QThreadPool *pool) { m_pool = pool; }
    void setPriority(QThread::Priority priority) { m_priority = priority; }
    void setFutureSynchronizer(FutureSynchronizer *synchronizer) { m_synchronizer = synchronizer; }

    void start()
    {
        TARNIX_ASSERT(m_start, return );
        QFuture<R> future = m_start(m_pool ? m_pool : asyncThreadPool(m_priority));
        m_watcher.setFuture(future);
    }

    QFuture<R> future() const { return m_watcher.future(); }
    bool isCanceled() const { return m_watcher.isCanceled(); }
    bool isResultAvailable() const { return future().resultCount() > 0; }
    // Waits for the first result; only when one was or will be reported.
    R result() const { return future().result(); }
    QList<R> results() const { return future().results(); }

private:
    std::function<QFuture<R>(QThreadPool *)> m_start;
    QFutureWatcher<R> m_watcher;
    QThreadPool *m_pool = nullptr;
    QThread::Priority m_priority = QThread::InheritPriority;
    FutureSynchronizer *m_synchronizer = futureSynchronizer();
};

template<typename R>
class AsyncTaskAdapter final : public TaskAdapter<Async<R>>
{
public:
    AsyncTaskAdapter()
    {
        QObject::connect(this->task(), &AsyncBase::done, this, &TaskInterface::done);
    }
    void start() override { this->task()->start(); }
};

template<typename R>
using AsyncTask = QCustomTask<Async<R>, AsyncTaskAdapter<R>>;

} // namespace Tarnix
