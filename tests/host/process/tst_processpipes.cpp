// A child's standard input and output as pipes of this process: which back ends give them,
// writers from many threads that never mix their pieces, the end of the input and of the
// output, standard error still through the back end, writes to a child that is gone, and reads
// that are interrupted or nudged.
#include <host/process/commandline.h>
#include <host/process/localprocessinterface.h>
#include <host/process/processpipes.h>
#include <host/process/wrappedprocessinterface.h>

#include <QtTest>

#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

using namespace Tarnix;
using namespace std::chrono_literals;

namespace {

CommandLine shell(const QString &script)
{
    return CommandLine(FilePath::fromString("/bin/sh"), {"-c", script});
}

// A started child with what its back end reported. The back end lives on a thread of its own,
// as the command bridge's does: a child started from the main thread gets a child modifier,
// after which ThreadSanitizer allows this process no new thread.
class Child
{
public:
    Child() { m_thread.start(); }
    ~Child()
    {
        onThread([this] {
            // Only what this test started, through its own back end.
            if (m_process && !isDone())
                m_process->sendControlSignal(ControlSignal::Kill);
            m_process.reset();
        });
        m_thread.quit();
        m_thread.wait();
    }

    bool start(ProcessInterface *backEnd, const ProcessSetupData &setup)
    {
        backEnd->moveToThread(&m_thread);
        bool started = false;
        onThread([&] {
            m_process.reset(backEnd);
            m_process->setSetupData(setup);
            QObject::connect(m_process.get(), &ProcessInterface::readyRead, [this](const QByteArray &o, const QByteArray &e) {
                QMutexLocker locker(&m_mutex);
                m_out += o;
                m_err += e;
            });
            QObject::connect(m_process.get(), &ProcessInterface::done, [this](const ProcessResultData &result) {
                QMutexLocker locker(&m_mutex);
                m_done = true;
                m_exitCode = result.exitCode;
            });
            m_process->start();
            started = m_process->waitForStarted(QDeadlineTimer(5000));
            pipes = m_process->directChannels();
        });
        return started;
    }
    bool start(const CommandLine &command)
    {
        ProcessSetupData setup;
        setup.m_processMode = ProcessMode::Writer;
        setup.m_commandLine = command;
        setup.m_extraData.insert(ProcessInterface::directChannelsKey, true);
        return start(new LocalProcessInterface, setup);
    }

    void send(ControlSignal controlSignal)
    {
        onThread([&] { m_process->sendControlSignal(controlSignal); });
    }
    qint64 write(const QByteArray &data)
    {
        qint64 written = -1;
        onThread([&] { written = m_process->write(data); });
        return written;
    }
    QByteArray out() const { QMutexLocker locker(&m_mutex); return m_out; }
    QByteArray err() const { QMutexLocker locker(&m_mutex); return m_err; }
    bool isDone() const { QMutexLocker locker(&m_mutex); return m_done; }
    int exitCode() const { QMutexLocker locker(&m_mutex); return m_exitCode; }

    std::shared_ptr<ProcessPipes> pipes;

private:
    // Waits through a promise, which ThreadSanitizer sees; the way there goes through Qt's
    // event queue, which it does not see unless told.
    void onThread(const std::function<void()> &f)
    {
        QObject context;
        context.moveToThread(&m_thread);
        std::promise<void> ran;
#if defined(__SANITIZE_THREAD__)
        __tsan_release(&ran);
#endif
        QMetaObject::invokeMethod(&context, [&] {
#if defined(__SANITIZE_THREAD__)
            __tsan_acquire(&ran);
#endif
            f();
            ran.set_value();
        }, Qt::QueuedConnection);
        ran.get_future().wait();
    }

