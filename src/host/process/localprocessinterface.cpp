#include "localprocessinterface.h"

#include <host/tarnixassert.h>
#include <host/tr.h>
#include "processpipes.h"
#include "terminal.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace Tarnix {

namespace {

struct RegisteredChild
{
    const LocalProcessInterface *owner = nullptr;
    qint64 pid = 0;
    // Linux: names the process itself, so that neither a signal nor a wait can reach another
    // process that got the pid after this one was reaped. -1 where there is none.
    int pidfd = -1;
    bool endAtShutdown = false;
};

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

#ifdef Q_OS_UNIX
int openPidfd(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    Q_UNUSED(pid)
    return -1;
#endif
}

// The registry's lock is held: a registered child is not reaped before it is unregistered.
void signalChild(const RegisteredChild &child, int signalNumber)
{
#ifdef SYS_pidfd_send_signal
    if (child.pidfd >= 0) {
        ::syscall(SYS_pidfd_send_signal, child.pidfd, signalNumber, nullptr, 0);
        return;
    }
#endif
    if (child.pid > 0)
        ::kill(pid_t(child.pid), signalNumber);
}

// A child to wait for without holding the registry's lock: its own copy of the pidfd, else
// its pid, which waitid() looks at without reaping it (its QProcess does that).
struct WaitedChild
{
    qint64 pid = 0;
    int pidfd = -1;
};

bool hasEnded(const WaitedChild &child)
{
    if (child.pidfd >= 0) {
        pollfd fd {child.pidfd, POLLIN, 0};
        return ::poll(&fd, 1, 0) != 0;
    }
    siginfo_t info {};
    if (::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true; // already reaped
    return info.si_pid != 0;
}

// Waits until every child has ended or the deadline passed; drops the ended ones.
void waitForEnd(std::vector<WaitedChild> &children, QDeadlineTimer deadline)
{
    for (;;) {
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [](const WaitedChild &child) {
                                          if (!hasEnded(child))
                                              return false;
                                          if (child.pidfd >= 0)
                                              ::close(child.pidfd);
                                          return true;
                                      }),
                       children.end());
        if (children.empty() || deadline.hasExpired())
            return;
        ::usleep(10000);
    }
}

void endRegisteredChildren(std::chrono::milliseconds grace, bool forExit)
{
    ChildRegistry &registry = childRegistry();
    std::vector<WaitedChild> waited;
    {
        std::lock_guard lock(registry.mutex);
        registry.shuttingDown = true;
        if (forExit)
            registry.exiting = true;
        for (const RegisteredChild &child : registry.children) {
            if (!forExit && !child.endAtShutdown)
                continue;
            signalChild(child, SIGTERM);
            WaitedChild entry {child.pid, -1};
            if (child.pidfd >= 0)
                entry.pidfd = ::fcntl(child.pidfd, F_DUPFD_CLOEXEC, 0);
            waited.push_back(entry);
        }
    }
    waitForEnd(waited, QDeadlineTimer(grace));
    if (waited.empty())
        return;
    {
        std::lock_guard lock(registry.mutex);
        for (const RegisteredChild &child : registry.children) {
            const bool stillThere
                = std::any_of(waited.cbegin(), waited.cend(),
                              [&](const WaitedChild &entry) { return entry.pid == child.pid; });
            if (stillThere)
                signalChild(child, SIGKILL);
        }
    }
    // A killed process is gone at once, unless the kernel holds it; do not wait for long.
    waitForEnd(waited, QDeadlineTimer(std::chrono::seconds(1)));
    for (const WaitedChild &child : waited) {
        if (child.pidfd >= 0)
            ::close(child.pidfd);
    }
}
#endif

void registerChild(const LocalProcessInterface *owner, qint64 pid, bool endAtShutdown)
{
    RegisteredChild child;
    child.owner = owner;
    child.pid = pid;
    child.endAtShutdown = endAtShutdown;
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
#ifdef Q_OS_UNIX
    child.pidfd = openPidfd(pid);
    if (registry.exiting || (registry.shuttingDown && endAtShutdown))
        signalChild(child, SIGKILL);
#endif
    registry.children.push_back(child);
}

void unregisterChild(const LocalProcessInterface *owner)
{
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
    const auto owned = [owner](const RegisteredChild &child) {
        if (child.owner != owner)
            return false;
#ifdef Q_OS_UNIX
        if (child.pidfd >= 0)
            ::close(child.pidfd);
#endif
        return true;
    };
    registry.children.erase(
        std::remove_if(registry.children.begin(), registry.children.end(), owned),
        registry.children.end());
}

#ifdef Q_OS_LINUX
bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
#endif

} // namespace

void LocalProcessInterface::endRunsForShutdown(std::chrono::milliseconds grace)
{
#ifdef Q_OS_UNIX
    endRegisteredChildren(grace, false);
#else
    // Windows has no termination signals to forward; a job object would end the children.
    Q_UNUSED(grace)
#endif
}

