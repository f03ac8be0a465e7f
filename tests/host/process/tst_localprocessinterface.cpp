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
    void endChildren_data();
    void endChildren();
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

void tst_LocalProcessInterface::endChildren_data()
{
    QTest::addColumn<bool>("onlyEndAtShutdown");
    QTest::addColumn<bool>("ignoresTerminate");
    QTest::newRow("all") << false << false;
    QTest::newRow("all, one ignores terminate") << false << true;
    QTest::newRow("only those that end at shutdown") << true << false;
    QTest::newRow("only those that end at shutdown, one ignores terminate") << true << true;
}

void tst_LocalProcessInterface::endChildren()
{
    QFETCH(bool, onlyEndAtShutdown);
    QFETCH(bool, ignoresTerminate);

    const QString script = ignoresTerminate ? "trap '' TERM; exec sleep 60" : "exec sleep 60";
    const std::unique_ptr<Process> tagged = startChild(script, true);
    QVERIFY(tagged);
    const std::unique_ptr<Process> untagged = startChild("exec sleep 60", false);
    QVERIFY(untagged);

    LocalProcessInterface::endChildren(onlyEndAtShutdown
                                           ? LocalProcessInterface::Children::EndAtShutdown
                                           : LocalProcessInterface::Children::All,
                                       300ms);

    QVERIFY(tagged->waitForFinished(5s));
    QCOMPARE(tagged->result(), ProcessResult::TerminatedAbnormally);
    QVERIFY(!LocalProcessInterface::runningChildren().contains(tagged->processId()));
    if (onlyEndAtShutdown) {
        QVERIFY(!untagged->waitForFinished(200ms));
        QCOMPARE(untagged->state(), QProcess::Running);
        QVERIFY(LocalProcessInterface::runningChildren().contains(untagged->processId()));
        untagged->kill();
    }
    QVERIFY(untagged->waitForFinished(5s));
    QCOMPARE(untagged->result(), ProcessResult::TerminatedAbnormally);
}

QTEST_GUILESS_MAIN(tst_LocalProcessInterface)

#include "tst_localprocessinterface.moc"
