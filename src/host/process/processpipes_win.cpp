/*
 * Carries a child's input and output over two named pipes and uses an event to call a waiting read
 * off. Each write or read is an overlapped call that is waited for until it has finished, so the
 * buffer and the call's own event outlive it. Writers queue on one mutex, and a second one settles
 * whether closeInput() or the writer closes the handle. An interrupt is a lasting flag plus a
 * nudge, whereas a nudge alone is used up by one wait.
 */
#include "processpipes.h"

#include <QString>

#include <qt_windows.h>

#include <atomic>

// Our ends are named pipes opened for overlapped I/O, so that a read can wait for output and
// for a nudge at once, as poll() does on the other platforms; the child's ends are plain
// synchronous handles, as a console program expects.

namespace Tarnix {

namespace {

HANDLE asHandle(ProcessPipes::Handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

// Failing calls give INVALID_HANDLE_VALUE for pipes but null for events; both become the -1 that
// the rest of the code tests for.
ProcessPipes::Handle fromHandle(HANDLE handle)
{
    return handle == nullptr || handle == INVALID_HANDLE_VALUE
        ? ProcessPipes::Handle(-1)
        : reinterpret_cast<ProcessPipes::Handle>(handle);
}

void closeHandle(ProcessPipes::Handle &handle)
{
    if (handle != -1)
        CloseHandle(asHandle(handle));
    handle = -1;
}

constexpr DWORD pipeBufferSize = 64 * 1024;

// One pipe: the server end ours, overlapped; the client end the child's, inheritable.
bool makePipe(bool childReads, ProcessPipes::Handle &ours, ProcessPipes::Handle &childs)
{
    static std::atomic<unsigned> serial {0};
    // The process id, a counter and the tick count keep names apart between processes and between
    // calls. FILE_FLAG_FIRST_PIPE_INSTANCE below makes the creation fail if the name exists
    // nevertheless.
    const QString name = QStringLiteral("\\\\.\\pipe\\tarnix-%1-%2-%3")
                             .arg(GetCurrentProcessId())
                             .arg(++serial)
                             .arg(GetTickCount64());
    const auto wideName = reinterpret_cast<const wchar_t *>(name.utf16());
    // Seen from the server end, which is ours: a child that reads needs a pipe we write to, hence
    // outbound.
    const DWORD direction = childReads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
    const HANDLE server = CreateNamedPipeW(
        wideName, direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        pipeBufferSize, pipeBufferSize, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE)
        return false;
    // Just the client end is inheritable. If a child inherited our end of its input as well,
    // closing ours would not end that input.
    SECURITY_ATTRIBUTES inheritable {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE client = CreateFileW(wideName, childReads ? GENERIC_READ : GENERIC_WRITE, 0,
                                      &inheritable, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        return false;
    }
    // Closes a race: the client may connect before ConnectNamedPipe is called.
    OVERLAPPED overlapped {};
    // The client opened above is connected by now, so the call normally fails with
    // ERROR_PIPE_CONNECTED, which counts as success here.
    if (!ConnectNamedPipe(server, &overlapped) && GetLastError() != ERROR_PIPE_CONNECTED
        && GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(server);
        CloseHandle(client);
        return false;
    }
    ours = fromHandle(server);
    childs = fromHandle(client);
    return true;
}

// An event for one overlapped call, closed with it.
class OverlappedCall
{
public:
    // Manual reset: the event stays signalled after WaitForMultipleObjects, so GetOverlappedResult
    // can still wait on it. In return, write() has to reset it before each chunk.
    OverlappedCall() { m_overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~OverlappedCall()
    {
        if (m_overlapped.hEvent)
            CloseHandle(m_overlapped.hEvent);
    }
    // A copy would close the same event twice.
    OverlappedCall(const OverlappedCall &) = delete;
    OverlappedCall &operator=(const OverlappedCall &) = delete;

    bool isValid() const { return m_overlapped.hEvent != nullptr; }
    OVERLAPPED *get() { return &m_overlapped; }
    HANDLE event() const { return m_overlapped.hEvent; }

private:
    OVERLAPPED m_overlapped {};
};

} // namespace

std::shared_ptr<ProcessPipes> ProcessPipes::create()
{
    std::shared_ptr<ProcessPipes> pipes(new ProcessPipes);
    if (!makePipe(true, pipes->m_input, pipes->m_childInput)
        || !makePipe(false, pipes->m_output, pipes->m_childOutput)) {
        return {};
    }
    // Auto-reset: one nudge wakes one wait.
    pipes->m_wakeRead = fromHandle(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (pipes->m_wakeRead == -1)
        return {};
    return pipes;
}

ProcessPipes::~ProcessPipes()
{
    closeHandle(m_input);
    closeHandle(m_output);
    closeHandle(m_childInput);
    closeHandle(m_childOutput);
    closeHandle(m_wakeRead);
    closeHandle(m_wakeWrite);
}

void ProcessPipes::closeChildEnds()
{
    closeHandle(m_childInput);
    closeHandle(m_childOutput);
}

bool ProcessPipes::write(const QList<QByteArray> &pieces)
{
    // Held to the end, so that pieces of two threads do not mix; m_state is free during the write,
    // so closeInput() returns at once even when the pipe is full.
    std::lock_guard writer(m_writer);
    HANDLE pipe = nullptr;
    {
        std::lock_guard state(m_state);
        if (m_inputClosing || m_input == -1)
            return false;
        m_writing = true;
        pipe = asHandle(m_input);
    }
    OverlappedCall call;
    bool ok = call.isValid();
    for (const QByteArray &piece : pieces) {
        const char *data = piece.constData();
        qsizetype left = piece.size();
        while (ok && left > 0) {
            // WriteFile takes a 32-bit count, so a piece goes out in chunks of at most 1 GiB; one
            // of 3 GiB takes at least three rounds.
            const DWORD chunk = DWORD(qMin<qsizetype>(left, 1 << 30));
            ResetEvent(call.event());
            DWORD written = 0;
            // An overlapped write that has not finished yet reports failure with ERROR_IO_PENDING.
            // In both branches GetOverlappedResult supplies the byte count, waiting where needed.
            if (!WriteFile(pipe, data, chunk, &written, call.get())) {
                // A full pipe holds the writer, as a blocking write does.
                if (GetLastError() != ERROR_IO_PENDING
                    || !GetOverlappedResult(pipe, call.get(), &written, TRUE)) {
                    ok = false;
                    break;
                }
            } else if (!GetOverlappedResult(pipe, call.get(), &written, TRUE)) {
                ok = false;
                break;
            }
            // Without progress the loop would not end, so zero bytes count as a failure.
            if (written == 0) {
                ok = false;
                break;
            }
            data += written;
            left -= written;
        }
        if (!ok)
            break;
    }
    std::lock_guard state(m_state);
    m_writing = false;
    // closeInput() came during the write and left the handle open for it, so the close falls to
    // the writer.
    if (m_inputClosing)
        closeHandle(m_input);
    return ok;
}

void ProcessPipes::closeInput()
{
    std::lock_guard state(m_state);
    m_inputClosing = true;
    if (!m_writing)
        closeHandle(m_input);
}

qint64 ProcessPipes::read(char *buffer, qint64 size)
{
    const HANDLE pipe = asHandle(m_output);
    const DWORD wanted = DWORD(qBound<qint64>(1, size, qint64(1) << 30));
    if (m_interrupted.load()) {
        // What is there already still comes first.
        DWORD available = 0;
        // Looks without taking anything or waiting. A broken pipe means that the child's end is
        // closed and all output was read, hence 0; with bytes available, the read below finishes
        // without a wait.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            return GetLastError() == ERROR_BROKEN_PIPE ? qint64(0) : qint64(Interrupted);
        if (available == 0)
            return Interrupted;
    }
    OverlappedCall call;
    if (!call.isValid())
        return Interrupted;
    DWORD got = 0;
    if (ReadFile(pipe, buffer, wanted, &got, call.get()))
        return GetOverlappedResult(pipe, call.get(), &got, TRUE) ? qint64(got) : Interrupted;
    if (GetLastError() == ERROR_BROKEN_PIPE)
        return 0;
    if (GetLastError() != ERROR_IO_PENDING)
        return Interrupted;
    // The order matters: when both are signalled, the wait reports the first, so output wins. The
    // nudge then stays set for the next read that has to wait.
    const HANDLE waited[2] = {call.event(), asHandle(m_wakeRead)};
    const DWORD woke = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) {
        // Nudged: the read is called off, but what it took already is kept.
        CancelIoEx(pipe, call.get());
    }
    // Waits even after the cancel, since the system may use the buffer and the OVERLAPPED until
    // the call has ended. If bytes arrived before the cancel took effect, they are returned in
    // place of Nudged, and that nudge is spent; an interrupt still shows in the next read through
    // its flag.
    if (GetOverlappedResult(pipe, call.get(), &got, TRUE))
        return qint64(got);
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE)
        return 0;
    // An aborted read counts as a wake-up only if the wait did not end through the read's own
    // event; otherwise it is an error.
    if (error == ERROR_OPERATION_ABORTED && woke != WAIT_OBJECT_0)
        return m_interrupted.load() ? Interrupted : Nudged;
    return Interrupted;
}

void ProcessPipes::interrupt()
{
    // Set before the event, so that the read it wakes finds the flag and returns Interrupted
    // instead of Nudged.
    m_interrupted = true;
    nudge();
}

void ProcessPipes::nudge()
{
    // The event stays set until a wait takes it, so a nudge without a waiting reader is kept, and
    // several in a row count as one.
    SetEvent(asHandle(m_wakeRead));
}

} // namespace Tarnix
