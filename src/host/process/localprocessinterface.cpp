/*
 * Runs one local program through a QProcess and turns its signals into started, readyRead and
 * done, with done sent once per run. Each child that start() launches directly enters a
 * process-wide registry in handleStarted() and leaves it in reportDone() or in the destructor, so
 * a shutdown can find and end it. The registry is guarded by its mutex, since back ends on several
 * threads may share it. A run in a detached terminal goes another way: it is never registered, and
 * done follows as soon as the terminal was launched.
 */
#include "localprocessinterface.h"

#include <host/tarnixassert.h>
#include <host/tr.h>
#include "localprocessinterface_p.h"
#include "processpipes.h"
#include "terminal.h"

#include <QThread>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace Tarnix {

namespace {

using LocalProcessPlatform::ChildHandle;

// The owner pointer serves only as a key for unregistering and is never dereferenced. The handle
// belongs to the registry, which closes it when the entry is removed.
struct RegisteredChild
{
    const LocalProcessInterface *owner = nullptr;
    ChildHandle handle;
    bool endAtShutdown = false;
};

// The mutex covers the list and both flags. The flags only ever go from false to true, so a
// shutdown cannot be taken back.
struct ChildRegistry
{
    std::mutex mutex;
    std::vector<RegisteredChild> children;
    bool shuttingDown = false; // marked children that start now are killed
    bool exiting = false; // every child that starts now is killed
};

// Never destroyed: back ends of static objects may still unregister at exit.
ChildRegistry &childRegistry()
{
    static ChildRegistry *registry = new ChildRegistry;
    return *registry;
}

// Waits until every child has ended or the deadline passed; drops the ended ones.
void waitForEnd(std::vector<ChildHandle> &children, QDeadlineTimer deadline)
{
    // The ended children are dropped before the deadline is looked at, so even a grace of 0 ms
    // recognizes a child that is already gone. The sleep blocks the calling thread and runs no
    // event loop.
    for (;;) {
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [](ChildHandle &child) {
                                          if (!LocalProcessPlatform::hasEnded(child))
                                              return false;
                                          LocalProcessPlatform::closeChild(child);
                                          return true;
                                      }),
                       children.end());
        if (children.empty() || deadline.hasExpired())
            return;
        QThread::msleep(10);
    }
}

// Works in two rounds: ask the chosen children to end and wait for the grace period, then kill
// those left and wait up to one more second. With a grace of 3000 ms a call takes about 4 s at
// worst, and returns early once all have ended.
void endRegisteredChildren(std::chrono::milliseconds grace, bool forExit)
{
    ChildRegistry &registry = childRegistry();
    std::vector<ChildHandle> waited;
    {
        std::lock_guard lock(registry.mutex);
        // Set under the same lock as the loop below: a child is either in the list now, or
        // registers later and sees the flag in registerChild(). Setting it after the loop in a
        // separate lock would leave a gap between the two.
        registry.shuttingDown = true;
        if (forExit)
            registry.exiting = true;
        for (const RegisteredChild &child : registry.children) {
            if (!forExit && !child.endAtShutdown)
                continue;
            LocalProcessPlatform::terminateChild(child.handle);
            // The wait runs without the lock, so an owner may unregister and close its own handle
            // meanwhile. The duplicate stays valid until waitForEnd() or the last loop here closes
            // it.
            waited.push_back(LocalProcessPlatform::duplicateChild(child.handle));
        }
    }
    waitForEnd(waited, QDeadlineTimer(grace));
    if (waited.empty())
        return;
    {
        std::lock_guard lock(registry.mutex);
        // Goes through the registry again instead of killing the waited handles directly, so a
        // child that was unregistered during the wait gets no kill. If 40, 41 and 42 were asked
        // and 41 ended, only 40 and 42 can match.
        for (const RegisteredChild &child : registry.children) {
            const bool stillThere
                = std::any_of(waited.cbegin(), waited.cend(),
                              [&](const ChildHandle &entry) { return entry.pid == child.handle.pid; });
            if (stillThere)
                LocalProcessPlatform::killChild(child.handle);
        }
    }
    // A killed process is gone at once, unless the kernel holds it; do not wait for long.
    waitForEnd(waited, QDeadlineTimer(std::chrono::seconds(1)));
    for (ChildHandle &child : waited)
        LocalProcessPlatform::closeChild(child);
}

