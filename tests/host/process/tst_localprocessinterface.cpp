// The local back end's registry of its children, and how the host ends them.
#include <host/process/commandline.h>
#include <host/process/localprocessinterface.h>
#include <host/process/process.h>

#include <QtTest>

#include <memory>

using namespace Tarnix;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Tarnix::ProcessResult)

static CommandLine shell(const QString &script)
{
    return CommandLine(FilePath::fromString("/bin/sh"), {"-c", script});
}

// "exec", so that the pid is the program's and no grandchild is left when it is killed.
static std::unique_ptr<Process> startChild(const QString &script, bool endAtShutdown)
{
    auto process = std::make_unique<Process>();
    process->setCommand(shell(script));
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
    void endRunsForShutdown();
};

void tst_LocalProcessInterface::registeredWhileRunning()
{
    const std::unique_ptr<Process> child = startChild("exec sleep 60", false);
    QVERIFY(child);
    QVERIFY(LocalProcessInterface::runningChildren().contains(child->processId()));
    child->kill();
    QVERIFY(child->waitForFinished(5s));
    QVERIFY(!LocalProcessInterface::runningChildren().contains(child->processId()));

    // A program that ends by itself leaves the registry too.
    const std::unique_ptr<Process> quick = startChild("exit 3", false);
    QVERIFY(quick);
    QVERIFY(quick->waitForFinished(5s));
    QCOMPARE(quick->exitCode(), 3);
    QVERIFY(!LocalProcessInterface::runningChildren().contains(quick->processId()));
}

// One way: once the host shuts down, marked runs that start are killed at once. So this is the
// last test of the process.
void tst_LocalProcessInterface::endRunsForShutdown()
{
    const std::unique_ptr<Process> marked = startChild("exec sleep 60", true);
    QVERIFY(marked);
    const std::unique_ptr<Process> stubborn = startChild("trap '' TERM; exec sleep 60", true);
    QVERIFY(stubborn);
    const std::unique_ptr<Process> unmarked = startChild("exec sleep 60", false);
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
    const std::unique_ptr<Process> late = startChild("exec sleep 60", true);
    QVERIFY(late);
    QVERIFY(late->waitForFinished(5s));
    QCOMPARE(late->result(), ProcessResult::TerminatedAbnormally);
    const std::unique_ptr<Process> lateUnmarked = startChild("exit 0", false);
    QVERIFY(lateUnmarked);
    QVERIFY(lateUnmarked->waitForFinished(5s));
    QCOMPARE(lateUnmarked->result(), ProcessResult::FinishedWithSuccess);

    unmarked->kill();
    QVERIFY(unmarked->waitForFinished(5s));
}

QTEST_GUILESS_MAIN(tst_LocalProcessInterface)

#include "tst_localprocessinterface.moc"
