// A test plug-in that records what the host does to it, in the order it happens. The record
// lives in a property of the application object, which every module shares.
#pragma once

#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>
#include <host/plugins/iplugin.h>
#include <host/threads/shutdownguard.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

// A counter that a background task raises shows the state of that task when the object dies.
class RecordingPlugin : public Tarnix::IPlugin
{
public:
    explicit RecordingPlugin(const QString &id) : m_id(id) { record("constructed"); }

    ~RecordingPlugin() override
    {
        // m_work holds 0, 1 or 2 and indexes this table, so deletion while the task still sleeps
        // is logged as "running".
        static const char *const workStates[] = {"not started", "running", "done"};
        record(QStringLiteral("deleted, work %1").arg(workStates[m_work->load()]));
    }

    using Tarnix::IPlugin::initialize;
    Tarnix::Result<> initialize(const QStringList &arguments) override
    {
        m_arguments = arguments;
        record("initialize");
        // Returning here comes before the connection and the task, so a plug-in that fails logs no
        // "guard destroyed" and its counter stays at 0.
        if (arguments.contains("fail:" + m_id))
            return Tarnix::ResultError("asked to fail");
        const QString id = m_id;
        // The guard is sender and context, and id is copied, so the lambda needs nothing of the
        // plug-in object.
        QObject::connect(Tarnix::shutdownGuard(), &QObject::destroyed, Tarnix::shutdownGuard(),
                         [id] { recordFor(id, "guard destroyed"); });
        // Background work that must not be running any more when the plug-in goes.
        std::shared_ptr<std::atomic<int>> work = m_work;
        // The task holds its own share of the counter, so its writes stay valid even after the
        // plug-in is deleted.
        Tarnix::futureSynchronizer()->addFuture(Tarnix::asyncRun([work] {
            *work = 1;
            QThread::msleep(300);
            *work = 2;
        }));
        return Tarnix::ResultOk;
    }

    void allPluginsInitialized() override { record("allPluginsInitialized"); }

    bool delayedInitialize() override
    {
        record("delayedInitialize");
        return true;
    }

    ShutdownFlag aboutToShutdown() override
    {
        record("aboutToShutdown");
        if (!m_arguments.contains("async:" + m_id))
            return SynchronousShutdown;
        // With this as context, the timer is dropped if the plug-in dies first. The event is
        // recorded before the signal, so it precedes whatever the host does in response.
        QTimer::singleShot(100, this, [this] {
            record("asynchronous shutdown finished");
            emit asynchronousShutdownFinished();
        });
        return AsynchronousShutdown;
    }

private:
    static void recordFor(const QString &id, const QString &event)
    {
        QCoreApplication *app = QCoreApplication::instance();
        // Copy, extend and store back is not atomic; the background task therefore changes the
        // counter and records nothing.
        QStringList events = app->property("tarnix.test.events").toStringList();
        events.append(id + ": " + event);
        app->setProperty("tarnix.test.events", events);
    }
    void record(const QString &event) const { recordFor(m_id, event); }

    const QString m_id;
    QStringList m_arguments;
    std::shared_ptr<std::atomic<int>> m_work = std::make_shared<std::atomic<int>>(0);
};
