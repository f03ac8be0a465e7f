#include "bridgechannel.h"

#include <host/process/localprocessinterface.h>
#include <host/process/processinterface.h>
#include <host/process/processpipes.h>
#include <host/tr.h>

#include <QThread>
#include <QTimer>

#include <chrono>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace CmdBridge {

using namespace Protocol;
using namespace Tarnix;

namespace {

// Runs f on the thread of the channel and waits for it. Qt hands the call over and back through
// its event queue and a semaphore inside QtCore, which ThreadSanitizer does not see unless Qt is
// built with it: it is told of both hand-overs here.
template<typename F>
void invokeAndWait(QObject *channel, F &&f)
{
#if defined(__SANITIZE_THREAD__)
    // Only the address of this variable matters, as the tag for the hand-over back to the caller.
    char back = 0;
    __tsan_release(channel->thread());
    // A blocking queued call deadlocks when made from the receiver's own thread, so the caller
    // must be on another one.
    QMetaObject::invokeMethod(channel, [&] {
        __tsan_acquire(QThread::currentThread());
        f();
        __tsan_release(&back);
    }, Qt::BlockingQueuedConnection);
    __tsan_acquire(&back);
#else
    QMetaObject::invokeMethod(channel, std::forward<F>(f), Qt::BlockingQueuedConnection);
#endif
}

std::chrono::milliseconds defaultCallTimeout()
{
    // Tests and slow machines may set their own (docs/host.md).
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("TARNIX_BRIDGE_CALL_TIMEOUT_MS", &ok);
    return std::chrono::milliseconds(ok && ms > 0 ? ms : 10000);
}

// How often the watchdog looks for a bridge that stopped answering.
constexpr std::chrono::milliseconds watchdogInterval{100};

} // namespace

BridgeChannel::BridgeChannel(std::function<void()> exitHandler, ProcessFactory processFactory)
    : m_exitHandler(std::move(exitHandler))
    , m_processFactory(std::move(processFactory))
    , m_callTimeout(defaultCallTimeout())
{
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("cmdbridge channel"));
    m_thread->start();
    moveToThread(m_thread.get());
}

BridgeChannel::~BridgeChannel()
{
    invokeAndWait(this, [this] { stopOnThread(); });
    m_thread->quit();
    m_thread->wait();
    m_thread.reset();
}

void BridgeChannel::stopOnThread()
{
    endSession(Tr::tr("The command bridge was closed."), false);
    m_watchdog.reset();
    if (m_process) {
        m_process->disconnect(this);
        // Its input ends, so it ends by itself; the back end kills what is left.
        m_process->sendControlSignal(ControlSignal::CloseWriteChannel);
        m_process->waitForFinished(QDeadlineTimer(1000));
        m_process.reset();
    }
    stopReading();
}

void BridgeChannel::stopReading()
{
    if (!m_readerThread)
        return;
    // Reads return what the program wrote before it ended, and no read waits any more.
    m_pipes->interrupt();
    {
        std::unique_lock lock(m_mutex);
        m_stopReading = true;
        m_readerWake.notify_all();
        m_readerWake.wait(lock, [this] { return !m_reading; });
        readLocked(lock, {}, false);
    }
    m_readerThread->wait();
    m_readerThread.reset();
}

// A failed start leaves the killed process object in m_process, where the next startOnThread() or
// the destructor clears it away. The exit handler does not run for it.
Result<> BridgeChannel::start(const CommandLine &command, const Environment &environment)
{
    const Result<> result = startAndGreet(command, environment);
    if (!result) {
        // Whatever answered is no bridge to keep running.
        invokeAndWait(this, [this] {
            endSession(Tr::tr("The command bridge did not start."), false);
            if (m_process)
                m_process->sendControlSignal(ControlSignal::Kill);
        });
    }
    return result;
}

