// A child's standard input and output as plain pipes of this process, for a client that talks
// to the child in requests and answers: any thread writes, one thread of its own reads, and
// neither goes through the event loop of the back end's thread. Offered where the platform
// has them (create() gives null when they cannot be made); the back end hands the child's ends
// to the child.
#pragma once

#include <host/tarnixhost_global.h>

#include <QByteArray>
#include <QList>

#include <atomic>
#include <memory>
#include <mutex>

namespace Tarnix {

class TARNIX_HOST_EXPORT ProcessPipes
{
public:
    // Null when they cannot be made.
    static std::shared_ptr<ProcessPipes> create();
    ~ProcessPipes();

    ProcessPipes(const ProcessPipes &) = delete;
    ProcessPipes &operator=(const ProcessPipes &) = delete;

    // A file descriptor, or on Windows a HANDLE.
    using Handle = qintptr;

    // The ends that become the child's standard input and output: above 2 and closed on exec,
    // or on Windows inheritable (the child's start hands them over explicitly).
    Handle childInput() const { return m_childInput; }
    Handle childOutput() const { return m_childOutput; }
    // Once the child has them (or never will): then the child's end of its input is the only
    // reader, and of its output the only writer.
    void closeChildEnds();

    // Writes the pieces one after another, whole, before any other thread's; blocks while the
    // pipe is full. False when the child does not take input any more (or it was closed).
    bool write(const QList<QByteArray> &pieces);
    bool write(const QByteArray &data) { return write(QList<QByteArray>{data}); }
    // Ends the child's input, at once or as soon as a write that is under way is done.
    void closeInput();

    // Waits until output came (its size), the output ended (0), the pipes were interrupted
    // (-1, also for an error) or a reader was nudged (-2). Output that is there already comes
    // first, also after interrupt(). One reading thread at a time.
    enum : qint64 { Interrupted = -1, Nudged = -2 };
    qint64 read(char *buffer, qint64 size);
    // Makes the reads from now on return Interrupted once no output is left to read.
    void interrupt();
    // Makes a read that waits (or the next one) return Nudged, once.
    void nudge();

private:
    ProcessPipes() = default;

    Handle m_input = -1; // our end of the child's standard input
    Handle m_output = -1; // our end of the child's standard output
    Handle m_childInput = -1;
    Handle m_childOutput = -1;
    Handle m_wakeRead = -1; // a pipe of its own that interrupt() writes to; on Windows an event
    Handle m_wakeWrite = -1;

    std::mutex m_writer; // one writer at a time, held while it writes
    std::mutex m_state; // guards the fields below, never held while writing
    bool m_inputClosing = false;
    bool m_writing = false;
    std::atomic_bool m_interrupted{false};
};

} // namespace Tarnix
