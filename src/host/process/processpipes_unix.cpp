/*
 * Carries a child's input and output over two POSIX pipes and uses a third, the wake pipe, to get
 * a reader out of poll(). Writers queue on one mutex for a whole call, while a second one, held
 * briefly, settles whether closeInput() or the writer closes the descriptor. The reader serves
 * output before wake-ups, so nothing the child wrote is lost to an interrupt. closeChildEnds() has
 * to follow the child's start: while this process still holds the child's output end, read()
 * cannot see the end of the output.
 */
#include "processpipes.h"

#include <optional>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace Tarnix {

namespace {

// The reset to -1 makes a second call do nothing, so the destructor can close every field whatever
// was closed before.
void closeFd(qintptr &fd)
{
    if (fd >= 0)
        ::close(int(fd));
    fd = -1;
}

// A pipe whose ends are closed on exec and above the standard descriptors, so that the
// child's dup2() onto 0 and 1 never overwrites one of them.
bool makePipe(ProcessPipes::Handle &readEnd, ProcessPipes::Handle &writeEnd, bool nonBlocking = false)
{
    int fds[2];
#ifdef Q_OS_LINUX
    // pipe2() sets close-on-exec as it creates the ends, so a child started by another thread at
    // that moment cannot inherit them.
    if (::pipe2(fds, O_CLOEXEC | (nonBlocking ? O_NONBLOCK : 0)) != 0)
        return false;
#else
    if (::pipe(fds) != 0)
        return false;
    for (const int fd : fds) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        if (nonBlocking)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
#endif
    for (int &fd : fds) {
        if (fd > 2)
            continue;
        // With descriptor 0 closed in this process, the pipe may get 0 and 3; the 0 is then
        // duplicated to the lowest free number from 3 up, here 4. The copy shares the non-blocking
        // flag. A failed copy gives -1, which the check after the loop catches.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    if (readEnd < 0 || writeEnd < 0) {
        closeFd(readEnd);
        closeFd(writeEnd);
        return false;
    }
    return true;
}

// A write to a child that is gone raises SIGPIPE, whose default ends this process: it is
// held back on the writing thread and taken back if it came.
class SigPipeHeld
{
public:
    SigPipeHeld()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        // A SIGPIPE that was pending before is not ours, and the destructor must leave it alone.
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        m_blocked = ::pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old) == 0;
    }
    ~SigPipeHeld()
    {
        if (!m_blocked)
            return;
        if (m_broken && !m_wasPending) {
            const timespec now {0, 0};
            // The zero time-out takes the signal without waiting. This has to come before the old
            // mask is restored, which would otherwise deliver the signal.
            while (::sigtimedwait(&m_pipe, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    void broken() { m_broken = true; }

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_blocked = false;
    bool m_wasPending = false;
    bool m_broken = false;
};

} // namespace

std::shared_ptr<ProcessPipes> ProcessPipes::create()
{
    std::shared_ptr<ProcessPipes> pipes(new ProcessPipes);
    // The wake pipe alone is non-blocking: nudge() must not stall when it is full, and read()
    // empties it until nothing is left. On failure the destructor closes the ends made so far.
    if (!makePipe(pipes->m_childInput, pipes->m_input) || !makePipe(pipes->m_output, pipes->m_childOutput)
        || !makePipe(pipes->m_wakeRead, pipes->m_wakeWrite, true)) {
        return {};
    }
    return pipes;
}

ProcessPipes::~ProcessPipes()
{
    closeFd(m_input);
    closeFd(m_output);
    closeFd(m_childInput);
    closeFd(m_childOutput);
    closeFd(m_wakeRead);
    closeFd(m_wakeWrite);
}

void ProcessPipes::closeChildEnds()
{
    closeFd(m_childInput);
    closeFd(m_childOutput);
}

bool ProcessPipes::write(const QList<QByteArray> &pieces)
{
    // Held for the whole call, so that pieces of two threads do not mix. m_state is released
    // before writing, so closeInput() need not wait for a full pipe.
    std::lock_guard writer(m_writer);
    int fd = -1;
    {
        std::lock_guard state(m_state);
        if (m_inputClosing || m_input < 0)
            return false;
        m_writing = true;
        fd = int(m_input);
    }
    bool ok = true;
    {
        // Most hosts ignore it (starting a child does so); asked each time, as anyone may change it.
        struct sigaction action {};
        const bool ignored = ::sigaction(SIGPIPE, nullptr, &action) == 0 && !(action.sa_flags & SA_SIGINFO)
            && action.sa_handler == SIG_IGN;
        std::optional<SigPipeHeld> held;
        if (!ignored)
            held.emplace();
        for (const QByteArray &piece : pieces) {
            const char *data = piece.constData();
            qsizetype left = piece.size();
            while (ok && left > 0) {
                // A signal may cut a write short: if 65536 of 100000 bytes went out, the next
                // round sends the remaining 34464.
                const ssize_t n = ::write(fd, data, std::size_t(left));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    if (errno == EPIPE && held)
                        held->broken();
                    ok = false;
                    break;
                }
                data += n;
                left -= n;
            }
            if (!ok)
                break;
        }
    }
    std::lock_guard state(m_state);
    m_writing = false;
    // closeInput() leaves the descriptor open during a write, because its number could be reused
    // for another file under the writer. The close is made up for here.
    if (m_inputClosing)
        closeFd(m_input);
    return ok;
}

void ProcessPipes::closeInput()
{
    std::lock_guard state(m_state);
    m_inputClosing = true;
    if (!m_writing)
        closeFd(m_input);
}

qint64 ProcessPipes::read(char *buffer, qint64 size)
{
    for (;;) {
        pollfd fds[2] = {{int(m_output), POLLIN, 0}, {int(m_wakeRead), POLLIN, 0}};
        // Loaded before poll(): if already set, the zero time-out allows one last look for output;
        // if set later, the wake byte ends the wait.
        const bool interrupted = m_interrupted.load();
        const int ready = ::poll(fds, 2, interrupted ? 0 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Interrupted;
        }
        // Any event counts, not just POLLIN: when the child closes its end, poll() may report a
        // hang-up alone, and the read then returns 0 for the end.
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(int(m_output), buffer, std::size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            return n < 0 ? Interrupted : qint64(n);
        }
        if (interrupted)
            return Interrupted;
        if (fds[1].revents != 0) {
            char bytes[64];
            // Emptying the pipe merges several nudges into one Nudged.
            while (::read(int(m_wakeRead), bytes, sizeof bytes) > 0) {
            }
            return m_interrupted.load() ? Interrupted : Nudged;
        }
    }
}

void ProcessPipes::interrupt()
{
    // The flag goes first, so that a reader woken by the byte already sees it.
    m_interrupted = true;
    nudge();
}

void ProcessPipes::nudge()
{
    const char byte = 1;
    // A full wake pipe wakes the reader already.
    while (::write(int(m_wakeWrite), &byte, 1) < 0 && errno == EINTR) {
    }
}

} // namespace Tarnix
