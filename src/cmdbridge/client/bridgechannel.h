// The client's one channel to a running bridge: the bridge program's standard input and output.
// Any thread may send requests at once; they are written in the order they come, without waiting
// for earlier answers, and each answer is handed to its waiting caller by request id. Where the
// back end gives the program's pipes, the caller writes its request itself and, unless another
// caller reads already, reads the answers itself, handing those of others to them: a round trip
// costs what a pipe costs, with no other thread to wake. A thread of the channel reads while no
// caller waits and hands watch events to their handlers. Elsewhere the channel's thread writes
// and reads through the back end. When the bridge ends,
// every waiting call fails at once and the exit handler runs, once, on the channel's thread.
// A bridge that stops answering counts as ended: the bridge serves one request after another,
// so the session is given up once nothing came from it for longer than the most that any
// outstanding call allows (its time-out; a stream's counts from its last frame), and the
// bridge is killed.
#pragma once

#include <cmdbridge/protocol/cmdbridgeprotocol.h>

#include <host/process/commandline.h>
#include <host/process/environment.h>
#include <host/result.h>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

QT_BEGIN_NAMESPACE
class QThread;
class QTimer;
QT_END_NAMESPACE

namespace Tarnix {
class ProcessInterface;
class ProcessPipes;
struct ProcessResultData;
}

namespace CmdBridge {

class BridgeChannel : public QObject
{
    Q_OBJECT

public:
    // How the answers of one request are gathered.
    enum class CallKind {
        Single, // the first frame is the answer
        Contents, // DataChunk payloads are joined; DataEnd or Error ends it
        Listing, // DirEntries payloads are kept; DirEnd or Error ends it
        Watch // the first frame is the answer; WatchEvent frames go to the event handler
    };

    // What a call got back: the final frame's type and payload, the joined contents or the
    // listing's payloads; or the channel's error when the bridge ended first.
    struct Answer
    {
        Protocol::MessageType type = Protocol::MessageType::Error;
        QByteArray payload;
        QByteArray contents;
        QList<QByteArray> entries;
        QString channelError; // set when no answer came
    };

    using WatchEventHandler = std::function<void(Protocol::WatchEventKind kind, const QString &name)>;

    // Makes the back end that runs the bridge at a device path (a local path runs locally);
    // called on the channel's thread.
    using ProcessFactory
        = std::function<std::unique_ptr<Tarnix::ProcessInterface>(const Tarnix::FilePath &executable)>;

    BridgeChannel(std::function<void()> exitHandler, ProcessFactory processFactory);
    ~BridgeChannel() override; // ends the bridge without running the exit handler

    // Starts the program and does the handshake; blocks until both are done.
    Tarnix::Result<> start(const Tarnix::CommandLine &command, const Tarnix::Environment &environment);
    bool isRunning() const { return m_running.load(); }
    // How long start() waits for the handshake's answer; before start().
    void setStartTimeout(std::chrono::milliseconds timeout) { m_startTimeout = timeout; }
    // How long a call may go without a sign of the bridge before the session is given up;
    // before start(). Calls known to be long pass their own.
    void setCallTimeout(std::chrono::milliseconds timeout) { m_callTimeout = timeout; }
    std::chrono::milliseconds callTimeout() const { return m_callTimeout; }
    // The device the bridge runs on, for the messages.
    void setDeviceName(const QString &name) { m_deviceName = name; }
    // The bridge's pid as it sees itself (the device may have its own pid space).
    qint64 bridgePid() const { return m_bridgePid; }
    // The pid of the program this host started (the bridge, or the launcher that became it).
    qint64 processId() const { return m_processId.load(); }
    QString bridgeMachine() const { return m_machine; }

