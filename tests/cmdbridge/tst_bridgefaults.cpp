// The channel under load and when the bridge dies: pipelined requests from many threads get
// their own answers; a bridge killed in the middle of a transfer fails the caller at once, runs
// the exit handler once and leaves no thread waiting; a bridge that stops answering costs its
// callers the call time-out, and then counts as ended.
#include "bridgetestsupport.h"

#include <host/devices/filepathwatcher.h>

#include <QCryptographicHash>
#include <QDir>
#include <QSet>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Tarnix;
using namespace BridgeTestSupport;

namespace {

// Feeds a named pipe from a thread until told to stop (or the reader is gone), so that the
// bridge's read of it is in flight for as long as the test wants.
class PipeFeeder
{
public:
    // With feed set, the thread writes into the pipe and the bridge is the reader; without it, the
    // thread reads and the bridge is the writer. The constructor returns at once, since the
    // blocking open() happens in the thread.
    PipeFeeder(const QString &fifo, bool feed) : m_fifo(QFile::encodeName(fifo))
    {
        m_thread = std::thread([this, feed] {
            // Opening a named pipe for one direction blocks until somebody opens the other, so
            // this returns when the bridge starts on its transfer, or when the destructor opens
            // the pipe.
            const int fd = ::open(m_fifo.constData(), feed ? O_WRONLY : O_RDONLY);
            if (fd < 0)
                return;
            std::vector<char> buffer(1 << 16, 'p');
            // The limits make the stall predictable: 512 full writes of 64 KiB reach 32 MiB, half
            // of what the reading test asks for. After that the descriptor stays open, so the
            // bridge sees neither an end of file nor a broken pipe and stays blocked.
            while (!m_stop.load()) {
                // Writing: about 32 MiB, then wait with the pipe open. Reading: a little, then stall.
                if (feed && m_moved < (32 << 20)) {
                    const ssize_t n = ::write(fd, buffer.data(), buffer.size());
                    if (n <= 0)
                        break;
                    m_moved += n;
                } else if (!feed && m_moved < (1 << 20)) {
                    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
                    if (n <= 0)
                        break;
                    m_moved += n;
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ::close(fd);
        });
    }
    ~PipeFeeder()
    {
        // Set before the pipe is opened below, so that a thread released from its open() finds the
        // flag and leaves without moving data.
        m_stop = true;
        // Unblock an open() that no one ever matched.
        const int fd = ::open(m_fifo.constData(), O_RDWR | O_NONBLOCK);
        // The descriptor opened above is held until the thread has ended. On Linux, O_RDWR on a
        // named pipe counts as both reader and writer, so it matches an open() in either direction
        // and does not block itself.
        m_thread.join();
        if (fd >= 0)
            ::close(fd);
    }
    qint64 moved() const { return m_moved.load(); }

private:
    QByteArray m_fifo;
    std::thread m_thread;
    std::atomic_bool m_stop{false};
    // Atomic because the test polls moved() from its own thread while the feeder is still
    // counting.
    std::atomic<qint64> m_moved{0};
};

// A "bridge" that greets properly, then answers the first request with half a frame and says
// nothing more.
QString writeHalfFrameBridge(const QTemporaryDir &dir)
{
    using namespace CmdBridge::Protocol;
    // A whole, valid greeting, so that init() succeeds and the fault first shows in a later call.
    const std::string hello = Writer(MessageType::HelloReply, sessionId)
                                  .u32(magic).u32(version).i64(::getpid()).str("x86_64").finish();
    const std::string answer = Writer(MessageType::BoolReply, 1).u8(1).finish();
    QFile greeting(dir.filePath("greeting"));
    if (!greeting.open(QIODevice::WriteOnly))
        return {};
    greeting.write(hello.data(), qint64(hello.size()));
    // Six bytes are the start of the answer and no more: the client knows that a frame has begun
    // and waits for a rest that does not come. They lie in the same file as the greeting, so the
    // script sends them along with it, before a request has arrived.
    greeting.write(answer.data(), 6);
    greeting.close();
    const QString script = dir.filePath("half-frame-bridge");
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    // exec: the program the channel kills is the one that holds the pipes.
    file.write(QStringLiteral("#!/bin/sh\n"
                              "head -c 20 >/dev/null\n"
                              "cat '%1'\n"
                              "exec sleep 600\n").arg(greeting.fileName()).toUtf8());
    // Closed before it is run: this writes out the buffered text, and Linux refuses to execute a
    // file that is still open for writing.
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return script;
}

} // namespace

// Each test starts a bridge of its own as a child process and disturbs it with signals, stalled
// pipes or many threads. Signals go to a pid that ownChild() has confirmed, and LocalBridge::exits
// shows how often the end was reported.
class tst_BridgeFaults : public QObject
{
    Q_OBJECT

private slots:
    void killedInTransfer_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::newRow("64 MiB read") << true;
        QTest::newRow("64 MiB write") << false;
    }

