/*
 * Holds what process back ends share: waiting, the working directory and the signal numbers. The
 * three waits use one helper that runs a local event loop, so they suit a back end whose signals
 * are delivered by that loop. Other handlers can run during such a wait, though user input is held
 * back.
 */
#include "processinterface.h"

#include "processpipes.h"

#include <QEventLoop>
#include <QTimer>

namespace Tarnix {

FilePath ProcessSetupData::workingDirectory() const
{
    if (m_workingDirectory.isEmpty())
        return {};
    return m_commandLine.executable().withNewMappedPath(m_workingDirectory);
}

ProcessInterface::ProcessInterface(QObject *parent) : QObject(parent)
{
    // Registering the type lets a queued connection carry the result in done(); the static makes
    // it happen once.
    static const int registered = qRegisterMetaType<ProcessResultData>();
    Q_UNUSED(registered)
}

ProcessInterface::~ProcessInterface() = default;

std::shared_ptr<ProcessPipes> ProcessInterface::directChannels() const
{
    return {};
}

// Runs a local event loop until one of the signals arrives or the deadline passes.
template<typename... Signals>
static bool waitForSignals(ProcessInterface *iface, QDeadlineTimer deadline, Signals... signalList)
{
    QEventLoop loop;
    bool arrived = false;
    const auto quit = [&] {
        arrived = true;
        loop.quit();
    };
    QList<QMetaObject::Connection> connections;
    (connections.append(QObject::connect(iface, signalList, &loop, quit)), ...);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A deadline already past returns false without running the loop, even when a signal is about
    // to come. Without a limit the timer is not started.
    if (!deadline.isForever()) {
        if (deadline.hasExpired())
            return false;
        timer.start(std::chrono::milliseconds(deadline.remainingTime()));
    }
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    for (const QMetaObject::Connection &c : std::as_const(connections))
        QObject::disconnect(c);
    return arrived;
}

bool ProcessInterface::waitForStarted(QDeadlineTimer deadline)
{
    // A program that fails to start may report done() alone, so waiting just for started() could
    // use up the whole deadline.
    return waitForSignals(this, deadline, &ProcessInterface::started, &ProcessInterface::done);
}

bool ProcessInterface::waitForReadyRead(QDeadlineTimer deadline)
{
    return waitForSignals(this, deadline, &ProcessInterface::readyRead, &ProcessInterface::done);
}

bool ProcessInterface::waitForFinished(QDeadlineTimer deadline)
{
    return waitForSignals(this, deadline, &ProcessInterface::done);
}

int ProcessInterface::controlSignalToInt(ControlSignal controlSignal)
{
    switch (controlSignal) {
    case ControlSignal::Terminate:
        return 15;
    case ControlSignal::Kill:
        return 9;
    case ControlSignal::Interrupt:
        return 2;
    case ControlSignal::KickOff:
        return 18;
    case ControlSignal::CloseWriteChannel:
        return 0;
    }
    // Reached only by a value outside the enum; with no default in the switch, a compiler can warn
    // about a missing case.
    return 0;
}

} // namespace Tarnix
