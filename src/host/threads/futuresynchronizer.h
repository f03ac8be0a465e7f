// Keeps futures alive and waits for them, so that no background work outlives its owner.
#pragma once

#include <host/tarnixhost_global.h>

#include <QFuture>
#include <QList>
#include <QMutex>

namespace Tarnix {

class TARNIX_HOST_EXPORT FutureSynchronizer
{
public:
    FutureSynchronizer();
    ~FutureSynchronizer(); // waits (see waitForFinished)
    FutureSynchronizer(const FutureSynchronizer &) = delete;
    FutureSynchronizer &operator=(const FutureSynchronizer &) = delete;

    template<typename T>
    void addFuture(const QFuture<T> &future)
    {
        addVoidFuture(QFuture<void>(future));
    }

    // Cancels the futures first when cancelOnWait is set, waits until all of them have
    // finished (also those added meanwhile) and forgets them. Where processEventsOnWait is
    // set and the caller is the thread of the application object, that thread's events are
    // processed meanwhile, so that continuations bound to its objects can run.
    void waitForFinished();
    // Waits as waitForFinished() does, but never cancels.
    void waitForRunningFutures();
    // Forgets the futures that have finished.
    void flushFinishedFutures();
    bool isEmpty() const;
    int runningCount() const;

    void setCancelOnWait(bool enabled);
    bool isCancelOnWait() const;
    void setProcessEventsOnWait(bool enabled);
    bool isProcessEventsOnWait() const;

private:
    void addVoidFuture(const QFuture<void> &future);
    void wait(bool cancel);
    bool shouldProcessEvents() const;

    mutable QMutex m_mutex;
    QList<QFuture<void>> m_futures;
    bool m_cancelOnWait = false;
    bool m_processEventsOnWait = false;
};

// The host's one: cancels on wait, processes events on wait; the plug-in manager waits for it
// at shutdown.
TARNIX_HOST_EXPORT FutureSynchronizer *futureSynchronizer();

} // namespace Tarnix