    // A named pipe stands in for the large file, so the transfer stops at a known point instead of
    // racing with the kill. PipeFeeder takes the side of the pipe that the bridge does not use.
    void killedInTransfer()
    {
        QFETCH(bool, reading);
        QTemporaryDir dir;
        const QString fifo = dir.filePath("fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        LocalBridge bridge;
        const Result<> started = bridge.start();
        QVERIFY2(started, qPrintable(started.error()));
        const pid_t pid = ownChild(bridge.access->processId());
        QVERIFY(pid > 0);

        PipeFeeder feeder(fifo, reading);
        std::atomic_bool returned{false};
        QString error;
        std::thread caller([&] {
            const FilePath path = FilePath::fromString(fifo);
            if (reading) {
                const Result<QByteArray> data = bridge.access->fileContents(path, 64 << 20, 0);
                error = data ? QString("got %1 bytes").arg(data->size()) : data.error();
            } else {
                const Result<qint64> written = bridge.access->writeFileContents(path, QByteArray(64 << 20, 'w'));
                error = written ? QString("wrote %1 bytes").arg(*written) : written.error();
            }
            returned = true;
        });
        // The feeder has now moved all it will move, 32 MiB when the bridge reads and 1 MiB when
        // it writes. The 64 MiB transfer therefore cannot complete, and the kill below is sure to
        // land in the middle of it.
        QTRY_VERIFY_WITH_TIMEOUT(feeder.moved() >= (reading ? (32 << 20) : (1 << 20)), 10000);
        QVERIFY(!returned.load());
        // The bridge is stuck in the pipe now; a second caller waits behind it and must fail too.
        std::atomic_bool secondReturned{false};
        // Starts as true, so that the false checked at the end must come from the failed call.
        bool secondExists = true;
        std::thread second([&] {
            secondExists = bridge.access->exists(FilePath::fromString(dir.path()));
            secondReturned = true;
        });
        // Gives the second thread time to send its request; without the pause the kill could come
        // first, and the call would test a dead bridge instead of a waiting caller.
        QTest::qWait(100);
        QVERIFY(!secondReturned.load());
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(::kill(pid, SIGKILL), 0);
        // The transfer has no more data to come, so the one thing that can release the caller
        // within this second is the bridge's death being noticed.
        QTRY_VERIFY_WITH_TIMEOUT(returned.load(), 1000);
        const qint64 elapsed = timer.elapsed();
        // Joining comes after the flag was seen, so a caller that hangs fails the check above
        // instead of blocking the test here. The join also makes error readable from this thread.
        caller.join();
        QTRY_VERIFY_WITH_TIMEOUT(secondReturned.load(), 1000);
        second.join();
        qDebug() << "failed after" << elapsed << "ms:" << error;
        QVERIFY2(error.contains("killed"), qPrintable(error));
        QVERIFY(!secondExists);
        QCOMPARE(bridge.exits->load(), 1);
        QVERIFY(!bridge.access->isRunning());
        // Later calls fail at once with the same reason, and the handler does not run again.
        const Result<qint64> size = bridge.access->fileSize(FilePath::fromString(dir.path()));
        QVERIFY(size.error().contains("killed"));
        // Destroying the access of a bridge that has already ended must not count as a second end.
        bridge.access.reset();
        QCOMPARE(bridge.exits->load(), 1);
    }

    // A write that ends before it is whole, over a file of known contents: the file is as it
    // was afterwards, nothing is left beside it, and the error says what happened.
    void interruptedReplacingWrite_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expected"); // in the error
        QTest::newRow("bridge killed") << "kill" << "killed";
        QTest::newRow("full file system") << "full" << "No space left on device";
        // The expected text is empty in this row and the next because the check that uses it is
        // skipped for an abort and for a write that succeeds.
        QTest::newRow("aborted") << "abort" << "";
        QTest::newRow("directory not writable") << "read-only directory" << "";
    }

