#include "terminationsignals.h"

#include "terminationsignals_p.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace Tarnix {

static_assert(TerminationSignals::HangUpSignal == SIGHUP
              && TerminationSignals::InterruptSignal == SIGINT
              && TerminationSignals::TerminateSignal == SIGTERM);

namespace {

int signalPipe[2] = {-1, -1};

// Async-signal-safe: one byte into the pipe, errno as it was.
void onSignal(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void signalThread()
{
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(signalPipe[0], &byte, 1);
        if (got == 1)
            TerminationSignalsPrivate::deliver(byte);
        else if (got == 0 || errno != EINTR)
            return;
    }
}

// The main thread may reach the end of main() while the signal thread ends the children (its
// wait ended with them): it must not exit with its own code then.
void parkWhileExitingBySignal()
{
    if (TerminationSignals::isExiting()) {
        for (;;)
            ::pause();
    }
}

} // namespace

void TerminationSignals::install()
{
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
}

} // namespace Tarnix
