/*
 * Runs small jobs on worker threads and checks where they run, how arguments and results travel,
 * and how synchronizers wait for the futures they are given. Semaphores and short sleeps hold jobs
 * back, so that a wait or a cancel meets work that is still unfinished. The later tests chain
 * continuations onto a context object living in the test thread; those depend on the wait itself
 * processing this thread's events. Jobs capture locals by reference, so a test has to wait for its
 * jobs before those locals go away.
 */
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>
#include <host/plugins/hostcommands.h>

#include <QPromise>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace Tarnix;
using namespace std::chrono_literals;

class tst_Async : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once per
    // row.
    void runsOnThePoolOfItsPriority_data();
    void runsOnThePoolOfItsPriority();
    void passesArgumentsAndPromise();
    void synchronizerWaits();
    void synchronizerCancelsQueuedWork();
    void synchronizerFlushesFinished();
    void hostSynchronizerRunsContinuations();
    void continuationOfDestroyedContextIsDropped();
    void backgroundWaitRunsContinuationsOfRegisteredWork();
};

void tst_Async::runsOnThePoolOfItsPriority_data()
{
    QTest::addColumn<QThread::Priority>("priority");
    QTest::newRow("low") << QThread::LowPriority;
    QTest::newRow("normal") << QThread::NormalPriority;
    QTest::newRow("inherit") << QThread::InheritPriority;
}

void tst_Async::runsOnThePoolOfItsPriority()
{
    QFETCH(QThread::Priority, priority);
    QThreadPool *pool = asyncThreadPool(priority);
    QVERIFY(pool);
    // Sharing the global pool would let a priority set here affect unrelated work.
    QVERIFY(pool != QThreadPool::globalInstance());
    // A second request has to give the same pool, not a new one per call.
    QCOMPARE(asyncThreadPool(priority), pool);

    struct Seen
    {
        QThread *thread = nullptr;
        QThread::Priority priority = QThread::InheritPriority;
    };
    // result() blocks until the job has returned, so both fields are filled in by the worker
    // before they are read here.
    const Seen seen
        = asyncRun(priority, [] {
              return Seen {QThread::currentThread(), QThread::currentThread()->priority()};
          }).result();
    QVERIFY(seen.thread != QThread::currentThread());
    // For the inherit row, what the thread itself reports is not compared; the pool's setting
    // below is checked for each row.
    if (priority != QThread::InheritPriority)
        QCOMPARE(seen.priority, priority);
    QCOMPARE(pool->threadPriority(), priority);
}

static int sum(int a, int b)
{
    return a + b;
}

void tst_Async::passesArgumentsAndPromise()
{
    QCOMPARE(asyncRun(sum, 2, 40).result(), 42);
    QCOMPARE(asyncRun(QThread::LowPriority, sum, 1, 1).result(), 2);

    const QString text = "moved along";
    // A callable whose first parameter is a QPromise reports results through it instead of
    // returning one, so a single job can give several. The text has 11 characters, hence 11 + 0,
    // 11 + 1 and 11 + 2.
    QFuture<int> counted = asyncRun(
        [](QPromise<int> &promise, const QString &what) {
            for (int i = 0; i < 3; ++i)
                promise.addResult(int(what.size()) + i);
        },
        text);
    QCOMPARE(counted.results(), QList<int>({11, 12, 13}));
}

void tst_Async::synchronizerWaits()
{
    // Atomic because the four jobs may increment it at the same time from different threads.
    std::atomic<int> finished {0};
    FutureSynchronizer synchronizer;
    for (int i = 0; i < 4; ++i) {
        synchronizer.addFuture(asyncRun([&finished] {
            // Keeps the jobs busy long enough that the wait below normally starts before they are
            // done.
            QThread::msleep(150);
            ++finished;
            return 1;
        }));
    }
    QVERIFY(!synchronizer.isEmpty());
    synchronizer.waitForFinished();
    QCOMPARE(finished.load(), 4);
    // Waiting also drops the futures, so the synchronizer can be used again.
    QVERIFY(synchronizer.isEmpty());
}

