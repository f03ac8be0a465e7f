#include "terminationsignals.h"

#include "terminationsignals_p.h"

#include <qt_windows.h>

#include <mutex>

namespace Tarnix {

// Windows calls the handler on a thread of its own, as the signal thread is elsewhere. Ctrl-C
// and Ctrl-Break read as an interrupt, a closed console as a hang-up, the end of the session
// as a request to terminate.
static BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        TerminationSignalsPrivate::deliver(TerminationSignals::InterruptSignal);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        TerminationSignalsPrivate::deliver(TerminationSignals::HangUpSignal);
        return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        TerminationSignalsPrivate::deliver(TerminationSignals::TerminateSignal);
        return TRUE;
    default:
        return FALSE;
    }
}

void TerminationSignals::install()
{
    static std::once_flag once;
    std::call_once(once, [] { SetConsoleCtrlHandler(onConsoleEvent, TRUE); });
}

} // namespace Tarnix
