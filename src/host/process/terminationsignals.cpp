#include "terminationsignals.h"

#include "localprocessinterface.h"

#include <QtGlobal>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace Tarnix {

namespace {

// Calls of the hook and its replacement take this lock, so that a hook is never called after
// its ScopedHook has gone.
std::mutex &hookMutex()
{
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}

TerminationSignals::Hook &currentHook()
{
    static TerminationSignals::Hook *hook = new TerminationSignals::Hook;
    return *hook;
}

std::atomic<int> exitingSignal {0};

#ifdef Q_OS_UNIX
int signalPipe[2] = {-1, -1};

// Async-signal-safe: one byte into the pipe, errno as it was.
void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void handleSignal(int signalNumber)
{
    {
        std::lock_guard lock(hookMutex());
        const TerminationSignals::Hook &hook = currentHook();
        if (hook && hook(signalNumber))
            return;
    }
    TerminationSignals::endChildrenAndExit(signalNumber);
}

void signalThread()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(signalPipe[0], &byte, 1);
        if (got == 1)
            handleSignal(byte);
        else if (got == 0 || errno != EINTR)
            return;
    }
}

// The main thread may reach the end of main() while the signal thread ends the children (its
// wait ended with them): it must not exit with its own code then.
void parkWhileExitingBySignal()
{
    if (exitingSignal.load() != 0) {
        for (;;)
            ::pause();
    }
}
#endif

} // namespace

TerminationSignals::ScopedHook::ScopedHook(Hook hook)
{
    std::lock_guard lock(hookMutex());
    m_previous = std::exchange(currentHook(), std::move(hook));
}

TerminationSignals::ScopedHook::~ScopedHook()
{
    std::lock_guard lock(hookMutex());
    currentHook() = std::move(m_previous);
}

void TerminationSignals::install()
{
#ifdef Q_OS_UNIX
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe(signalPipe) != 0)
            return;
        for (const int fd : signalPipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFL, ::fcntl(signalPipe[1], F_GETFL) | O_NONBLOCK);
        std::thread(signalThread).detach();
        std::atexit(parkWhileExitingBySignal);

        for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction old {};
            if (::sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
                continue;
            struct sigaction action {};
            action.sa_handler = onSignal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = SA_RESTART;
            ::sigaction(signalNumber, &action, nullptr);
        }
    });
#endif
}

bool TerminationSignals::isExiting()
{
    return exitingSignal.load() != 0;
}

void TerminationSignals::endChildrenAndExit(int signalNumber)
{
    exitingSignal.store(signalNumber);
    LocalProcessInterface::endChildrenForExit(childGracePeriod);
    std::_Exit(128 + signalNumber);
}

} // namespace Tarnix