// Called once the child runs. Opening the handle, checking the flags and adding the entry happen
// under one lock, so endRegisteredChildren() cannot slip in between.
void registerChild(const LocalProcessInterface *owner, qint64 pid, bool endAtShutdown)
{
    RegisteredChild child;
    child.owner = owner;
    child.endAtShutdown = endAtShutdown;
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
    child.handle = LocalProcessPlatform::openChild(pid);
    // The killed child is still registered: its QProcess reports the end as usual, and
    // reportDone() then removes the entry.
    if (registry.exiting || (registry.shuttingDown && endAtShutdown))
        LocalProcessPlatform::killChild(child.handle);
    registry.children.push_back(child);
}

// Does nothing when the owner has no entry, so it may be called after a failed start, and again
// from the destructor after reportDone().
void unregisterChild(const LocalProcessInterface *owner)
{
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
    const auto owned = [owner](RegisteredChild &child) {
        if (child.owner != owner)
            return false;
        LocalProcessPlatform::closeChild(child.handle);
        return true;
    };
    registry.children.erase(
        std::remove_if(registry.children.begin(), registry.children.end(), owned),
        registry.children.end());
}

} // namespace

void LocalProcessInterface::endRunsForShutdown(std::chrono::milliseconds grace)
{
    endRegisteredChildren(grace, false);
}

// May follow endRunsForShutdown(): the unmarked children which that call passed over are then
// ended too.
void LocalProcessInterface::endChildrenForExit(std::chrono::milliseconds grace)
{
    endRegisteredChildren(grace, true);
}

// One flag answers for both calls, because endRegisteredChildren() sets shuttingDown for an exit
// as well.
bool LocalProcessInterface::isShuttingDown()
{
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.shuttingDown;
}

// A snapshot: a listed pid may have ended by the time the caller looks at it. Programs started in
// a detached terminal are not listed.
QList<qint64> LocalProcessInterface::runningChildren()
{
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
    QList<qint64> pids;
    for (const RegisteredChild &child : registry.children)
        pids.append(child.handle.pid);
    return pids;
}

LocalProcessInterface::LocalProcessInterface(QObject *parent) : ProcessInterface(parent) { }