// Starts the program on the channel's thread, then waits on the caller's thread for the
// handshake's answer and checks it. Only after that does the session count as established.
Result<> BridgeChannel::startAndGreet(const CommandLine &command, const Environment &environment)
{
    invokeAndWait(this, [&] { startOnThread(command, environment); });
    Answer answer;
    {
        std::unique_lock lock(m_mutex);
        // No handshake call means that startOnThread() gave up before it launched anything.
        if (!m_handshake)
            return ResultError(m_startError);
        // A launcher that hangs (a distribution that never starts) must not hold the caller.
        const std::shared_ptr<Call> c = m_handshake;
        if (!c->done.wait_for(lock, m_startTimeout, [&] { return c->answered; })) {
            m_handshake.reset();
            // An answer that comes after the timeout finds no call and is dropped.
            m_calls.erase(sessionId);
            return ResultError(Tr::tr("The command bridge \"%1\" did not answer within %2 ms.")
                                   .arg(command.executable().toUserOutput())
                                   .arg(m_startTimeout.count()));
        }
        // Already answered, so this returns at once; it also takes the session id out of m_calls.
        // From then on handleFrame() treats an error with that id as the end of the session.
        answer = waitLocked(lock, sessionId, c);
        m_handshake.reset();
    }
    const QString program = command.executable().toUserOutput();
    if (!answer.channelError.isEmpty())
        return ResultError(answer.channelError);
    Reader r(answer.payload.constData(), std::size_t(answer.payload.size()));
    if (answer.type == MessageType::Error) {
        // The error number comes before the text and has to be read to get to it.
        r.i32();
        const std::string_view text = r.str();
        return ResultError(Tr::tr("The command bridge \"%1\" refused the handshake: %2")
                               .arg(program, QString::fromUtf8(text.data(), qsizetype(text.size()))));
    }
    const std::uint32_t theirMagic = r.u32();
    const std::uint32_t theirVersion = r.u32();
    const std::int64_t pid = r.i64();
    const std::string_view machine = r.str();
    // The payload must decode exactly and carry the magic number before the version in it is worth
    // comparing.
    if (answer.type != MessageType::HelloReply || !r.done() || theirMagic != magic) {
        return ResultError(
            Tr::tr("The program \"%1\" is no command bridge: its handshake answer is damaged.").arg(program));
    }
    if (theirVersion != version) {
        return ResultError(Tr::tr("The command bridge \"%1\" speaks protocol version %2, this host "
                                  "speaks version %3.")
                               .arg(program)
                               .arg(theirVersion)
                               .arg(version));
    }
    m_bridgePid = pid;
    m_machine = QString::fromUtf8(machine.data(), qsizetype(machine.size()));
    {
        // The bridge may have ended since its answer. endSession() uses the same lock, so either
        // this start fails with the end message, or a later end sees m_established and can run the
        // exit handler.
        std::lock_guard lock(m_mutex);
        if (!m_running.load())
            return ResultError(m_endMessage);
        m_established = true;
    }
    return ResultOk;
}

