// The local back end's registry of its children, and how the host ends them.
#include <host/process/commandline.h>
#include <host/process/localprocessinterface.h>
#include <host/process/process.h>
#include <host/process/processpipes.h>

#include <QRandomGenerator>
#include <QtTest>

#include <memory>
#include <thread>

using namespace Tarnix;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Tarnix::ProcessResult)

// The same child program on every platform, no shell: the pid is the program's.
static CommandLine child(const QStringList &arguments)
{
    return CommandLine(FilePath::fromUserInput(QStringLiteral(TESTCHILD_PATH)), arguments);
}

static std::unique_ptr<Process> startChild(const QStringList &arguments, bool endAtShutdown)
{
    auto process = std::make_unique<Process>();
    process->setCommand(child(arguments));
    if (endAtShutdown)
        process->setExtraData(LocalProcessInterface::endAtShutdownKey, true);
    process->start();
    if (!process->waitForStarted(5s))
        return {};
    return process;
}

class tst_LocalProcessInterface : public QObject
{
    Q_OBJECT

private slots:
    void registeredWhileRunning();
    void directChannels();
    void directChannelsNudgedAndInterrupted();
    void endRunsForShutdown();
};

void tst_LocalProcessInterface::registeredWhileRunning()
{
    const std::unique_ptr<Process> child = startChild({"sleep", "60"}, false);
    QVERIFY(child);
    QVERIFY(LocalProcessInterface::runningChildren().contains(child->processId()));
    child->kill();
    QVERIFY(child->waitForFinished(5s));
    QVERIFY(!LocalProcessInterface::runningChildren().contains(child->processId()));

    // A program that ends by itself leaves the registry too.
    const std::unique_ptr<Process> quick = startChild({"exit", "3"}, false);
    QVERIFY(quick);
    QVERIFY(quick->waitForFinished(5s));
    QCOMPARE(quick->exitCode(), 3);
    QVERIFY(!LocalProcessInterface::runningChildren().contains(quick->processId()));
}

static std::unique_ptr<LocalProcessInterface> startWithDirectChannels(const QStringList &arguments)
{
    auto process = std::make_unique<LocalProcessInterface>();
    ProcessSetupData setup;
    setup.m_processMode = ProcessMode::Writer;
    setup.m_commandLine = child(arguments);
    setup.m_extraData.insert(QLatin1String(ProcessInterface::directChannelsKey), true);
    process->setSetupData(setup);
    process->start();
    if (!process->waitForStarted(QDeadlineTimer(5000)) || !process->directChannels())
        return {};
    return process;
}

// The child's input and output as our own pipes: a writer and a reader thread, no event loop,
// every byte back in order, and the end of input reaches the child.
void tst_LocalProcessInterface::directChannels()
{
    const std::unique_ptr<LocalProcessInterface> process = startWithDirectChannels({"cat"});
    QVERIFY(process);
    const std::shared_ptr<ProcessPipes> pipes = process->directChannels();

    QByteArray sent(16 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(sent.data()), sent.size() / 4);
    bool written = false;
    std::thread writer([&] {
        // Pieces of odd sizes, several to a call, as the bridge's client writes frames.
        written = true;
        for (qsizetype at = 0; at < sent.size() && written;) {
            const qsizetype size = qMin<qsizetype>(sent.size() - at, 100003);
            const qsizetype half = size / 2;
            written = pipes->write({sent.mid(at, half), sent.mid(at + half, size - half)});
            at += size;
        }
        pipes->closeInput();
    });
    QByteArray received;
    char buffer[65536];
    for (;;) {
        const qint64 n = pipes->read(buffer, sizeof buffer);
        if (n <= 0) {
            QCOMPARE(n, qint64(0)); // the end of output, no error
            break;
        }
        received.append(buffer, n);
    }
    writer.join();
    QVERIFY(written);
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
    QVERIFY(process->waitForFinished(QDeadlineTimer(5000)));
    // A closed input takes no more writes.
    QVERIFY(!pipes->write(QByteArray("late")));
}

// A reader that waits is woken by a nudge and by an interrupt, and output that is there comes
// first even after the interrupt.
void tst_LocalProcessInterface::directChannelsNudgedAndInterrupted()
{
    const std::unique_ptr<LocalProcessInterface> process = startWithDirectChannels({"cat"});
    QVERIFY(process);
    const std::shared_ptr<ProcessPipes> pipes = process->directChannels();
    char buffer[256];

    std::thread nudger([&] {
        std::this_thread::sleep_for(100ms);
        pipes->nudge();
    });
    QCOMPARE(pipes->read(buffer, sizeof buffer), qint64(ProcessPipes::Nudged));
    nudger.join();

    QVERIFY(pipes->write(QByteArray("kept")));
    // The child echoes it; wait until it is there before the interrupt.
    QByteArray got;
    while (got.size() < 4) {
        const qint64 n = pipes->read(buffer, 4 - got.size());
        QVERIFY(n > 0);
        got.append(buffer, n);
    }
    QCOMPARE(got, QByteArray("kept"));
    QVERIFY(pipes->write(QByteArray("after")));
    std::this_thread::sleep_for(200ms);
    pipes->interrupt();
    got.clear();
    for (;;) {
        const qint64 n = pipes->read(buffer, sizeof buffer);
        if (n == ProcessPipes::Interrupted)
            break;
        QVERIFY(n > 0);
        got.append(buffer, n);
    }
    QCOMPARE(got, QByteArray("after"));
    pipes->closeInput();
    QVERIFY(process->waitForFinished(QDeadlineTimer(5000)));
}

// One way: once the host shuts down, marked runs that start are killed at once. So this is the
// last test of the process.
void tst_LocalProcessInterface::endRunsForShutdown()
{
    const std::unique_ptr<Process> marked = startChild({"sleep", "60"}, true);
    QVERIFY(marked);
    const std::unique_ptr<Process> stubborn = startChild({"stubborn", "60"}, true);
    QVERIFY(stubborn);
    const std::unique_ptr<Process> unmarked = startChild({"sleep", "60"}, false);
    QVERIFY(unmarked);

    LocalProcessInterface::endRunsForShutdown(300ms);
    // The one that ignores the terminate signal is killed after the grace period.
    for (Process *ended : {marked.get(), stubborn.get()}) {
        QVERIFY(ended->waitForFinished(5s));
        QCOMPARE(ended->result(), ProcessResult::TerminatedAbnormally);
        QVERIFY(!LocalProcessInterface::runningChildren().contains(ended->processId()));
    }
    QVERIFY(!unmarked->waitForFinished(200ms));
    QVERIFY(LocalProcessInterface::runningChildren().contains(unmarked->processId()));

    // A read that the background work starts only now does not keep the shutdown waiting.
    const std::unique_ptr<Process> late = startChild({"sleep", "60"}, true);
    QVERIFY(late);
    QVERIFY(late->waitForFinished(5s));
    QCOMPARE(late->result(), ProcessResult::TerminatedAbnormally);
    const std::unique_ptr<Process> lateUnmarked = startChild({"exit", "0"}, false);
    QVERIFY(lateUnmarked);
    QVERIFY(lateUnmarked->waitForFinished(5s));
    QCOMPARE(lateUnmarked->result(), ProcessResult::FinishedWithSuccess);

    unmarked->kill();
    QVERIFY(unmarked->waitForFinished(5s));
}

QTEST_GUILESS_MAIN(tst_LocalProcessInterface)

#include "tst_localprocessinterface.moc"