void tst_Async::synchronizerCancelsQueuedWork()
{
    // One thread: the second job waits in the queue behind the first.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore blocker;
    std::atomic<bool> queuedRan {false};
    // Occupies the pool's one thread until the semaphore is released.
    QFuture<void> first = QtConcurrent::run(&pool, [&blocker] { blocker.acquire(); });
    QFuture<void> queued = QtConcurrent::run(&pool, [&queuedRan] { queuedRan = true; });

    // The release has to come from another thread, since this one is blocked in the wait. The 200
    // ms leave time to cancel the queued job before the worker becomes free to take it.
    std::thread releaser([&blocker] {
        std::this_thread::sleep_for(200ms);
        blocker.release();
    });
    {
        FutureSynchronizer synchronizer;
        // Cancelling removes the chance to run for a job that has not started, but it cannot
        // interrupt the one blocked in acquire(), which still has to be waited for.
        synchronizer.setCancelOnWait(true);
        synchronizer.addFuture(queued);
        synchronizer.addFuture(first);
        synchronizer.waitForFinished();
    }
    // Joined before the checks: a failing QVERIFY returns from the function, and destroying a
    // thread that is still joinable ends the program.
    releaser.join();
    QVERIFY(first.isFinished());
    QVERIFY(queued.isCanceled());
    QVERIFY(!queuedRan);
}

void tst_Async::synchronizerFlushesFinished()
{
    QSemaphore blocker;
    FutureSynchronizer synchronizer;
    synchronizer.addFuture(asyncRun([] {}));
    QFuture<void> running = asyncRun([&blocker] { blocker.acquire(); });
    synchronizer.addFuture(running);
    // Polls until the empty job is done and just the blocked one counts as running, so the flush
    // has one future of each kind.
    QTRY_COMPARE(synchronizer.runningCount(), 1);
    synchronizer.flushFinishedFutures();
    QVERIFY(!synchronizer.isEmpty());
    // Has to come before the wait, which would otherwise block on a job that nobody releases.
    blocker.release();
    synchronizer.waitForFinished();
    QVERIFY(running.isFinished());
    QVERIFY(synchronizer.isEmpty());
}

void tst_Async::hostSynchronizerRunsContinuations()
{
    // The continuation needs this thread's event loop; a plain blocking wait would never end.
    QObject context;
    bool continued = false;
    // The continuation belongs to the thread of its context, which is this one. The sleep keeps
    // the job running while the chained future is registered and the wait begins.
    QFuture<void> chained = asyncRun([] {
                                QThread::msleep(100);
                                return 7;
                            }).then(&context, [&continued](int value) { continued = value == 7; });
    futureSynchronizer()->addFuture(chained);
    futureSynchronizer()->waitForRunningFutures();
    QVERIFY(chained.isFinished());
    QVERIFY(continued);
    QVERIFY(futureSynchronizer()->isEmpty());
}

void tst_Async::continuationOfDestroyedContextIsDropped()
{
    bool continued = false;
    QSemaphore blocker;
    // Held by pointer so that it can be destroyed in the middle of the test, while the job is
    // still blocked.
    auto context = std::make_unique<QObject>();
    QFuture<void> chained = asyncRun([&blocker] {
                                blocker.acquire();
                            }).then(context.get(), [&continued] { continued = true; });
    futureSynchronizer()->addFuture(chained);
    // Destroyed before the release, so the continuation cannot have run earlier. The wait must
    // still end although its callback is dropped.
    context.reset();
    blocker.release();
    futureSynchronizer()->waitForFinished();
    QVERIFY(chained.isFinished());
    QVERIFY(!continued);
}

void tst_Async::backgroundWaitRunsContinuationsOfRegisteredWork()
{
    // Only the background future is registered; its continuation is posted by the pool thread
    // just after the future reports finished, which is the window this closes.
    QObject context;
    int missed = 0;
    // The window is short and a single round could miss it by luck, so many rounds are run and the
    // misses counted.
    for (int round = 0; round < 300; ++round) {
        bool continued = false;
        QFuture<int> work = asyncRun([] { return 1; });
        work.then(&context, [&continued](int) { continued = true; });
        // Registers the job's own future, not the one then() returns, so the wait is not told
        // about the continuation directly.
        futureSynchronizer()->addFuture(work);
        waitForBackgroundWork();
        if (!continued)
            ++missed;
    }
    QCOMPARE(missed, 0);
}

// Creates an application object without a GUI, which is enough for the event handling the
// continuations need.
QTEST_GUILESS_MAIN(tst_Async)

#include "tst_async.moc"
