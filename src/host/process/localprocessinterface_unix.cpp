#include "localprocessinterface_p.h"

#include "processpipes.h"

#include <QCoreApplication>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace Tarnix::LocalProcessPlatform {

ChildHandle openChild(qint64 pid)
{
    ChildHandle child;
    child.pid = pid;
#ifdef SYS_pidfd_open
    child.native = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
#endif
    if (child.native < 0)
        child.native = -1;
    return child;
}

ChildHandle duplicateChild(const ChildHandle &child)
{
    ChildHandle copy {child.pid, -1};
    if (child.native >= 0)
        copy.native = ::fcntl(int(child.native), F_DUPFD_CLOEXEC, 0);
    return copy;
}

void closeChild(ChildHandle &child)
{
    if (child.native >= 0)
        ::close(int(child.native));
    child.native = -1;
}

// The registry's lock is held: a registered child is not reaped before it is unregistered.
static void signalChild(const ChildHandle &child, int signalNumber)
{
#ifdef SYS_pidfd_send_signal
    if (child.native >= 0) {
        ::syscall(SYS_pidfd_send_signal, int(child.native), signalNumber, nullptr, 0);
        return;
    }
#endif
    if (child.pid > 0)
        ::kill(pid_t(child.pid), signalNumber);
}

void terminateChild(const ChildHandle &child)
{
    signalChild(child, SIGTERM);
}

void killChild(const ChildHandle &child)
{
    signalChild(child, SIGKILL);
}

// Without a pidfd: waitid() looks at the pid without reaping it (its QProcess does that).
bool hasEnded(const ChildHandle &child)
{
    if (child.native >= 0) {
        pollfd fd {int(child.native), POLLIN, 0};
        return ::poll(&fd, 1, 0) != 0;
    }
    siginfo_t info {};
    if (::waitid(P_PID, id_t(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return true; // already reaped
    return info.si_pid != 0;
}

#ifdef Q_OS_LINUX
static bool isMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
#endif

void prepareStart(QProcess &process, ProcessPipes *pipes)
{
    if (pipes) {
        // The child's input and output become our pipes, opened anew by their names; QProcess
        // keeps standard error. No child modifier for this: it would change how QProcess forks.
        process.setStandardInputFile(QStringLiteral("/dev/fd/%1").arg(pipes->childInput()));
        process.setStandardOutputFile(QStringLiteral("/dev/fd/%1").arg(pipes->childOutput()));
    }
#ifdef Q_OS_LINUX
    // Second line, for a host that dies without running its signal handlers (SIGKILL, a
    // crash). The kernel sends it when the thread that forked the child ends, so only children
    // of the main thread get it: a pool thread ends when it has been idle for a while. A
    // child that changes its credentials (wsl.exe with --user, or in a user namespace) loses it.
    if (isMainThread()) {
        process.setChildProcessModifier([parent = ::getpid()] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
        });
    }
#endif
}

void prepareDetachedStart(QProcess &) { }

bool sendSignal(QProcess &process, ControlSignal signal)
{
    const qint64 pid = process.processId();
    if (pid <= 0)
        return false;
    switch (signal) {
    case ControlSignal::Interrupt:
        return ::kill(pid_t(pid), SIGINT) == 0;
    case ControlSignal::KickOff:
        return ::kill(pid_t(pid), SIGCONT) == 0;
    default:
        return false;
    }
}

} // namespace Tarnix::LocalProcessPlatform