LocalProcessInterface::~LocalProcessInterface()
{
    if (m_process) {
        // Disconnected first, so that the end of the killed child does not call handlers of an
        // object under destruction. No done is emitted then, which is why the entry has to be
        // removed by hand below.
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    unregisterChild(this);
}

// Converts a deadline to the int milliseconds that QProcess waits take, where -1 means no limit.
// The forever case comes first, as the clamp would turn its -1 into 0. A deadline 30 days off,
// 2592000000 ms, is cut to 2147483647 instead of wrapping to a negative number.
static int remainingMs(QDeadlineTimer deadline)
{
    if (deadline.isForever())
        return -1;
    return int(
        qBound<qint64>(0, deadline.remainingTime(), qint64(std::numeric_limits<int>::max())));
}

void LocalProcessInterface::start()
{
    TARNIX_CHECK(!m_process);
    delete m_process;
    m_doneReported = false;
    m_process = new QProcess(this);
    if (m_setup.m_terminalMode == TerminalMode::Detached)
        return startInTerminal();

    const CommandLine &command = m_setup.m_commandLine;
    m_process->setProgram(command.executable().nativePath());
#ifdef Q_OS_WIN
    // The argument text is already quoted for the Windows command line.
    m_process->setNativeArguments(command.arguments());
#else
    m_process->setArguments(command.splitArguments());
#endif
    // Without this call QProcess gives the child the environment of this process.
    if (m_setup.m_environmentIsSet)
        m_process->setProcessEnvironment(m_setup.m_environment.toProcessEnvironment());
    if (!m_setup.m_workingDirectory.isEmpty())
        m_process->setWorkingDirectory(m_setup.m_workingDirectory.nativePath());
    // The child uses the host's own input and output here, so no output arrives through readyRead.
    if (m_setup.m_terminalMode != TerminalMode::Off) {
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    }
    m_pipes.reset();
    if (m_setup.m_terminalMode == TerminalMode::Off
        && m_setup.m_extraData.value(QLatin1String(directChannelsKey)).toBool()) {
        m_pipes = ProcessPipes::create();
    }
    // Also called without pipes, since it ties the child's life to this process too. The pipes
    // must exist by now, because their child ends are put into the QProcess settings.
    LocalProcessPlatform::prepareStart(*m_process, m_pipes.get());

    // Connected before start(), as QProcess may report a failure from inside that call.
    connect(m_process, &QProcess::started, this, &LocalProcessInterface::handleStarted);
    connect(m_process, &QProcess::readyReadStandardOutput, this,
            &LocalProcessInterface::handleReadyRead);
    connect(m_process, &QProcess::readyReadStandardError, this,
            &LocalProcessInterface::handleReadyRead);
    connect(m_process, &QProcess::finished, this, &LocalProcessInterface::handleFinished);
    connect(m_process, &QProcess::errorOccurred, this, &LocalProcessInterface::handleError);

    m_process->start(QIODevice::ReadWrite);
    // The child has its copies now, or will never have them.
    if (m_pipes)
        m_pipes->closeChildEnds();
}

// Returns -1 unless the child is running, so data written while it is still starting is refused,
// not queued. With pipes, success counts as the full size; there is no partial count.
qint64 LocalProcessInterface::write(const QByteArray &data)
{
    if (!m_process || m_process->state() != QProcess::Running)
        return -1;
    if (m_pipes)
        return m_pipes->write(data) ? data.size() : -1;
    return m_process->write(data);
}

void LocalProcessInterface::sendControlSignal(ControlSignal controlSignal)
{
    // Unlike write(), this lets a signal through while the child is still starting.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    switch (controlSignal) {
    case ControlSignal::Terminate:
        m_process->terminate();
        break;
    case ControlSignal::Kill:
        m_process->kill();
        break;
    case ControlSignal::Interrupt:
        // Where the platform has no interrupt for one child, it ends.
        if (!LocalProcessPlatform::sendSignal(*m_process, controlSignal))
            m_process->terminate();
        break;
    case ControlSignal::KickOff:
        // The result is dropped: where the platform has no such signal, nothing happens.
        LocalProcessPlatform::sendSignal(*m_process, controlSignal);
        break;
    case ControlSignal::CloseWriteChannel:
        if (m_pipes)
            m_pipes->closeInput();
        else
            m_process->closeWriteChannel();
        break;
    }
}

bool LocalProcessInterface::waitForStarted(QDeadlineTimer deadline)
{
    if (!m_process)
        return false;
    // True means that there is nothing left to wait for, not that the program runs: a failed start
    // reported during the wait also gives true. The flag is read after the wait for that reason.
    return m_process->waitForStarted(remainingMs(deadline)) || m_doneReported;
}

bool LocalProcessInterface::waitForReadyRead(QDeadlineTimer deadline)
{
    if (!m_process)
        return false;
    return m_process->waitForReadyRead(remainingMs(deadline)) || m_doneReported;
}

bool LocalProcessInterface::waitForFinished(QDeadlineTimer deadline)
{
    if (!m_process)
        return false;
    if (m_doneReported)
        return true;
    // The result of QProcess is ignored, since it is false for a failed start. handleFinished() or
    // handleError() run during the wait and set the flag, which decides.
    m_process->waitForFinished(remainingMs(deadline));
    return m_doneReported;
}