    QThread m_thread;
    std::unique_ptr<ProcessInterface> m_process; // lives in m_thread
    mutable QMutex m_mutex;
    QByteArray m_out;
    QByteArray m_err;
    bool m_done = false;
    int m_exitCode = -1;
};

// Reads until size bytes came or the output ended.
QByteArray readBytes(ProcessPipes &pipes, qsizetype size)
{
    QByteArray got;
    std::vector<char> buffer(1 << 16);
    while (got.size() < size) {
        const qint64 n = pipes.read(buffer.data(), qint64(buffer.size()));
        if (n <= 0)
            break;
        got.append(buffer.data(), qsizetype(n));
    }
    return got;
}

// A launcher that runs the program through /bin/sh, printing the pid marker when asked to.
WrappedProcessInterface *wrappedBackEnd()
{
    auto wrapper = [](const ProcessSetupData &setup, const QString &markerTemplate, const QString &) -> Result<CommandLine> {
        QString script = WrappedProcessInterface::wantsPidMarker(setup)
            ? QStringLiteral("echo ") + markerTemplate.arg(QStringLiteral("$$")) + QStringLiteral(" && ")
            : QString();
        script += QStringLiteral("exec ") + setup.m_commandLine.executable().path();
        return shell(script);
    };
    return new WrappedProcessInterface(wrapper, {}, true);
}

} // namespace

class tst_ProcessPipes : public QObject
{
    Q_OBJECT

private slots:
    void offered_data()
    {
        QTest::addColumn<bool>("wrapped");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<int>("terminalMode");
        QTest::addColumn<bool>("reportsPid");
        QTest::addColumn<bool>("offered");
        QTest::newRow("local, asked") << false << true << int(TerminalMode::Off) << false << true;
        QTest::newRow("local, not asked") << false << false << int(TerminalMode::Off) << false << false;
        QTest::newRow("local, in a terminal") << false << true << int(TerminalMode::On) << false << false;
        QTest::newRow("launcher, program reports its pid") << true << true << int(TerminalMode::Off) << true << true;
        // The marker line comes on the output, which the pipes would take past the launcher.
        QTest::newRow("launcher, pid marker") << true << true << int(TerminalMode::Off) << false << false;
    }

    void offered()
    {
        QFETCH(bool, wrapped);
        QFETCH(bool, asked);
        QFETCH(int, terminalMode);
        QFETCH(bool, reportsPid);
        QFETCH(bool, offered);
        ProcessSetupData setup;
        setup.m_processMode = ProcessMode::Writer;
        setup.m_terminalMode = TerminalMode(terminalMode);
        setup.m_commandLine = CommandLine(FilePath::fromString("/bin/cat"));
        if (asked)
            setup.m_extraData.insert(ProcessInterface::directChannelsKey, true);
        if (reportsPid)
            setup.m_extraData.insert("Process.TargetReportsPid", true);
        Child child;
        QVERIFY(child.start(wrapped ? static_cast<ProcessInterface *>(wrappedBackEnd()) : new LocalProcessInterface, setup));
        QCOMPARE(bool(child.pipes), offered);
        if (terminalMode != int(TerminalMode::Off)) {
            child.send(ControlSignal::Kill);
            QTRY_VERIFY(child.isDone());
            return;
        }
        // Either way the bytes come back, and only one way.
        if (child.pipes) {
            QVERIFY(child.pipes->write("ping\n"));
            QCOMPARE(readBytes(*child.pipes, 5), QByteArray("ping\n"));
        } else {
            QCOMPARE(child.write("ping\n"), 5);
            QTRY_VERIFY(child.out().endsWith("ping\n"));
        }
        child.send(ControlSignal::CloseWriteChannel);
        QTRY_VERIFY(child.isDone());
        QCOMPARE(child.exitCode(), 0);
        if (child.pipes)
            QVERIFY(child.out().isEmpty());
    }

    // Pipes keep only small writes whole; each caller's pieces must come out together.
    void writersKeepTheirPieces()
    {
        Child child;
        QVERIFY(child.start(CommandLine(FilePath::fromString("/bin/cat"))));
        QVERIFY(child.pipes);
        constexpr int writers = 8;
        constexpr int rounds = 20;
        constexpr qsizetype head = 40000;
        constexpr qsizetype tail = 30000;
        std::vector<std::thread> threads;
        std::atomic_int failed{0};
        for (int t = 0; t < writers; ++t) {
            threads.emplace_back([&, t] {
                const QList<QByteArray> pieces{QByteArray(head, char('A' + t)), QByteArray(tail, char('a' + t))};
                for (int r = 0; r < rounds; ++r) {
                    if (!child.pipes->write(pieces))
                        ++failed;
                }
            });
        }
        const QByteArray all = readBytes(*child.pipes, writers * rounds * (head + tail));
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(failed.load(), 0);
        QCOMPARE(all.size(), writers * rounds * (head + tail));
        for (qsizetype at = 0; at < all.size(); at += head + tail) {
            const char upper = all.at(at);
            const QByteArray block = all.mid(at, head + tail);
            const QByteArray expected = QByteArray(head, upper) + QByteArray(tail, char(upper - 'A' + 'a'));
            QVERIFY2(block == expected, qPrintable(QString("block at %1 is mixed").arg(at)));
        }
    }

