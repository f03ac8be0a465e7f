// Background runs on the host's thread pools, one pool per thread priority.
#pragma once

#include <host/tarnixhost_global.h>

#include <QFuture>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <utility>

namespace Tarnix {

// The pool whose threads run at that priority; InheritPriority: they take the priority of
// the thread that made them. The pools live until the process ends.
TARNIX_HOST_EXPORT QThreadPool *asyncThreadPool(QThread::Priority priority);

// Blocks until no pool thread runs anything, including what a finished task still does after
// it has reported its result (posting the continuations of its future).
TARNIX_HOST_EXPORT void waitForAsyncThreadPools();

// f(args...) on asyncThreadPool(priority); a function whose first parameter is a
// QPromise<T> & reports its own results. Register the future with futureSynchronizer() when
// the host must wait for it at shutdown.
template<typename F, typename... A>
auto asyncRun(QThread::Priority priority, F &&f, A &&...args)
{
    return QtConcurrent::run(asyncThreadPool(priority), std::forward<F>(f),
                             std::forward<A>(args)...);
}

template<typename F, typename... A>
auto asyncRun(F &&f, A &&...args)
{
    return asyncRun(QThread::InheritPriority, std::forward<F>(f), std::forward<A>(args)...);
}

} // namespace Tarnix