void BridgeChannel::startOnThread(const CommandLine &command, const Environment &environment)
{
    if (m_process) {
        // What is left of an earlier start that failed.
        m_process->disconnect(this);
        m_process->sendControlSignal(ControlSignal::Kill);
        m_process.reset();
    }
    stopReading();
    {
        std::lock_guard lock(m_mutex);
        m_pipes.reset();
        m_inputRefused = false;
        m_outputEnded = false;
        m_stopReading = false;
    }
    m_reader = FrameReader();
    const FilePath executable = command.executable();
    if (m_deviceName.isEmpty() && !executable.isLocal())
        m_deviceName = executable.host();
    if (executable.isLocal())
        m_process = std::make_unique<LocalProcessInterface>();
    else if (m_processFactory)
        m_process = m_processFactory(executable); // for WSL, through wsl.exe
    if (!m_process) {
        m_startError = Tr::tr("No device can run the command bridge \"%1\".").arg(executable.toUserOutput());
        return;
    }
    // The raw back end rather than a Process: a Process keeps all output it ever read, and a
    // bridge's output is every file it ever read.
    m_process->setParent(nullptr);
    m_process->moveToThread(m_thread.get());
    ProcessSetupData setup;
    setup.m_processMode = ProcessMode::Writer;
    setup.m_commandLine = command;
    setup.m_environment = environment;
    setup.m_environmentIsSet = true;
    // No pid marker: the bridge tells its pid in the handshake.
    setup.m_extraData.insert(QStringLiteral("Process.TargetReportsPid"), true);
    setup.m_extraData.insert(QLatin1String(ProcessInterface::directChannelsKey), true);
    m_process->setSetupData(setup);
    connect(m_process.get(), &ProcessInterface::readyRead, this,
            [this](const QByteArray &out, const QByteArray &err) {
                if (!err.isEmpty())
                    m_stdErr = (m_stdErr + err).right(4096);
                if (!out.isEmpty()) {
                    {
                        std::lock_guard lock(m_mutex);
                        m_lastSign = std::chrono::steady_clock::now();
                    }
                    handleOutput(out.constData(), std::size_t(out.size()));
                }
            });
    connect(m_process.get(), &ProcessInterface::done, this, &BridgeChannel::handleDone);
    connect(m_process.get(), &ProcessInterface::started, this, [this](qint64 pid) { m_processId = pid; });
    {
        // The handshake's call waits before the program can answer anything.
        std::lock_guard lock(m_mutex);
        m_running = true;
        m_endMessage.clear();
        m_handshake = submitLocked(sessionId, CallKind::Single, {});
    }
    m_process->start();
    if (!m_process->waitForStarted(QDeadlineTimer(30000))) {
        if (m_running)
            endSession(Tr::tr("The command bridge \"%1\" did not start.").arg(executable.toUserOutput()), false);
        return;
    }
    if (!m_watchdog) {
        m_watchdog = std::make_unique<QTimer>();
        m_watchdog->setInterval(watchdogInterval);
        connect(m_watchdog.get(), &QTimer::timeout, this, &BridgeChannel::checkDeadlines);
    }
    m_watchdog->start();
    std::unique_lock lock(m_mutex);
    if (!m_running.load())
        return;
    if (const std::shared_ptr<ProcessPipes> pipes = m_process->directChannels()) {
        m_pipes = pipes;
        m_readBuffer.resize(chunkSize + headerSize);
        m_readerThread.reset(QThread::create([this] { readWhileIdle(); }));
        m_readerThread->setObjectName(QStringLiteral("cmdbridge reader"));
        m_readerThread->start();
    }
    const std::string hello = Writer(MessageType::Hello, sessionId).u32(magic).u32(version).finish();
    sendLocked(lock, {QByteArray(hello.data(), qsizetype(hello.size()))});
}

// Ids may be drawn from several threads. After 4294967295 the counter wraps to 0, which is
// skipped, so the next id is 1.
std::uint32_t BridgeChannel::newId()
{
    std::lock_guard lock(m_mutex);
    // 0 is the session's; ids wrap after four billion requests, long after any answer is owed.
    if (m_nextId == sessionId)
        ++m_nextId;
    return m_nextId++;
}

BridgeChannel::Answer BridgeChannel::call(CallKind kind,
                                          const std::function<std::string(std::uint32_t)> &makeFrames,
                                          const WatchEventHandler &events, std::chrono::milliseconds timeout)
{
    const std::uint32_t id = newId();
    const std::string frames = makeFrames(id);
    std::unique_lock lock(m_mutex);
    const std::shared_ptr<Call> c = submitLocked(id, kind, events, timeout);
    if (!c->answered)
        sendLocked(lock, {QByteArray(frames.data(), qsizetype(frames.size()))});
    return waitLocked(lock, id, c);
}

BridgeChannel::Answer BridgeChannel::callWithId(std::uint32_t id, CallKind kind, QByteArray frames,
                                                const WatchEventHandler &events)
{
    std::unique_lock lock(m_mutex);
    // Registered before anything is sent, or a quick answer would find no call and be dropped.
    const std::shared_ptr<Call> c = submitLocked(id, kind, events);
    if (!c->answered)
        sendLocked(lock, {std::move(frames)});
    return waitLocked(lock, id, c);
}

std::shared_ptr<BridgeChannel::Call> BridgeChannel::submitLocked(std::uint32_t id, CallKind kind,
                                                                 const WatchEventHandler &events,
                                                                 std::chrono::milliseconds timeout)
{
    auto c = std::make_shared<Call>();
    c->kind = kind;
    c->events = events;
    c->since = std::chrono::steady_clock::now();
    c->allowance = timeout.count() > 0 ? timeout : m_callTimeout;
    if (!m_running.load()) {
        c->answer.channelError = m_endMessage.isEmpty() ? Tr::tr("The command bridge is not running.")
                                                        : m_endMessage;
        c->answered = true;
        return c;
    }
    m_calls[id] = c;
    ++m_activity;
    return c;
}

