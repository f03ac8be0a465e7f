// SIGINT, SIGTERM and SIGHUP (on Windows the console's control events) end the host program
// without leaving its children behind.
#pragma once

#include <host/tarnixhost_global.h>

#include <chrono>
#include <functional>

namespace Tarnix {

// By default a termination signal ends every child of the local process back end (terminate,
// then kill after the grace period) and exits with 128 + the signal's number. A command that
// must treat a signal otherwise (one that forwards Ctrl-C to its device program) puts a hook
// in front of that default while it runs.
class TARNIX_HOST_EXPORT TerminationSignals
{
public:
    // Answers true when it dealt with the signal, false to leave it to the default. It runs on
    // the host's signal thread, never in a signal handler and never on the main thread, which
    // may be blocked in a wait: it posts to objects of other threads and never waits for the
    // main thread.
    using Hook = std::function<bool(int signalNumber)>;

    // Puts a hook in front of the default (and of an earlier hook) for its lifetime.
    class TARNIX_HOST_EXPORT ScopedHook
    {
    public:
        explicit ScopedHook(Hook hook);
        ~ScopedHook(); // when it returns, no call of the hook is under way
        ScopedHook(const ScopedHook &) = delete;
        ScopedHook &operator=(const ScopedHook &) = delete;

    private:
        Hook m_previous;
    };

    static constexpr std::chrono::milliseconds childGracePeriod {2000};

    // The signals that end the host, by their POSIX numbers on every platform. On Windows,
    // Ctrl-C and Ctrl-Break arrive as InterruptSignal, a closed console as HangUpSignal, the end
    // of the session as TerminateSignal.
    enum : int { HangUpSignal = 1, InterruptSignal = 2, TerminateSignal = 15 };

    // Once, early in main(): installs the handlers and starts the signal thread. A signal that
    // was ignored when the program started (nohup) stays ignored. On Windows: a console
    // control handler.
    static void install();
    // True once a signal ends the process: what fails from then on was ended by it.
    static bool isExiting();

    // The default: ends the children, then exits with 128 + signalNumber at once, without the
    // program's own shutdown. A hook may call it.
    [[noreturn]] static void endChildrenAndExit(int signalNumber);
};

} // namespace Tarnix
