// The hooks that a command puts in front of the host's default answer to a termination signal.
// The default itself (end the children, exit) is tried through the host program.
#include <host/process/terminationsignals.h>

#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>

using namespace Tarnix;

class tst_TerminationSignals : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hookTakesTheSignal_data();
    void hookTakesTheSignal();
    void innerHookFirst();
    void hookOutlivesNoCall();
};

void tst_TerminationSignals::initTestCase()
{
#ifndef Q_OS_UNIX
    QSKIP("No termination signals here.");
#endif
    TerminationSignals::install();
}

void tst_TerminationSignals::hookTakesTheSignal_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
#ifdef SIGHUP
    QTest::newRow("SIGHUP") << int(SIGHUP);
#endif
}

void tst_TerminationSignals::hookTakesTheSignal()
{
    QFETCH(int, signalNumber);
    std::atomic<int> received {0};
    std::atomic<bool> onMainThread {false};
    const std::thread::id mainThread = std::this_thread::get_id();
    const TerminationSignals::ScopedHook hook([&](int number) {
        onMainThread = std::this_thread::get_id() == mainThread;
        received = number;
        return true;
    });
    std::raise(signalNumber);
    QTRY_COMPARE(received.load(), signalNumber);
    QVERIFY(!onMainThread.load());
}

void tst_TerminationSignals::innerHookFirst()
{
    std::atomic<int> outerCalls {0};
    std::atomic<int> innerCalls {0};
    const TerminationSignals::ScopedHook outer([&](int) {
        ++outerCalls;
        return true;
    });
    {
        const TerminationSignals::ScopedHook inner([&](int) {
            ++innerCalls;
            return true;
        });
        std::raise(SIGINT);
        QTRY_COMPARE(innerCalls.load(), 1);
    }
    std::raise(SIGINT);
    QTRY_COMPARE(outerCalls.load(), 1);
    QCOMPARE(innerCalls.load(), 1);
}

// A hook that captures the command's objects must not be called once its ScopedHook is gone.
void tst_TerminationSignals::hookOutlivesNoCall()
{
    std::atomic<bool> entered {false};
    std::atomic<bool> finished {false};
    auto hook = std::make_unique<TerminationSignals::ScopedHook>([&](int) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
        return true;
    });
    std::raise(SIGTERM);
    QTRY_VERIFY(entered.load());
    hook.reset();
    QVERIFY(finished.load());

    // Without a hook this signal would end the test; one that is still installed takes it.
    std::atomic<int> calls {0};
    const TerminationSignals::ScopedHook last([&](int) {
        ++calls;
        return true;
    });
    std::raise(SIGTERM);
    QTRY_COMPARE(calls.load(), 1);
}

QTEST_GUILESS_MAIN(tst_TerminationSignals)

#include "tst_terminationsignals.moc"