// The lock is held on entry and on return but released during a write to the pipes. The call may
// be answered or the session over by then, so callers must look at the state again.
void BridgeChannel::sendLocked(std::unique_lock<std::mutex> &lock, QList<QByteArray> pieces)
{
    if (!m_pipes) {
        // Pieces made from raw data belong to the caller: never appended to.
        for (QByteArray &piece : pieces) {
            const bool owned = piece.isDetached();
            appendOutgoingLocked(std::move(piece), owned);
        }
        return;
    }
    // Written by the caller itself: the pipes keep writers apart, and the answers are read
    // meanwhile, so the bridge never waits for room to answer while we wait for it to read.
    const std::shared_ptr<ProcessPipes> pipes = m_pipes;
    // The local copy of the pointer keeps the pipes alive while unlocked, even if m_pipes is
    // replaced.
    lock.unlock();
    const bool written = pipes->write(pieces);
    lock.lock();
    if (!written)
        inputRefusedLocked();
}

// Handles a refused write once per start. The work is queued, because the process belongs to the
// channel's thread and endSession() takes the mutex that is held here.
void BridgeChannel::inputRefusedLocked()
{
    if (m_inputRefused || !m_running.load())
        return;
    m_inputRefused = true;
    QMetaObject::invokeMethod(this, [this] {
        // Most often the bridge is ending: its end tells why, and comes within a moment.
        if (!m_running.load() || !m_process || m_process->waitForFinished(QDeadlineTimer(1000)) || !m_running.load())
            return;
        endSession(Tr::tr("The command bridge does not take input any more."), true);
        m_process->sendControlSignal(ControlSignal::Kill);
    }, Qt::QueuedConnection);
}

void BridgeChannel::appendOutgoingLocked(QByteArray frames, bool owned)
{
    // Small frames are joined, so that pipelined requests go out in one write.
    if (owned && m_lastPieceOwned && !m_outgoing.isEmpty() && frames.size() < 65536)
        m_outgoing.last() += frames;
    else
        m_outgoing.append(std::move(frames));
    // Remembered for the next piece: joining onto raw data would first copy all of it.
    m_lastPieceOwned = owned;
    // One posted flush takes everything queued until it runs, so further frames need no event of
    // their own.
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, [this] { flushOnThread(); }, Qt::QueuedConnection);
    }
}

BridgeChannel::Answer BridgeChannel::callWithPieces(std::uint32_t id, CallKind kind, QList<QByteArray> pieces,
                                                    QByteArray pinned)
{
    qint64 bytes = 0;
    for (const QByteArray &piece : std::as_const(pieces))
        bytes += piece.size();
    // The bridge takes the bytes in as fast as it can store them: a megabyte a second at least.
    const std::chrono::milliseconds allowance = m_callTimeout + std::chrono::milliseconds(bytes / 1024);
    std::unique_lock lock(m_mutex);
    const std::shared_ptr<Call> c = submitLocked(id, kind, {}, allowance);
    if (c->answered)
        return waitLocked(lock, id, c);
    // Written later by the channel's thread; through the pipes, before sendLocked() returns.
    if (!m_pipes)
        c->pinned = std::move(pinned);
    sendLocked(lock, std::move(pieces));
    return waitLocked(lock, id, c);
}

