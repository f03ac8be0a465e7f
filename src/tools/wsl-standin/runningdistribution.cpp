#include "runningdistribution.h"

#include "fileutil.h"
#include "idmap.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace WslStandin {

namespace {

constexpr int ForwardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2};

volatile sig_atomic_t forwardTarget = 0;

void forwardSignal(int signal, siginfo_t *info, void *)
{
    // A terminal's signals (Ctrl-C, hang-up) reach the program itself, as it shares our
    // process group; only what someone sent to wsl.exe alone is passed on.
    if (info && info->si_code == SI_KERNEL)
        return;
    if (forwardTarget > 0)
        kill(pid_t(forwardTarget), signal);
}

void reapChildren(int)
{
    const int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) { }
    errno = saved;
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> cannot be used from C++.
int pidfdOpen(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

void lockRetrying(int fd, int operation)
{
    while (flock(fd, operation) != 0 && errno == EINTR) { }
}

// Nobody holds the lock that way at this moment.
bool lockIsFree(int fd, int operation)
{
    if (flock(fd, operation | LOCK_NB) != 0)
        return false;
    flock(fd, LOCK_UN);
    return true;
}

std::string initLockText(int fd)
{
    char buffer[64];
    const ssize_t n = pread(fd, buffer, sizeof buffer - 1, 0);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// The init of a distribution: pid 1 of its namespace. It reaps the orphans of the distribution
// and ends when no process of it holds the running lock any more, which ends every process
// still left in the namespace (as a real distribution's processes end when it stops).
[[noreturn]] void runInit(const SimWindows::Layout &layout, const std::string &name, int ready)
{
    setsid();
    prctl(PR_SET_NAME, "init");
    // Nothing of the caller's: a host that reads wsl.exe's output until its end must not wait
    // for the init.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        dup2(null, fd);
    if (ready > 3)
        close_range(3, unsigned(ready) - 1, 0);
    close_range(unsigned(ready) + 1, ~0U, 0);
    if (chdir("/") != 0) { }

    struct sigaction reaping {};
    reaping.sa_handler = reapChildren;
    reaping.sa_flags = SA_NOCLDSTOP; // no SA_RESTART: the waits below see EINTR and go on
    sigaction(SIGCHLD, &reaping, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    const int init = open(layout.initLock(name).c_str(), O_RDONLY | O_CLOEXEC);
    const int running
        = open(layout.runningLock(name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    const int start = open(layout.startLock(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (init < 0 || running < 0 || start < 0 || flock(init, LOCK_EX | LOCK_NB) != 0)
        _exit(1);
    if (write(ready, "r", 1) != 1)
        _exit(1);
    close(ready);

    for (;;) {
        // Until the last process of the distribution lets go of the running lock...
        lockRetrying(running, LOCK_EX);
        flock(running, LOCK_UN);
        // ...and no call is joining meanwhile.
        lockRetrying(start, LOCK_EX);
        if (flock(running, LOCK_EX | LOCK_NB) == 0) {
            flock(init, LOCK_UN); // stopped, before the next call may look
            _exit(0);
        }
        flock(start, LOCK_UN);
    }
}

} // namespace

RunningDistribution::RunningDistribution(const SimWindows::Layout &layout, std::string name)
    : m_layout(layout), m_name(std::move(name))
{ }

RunningDistribution::~RunningDistribution()
{
    for (const int fd : {m_startLock, m_initLock, m_initPidFd}) {
        if (fd >= 0)
            close(fd);
    }
}

bool RunningDistribution::isRunning(const SimWindows::Layout &layout, const std::string &name)
{
    const int fd = open(layout.initLock(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool running = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return running;
}

void RunningDistribution::blockForwardedSignals(sigset_t *previous)
{
    sigset_t forwarded;
    sigemptyset(&forwarded);
    for (const int signal : ForwardedSignals)
        sigaddset(&forwarded, signal);
    sigprocmask(SIG_BLOCK, &forwarded, previous);
}

RunningDistribution::Result RunningDistribution::enter(std::string *error)
{
    m_startLock = open(m_layout.startLock(m_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    m_initLock = open(m_layout.initLock(m_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_startLock < 0 || m_initLock < 0) {
        *error = "its lock files cannot be opened (" + errnoText(errno) + ")";
        return Result::Failed;
    }
    lockRetrying(m_startLock, LOCK_EX);
    const Result result = lockIsFree(m_initLock, LOCK_SH) ? start(error) : join(error, true);
    if (result == Result::Entered) {
        // Held open (not closed on exec) by everything that runs in the distribution.
        const int lock
            = open(m_layout.runningLock(m_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0 || (lockRetrying(lock, LOCK_SH), fcntl(lock, F_DUPFD, RunningLockFd) < 0)) {
            *error = "its running lock cannot be kept open (" + errnoText(errno) + ")";
            flock(m_startLock, LOCK_UN);
            return Result::Failed;
        }
        close(lock);
    }
    flock(m_startLock, LOCK_UN);
    close(m_startLock);
    m_startLock = -1;
    return result;
}

RunningDistribution::Result RunningDistribution::join(std::string *error, bool mayStart)
{
    const std::vector<std::string> fields = splitFields(trimmed(initLockText(m_initLock)));
    const long pid = fields.size() == 2 ? std::atol(fields[0].c_str()) : 0;
    if (pid <= 0 || (fields[1] != "root" && fields[1] != "user")) {
        *error = "the state of its init is unreadable (" + m_layout.initLock(m_name) + ")";
        return Result::Failed;
    }
    m_initPidFd = pidfdOpen(pid_t(pid));
    // Still held: the pid is the init's (a new init starts only under the start lock).
    if (m_initPidFd < 0 || lockIsFree(m_initLock, LOCK_SH)) {
        if (m_initPidFd >= 0)
            close(m_initPidFd);
        m_initPidFd = -1;
        if (mayStart)
            return start(error);
        *error = "its init ended as it started";
        return Result::Failed;
    }
    m_userRoad = fields[1] == "user";
    if (setns(m_initPidFd, CLONE_NEWPID | (m_userRoad ? CLONE_NEWUSER : 0)) != 0) {
        *error = "joining its running namespaces failed (" + errnoText(errno) + ")";
        return Result::Failed;
    }
    return Result::Entered;
}

// The middle process's exit codes: 0 started, 1 failed, 2 + errno the namespaces refused.
constexpr int MiddleFailed = 1;
constexpr int MiddleRefused = 2;

RunningDistribution::Result RunningDistribution::start(std::string *error)
{
    // The namespaces are made in a middle process whose first child becomes the init, pid 1 of
    // the new PID namespace; the middle ends at once, so that the init is nobody's child here
    // and this call (which joins like any other) can end before it.
    const pid_t middle = fork();
    if (middle == 0) {
        const uid_t callerUid = geteuid();
        const gid_t callerGid = getegid();
        const bool userRoad = callerUid != 0 || unshare(CLONE_NEWPID) != 0;
        if (userRoad) {
            // As an ordinary user (or root without the capability): root of a user namespace.
            std::string ignored;
            if (unshare(CLONE_NEWUSER) != 0)
                _exit(MiddleRefused + std::min(errno, 250));
            if (!mapOwnIds(0, callerUid, 0, callerGid, &ignored))
                _exit(MiddleFailed);
            if (unshare(CLONE_NEWPID) != 0)
                _exit(MiddleRefused + std::min(errno, 250));
        }
        int initReady[2];
        if (pipe2(initReady, O_CLOEXEC) != 0)
            _exit(MiddleFailed);
        const pid_t init = fork();
        if (init == 0) {
            close(initReady[0]);
            runInit(m_layout, m_name, initReady[1]);
        }
        close(initReady[1]);
        char byte = 0;
        ssize_t n = 0;
        while (init > 0 && (n = read(initReady[0], &byte, 1)) < 0 && errno == EINTR) { }
        if (init < 0 || n != 1)
            _exit(MiddleFailed);
        // Always the same length, written in place: truncating and rewriting a file makes some
        // file systems (ext4) flush it at once, which costs milliseconds on a busy disk.
        std::string text = std::to_string(init);
        text.insert(0, 10 - std::min<size_t>(text.size(), 10), ' ');
        text += userRoad ? " user\n" : " root\n";
        const int fd = open(m_layout.initLock(m_name).c_str(), O_WRONLY | O_CLOEXEC);
        _exit(fd >= 0 && pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size())
                  ? 0
                  : MiddleFailed);
    }
    int status = 0;
    if (middle > 0) {
        while (waitpid(middle, &status, 0) < 0 && errno == EINTR) { }
    }
    if (middle < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == MiddleFailed) {
        *error = "its init could not be started";
        return Result::Failed;
    }
    if (WEXITSTATUS(status) >= MiddleRefused) {
        *error = errnoText(WEXITSTATUS(status) - MiddleRefused);
        return Result::NamespacesRefused;
    }
    return join(error, false);
}

void RunningDistribution::superviseAndExit(pid_t program, const sigset_t &previousMask)
{
    forwardTarget = program;
    struct sigaction forwarding {};
    forwarding.sa_sigaction = forwardSignal;
    forwarding.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&forwarding.sa_mask);
    for (const int signal : ForwardedSignals)
        sigaction(signal, &forwarding, nullptr);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);
    close(RunningLockFd); // the program has its own
    close(m_initLock);
    m_initLock = -1;

    // Every child, as it ends: besides the program, the holder of the drives' idmap is in the
    // distribution too, and must not stay there as a zombie.
    int status = 0;
    for (;;) {
        int childStatus = 0;
        const pid_t child = waitpid(-1, &childStatus, 0);
        if (child == program)
            status = childStatus;
        else if (child < 0 && errno != EINTR)
            break;
    }
    forwardTarget = 0;

    // When that was the distribution's last process, its init ends now: wait for it, so that
    // whoever saw this call end sees the distribution stopped.
    const int running = open(m_layout.runningLock(m_name).c_str(), O_RDONLY | O_CLOEXEC);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (running >= 0 && m_initPidFd >= 0 && lockIsFree(running, LOCK_EX)
           && std::chrono::steady_clock::now() < deadline) {
        pollfd init {m_initPidFd, POLLIN, 0};
        if (poll(&init, 1, 20) != 0)
            break;
    }

    if (WIFEXITED(status))
        _exit(WEXITSTATUS(status));
    const int signal = WTERMSIG(status);
    if (WCOREDUMP(status)) {
        const rlimit none {0, 0}; // the program dumped its core already
        setrlimit(RLIMIT_CORE, &none);
    }
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

} // namespace WslStandin