void LocalProcessInterface::startInTerminal()
{
    const QStringList terminal = Terminal::terminalCommand();
    const CommandLine &command = m_setup.m_commandLine;
    ProcessResultData result;
    qint64 pid = 0;
    if (terminal.isEmpty()) {
        result.exitCode = -1;
        result.error = QProcess::FailedToStart;
        result.errorString = Tr::tr("No terminal program was found (tried %1): set one in the "
                                    "setting \"Terminal/Command\" or in $TERMINAL.")
                                 .arg(Terminal::terminalCandidates().join(QStringLiteral(", ")));
    } else {
        m_process->setProgram(terminal.first());
        // The program and its arguments follow the terminal's own: a terminal command of "term -e"
        // and a program /bin/prog with argument -x give "term -e /bin/prog -x".
        m_process->setArguments(terminal.mid(1) + QStringList{command.executable().nativePath()}
                                + command.splitArguments());
        if (m_setup.m_environmentIsSet)
            m_process->setProcessEnvironment(m_setup.m_environment.toProcessEnvironment());
        if (!m_setup.m_workingDirectory.isEmpty())
            m_process->setWorkingDirectory(m_setup.m_workingDirectory.nativePath());
        m_process->setStandardInputFile(QProcess::nullDevice());
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setStandardErrorFile(QProcess::nullDevice());
        LocalProcessPlatform::prepareDetachedStart(*m_process);
        // QProcess does not track a detached program and stays in NotRunning, so write() returns
        // -1 and sendControlSignal() does nothing for such a run.
        if (!m_process->startDetached(&pid)) {
            result.exitCode = -1;
            result.error = QProcess::FailedToStart;
            result.errorString = Tr::tr("The terminal program \"%1\" could not be started: %2. "
                                        "Set another in the setting \"Terminal/Command\".")
                                     .arg(terminal.first(), m_process->errorString());
        }
    }
    // Reported later, so that no one's handler runs from inside their own start() call.
    QMetaObject::invokeMethod(
        this,
        [this, result, pid] {
            if (result.error != QProcess::FailedToStart)
                emit started(pid);
            // Set here without reportDone(), as there is no registry entry to remove. With this
            // object as the context, the queued call is dropped if the object is destroyed first.
            m_doneReported = true;
            emit done(result);
        },
        Qt::QueuedConnection);
}

void LocalProcessInterface::handleStarted()
{
    // Registered before started is emitted, so a handler already finds the pid in
    // runningChildren().
    registerChild(this, m_process->processId(),
                  m_setup.m_extraData.value(QLatin1String(endAtShutdownKey)).toBool());
    if (m_setup.m_terminalMode != TerminalMode::Off) {
        emit started(m_process->processId());
        return;
    }
    // The order matters: the initial data goes in before a Reader's input is closed, and before a
    // handler of started can write data of its own.
    if (!m_setup.m_writeData.isEmpty())
        write(m_setup.m_writeData);
    if (m_setup.m_processMode == ProcessMode::Reader)
        sendControlSignal(ControlSignal::CloseWriteChannel);
    emit started(m_process->processId());
}

void LocalProcessInterface::handleReadyRead()
{
    const QByteArray out = m_process->readAllStandardOutput();
    const QByteArray err = m_process->readAllStandardError();
    // One call drains both channels, so the signal for the other may find nothing left; it is not
    // passed on as an empty read.
    if (!out.isEmpty() || !err.isEmpty())
        emit readyRead(out, err);
}

void LocalProcessInterface::handleFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    // Fetches the output still buffered, so that it arrives before done.
    handleReadyRead();
    ProcessResultData result;
    result.exitCode = exitCode;
    result.exitStatus = exitStatus;
    // UnknownError is the value QProcess uses when no error occurred. A normal end with exit code
    // 3 gives exitCode 3, UnknownError and no error text; judging the code is left to the
    // receiver.
    result.error = exitStatus == QProcess::CrashExit ? QProcess::Crashed : QProcess::UnknownError;
    if (exitStatus == QProcess::CrashExit)
        result.errorString = m_process->errorString();
    reportDone(result);
}

void LocalProcessInterface::handleError(QProcess::ProcessError error)
{
    // A crash is reported again by finished(); only a failed start ends the run here.
    if (error != QProcess::FailedToStart)
        return;
    ProcessResultData result;
    result.exitCode = -1;
    result.exitStatus = QProcess::NormalExit;
    result.error = QProcess::FailedToStart;
    result.errorString = m_process->errorString();
    reportDone(result);
}

// Lets only the first report of a run through. The flag and the registry are updated before done
// is emitted, so a handler that calls waitForFinished() gets true at once and no longer sees the
// child in runningChildren().
void LocalProcessInterface::reportDone(const ProcessResultData &result)
{
    if (m_doneReported)
        return;
    m_doneReported = true;
    unregisterChild(this);
    emit done(result);
}

} // namespace Tarnix