    // A fresh request id. Writes the frames built by makeFrames(id) and blocks until the answer,
    // at most timeout (0: callTimeout()) without a sign of the bridge.
    Answer call(CallKind kind, const std::function<std::string(std::uint32_t id)> &makeFrames,
                const WatchEventHandler &events = {},
                std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // For the streams: sends frames under an id taken with newId(), answer expected.
    std::uint32_t newId();
    Answer callWithId(std::uint32_t id, CallKind kind, QByteArray frames,
                      const WatchEventHandler &events = {});
    // The same for frames in pieces that are written one after another without being joined
    // (large contents go out without a copy). The pieces may point into pinned, which is kept
    // until the bytes cannot be written any more. The time allowed grows with their size.
    Answer callWithPieces(std::uint32_t id, CallKind kind, QList<QByteArray> pieces, QByteArray pinned);
    // Sends frames that get no answer (the end of a watch); dropped when the bridge is gone.
    void post(QByteArray frames);
    // Stops handing events of a watch to its handler.
    void forgetWatch(std::uint32_t id);

private:
    struct Call
    {
        CallKind kind = CallKind::Single;
        bool answered = false;
        bool waiting = false; // its caller sleeps on done and may be given the reading turn
        std::atomic_bool ready{false}; // answered, for a waiter that spins before it sleeps
        std::condition_variable done;
        Answer answer;
        WatchEventHandler events;
        QByteArray pinned;
        std::chrono::steady_clock::time_point since; // submitted, or its stream's last frame
        std::chrono::milliseconds allowance{0};
    };

    // Registers the call, or answers it at once when the bridge is not running.
    std::shared_ptr<Call> submitLocked(std::uint32_t id, CallKind kind, const WatchEventHandler &events,
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // When the session counts as dead unless the bridge shows a sign of life; max() while
    // no call is outstanding.
    std::chrono::steady_clock::time_point givingUpTimeLocked(std::chrono::milliseconds *allowed = nullptr) const;
    // The watchdog's tick on the channel's thread: ends an overdue session and kills the bridge.
    void checkDeadlines();
    void giveUp(std::chrono::milliseconds allowed);
    // Sends the pieces in this order and before anyone else's; may let go of the lock meanwhile.
    void sendLocked(std::unique_lock<std::mutex> &lock, QList<QByteArray> pieces);
    void appendOutgoingLocked(QByteArray frames, bool owned);
    void inputRefusedLocked();
    Answer waitLocked(std::unique_lock<std::mutex> &lock, std::uint32_t id, const std::shared_ptr<Call> &c);
    Tarnix::Result<> startAndGreet(const Tarnix::CommandLine &command, const Tarnix::Environment &environment);
    void startOnThread(const Tarnix::CommandLine &command, const Tarnix::Environment &environment);
    void flushOnThread();
    // Takes the reading turn and reads until done() holds or the output ended; idle: reads once,
    // and gives way to a caller that nudges.
    void readLocked(std::unique_lock<std::mutex> &lock, const std::function<bool()> &done, bool idle);
    void passReadingTurnLocked();
    void readWhileIdle(); // the reading thread's loop
    void deliverEventsLocked(std::unique_lock<std::mutex> &lock);
    // Reads what is left once the program ended; the reading thread ends.
    void stopReading();
    bool handleOutput(const char *data, std::size_t size); // false: a damaged frame
    void handleFrame(const Protocol::FrameHeader &header, std::string_view payload);
    void handleDone(const Tarnix::ProcessResultData &result);
    // Ends the session: every waiting call fails with the message; the exit handler runs once.
    void endSession(const QString &message, bool runExitHandler);
    void stopOnThread();

    std::function<void()> m_exitHandler;
    std::atomic_bool m_exitHandlerRan{false};
    std::unique_ptr<QThread> m_thread;
    ProcessFactory m_processFactory;
    std::unique_ptr<Tarnix::ProcessInterface> m_process; // lives in m_thread
    std::unique_ptr<QThread> m_readerThread; // reads m_pipes while idle; started and stopped in m_thread
    Protocol::FrameReader m_reader; // used by the reading turn's holder, else in m_thread only
    std::vector<char> m_readBuffer; // the same

    mutable std::mutex m_mutex;
    std::unordered_map<std::uint32_t, std::shared_ptr<Call>> m_calls;
    QList<QByteArray> m_outgoing;
    bool m_lastPieceOwned = false; // the last piece may be appended to
    QList<QByteArray> m_pinned; // what unanswered writes may still point into; freed at the end
    bool m_flushPosted = false;
    std::shared_ptr<Tarnix::ProcessPipes> m_pipes; // the program's own pipes, when given
    bool m_inputRefused = false; // a write to m_pipes failed
    bool m_reading = false; // someone holds the reading turn of m_pipes
    bool m_idleReading = false; // the reading thread holds it
    bool m_outputEnded = false; // no more reads of m_pipes
    bool m_stopReading = false;
    int m_waiting = 0; // callers asleep in waitLocked()
    std::uint64_t m_activity = 0; // calls so far
    std::condition_variable m_readerWake; // the reading thread's, and stopReading()'s
    struct QueuedEvent
    {
        WatchEventHandler handler;
        Protocol::WatchEventKind kind;
        QString name;
    };
    std::vector<QueuedEvent> m_events; // for the reading thread to hand out
    std::uint32_t m_nextId = 1;
    std::atomic_bool m_running{false};
    QString m_endMessage; // why the session ended
    bool m_established = false; // the handshake succeeded
    QString m_startError; // no program to start
    std::shared_ptr<Call> m_handshake;
    std::chrono::milliseconds m_startTimeout{30000};
    std::chrono::milliseconds m_callTimeout;
    std::chrono::steady_clock::time_point m_lastSign; // the bridge's last output
    std::unique_ptr<QTimer> m_watchdog; // lives in m_thread
    QString m_deviceName;
    QByteArray m_stdErr; // the bridge's last words, for the messages

    qint64 m_bridgePid = 0;
    std::atomic<qint64> m_processId{0};
    QString m_machine;
};

} // namespace CmdBridge