    void endsOfInputAndOutput()
    {
        Child child;
        QVERIFY(child.start(shell("cat; echo err >&2; exit 4")));
        QVERIFY(child.pipes);
        QVERIFY(child.pipes->write("last\n"));
        child.send(ControlSignal::CloseWriteChannel);
        // Once closed, nothing more goes in.
        QVERIFY(!child.pipes->write("more\n"));
        QCOMPARE(readBytes(*child.pipes, 100), QByteArray("last\n"));
        std::vector<char> buffer(16);
        QCOMPARE(child.pipes->read(buffer.data(), 16), qint64(0));
        QTRY_VERIFY(child.isDone());
        QCOMPARE(child.exitCode(), 4);
        // Standard error still comes through the back end, the output never does.
        QCOMPARE(child.err(), QByteArray("err\n"));
        QVERIFY(child.out().isEmpty());
    }

    void writeToAChildThatIsGone_data()
    {
        QTest::addColumn<bool>("ignored");
        QTest::newRow("SIGPIPE ignored") << true;
        // A host that set SIGPIPE back to its default must not be ended by it.
        QTest::newRow("SIGPIPE default") << false;
    }

    void writeToAChildThatIsGone()
    {
        QFETCH(bool, ignored);
        Child child;
        QVERIFY(child.start(CommandLine(FilePath::fromString("/bin/true"))));
        QVERIFY(child.pipes);
        QTRY_VERIFY(child.isDone());
        struct sigaction old {};
        struct sigaction action {};
        action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        QCOMPARE(::sigaction(SIGPIPE, &action, &old), 0);
        const bool written = child.pipes->write(QByteArray(1 << 20, 'x'));
        sigset_t pending;
        sigemptyset(&pending);
        ::sigpending(&pending);
        const bool left = sigismember(&pending, SIGPIPE) == 1;
        ::sigaction(SIGPIPE, &old, nullptr);
        QVERIFY(!written);
        QVERIFY(!left);
        std::vector<char> buffer(16);
        QCOMPARE(child.pipes->read(buffer.data(), 16), qint64(0));
    }

    void interruptedAndNudged()
    {
        Child child;
        // "ready" comes on standard error after the output is in the pipe.
        QVERIFY(child.start(shell("printf left; echo ready >&2; exec sleep 30")));
        QVERIFY(child.pipes);
        QTRY_COMPARE(child.err(), QByteArray("ready\n"));
        std::vector<char> buffer(64);
        // A nudge ends one read that waits, once, without taking output.
        child.pipes->nudge();
        child.pipes->nudge();
        QCOMPARE(child.pipes->read(buffer.data(), 64), qint64(4));
        QCOMPARE(QByteArray(buffer.data(), 4), QByteArray("left"));
        QCOMPARE(child.pipes->read(buffer.data(), 64), qint64(ProcessPipes::Nudged));
        std::atomic<qint64> got{1};
        std::thread reader([&] { got = child.pipes->read(buffer.data(), 64); });
        child.pipes->nudge();
        reader.join();
        QCOMPARE(got.load(), qint64(ProcessPipes::Nudged));
        // Interrupted: from now on no read waits.
        std::thread waiting([&] { got = child.pipes->read(buffer.data(), 64); });
        child.pipes->interrupt();
        waiting.join();
        QCOMPARE(got.load(), qint64(ProcessPipes::Interrupted));
        QCOMPARE(child.pipes->read(buffer.data(), 64), qint64(ProcessPipes::Interrupted));
        child.pipes->nudge();
        QCOMPARE(child.pipes->read(buffer.data(), 64), qint64(ProcessPipes::Interrupted));
    }
};

QTEST_GUILESS_MAIN(tst_ProcessPipes)
#include "tst_processpipes.moc"