void LocalProcessInterface::endChildrenForExit(std::chrono::milliseconds grace)
{
#ifdef Q_OS_UNIX
    endRegisteredChildren(grace, true);
#else
    Q_UNUSED(grace)
#endif
}

bool LocalProcessInterface::isShuttingDown()
{
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
    return registry.shuttingDown;
}

QList<qint64> LocalProcessInterface::runningChildren()
{
    ChildRegistry &registry = childRegistry();
    std::lock_guard lock(registry.mutex);
    QList<qint64> pids;
    for (const RegisteredChild &child : registry.children)
        pids.append(child.pid);
    return pids;
}

LocalProcessInterface::LocalProcessInterface(QObject *parent) : ProcessInterface(parent) { }

LocalProcessInterface::~LocalProcessInterface()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    unregisterChild(this);
}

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
    if (m_setup.m_environmentIsSet)
        m_process->setProcessEnvironment(m_setup.m_environment.toProcessEnvironment());
    if (!m_setup.m_workingDirectory.isEmpty())
        m_process->setWorkingDirectory(m_setup.m_workingDirectory.nativePath());
    if (m_setup.m_terminalMode != TerminalMode::Off) {
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    }
    m_pipes.reset();
    if (m_setup.m_terminalMode == TerminalMode::Off
        && m_setup.m_extraData.value(QLatin1String(directChannelsKey)).toBool()) {
        m_pipes = ProcessPipes::create();
    }
#ifdef Q_OS_UNIX
    if (m_pipes) {
        // The child's input and output become our pipes, opened anew by their names; QProcess
        // keeps standard error. No child modifier for this: it would change how QProcess forks.
        m_process->setStandardInputFile(QStringLiteral("/dev/fd/%1").arg(m_pipes->childInput()));
        m_process->setStandardOutputFile(QStringLiteral("/dev/fd/%1").arg(m_pipes->childOutput()));
    }
#endif
#ifdef Q_OS_LINUX
    // Second line, for a host that dies without running its signal handlers (SIGKILL, a
    // crash). The kernel sends it when the thread that forked the child ends, so only children
    // of the main thread get it: a pool thread ends when it has been idle for a while. A
    // child that changes its credentials (wsl.exe with --user, or in a user namespace) loses it.
    if (isMainThread()) {
        m_process->setChildProcessModifier([parent = ::getpid()] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        });
    }
#endif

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
#ifdef Q_OS_UNIX
        ::kill(pid_t(m_process->processId()), SIGINT);
#else
        // Windows has no interrupt for a process without a console of its own.
        m_process->terminate();
#endif
        break;
    case ControlSignal::KickOff:
#ifdef Q_OS_UNIX
        ::kill(pid_t(m_process->processId()), SIGCONT);
#endif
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
        result.errorString = Tr::tr("No terminal program was found: set one in the setting "
                                    "\"Terminal/Command\" or in $TERMINAL.");
    } else {
        m_process->setProgram(terminal.first());
        m_process->setArguments(terminal.mid(1) + QStringList{command.executable().nativePath()}
                                + command.splitArguments());
        if (m_setup.m_environmentIsSet)
            m_process->setProcessEnvironment(m_setup.m_environment.toProcessEnvironment());
        if (!m_setup.m_workingDirectory.isEmpty())
            m_process->setWorkingDirectory(m_setup.m_workingDirectory.nativePath());
        m_process->setStandardInputFile(QProcess::nullDevice());
        m_process->setStandardOutputFile(QProcess::nullDevice());
        m_process->setStandardErrorFile(QProcess::nullDevice());
        if (!m_process->startDetached(&pid)) {
            result.exitCode = -1;
            result.error = QProcess::FailedToStart;
            result.errorString = Tr::tr("The terminal program \"%1\" could not be started.")
                                     .arg(terminal.first());
        }
    }
    // Reported later, so that no one's handler runs from inside their own start() call.
    QMetaObject::invokeMethod(
        this,
        [this, result, pid] {
            if (result.error != QProcess::FailedToStart)
                emit started(pid);
            m_doneReported = true;
            emit done(result);
        },
        Qt::QueuedConnection);
}

void LocalProcessInterface::handleStarted()
{
    registerChild(this, m_process->processId(),
                  m_setup.m_extraData.value(QLatin1String(endAtShutdownKey)).toBool());
    if (m_setup.m_terminalMode != TerminalMode::Off) {
        emit started(m_process->processId());
        return;
    }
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
    if (!out.isEmpty() || !err.isEmpty())
        emit readyRead(out, err);
}

void LocalProcessInterface::handleFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    handleReadyRead();
    ProcessResultData result;
    result.exitCode = exitCode;
    result.exitStatus = exitStatus;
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

void LocalProcessInterface::reportDone(const ProcessResultData &result)
{
    if (m_doneReported)
        return;
    m_doneReported = true;
    unregisterChild(this);
    emit done(result);
}

} // namespace Tarnix
