/*
 * Decides what a termination signal does once it has left the platform's handler. The current hook
 * is asked first; unless it answers true, the children are ended and the process exits. Hook calls
 * and hook changes share one non-recursive lock, so a hook must not create or destroy a
 * ScopedHook.
 */
#include "terminationsignals.h"

#include "localprocessinterface.h"
#include "terminationsignals_p.h"

#include <QtGlobal>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <utility>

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

} // namespace

void TerminationSignalsPrivate::deliver(int signalNumber)
{
    {
        std::lock_guard lock(hookMutex());
        const TerminationSignals::Hook &hook = currentHook();
        if (hook && hook(signalNumber))
            return;
    }
    TerminationSignals::endChildrenAndExit(signalNumber);
}

TerminationSignals::ScopedHook::ScopedHook(Hook hook)
{
    std::lock_guard lock(hookMutex());
    // A hook that answers false leads to the default, not to the hook saved here.
    m_previous = std::exchange(currentHook(), std::move(hook));
}

TerminationSignals::ScopedHook::~ScopedHook()
{
    std::lock_guard lock(hookMutex());
    currentHook() = std::move(m_previous);
}

bool TerminationSignals::isExiting()
{
    return exitingSignal.load() != 0;
}

void TerminationSignals::endChildrenAndExit(int signalNumber)
{
    // Set before the children end, so that a main thread woken by their end already sees
    // isExiting().
    exitingSignal.store(signalNumber);
    LocalProcessInterface::endChildrenForExit(childGracePeriod);
    // Skips atexit handlers; SIGINT (2) gives 130.
    std::_Exit(128 + signalNumber);
}

} // namespace Tarnix