// Blocks until c is answered. With pipes, the caller reads the output itself when nobody else
// does, handling answers for others on the way; otherwise it sleeps until its answer comes or the
// turn is passed to it. Without pipes it just waits for the channel's thread. The answer is moved
// out, so a call can be collected once.
BridgeChannel::Answer BridgeChannel::waitLocked(std::unique_lock<std::mutex> &lock, std::uint32_t id,
                                                const std::shared_ptr<Call> &c)
{
    if (m_pipes) {
        bool nudged = false;
        while (!c->answered) {
            // Once the output has ended there is nothing to read, and the wait below lasts until
            // endSession() answers the call.
            if (!m_reading && !m_outputEnded) {
                readLocked(lock, [&] { return c->answered; }, false);
                continue;
            }
            // The reader thread may sit in a read that nothing ends soon; the nudge makes it give
            // up the turn. Once per wait is enough.
            if (m_idleReading && !nudged) {
                m_pipes->nudge();
                nudged = true;
            }
            // passReadingTurnLocked() looks for this mark, and m_waiting keeps the reader thread
            // from taking the turn back.
            c->waiting = true;
            ++m_waiting;
            // No condition is given, because being woken can also mean that it is this caller's
            // turn to read; the loop checks both.
            c->done.wait(lock);
            --m_waiting;
            c->waiting = false;
        }
    } else if (!c->answered) {
        // A small request is answered within some microseconds: waiting awake for that long
        // saves a sleep and a wake-up, which cost as much again. A few waiters at most.
        static std::atomic_int spinners{0};
        // The counter is static, so the limit of two holds for the channels of the process
        // together.
        if (spinners.fetch_add(1) < 2) {
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
            // answered may be read only under the mutex; ready is its atomic twin for this loop
            // without the lock.
            while (!c->ready.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            lock.lock();
        }
        spinners.fetch_sub(1);
        c->done.wait(lock, [&] { return c->answered; });
    }
    // An accepted watch stays in m_calls, since its events arrive under the same id until
    // forgetWatch() or the end of the session.
    if (c->kind != CallKind::Watch || c->answer.type != MessageType::Ok) {
        const auto it = m_calls.find(id);
        // The entry may be gone after endSession(), or the id may belong to another call by now.
        if (it != m_calls.end() && it->second == c)
            m_calls.erase(it);
    }
    return std::move(c->answer);
}

// Sends without registering a call: an answer would find no entry and be dropped, and a failure is
// not reported to the caller.
void BridgeChannel::post(QByteArray frames)
{
    std::unique_lock lock(m_mutex);
    if (!m_running.load())
        return;
    sendLocked(lock, {std::move(frames)});
}

// Events that arrive from now on are dropped. Those already queued for the reader thread carry
// their own copy of the handler and may still be delivered.
void BridgeChannel::forgetWatch(std::uint32_t id)
{
    std::lock_guard lock(m_mutex);
    m_calls.erase(id);
}

void BridgeChannel::flushOnThread()
{
    QList<QByteArray> pieces;
    {
        std::lock_guard lock(m_mutex);
        // Cleared under the same lock as the swap, so a frame queued right afterwards posts a new
        // flush and is not left lying.
        m_flushPosted = false;
        pieces.swap(m_outgoing);
        m_lastPieceOwned = false;
    }
    if (!m_process)
        return;
    // Written without the lock, so callers can go on queueing; order is kept because this thread
    // does the writing.
    for (const QByteArray &piece : std::as_const(pieces)) {
        if (!piece.isEmpty() && m_process->write(piece) < 0) {
            endSession(Tr::tr("The command bridge does not take input any more."), true);
            return;
        }
    }
}

void BridgeChannel::readLocked(std::unique_lock<std::mutex> &lock, const std::function<bool()> &done, bool idle)
{
    m_reading = true;
    m_idleReading = idle;
    while (!m_outputEnded && !(done && done())) {
        lock.unlock();
        const qint64 n = m_pipes->read(m_readBuffer.data(), qint64(m_readBuffer.size()));
        const bool good = n <= 0 || handleOutput(m_readBuffer.data(), std::size_t(n));
        lock.lock();
        if (n > 0)
            m_lastSign = std::chrono::steady_clock::now();
        // The end of the session comes from the program's end, or from the damaged frame.
        if (!good || n == 0 || n == ProcessPipes::Interrupted)
            m_outputEnded = true;
        if (idle)
            break;
    }
    m_reading = false;
    m_idleReading = false;
    passReadingTurnLocked();
}

// Wakes one waiting caller, who then reads for the others too; waking them all would only make
// them compete. With none waiting, the reader thread finds the free turn by itself when its timed
// wait ends.
void BridgeChannel::passReadingTurnLocked()
{
    if (m_stopReading || !m_events.empty())
        m_readerWake.notify_all();
    for (const auto &entry : m_calls) {
        Call &c = *entry.second;
        if (c.waiting && !c.answered) {
            c.done.notify_one();
            return;
        }
    }
}

// Body of the reader thread. It picks up what comes without a caller reading, such as watch events
// and the handshake's answer, and it runs the handlers of watches.
void BridgeChannel::readWhileIdle()
{
    std::unique_lock lock(m_mutex);
    std::uint64_t seen = m_activity;
    while (!m_stopReading) {
        if (!m_events.empty()) {
            deliverEventsLocked(lock);
            continue;
        }
        if (m_outputEnded) {
            m_readerWake.wait(lock);
            continue;
        }
        // Callers read their own answers: this thread reads only once none has come for a while.
        if (m_reading || m_waiting > 0 || m_activity != seen) {
            seen = m_activity;
            m_readerWake.wait_for(lock, std::chrono::milliseconds(20));
            continue;
        }
        readLocked(lock, {}, true);
    }
    // Events queued by the time the loop ends are not lost.
    deliverEventsLocked(lock);
}

// Swaps the queue out and calls the handlers without the lock, so that a handler may use the
// channel itself.
void BridgeChannel::deliverEventsLocked(std::unique_lock<std::mutex> &lock)
{
    std::vector<QueuedEvent> events;
    events.swap(m_events);
    lock.unlock();
    for (const QueuedEvent &event : events)
        event.handler(event.kind, event.name);
    lock.lock();
}

// Runs on whichever thread has read the data. An incomplete frame stays in m_reader until more
// arrives. False means a damaged frame, after which no frame boundary can be relied on.
bool BridgeChannel::handleOutput(const char *data, std::size_t size)
{
    m_reader.feed(data, size);
    FrameHeader header;
    std::string_view payload;
    for (;;) {
        const FrameReader::Status status = m_reader.next(header, payload);
        if (status == FrameReader::Status::NeedMore)
            return true;
        if (status == FrameReader::Status::Bad) {
            endSession(Tr::tr("The command bridge sent a damaged frame."), true);
            // The process is touched on the channel's thread only: the call runs directly when
            // already there and is queued otherwise.
            QMetaObject::invokeMethod(this, [this] {
                if (m_process)
                    m_process->sendControlSignal(ControlSignal::Kill);
            });
            return false;
        }
        handleFrame(header, payload);
        if (!m_running.load())
            return true;
    }
}

void BridgeChannel::handleFrame(const FrameHeader &header, std::string_view payload)
{
    const auto type = MessageType(header.type);
    bool handshakeWaits = false;
    {
        std::lock_guard lock(m_mutex);
        handshakeWaits = m_calls.count(sessionId) > 0;
    }
    if (header.id == sessionId && type == MessageType::Error && !handshakeWaits) {
        Reader r(payload.data(), payload.size());
        r.i32();
        const std::string_view text = r.str();
        endSession(Tr::tr("The command bridge ended the session: %1")
                       .arg(QString::fromUtf8(text.data(), qsizetype(text.size()))),
                   true);
        return;
    }
    std::unique_lock lock(m_mutex);
    const auto it = m_calls.find(header.id);
    if (it == m_calls.end())
        return; // a late event of a watch that is gone
    Call &c = *it->second;
    if (c.answered) {
        if (c.kind == CallKind::Watch && type == MessageType::WatchEvent && c.events) {
            Reader r(payload.data(), payload.size());
            const auto kind = WatchEventKind(r.u8());
            const std::string_view nameBytes = r.str();
            if (!r.done())
                return;
            const QString name = QString::fromUtf8(nameBytes.data(), qsizetype(nameBytes.size()));
            if (m_pipes) {
                // Never on a caller's thread, which is inside a call of its own.
                m_events.push_back({c.events, kind, name});
                m_readerWake.notify_all();
                return;
            }
            const WatchEventHandler events = c.events;
            lock.unlock();
            events(kind, name);
        }
        return;
    }
    if (c.kind == CallKind::Contents && type == MessageType::DataSize) {
        Reader r(payload.data(), payload.size());
        const std::int64_t size = r.i64();
        // Room for it all at once; a hint only, so within reason.
        if (r.done() && size > 0 && size <= (std::int64_t(64) << 20))
            c.answer.contents.reserve(qsizetype(size));
        return;
    }
    if (c.kind == CallKind::Contents && type == MessageType::DataChunk) {
        if (payload.size() >= 4)
            c.answer.contents.append(payload.data() + 4, qsizetype(payload.size() - 4));
        return;
    }
    if (c.kind == CallKind::Listing && type == MessageType::DirEntries) {
        c.answer.entries.append(QByteArray(payload.data(), qsizetype(payload.size())));
        return;
    }
    c.answer.type = type;
    c.answer.payload = QByteArray(payload.data(), qsizetype(payload.size()));
    c.answered = true;
    c.ready.store(true, std::memory_order_release);
    c.done.notify_one();
}

void BridgeChannel::handleDone(const ProcessResultData &result)
{
    // Comes first, so that answers the program wrote before it ended still reach their callers;
    // endSession() then fails the rest.
    stopReading();
    QString message;
    const QString lastWords = QString::fromUtf8(m_stdErr).trimmed();
    if (result.exitStatus == QProcess::CrashExit)
        message = Tr::tr("The command bridge crashed or was killed.");
    else if (result.error == QProcess::FailedToStart)
        message = Tr::tr("The command bridge could not be started: %1").arg(result.errorString);
    else
        message = Tr::tr("The command bridge ended with exit code %1.").arg(result.exitCode);
    if (!lastWords.isEmpty())
        message += QLatin1Char('\n') + lastWords;
    endSession(message, true);
}

std::chrono::steady_clock::time_point BridgeChannel::givingUpTimeLocked(std::chrono::milliseconds *allowed) const
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point oldest = Clock::time_point::max();
    std::chrono::milliseconds most{0};
    for (const auto &entry : m_calls) {
        const Call &c = *entry.second;
        // The handshake has a time-out of its own; an answered watch owes nothing.
        if (c.answered || entry.first == sessionId)
            continue;
        oldest = std::min(oldest, c.since);
        most = std::max(most, c.allowance);
    }
    if (allowed)
        *allowed = most;
    if (oldest == Clock::time_point::max())
        return oldest;
    return std::max(oldest, m_lastSign) + most;
}

