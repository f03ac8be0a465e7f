/*
 * Exercises the task tree by running small recipes and comparing the order of handler calls and
 * the final outcome with what is expected. Most recipes are built from a fake task that ends with
 * a preset outcome, at once or after a delay, and whose setup and done handlers write to a log
 * owned by the test. Short recipes go through the blocking runner, while those that must be
 * restarted, canceled or destroyed midway use a tree object started by hand. The last tests
 * replace the fake task with real concurrent functions and child processes.
 */
#include <host/tasking/asynctask.h>
#include <host/tasking/processtask.h>
#include <host/tasking/tasktree.h>

#include "localprocesses.h"

#include <QPromise>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace Tarnix;

// QVariant carries both types: in the test data columns, and in the recorded arguments of the done
// signal that cancel() reads back.
Q_DECLARE_METATYPE(Tarnix::WorkflowPolicy)
Q_DECLARE_METATYPE(Tarnix::DoneWith)

namespace {

// A task that ends after a delay (0: from inside start()) with the outcome it was given.
struct Step
{
    int delayMs = 0;
    bool succeed = true;
};

// Reports the outcome through done, which the tree waits for before it moves on. The delay selects
// between two paths: finishing while start() is still on the stack, and finishing later from the
// event loop.
class StepAdapter final : public TaskAdapter<Step>
{
public:
    void start() override
    {
        // Copied before the timer is set, so the delayed call does not have to read the task
        // again.
        const bool succeed = task()->succeed;
        if (task()->delayMs == 0)
            return emit done(toDoneResult(succeed));
        // Passing this as the context drops the pending shot when the adapter is destroyed, so a
        // step of 60000 ms that is canceled cannot emit done later.
        QTimer::singleShot(task()->delayMs, this, [this, succeed] { emit done(toDoneResult(succeed)); });
    }
};

using StepTask = QCustomTask<Step, StepAdapter>;

// A step that records its name when it starts and when its done handler runs.
StepTask step(QStringList *log, const QString &name, bool succeed, int delayMs = 0)
{
    // The handlers copy the name and the settings but keep only the pointer to the log, so the log
    // must outlive any tree that holds the step.
    return StepTask(
        [=](Step &s) {
            log->append(name);
            s.succeed = succeed;
            s.delayMs = delayMs;
        },
        [=](const Step &, DoneWith with) {
            // Indexed by the numeric value of DoneWith, so the order here has to follow that
            // enumeration.
            static const char *const names[] = {"success", "error", "cancel"};
            log->append(name + ":" + names[int(with)]);
        });
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once for each row
// defined there.
class tst_TaskTree : public QObject
{
    Q_OBJECT

private slots:
    void workflow_data();
    void workflow();
    void condition_data();
    void condition();
    void setupAndDoneHandlers();
    void storageIsFreshForEachRun();
    void storageOfAnOuterGroup();
    void cancel();
    void destroyRunningTree();
    void asyncTask();
    void asyncTaskCanceledBeforeResult();
    void processTask_data();
    void processTask();
    void processTaskCanceledKillsProgram();
};

void tst_TaskTree::workflow_data()
{
    QTest::addColumn<WorkflowPolicy>("policy");
    QTest::addColumn<QList<bool>>("outcomes");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<DoneWith>("expectedResult");

    const auto stop = WorkflowPolicy::StopOnError;
    const QStringList all{"a", "a:success", "b", "b:success", "c", "c:success"};
    QTest::newRow("all succeed, one after another") << stop << QList<bool>{true, true, true} << 0
                                                    << all << DoneWith::Success;
    QTest::newRow("all succeed, asynchronously") << stop << QList<bool>{true, true, true} << 5
                                                 << all << DoneWith::Success;
    // The second step fails, so the log ends at b:error and c is not even set up.
    QTest::newRow("stops at the first failure")
        << stop << QList<bool>{true, false, true} << 0
        << QStringList{"a", "a:success", "b", "b:error"} << DoneWith::Error;
    QTest::newRow("stops at the first failure, asynchronously")
        << stop << QList<bool>{false, true, true} << 5 << QStringList{"a", "a:error"}
        << DoneWith::Error;
    // Unlike the stopping policy, c still runs after b failed, yet the one failure decides the
    // group's result.
    QTest::newRow("continue on error runs all and fails")
        << WorkflowPolicy::ContinueOnError << QList<bool>{true, false, true} << 0
        << QStringList{"a", "a:success", "b", "b:error", "c", "c:success"} << DoneWith::Error;
    // Two of three steps fail and the group still succeeds: this policy ignores the outcomes.
    QTest::newRow("finish all and succeed")
        << WorkflowPolicy::FinishAllAndSuccess << QList<bool>{false, false, true} << 0
        << QStringList{"a", "a:error", "b", "b:error", "c", "c:success"} << DoneWith::Success;
}

void tst_TaskTree::workflow()
{
    QFETCH(WorkflowPolicy, policy);
    QFETCH(QList<bool>, outcomes);
    QFETCH(int, delayMs);
    QFETCH(QStringList, expectedLog);
    QFETCH(DoneWith, expectedResult);

    QStringList log;
    QList<GroupItem> items{GroupItem::workflow(policy)};
    const QStringList names{"a", "b", "c"};
    // There are three names, so a data row may hold at most three outcomes.
    for (int i = 0; i < outcomes.size(); ++i)
        items.append(step(&log, names.at(i), outcomes.at(i), delayMs));
    // Stays empty unless the group's done handler runs, so the last comparison also proves that it
    // was called.
    std::optional<DoneWith> groupDone;
    items.append(onGroupDone([&](DoneWith with) { groupDone = with; }));

    QCOMPARE(TaskTree::runBlocking(Group(items), QDeadlineTimer(5000)), expectedResult);
    QCOMPARE(log, expectedLog);
    QCOMPARE(groupDone, std::optional<DoneWith>(expectedResult));
}

void tst_TaskTree::condition_data()
{
    QTest::addColumn<bool>("condition");
    QTest::addColumn<bool>("withElse");
    QTest::addColumn<QStringList>("expectedLog");

    const QStringList after{"after", "after:success"};
    QTest::newRow("true runs then") << true << true << QStringList{"then", "then:success"} + after;
    QTest::newRow("true without else runs then")
        << true << false << QStringList{"then", "then:success"} + after;
    QTest::newRow("false runs else") << false << true << QStringList{"else", "else:success"} + after;
    QTest::newRow("false without else goes on") << false << false << after;
}

void tst_TaskTree::condition()
{
    QFETCH(bool, condition);
    QFETCH(bool, withElse);
    QFETCH(QStringList, expectedLog);

    QStringList log;
    // The condition is an empty group whose done handler decides.
    const Group decide{onGroupDone([condition] { return toDoneResult(condition); })};
    // Both branches are converted to ExecutableItem because the conditional operator needs a
    // common type, and the chains with and without Else differ.
    const ExecutableItem conditional = withElse
        ? ExecutableItem(If(decide) >> Then{step(&log, "then", true)} >> Else{step(&log, "else", true)})
        : ExecutableItem(If(decide) >> Then{step(&log, "then", true)});
    // The trailing step shows that the recipe goes on after the conditional, even when the
    // condition is false and there is no Else to run.
    const Group recipe{conditional, step(&log, "after", true)};
    QCOMPARE(TaskTree::runBlocking(recipe, QDeadlineTimer(5000)), DoneWith::Success);
    QCOMPARE(log, expectedLog);
}

// The four recipes share one log, so the comparison at the end also proves which steps and
// handlers stayed silent: "never", "error handler", "stopped:done" and "after stop".
void tst_TaskTree::setupAndDoneHandlers()
{
    QStringList log;
    // A setup handler that stops skips the children; a done handler's answer is the outcome.
    const Group skipped{onGroupSetup([] { return SetupResult::StopWithSuccess; }),
                        step(&log, "never", true)};
    QCOMPARE(TaskTree::runBlocking(skipped), DoneWith::Success);
    const Group overridden{step(&log, "fails", false),
                           onGroupDone([](DoneWith) { return DoneResult::Success; })};
    QCOMPARE(TaskTree::runBlocking(overridden), DoneWith::Success);
    const Group onlyOnError{step(&log, "ok", true),
                            onGroupDone([&] { log.append("error handler"); }, CallDoneIf::Error)};
    QCOMPARE(TaskTree::runBlocking(onlyOnError), DoneWith::Success);
    // A task whose setup answers StopWithError fails without running and without its done.
    const Group stopped{StepTask([](Step &) { return SetupResult::StopWithError; },
                                 [&] { log.append("stopped:done"); }),
                        step(&log, "after stop", true)};
    QCOMPARE(TaskTree::runBlocking(stopped), DoneWith::Error);
    QCOMPARE(log, (QStringList{"fails", "fails:error", "ok", "ok:success"}));
}

// Two steps each add one to a counter that starts at zero, so the second reads 2 in each run. A
// value kept between runs would give 2, 4, 6 instead.
void tst_TaskTree::storageIsFreshForEachRun()
{
    const Storage<int> counter;
    QList<int> seen;
    const Group recipe{counter,
                       StepTask([&](Step &) { ++*counter; }),
                       StepTask([&](Step &) { ++*counter; }, [&] { seen.append(*counter); })};
    TaskTree tree(recipe);
    for (int run = 0; run < 3; ++run) {
        // The spy must exist before start(), because steps without a delay can finish the whole
        // tree inside that call.
        QSignalSpy done(&tree, &TaskTree::done);
        tree.start();
        // The count is checked first: waiting for a signal that has already been emitted would
        // only time out.
        QVERIFY(done.count() == 1 || done.wait(5000));
    }
    QCOMPARE(seen, (QList<int>{2, 2, 2}));
}

void tst_TaskTree::storageOfAnOuterGroup()
{
    // The caller owns a storage in an outer group; a nested recipe writes into it.
    const Storage<QString> result;
    const Storage<int> inner;
    QString read;
    const Group nested{inner,
                       StepTask([&](Step &s) {
                           *inner = 7;
                           // The delay makes the value survive a return to the event loop before
                           // the nested group's done handler reads it.
                           s.delayMs = 5;
                       }),
                       onGroupDone([&] { *result = QString("inner saw %1").arg(*inner); })};
    const Group outer{result, nested, onGroupDone([&] { read = *result; })};
    QCOMPARE(TaskTree::runBlocking(outer, QDeadlineTimer(5000)), DoneWith::Success);
    QCOMPARE(read, QString("inner saw 7"));
}

void tst_TaskTree::cancel()
{
    QStringList log;
    std::optional<DoneWith> groupDone;
    const Group recipe{step(&log, "a", true), step(&log, "slow", true, 60000),
                       step(&log, "never", true),
                       onGroupDone([&](DoneWith with) { groupDone = with; })};
    TaskTree tree(recipe);
    QSignalSpy done(&tree, &TaskTree::done);
    tree.start();
    // Three entries are "a", "a:success" and "slow", so the long step has started and is the one
    // being canceled.
    QTRY_COMPARE(log.size(), 3);
    tree.cancel();
    // Checked without returning to the event loop, so cancel() has to report done before it
    // returns.
    QCOMPARE(done.count(), 1);
    QCOMPARE(done.at(0).at(0).value<DoneWith>(), DoneWith::Cancel);
    QCOMPARE(log, (QStringList{"a", "a:success", "slow", "slow:cancel"}));
    QCOMPARE(groupDone, std::optional<DoneWith>(DoneWith::Cancel));
    QVERIFY(!tree.isRunning());
}

// The log is declared outside the inner scope because the tree's destructor still runs the step's
// done handler, which appends "slow:cancel".
void tst_TaskTree::destroyRunningTree()
{
    QStringList log;
    {
        TaskTree tree(Group{step(&log, "slow", true, 60000)});
        QSignalSpy done(&tree, &TaskTree::done);
        tree.start();
        QCOMPARE(log, QStringList{"slow"});
    }
    QCOMPARE(log, (QStringList{"slow", "slow:cancel"}));
}

void tst_TaskTree::asyncTask()
{
    std::optional<int> taken;
    const AsyncTask<int> task(
        [](Async<int> &async) { async.setConcurrentCallData([](int a, int b) { return a * b; }, 6, 7); },
        [&](const Async<int> &async, DoneWith with) {
            // The result is read only after checking that one exists, as a canceled function
            // leaves none. Here 6 and 7 give 42.
            if (with == DoneWith::Success && async.isResultAvailable())
                taken = async.result();
        });
    QCOMPARE(TaskTree::runBlocking(Group{task}, QDeadlineTimer(5000)), DoneWith::Success);
    QCOMPARE(taken, std::optional<int>(42));
}

void tst_TaskTree::asyncTaskCanceledBeforeResult()
{
    // The function waits until it is canceled and reports nothing: the done handler is told
    // Cancel and no result exists.
    std::optional<bool> resultAvailable;
    std::optional<DoneWith> with;
    const AsyncTask<int> task(
        [](Async<int> &async) {
            // Taking a promise lets the function notice cancellation; nothing else ends its loop.
            async.setConcurrentCallData([](QPromise<int> &promise) {
                while (!promise.isCanceled())
                    QThread::msleep(1);
            });
        },
        [&](const Async<int> &async, DoneWith doneWith) {
            with = doneWith;
            resultAvailable = async.isResultAvailable();
        });
    TaskTree tree(Group{task});
    tree.start();
    QTest::qWait(20);
    tree.cancel();
    QCOMPARE(with, std::optional<DoneWith>(DoneWith::Cancel));
    QCOMPARE(resultAvailable, std::optional<bool>(false));
    // Canceling only asks the function to stop, and it may still be in its sleep when the done
    // handler has run. Waiting here keeps its thread from running on into the next test.
    futureSynchronizer()->waitForFinished();
}

// The test child is the same program on every platform.
static CommandLine exitingWith(int code)
{
    return CommandLine(FilePath::fromString(TESTCHILD_PATH), {"exit", QString::number(code)});
}

static CommandLine sleepingFor(int seconds)
{
    return CommandLine(FilePath::fromString(TESTCHILD_PATH), {"sleep", QString::number(seconds)});
}


void tst_TaskTree::processTask_data()
{
    QTest::addColumn<CommandLine>("command");
    QTest::addColumn<DoneWith>("expected");
    QTest::newRow("exit code 0 succeeds") << exitingWith(0) << DoneWith::Success;
    QTest::newRow("exit code 1 fails") << exitingWith(1) << DoneWith::Error;
    // A program that cannot be started must also end the task with an error, rather than leave the
    // tree waiting for an exit.
    QTest::newRow("missing program fails")
        << CommandLine(FilePath::fromString("/nonexistent/program")) << DoneWith::Error;
}

void tst_TaskTree::processTask()
{
    QFETCH(CommandLine, command);
    QFETCH(DoneWith, expected);
    QString exitMessage;
    const ProcessTask task([&](Process &p) { p.setCommand(command); },
                           [&](const Process &p) { exitMessage = p.exitMessage(); });
    QCOMPARE(TaskTree::runBlocking(Group{task}, QDeadlineTimer(10000)), expected);
    // The message starts empty and is set only in the done handler, so this shows that the handler
    // ran, for success as well as for failure.
    QVERIFY(!exitMessage.isEmpty());
}

void tst_TaskTree::processTaskCanceledKillsProgram()
{
    Process *running = nullptr;
    std::optional<DoneWith> with;
    const ProcessTask task(
        [&](Process &p) {
            // Thirty seconds is well beyond the five allowed at the end, so the program cannot
            // pass the test by exiting on its own.
            p.setCommand(sleepingFor(30));
            // The pointer is good only while the task runs, since canceling destroys the process.
            // That is why the pid is copied out before cancel().
            running = &p;
        },
        [&](const Process &, DoneWith doneWith) { with = doneWith; });
    TaskTree tree(Group{task});
    tree.start();
    QVERIFY(running);
    QVERIFY(running->waitForStarted());
    const qint64 pid = running->processId();
    QVERIFY(pid > 0);
    // Without this check the final one would also pass for a program that had never been running.
    QVERIFY(isLocalProcessRunning(pid));
    tree.cancel();
    QCOMPARE(with, std::optional<DoneWith>(DoneWith::Cancel));
    // Canceling destroys the process, which kills and reaps the program.
    QTRY_VERIFY_WITH_TIMEOUT(!isLocalProcessRunning(pid), 5000);
}

// No widgets are needed, but the timers and processes need the event loop of the core application
// this creates.
QTEST_GUILESS_MAIN(tst_TaskTree)

#include "tst_tasktree.moc"