    void interruptedReplacingWrite()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        QString where = dir.path();
        bool mounted = false;
        // Captures by reference, so it sees the later values of where and mounted. Being declared
        // after dir, it runs before the temporary directory is removed, which could not delete a
        // mount point in use.
        const auto unmount = qScopeGuard([&] {
            if (mounted)
                ::umount(QFile::encodeName(where).constData());
        });
        if (fault == "full") {
            if (::geteuid() != 0)
                QSKIP("Mounting a small file system needs root.");
            where = dir.filePath("small");
            QVERIFY(QDir().mkdir(where));
            // 8 MiB hold the old file of 1 MiB but not the 16 MiB of new contents beside it, so
            // the space runs out on the way.
            QVERIFY(::mount("tmpfs", QFile::encodeName(where).constData(), "tmpfs", 0, "size=8m") == 0);
            mounted = true;
        }
        const QString file = where + "/target";
        const QByteArray old(1 << 20, 'o');
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(old) == old.size());
        }
        if (fault == "read-only directory") {
            if (::geteuid() == 0)
                QSKIP("root writes into any directory.");
            // Without write permission on the directory no new entry can be made in it, but the
            // existing file can still be opened and written.
            QVERIFY(QFile::setPermissions(where, QFile::ReadOwner | QFile::ExeOwner));
        }
        // Gives the permission back on each way out of the test, so that QTemporaryDir can delete
        // the file in the directory.
        const auto writable = qScopeGuard([&] {
            QFile::setPermissions(where, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        LocalBridge bridge;
        const Result<> started = bridge.start();
        QVERIFY2(started, qPrintable(started.error()));
        const FilePath path = FilePath::fromString(file);
        Result<std::unique_ptr<FileWriter>> writer = bridge.access->openForReplacing(path);
        QVERIFY2(writer, qPrintable(writer.error()));
        QString error;
        // Four pieces of 4 MiB make 16 MiB. The loop ends at the first failed write, and its error
        // is the one checked below.
        for (int piece = 0; piece < 4 && error.isEmpty(); ++piece) {
            const Result<> written = (*writer)->write(QByteArray(4 << 20, char('a' + piece)));
            if (!written)
                error = written.error();
            // Killed after the second piece, with 8 MiB handed over, so a later write or at the
            // latest the commit has to report the failure.
            if (piece == 1 && fault == "kill")
                QCOMPARE(::kill(ownChild(bridge.access->processId()), SIGKILL), 0);
        }
        if (fault == "abort") {
            (*writer)->abort();
        } else if (error.isEmpty()) {
            // Reached when all pieces were accepted. A fault that the writes did not report must
            // show here, since the commit is what makes the new contents count.
            const Result<qint64> committed = (*writer)->commit();
            error = committed ? QString() : committed.error();
        }
        if (fault == "read-only directory") {
            // Written in place, whole: nothing could be made beside it.
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QCOMPARE(QFileInfo(file).size(), qint64(16 << 20));
        } else {
            if (fault != "abort") {
                qInfo().noquote() << error;
                QVERIFY2(error.contains(expected) && error.contains("left as it was"), qPrintable(error));
            }
            QFile in(file);
            QVERIFY(in.open(QIODevice::ReadOnly));
            QVERIFY(in.readAll() == old);
        }
        // The writer goes first, because it works through the bridge that access owns. Both are
        // gone before the directory is listed, so whatever they would leave behind shows up,
        // hidden names included.
        writer->reset();
        bridge.access.reset();
        QCOMPARE(QDir(where).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"target"});
    }

    // Writers of different contents to one file at once: the file is one writer's contents
    // whole afterwards, and every read meanwhile sees one whole version.
    void concurrentWriters_data()
    {
        QTest::addColumn<int>("writers");
        QTest::newRow("2 writers") << 2;
        QTest::newRow("16 writers") << 16;
    }

    void concurrentWriters()
    {
        QFETCH(int, writers);
        QTemporaryDir dir;
        LocalBridge bridge;
        const Result<> started = bridge.start();
        QVERIFY2(started, qPrintable(started.error()));
        const FilePath path = FilePath::fromString(dir.filePath("shared"));
        const qsizetype size = 6 << 20;
        QList<QByteArray> contents;
        // The hash of each writer's contents. A whole version has its hash in this set; a mixture
        // of two versions, or a shortened one, does not.
        QSet<QByteArray> sums;
        for (int i = 0; i < writers; ++i) {
            QByteArray data(size, Qt::Uninitialized);
            // Fixed and distinct seeds give each writer different contents that are the same in
            // each run. The size is a multiple of four, so size / 4 words fill the array
            // completely.
            QRandomGenerator(quint32(i + 1)).fillRange(reinterpret_cast<quint32 *>(data.data()), size / 4);
            contents.append(data);
            sums.insert(QCryptographicHash::hash(data, QCryptographicHash::Sha256));
        }
        // The file has to exist before the reader starts; otherwise its first reads could fail and
        // be counted as mixed.
        QVERIFY(bridge.access->writeFileContents(path, contents.first()));
        std::atomic_int failures{0};
        std::atomic_int mixedReads{0};
        std::atomic_int reads{0};
        std::atomic_bool done{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&, i] {
                // In pieces, so that the writes overlap.
                Result<std::unique_ptr<FileWriter>> writer = bridge.access->openForReplacing(path);
                bool ok = bool(writer);
                for (qsizetype pos = 0; ok && pos < size; pos += 1 << 20)
                    ok = bool((*writer)->write(contents.at(i).mid(pos, 1 << 20)));
                // The order matters: when opening failed, ok is false and the writer is not
                // dereferenced.
                if (!ok || !(*writer)->commit())
                    ++failures;
            });
        }
        std::thread reader([&] {
            while (!done.load()) {
                const Result<QByteArray> data = bridge.access->fileContents(path, -1, 0);
                ++reads;
                if (!data || !sums.contains(QCryptographicHash::hash(*data, QCryptographicHash::Sha256)))
                    ++mixedReads;
            }
        });
        for (std::thread &thread : threads)
            thread.join();
        // Set after the writers have been joined, so the reader keeps checking for as long as a
        // commit can still happen.
        done = true;
        reader.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(mixedReads.load(), 0);
        // Without one read, a count of zero mixed reads would prove nothing.
        QVERIFY(reads.load() > 0);
        const Result<QByteArray> final = bridge.access->fileContents(path, -1, 0);
        QVERIFY(final);
        QVERIFY(sums.contains(QCryptographicHash::hash(*final, QCryptographicHash::Sha256)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {"shared"});
    }

    // A bridge that ends by itself is reported once.
    void exitReportedOnce()
    {
        LocalBridge bridge;
        QVERIFY(bridge.start());
        QVERIFY(bridge.access->exists(FilePath::fromString("/")));
        const pid_t pid = ownChild(bridge.access->processId());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGTERM), 0);
        // The end is noticed asynchronously, so the count is polled. The call that follows must
        // fail without raising it again.
        QTRY_COMPARE_WITH_TIMEOUT(bridge.exits->load(), 1, 2000);
        QVERIFY(!bridge.access->exists(FilePath::fromString("/")));
        QCOMPARE(bridge.exits->load(), 1);
    }

    // Stopped by a signal, or stuck after half an answer: the calls under way and the ones that
    // follow fail within the time-out, the bridge is killed, the end is reported once.
    void stopsAnswering_data()
    {
        QTest::addColumn<bool>("halfFrame");
        QTest::newRow("stopped") << false;
        QTest::newRow("half a frame") << true;
    }

    void stopsAnswering()
    {
        QFETCH(bool, halfFrame);
        QTemporaryDir dir;
        LocalBridge bridge;
        const auto counter = bridge.exits;
        // Built by hand instead of with LocalBridge::start(), because the short time-out is set
        // before init() and one of the rows runs another program.
        bridge.access = std::make_unique<CmdBridge::FileAccess>([counter] { ++*counter; });
        bridge.access->setCallTimeout(std::chrono::milliseconds(500));
        const FilePath program = halfFrame ? FilePath::fromString(writeHalfFrameBridge(dir)) : hostBridge();
        const Result<> started = bridge.access->init(program, Environment::systemEnvironment(), false);
        QVERIFY2(started, qPrintable(started.error()));
        const pid_t pid = ownChild(bridge.access->processId());
        QVERIFY(pid > 0);
        // The call that succeeds first shows that the bridge works. SIGSTOP then leaves the
        // process alive with its pipes open, so the client gets no end of file and has just the
        // time-out to go by.
        if (!halfFrame) {
            QVERIFY(bridge.access->exists(FilePath::fromString(dir.path())));
            QCOMPARE(::kill(pid, SIGSTOP), 0);
        }

        // Two callers at once: one of them reads for both, and both must be let go.
        QString errors[2];
        std::thread callers[2];
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 2; ++i) {
            callers[i] = std::thread([&, i] {
                const Result<qint64> size = bridge.access->fileSize(FilePath::fromString(dir.path()));
                errors[i] = size ? QString("answered %1").arg(*size) : size.error();
            });
        }
        for (std::thread &caller : callers)
            caller.join();
        const qint64 elapsed = timer.elapsed();
        qDebug() << "failed after" << elapsed << "ms:" << errors[0];
        // Ten times the time-out of 500 ms: room for a slow machine, yet far below a wait without
        // end.
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        for (const QString &error : errors)
            QVERIFY2(error.contains("did not answer"), qPrintable(error));
        // A process that has ended keeps its /proc entry until its parent collects it, so this
        // waits for the bridge to be both dead and reaped.
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QString("/proc/%1").arg(pid)), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(bridge.exits->load(), 1, 2000);
        QVERIFY(!bridge.access->isRunning());

        // What follows fails at once with the same reason, signals too.
        const Result<> signal = bridge.access->signalProcess(int(pid), ControlSignal::Interrupt);
        QVERIFY(!signal);
        QVERIFY2(signal.error().contains("did not answer"), qPrintable(signal.error()));
        QCOMPARE(bridge.exits->load(), 1);
    }

    // Each thread works in its own directory and keeps a map of what should be there, so an answer
    // delivered to the wrong caller shows up as wrong contents, size or existence.
    void manyThreads()
    {
        QTemporaryDir dir;
        LocalBridge bridge;
        QVERIFY(bridge.start());
        constexpr int threadCount = 16;
        constexpr int operations = 1000;
        std::vector<std::thread> threads;
        // One list for each thread, sized beforehand, so the threads write without a lock. They
        // are checked after the joins, because a QVERIFY inside a thread would merely leave its
        // lambda.
        std::vector<QStringList> failures(threadCount);
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                QRandomGenerator random(quint32(t + 1));
                const FilePath mine = FilePath::fromString(dir.filePath(QString("t%1").arg(t)));
                auto &fail = failures[std::size_t(t)];
                if (!bridge.access->createDirectory(mine))
                    fail << "mkdir";
                QMap<QString, QByteArray> files; // what should be there
                for (int i = 0; i < operations && fail.size() < 5; ++i) {
                    // Eight names for 1000 operations, so that files are often overwritten,
                    // removed and asked for while missing.
                    const QString name = QString("f%1").arg(random.bounded(8));
                    const FilePath file = mine.pathAppended(name);
                    switch (random.bounded(6)) {
                    case 0: {
                        QByteArray data(int(random.bounded(1, 70000)), Qt::Uninitialized);
                        for (char &c : data)
                            c = char(random.bounded(256));
                        // A failed call becomes -1, which no data size equals, so errors and short
                        // writes are caught by one comparison.
                        if (bridge.access->writeFileContents(file, data).value_or(-1) != data.size())
                            fail << "write " + name;
                        files[name] = data;
                        break;
                    }
                    case 1: {
                        const Result<QByteArray> data = bridge.access->fileContents(file, -1, 0);
                        // A file in the map must come back byte for byte, and one that is not
                        // there must give an error. The size check below follows the same pattern.
                        if (files.contains(name) ? data.value_or("?") != files[name] : bool(data))
                            fail << "read " + name;
                        break;
                    }
                    case 2:
                        if (bridge.access->exists(file) != files.contains(name))
                            fail << "exists " + name;
                        break;
                    case 3: {
                        const Result<qint64> size = bridge.access->fileSize(file);
                        if (files.contains(name) ? size.value_or(-1) != files[name].size() : bool(size))
                            fail << "size " + name;
                        break;
                    }
                    case 4: {
                        const Result<> removed = bridge.access->removeFile(file);
                        if (bool(removed) != files.contains(name))
                            fail << "remove " + name;
                        files.remove(name);
                        break;
                    }
                    case 5: {
                        const Result<FilePathInfo> info = bridge.access->filePathInfo(file);
                        // Unlike fileSize(), asking for the info of a missing file has to succeed
                        // and say that the file does not exist.
                        if (!info || info->exists() != files.contains(name)
                            || (info->exists() && info->size != files[name].size()))
                            fail << "info " + name;
                        break;
                    }
                    }
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        for (int t = 0; t < threadCount; ++t)
            QVERIFY2(failures[std::size_t(t)].isEmpty(), qPrintable(failures[std::size_t(t)].join(", ")));
        QCOMPARE(bridge.exits->load(), 0);
    }

    // A caller reads the answers of others, watch events among them: those are handed out
    // outside any call, so that a handler never runs inside the call of the thread it lives in.
    void watchEventsOutsideCalls()
    {
        QTemporaryDir dir;
        LocalBridge bridge;
        QVERIFY(bridge.start());
        // The handler refers to the mutex, the list and the flag, so they are declared before the
        // watcher and outlive it.
        QMutex mutex;
        QStringList created;
        bool insideCall = false;
        QThread *const caller = QThread::currentThread();
        const Result<std::unique_ptr<FilePathWatcher>> watcher = bridge.access->watchWithEvents(
            FilePath::fromString(dir.path()), [&](CmdBridge::Protocol::WatchEventKind kind, const FilePath &changed) {
                QMutexLocker locker(&mutex);
                // This thread makes the calls to the bridge, so a handler running on it could be
                // inside one of them. The test demands a different thread for each event.
                if (QThread::currentThread() == caller)
                    insideCall = true;
                if (kind == CmdBridge::Protocol::WatchEventKind::Created)
                    created << changed.fileName();
            });
        QVERIFY2(watcher, qPrintable(watcher.error()));
        QStringList expected;
        // Each round makes an event and then a call at once, so that this thread is likely to be
        // the one reading the channel when the event arrives.
        for (int i = 0; i < 50; ++i) {
            const QString name = QString("f%1").arg(i);
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.close();
            expected << name;
            // The event comes before this answer, or with it.
            QVERIFY(bridge.access->exists(FilePath::fromString(file.fileName())));
        }
        // The list is copied under the lock, since the handler may append while the comparison is
        // repeated. Comparing whole lists also catches events that are lost, doubled or out of
        // order.
        QTRY_COMPARE_WITH_TIMEOUT([&] { QMutexLocker l(&mutex); return created; }(), expected, 5000);
        QMutexLocker locker(&mutex);
        QVERIFY(!insideCall);
    }
};

QTEST_GUILESS_MAIN(tst_BridgeFaults)
#include "tst_bridgefaults.moc"