void BridgeChannel::checkDeadlines()
{
    std::chrono::milliseconds allowed{0};
    {
        std::lock_guard lock(m_mutex);
        if (!m_running.load() || std::chrono::steady_clock::now() < givingUpTimeLocked(&allowed))
            return;
    }
    giveUp(allowed);
}

void BridgeChannel::giveUp(std::chrono::milliseconds allowed)
{
    const QString seconds = QString::number(double(allowed.count()) / 1000.0, 'g', 3);
    const QString message = m_deviceName.isEmpty()
        ? Tr::tr("The command bridge did not answer for %1 s and was stopped.").arg(seconds)
        : Tr::tr("The command bridge on \"%1\" did not answer for %2 s and was stopped.")
              .arg(m_deviceName)
              .arg(seconds);
    endSession(message, true);
    {
        // A caller that holds the reading turn waits in a read that no answer will end.
        std::lock_guard lock(m_mutex);
        if (m_pipes)
            m_pipes->interrupt();
    }
    // A caller stuck in a write of a full pipe is let go once the bridge is gone.
    if (m_process)
        m_process->sendControlSignal(ControlSignal::Kill);
}

// May be called more than once and from different threads: the first call ends the session and
// sets the message, later ones change neither. It takes the mutex itself, so the caller must not
// hold it.
void BridgeChannel::endSession(const QString &message, bool runExitHandler)
{
    bool wasRunning = false;
    bool established = false;
    {
        std::lock_guard lock(m_mutex);
        wasRunning = m_running.exchange(false);
        // A bridge that never finished its handshake did not run as far as its owner knows.
        established = m_established;
        if (wasRunning)
            m_endMessage = message;
        for (auto &entry : m_calls) {
            Call &c = *entry.second;
            if (!c.answered) {
                // The back end may still hold bytes that point into it.
                if (!c.pinned.isEmpty())
                    m_pinned.append(std::move(c.pinned));
                c.answer.channelError = m_endMessage;
                c.answered = true;
                c.ready = true;
                c.done.notify_one();
            }
        }
        // Waiting callers keep their Call alive through their own shared pointer.
        m_calls.clear();
        m_outgoing.clear();
    }
    if (!wasRunning || !established || !runExitHandler || !m_exitHandler)
        return;
    // The owner's handler runs where it always does, not on the reading thread.
    QMetaObject::invokeMethod(this, [this] {
        // The flag lets the handler run at most once, even if several ends were posted.
        if (!m_exitHandlerRan.exchange(true))
            m_exitHandler();
    });
}

} // namespace CmdBridge
