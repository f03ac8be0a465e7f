#include "runningdistribution.h"

#include "fileutil.h"
#include "idmap.h"

#include <linux/nsfs.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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
// fd itself, or a copy at 3 or above when the caller left a standard descriptor closed.
int aboveStandardDescriptors(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return copy;
}

// Closes every descriptor from 3 on but those kept.
void closeAllBut(std::vector<int> kept)
{
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    for (const int fd : kept) {
        if (unsigned(fd) > from)
            close_range(from, unsigned(fd) - 1, 0);
        from = std::max(from, unsigned(fd) + 1);
    }
    close_range(from, ~0U, 0);
}

// The descriptors are the init's own: the init lock (locked for it by its parent), the
// running lock and the start lock (neither locked).
[[noreturn]] void runInit(int init, int running, int start)
{
    setsid();
    prctl(PR_SET_NAME, "init");
    // Nothing else of the caller's: a host that reads wsl.exe's output until its end must not
    // wait for the init.
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        dup2(null, fd);
    closeAllBut({init, running, start});
    if (chdir("/") != 0) { }

    struct sigaction reaping {};
    reaping.sa_handler = reapChildren;
    reaping.sa_flags = SA_NOCLDSTOP; // no SA_RESTART: the waits below see EINTR and go on
    sigaction(SIGCHLD, &reaping, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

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

RunningDistribution::Result RunningDistribution::enter(const Start &how, std::string *error)
{
    m_startLock = open(m_layout.startLock(m_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    m_initLock = open(m_layout.initLock(m_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
    if (m_startLock < 0 || m_initLock < 0) {
        *error = "its lock files cannot be opened (" + errnoText(errno) + ")";
        return Result::Failed;
    }
    lockRetrying(m_startLock, LOCK_EX);
    const Result result
        = lockIsFree(m_initLock, LOCK_SH) ? start(how, error) : join(error, &how);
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

RunningDistribution::Result RunningDistribution::join(std::string *error, const Start *mayStart)
{
    // "<pid> root|user <automount root>" up to the first line end.
    std::string text = initLockText(m_initLock);
    text = text.substr(0, text.find('\n'));
    const std::string::size_type pidStart = text.find_first_not_of(' ');
    const std::string::size_type roadStart
        = pidStart == std::string::npos ? pidStart : text.find(' ', pidStart);
    const std::string road
        = roadStart == std::string::npos ? std::string() : text.substr(roadStart + 1, 4);
    const long pid = road.empty() ? 0 : std::atol(text.substr(pidStart, roadStart).c_str());
    if (pid <= 0 || (road != "root" && road != "user") || text.size() < roadStart + 7
        || text[roadStart + 5] != ' ') {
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
            return start(*mayStart, error);
        *error = "its init ended as it started";
        return Result::Failed;
    }
    m_userRoad = road == "user";
    m_mountRoot = text.substr(roadStart + 6);
    if (setns(m_initPidFd,
              CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWUTS | (m_userRoad ? CLONE_NEWUSER : 0))
        != 0) {
        *error = "joining its running namespaces failed (" + errnoText(errno) + ")";
        return Result::Failed;
    }
    return Result::Entered;
}

namespace {

// One byte to a child that may have died: that fails the start instead of ending this process.
bool tellInit(int fd, char byte)
{
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    const bool written = write(fd, &byte, 1) == 1;
    sigaction(SIGPIPE, &previous, nullptr);
    return written;
}

} // namespace

bool writeProcFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

RunningDistribution::Result RunningDistribution::start(const Start &how, std::string *error)
{
    // Locked here and inherited, so that the init holds it from its first moment on and this
    // call need not wait for it to run.
    // The init's own descriptors are opened here, so that it never depends on files that a
    // test may delete before it runs.
    const int held
        = aboveStandardDescriptors(open(m_layout.initLock(m_name).c_str(), O_RDONLY | O_CLOEXEC));
    const int running = aboveStandardDescriptors(
        open(m_layout.runningLock(m_name).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666));
    const int start = aboveStandardDescriptors(
        open(m_layout.startLock(m_name).c_str(), O_RDONLY | O_CLOEXEC));
    auto closeThem = [&] {
        for (const int fd : {held, running, start}) {
            if (fd >= 0)
                close(fd);
        }
    };
    if (held < 0 || running < 0 || start < 0) {
        *error = "its lock files cannot be opened (" + errnoText(errno) + ")";
        closeThem();
        return Result::Failed;
    }
    // Free a moment ago, and no other init can start while this call holds the start lock; a
    // listing that looks whether it runs holds it shared for a moment, which this waits out.
    // Whatever holds it longer is no init of the distribution and no listing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (flock(held, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR)
            || std::chrono::steady_clock::now() >= deadline) {
            *error = "its init lock " + m_layout.initLock(m_name)
                + " stays taken by a process that is not its init (" + errnoText(errno) + ")";
            closeThem();
            return Result::Failed;
        }
        usleep(1000);
    }
    // Before the pipes, which its helpers must not hold.
    if (how.prepare)
        how.prepare();
    // The init tells through "ready" how its mounts went; as an ordinary user it waits on
    // "mapped" for its id maps first.
    int ready[2] = {-1, -1};
    int mapped[2] = {-1, -1};
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(mapped, O_CLOEXEC) != 0) {
        *error = "a pipe cannot be made (" + errnoText(errno) + ")";
        for (const int fd : {ready[0], ready[1]}) {
            if (fd >= 0)
                close(fd);
        }
        closeThem();
        return Result::Failed;
    }
    auto closePipes = [&] {
        for (int *fd : {&ready[0], &ready[1], &mapped[0], &mapped[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
    };
    // The init is a child made in the new namespaces (this process stays where it is and
    // joins them like any later call): as root PID, mount and host-name namespaces; as an
    // ordinary user (or as root without the capability) a user namespace too, which maps the
    // caller to root.
    const uid_t callerUid = geteuid();
    const gid_t callerGid = getegid();
    constexpr unsigned long Namespaces = CLONE_NEWPID | CLONE_NEWNS | CLONE_NEWUTS;
    bool userRoad = callerUid != 0;
    long init = -1;
    if (!userRoad) {
        init = syscall(SYS_clone, Namespaces | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
        userRoad = init < 0;
    }
    if (userRoad)
        init = syscall(SYS_clone, CLONE_NEWUSER | Namespaces | SIGCHLD, nullptr, nullptr,
                       nullptr, nullptr);
    if (init == 0) {
        close(ready[0]);
        close(mapped[1]);
        char byte = 0;
        if (userRoad && read(mapped[0], &byte, 1) != 1)
            _exit(1);
        const std::string failure = how.setUp ? how.setUp(userRoad) : std::string();
        if (!failure.empty()) {
            if (write(ready[1], failure.data(), failure.size()) < 0) { }
            _exit(1);
        }
        close(ready[1]);
        // Serves only once the caller has written its pid into the init lock: an init whose
        // caller was killed before that would hold the lock under a pid that is not its own.
        if (read(mapped[0], &byte, 1) != 1)
            _exit(1);
        close(mapped[0]);
        runInit(held, running, start);
    }
    const int cloneError = errno;
    close(ready[1]);
    ready[1] = -1;
    close(mapped[0]);
    mapped[0] = -1;
    if (init < 0) {
        closePipes();
        closeThem();
        *error = errnoText(cloneError);
        return Result::NamespacesRefused;
    }
    bool started = true;
    if (userRoad) {
        const std::string proc = "/proc/" + std::to_string(init);
        writeProcFile(proc + "/setgroups", "deny");
        started = writeProcFile(proc + "/uid_map", "0 " + std::to_string(callerUid) + " 1\n")
            && writeProcFile(proc + "/gid_map", "0 " + std::to_string(callerGid) + " 1\n")
            && tellInit(mapped[1], 'm');
    }
    // Until the init serves (end of file) or names what failed.
    std::string setUpFailure;
    if (started) {
        char buffer[512];
        for (;;) {
            const ssize_t n = read(ready[0], buffer, sizeof buffer);
            if (n > 0)
                setUpFailure.append(buffer, size_t(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    // Written in place: truncating and rewriting a file makes some file systems (ext4) flush
    // it at once, which costs milliseconds on a busy disk. What an earlier, longer text left
    // after the line end is not read.
    std::string text = std::to_string(init);
    text.insert(0, 10 - std::min<size_t>(text.size(), 10), ' ');
    text += (userRoad ? " user " : " root ") + how.mountRoot + '\n';
    const int fd = open(m_layout.initLock(m_name).c_str(), O_WRONLY | O_CLOEXEC);
    started = started && fd >= 0
        && pwrite(fd, text.data(), text.size(), 0) == ssize_t(text.size());
    if (fd >= 0)
        close(fd);
    started = started && setUpFailure.empty() && tellInit(mapped[1], 'w');
    closePipes();
    if (!started || !setUpFailure.empty()) {
        kill(pid_t(init), SIGKILL); // our own child, a positive pid
        waitpid(pid_t(init), nullptr, 0);
        closeThem();
        *error = setUpFailure.empty() ? std::string("its init could not be started")
                                      : setUpFailure;
        return Result::Failed;
    }
    closeThem(); // the init's copy of the init lock keeps it locked
    return join(error, nullptr);
}

bool RunningDistribution::enterUserNamespace(uid_t uid, gid_t gid, std::string *error)
{
    const std::string directory = m_layout.distributionDirectory(m_name) + "/user-namespaces";
    const std::string bound = directory + '/' + std::to_string(uid) + '-' + std::to_string(gid);
    if (!makeDirectories(directory, 0700)) {
        *error = directory + " cannot be created (" + errnoText(errno) + ")";
        return false;
    }
    const int lock = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) {
        *error = directory + " cannot be opened (" + errnoText(errno) + ")";
        return false;
    }
    lockRetrying(lock, LOCK_EX);
    // Bound in this mount namespace: the user's namespace. A plain file: the distribution
    // started afresh since, or this is the user's first call.
    int ns = open(bound.c_str(), O_RDONLY | O_CLOEXEC);
    if (ns >= 0 && ioctl(ns, NS_GET_NSTYPE) != CLONE_NEWUSER) {
        close(ns);
        ns = -1;
    }
    if (ns < 0) {
        const int file = open(bound.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0) {
            *error = bound + " cannot be created (" + errnoText(errno) + ")";
        } else {
            close(file);
            ns = makeOwnIdsUserNamespace(uid, gid, error);
            const std::string source = "/proc/self/fd/" + std::to_string(ns);
            if (ns >= 0 && mount(source.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                *error = "the user namespace cannot be kept (" + errnoText(errno) + ")";
                close(ns);
                ns = -1;
            }
        }
    }
    bool entered = false;
    if (ns >= 0) {
        entered = setns(ns, CLONE_NEWUSER) == 0;
        if (!entered)
            *error = "joining the user namespace failed (" + errnoText(errno) + ")";
        close(ns);
    }
    flock(lock, LOCK_UN);
    close(lock);
    return entered;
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

    int status = 0;
    while (waitpid(program, &status, 0) < 0 && errno == EINTR) { }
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

    // The init, when this call started it and it ended, and the holder of the drives' idmap.
    while (waitpid(-1, nullptr, WNOHANG) > 0) { }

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
