// The WSL device's signal operation and its terminal, against the stand-in: which process gets
// which signal, the texts of every failure, a cancel, and a real terminal (tmux) whose shell
// runs inside the distribution.
#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>
#include <plugins/wsl/wslsignaloperation.h>

#include <host/devices/devicemanager.h>
#include <host/plugins/hostcommands.h>
#include <host/process/process.h>
#include <host/settings/icore.h>
#include <host/settings/tarnixsettings.h>
#include <host/tasking/tasktree.h>

#include "simulatedwindows.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

// Programs are started through the device, and the ids they return are those inside the
// distribution, which the signal operation takes in its data. The outcome is then read from the
// process's state and output, and from the calls the simulation has recorded. The simulation and
// the device are new for each test, while the settings directory serves the whole run, so a test
// that changes a setting has to take it back. The cancel test runs the recipe in a task tree of
// its own, and the terminal tests wait for the callback of openTerminal().
class tst_WslSignalOperation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void byPathKillsTheFirstOnly();
    void failures_data();
    void failures();
    void signalNumbers_data();
    void signalNumbers();
    void cancelWhileKillRuns();
    void terminal();
    void terminalWithoutShell();

private:
    // Starts a program in the distribution (through the device) and returns its pid there.
    qint64 startInDistribution(Process &process, const QStringList &script);
    Result<> runOperation(const SignalOperationData &data);

    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
    WslDevice::Ptr m_device;
};

void tst_WslSignalOperation::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
}

void tst_WslSignalOperation::init()
{
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    m_device = WslDevice::create();
    setDistribution(m_device, "Ubuntu");
    DeviceManager::instance()->addDevice(m_device);
}

void tst_WslSignalOperation::cleanup()
{
    // Work still running on other threads may use the device or the simulation, so it has to end
    // before either goes.
    waitForBackgroundWork();
    DeviceManager::instance()->removeDevice(m_device->id());
    m_device.reset();
    m_windows.reset();
}

// The script's lines are joined into the single argument of sh -c. The result is 0 when the
// program did not start, which is why callers test for a positive id.
qint64 tst_WslSignalOperation::startInDistribution(Process &process, const QStringList &script)
{
    process.setCommand(CommandLine(m_device->rootPath().withNewPath("/bin/sh"),
                                   QStringList{"-c", script.join('\n')}));
    process.start();
    if (!process.waitForStarted())
        return 0;
    return process.processId();
}

Result<> tst_WslSignalOperation::runOperation(const SignalOperationData &data)
{
    return m_device->signalOperation(data);
}

void tst_WslSignalOperation::byPathKillsTheFirstOnly()
{
    // Two processes of the same executable: only the first in the list (the lower id) goes.
    Process first;
    Process second;
    // With exec the shell becomes sleep itself, so the returned id belongs to a process whose
    // executable is /usr/bin/sleep, and no shell is left around it.
    const qint64 firstPid = startInDistribution(first, {"exec sleep 60"});
    const qint64 secondPid = startInDistribution(second, {"exec sleep 60"});
    QVERIFY(firstPid > 0);
    // The test rests on this order: the first process is the one expected to go only because its
    // id is the lower one.
    QVERIFY(secondPid > firstPid);

    SignalOperationData data;
    data.kind = SignalOperationData::KillByPath;
    // Only the path part counts.
    data.filePath = FilePath::fromParts(u"other", u"host", u"/usr/bin/sleep");
    const Result<> result = runOperation(data);
    QVERIFY2(result, qPrintable(result ? QString() : result.error()));
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), QProcess::NotRunning, 10000);
    // A process ended by a signal is reported as CrashExit, which tells the kill from sleep ending
    // by itself.
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);
    QCOMPARE(second.state(), QProcess::Running);
    second.kill();
}

// Kind 0 looks the process up by path and leaves the pid unused; kinds 1 and 2 go by the pid and
// leave the path empty.
void tst_WslSignalOperation::failures_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("pid");
    QTest::addColumn<QString>("error");

    QTest::newRow("no process matches") << 0 << "/usr/bin/nothing-runs-this" << qint64(0)
                                        << "Process not found.";
    // failures() keeps a /usr/bin/sleep running, so the letter case alone keeps this row from
    // matching.
    QTest::newRow("letter case differs") << 0 << "/USR/BIN/SLEEP" << qint64(0) << "Process not found.";
    // Kernel threads have no executable, so a bare comparison of paths could take an empty path
    // for theirs.
    QTest::newRow("empty path matches no kernel thread") << 0 << "" << qint64(0)
                                                         << "Process not found.";
    // Both attempts in the shell fail, for the group and for the single process, and the exit code
    // of the second becomes that of sh.
    QTest::newRow("kill fails for a pid that does not exist")
        << 1 << "" << qint64(99999) << "The program \"wsl://Ubuntu/bin/sh\" finished with exit code 1.";
    // To kill, the id -1 means every process the caller may signal, so it must be refused before a
    // command is run.
    QTest::newRow("no positive pid runs nothing") << 1 << "" << qint64(-1)
                                                  << "There is no process with the id -1.";
    // Likewise 0 means the caller's own process group.
    QTest::newRow("pid 0 runs nothing") << 2 << "" << qint64(0)
                                        << "There is no process with the id 0.";
}

void tst_WslSignalOperation::failures()
{
    QFETCH(int, kind);
    QFETCH(QString, path);
    QFETCH(qint64, pid);
    QFETCH(QString, error);

    Process sleeper;
    QVERIFY(startInDistribution(sleeper, {"exec sleep 60"}) > 0);
    // Forgets the calls that started the sleeper, so that only those of the operation are examined
    // below.
    QVERIFY(m_windows->resetCalls());
    SignalOperationData data;
    data.kind = kind;
    data.filePath = path.isEmpty() ? FilePath() : m_device->rootPath().withNewPath(path);
    data.processId = pid;
    const Result<> result = runOperation(data);
    QVERIFY(!result);
    QCOMPARE(result.error(), error);
    // The path rows are left out because they are refused for another reason, and pid 99999
    // because there kill is meant to run.
    if (pid <= 0 && kind != 0) {
        for (const QStringList &call : m_windows->calls())
            QVERIFY2(!call.join(' ').contains("kill"), qPrintable(call.join(' ')));
    }
    // A refused or failed operation must not have hit the bystander.
    QCOMPARE(sleeper.state(), QProcess::Running);
    sleeper.kill();
}

// Only whether the expected text is empty matters to the test. Kind 7 shows that a number other
// than 2 ends in SIGKILL, not in an error.
void tst_WslSignalOperation::signalNumbers_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("kind 2 interrupts") << 2 << "interrupted";
    QTest::newRow("kind 1 kills") << 1 << "";
    QTest::newRow("kind 7 kills") << 7 << "";
}

void tst_WslSignalOperation::signalNumbers()
{
    QFETCH(int, kind);
    QFETCH(QString, expected);
    // The program says so when SIGINT reaches it; SIGKILL ends it without a word.
    Process trap;
    // No exec here: the shell itself has to catch the signal, and the id is the shell's. It runs a
    // trap only once its current command has ended, so the sleeps are short.
    const qint64 pid = startInDistribution(
        trap, {"trap 'echo interrupted; exit 130' INT", "echo ready", "while :; do sleep 0.05; done"});
    QVERIFY(pid > 0);
    // "ready" is printed after the trap is set. A SIGINT sent earlier would end the shell without
    // the word the test looks for.
    QTRY_VERIFY_WITH_TIMEOUT(trap.rawStdOut().contains("ready"), 10000);
    QVERIFY(m_windows->resetCalls());
    SignalOperationData data;
    data.kind = kind;
    data.processId = pid;
    QVERIFY(runOperation(data));
    // It may have ended while the operation ran.
    QTRY_COMPARE_WITH_TIMEOUT(trap.state(), QProcess::NotRunning, 10000);
    QCOMPARE(trap.cleanedStdOut().contains("interrupted"), !expected.isEmpty());
    // The kill ran inside the distribution with the signal and the pid, for its group.
    const QString kill = QString("kill -$1 -$2 2>/dev/null || kill -$1 $2' sh %1 %2")
                             .arg(kind == 2 ? "2" : "9")
                             .arg(pid);
    // For kind 2 and pid 312 the expected ending is "sh 2 312": sh is $0, the signal $1 and the
    // pid $2. The minus before $2 addresses the process group, and the single process is tried
    // when that fails.
    bool killRun = false;
    for (const QStringList &call : m_windows->calls())
        killRun = killRun || (call.contains("Ubuntu") && call.last().endsWith(kill));
    QVERIFY(killRun);
}

void tst_WslSignalOperation::cancelWhileKillRuns()
{
    // The options are changed after init() has set up the device, so that the kill started below
    // gets no answer.
    QVERIFY(m_windows->changeDistribution("Ubuntu", [] {
        SimulatedWindows::DistributionOptions options;
        options.neverAnswers = true;
        return options;
    }()));
    const Storage<Result<>> result(ResultOk);
    std::optional<Result<>> seen;
    SignalOperationData data;
    data.kind = SignalOperationData::KillById;
    data.processId = 4242;
    // The result is copied out when the group is done. If cancel() did not lead there before it
    // returns, seen would stay empty and the check below would fail.
    TaskTree tree(Group{result, m_device->signalOperationRecipeImpl(data, result),
                        onGroupDone([&] { seen = *result; })});
    tree.start();
    QTest::qWait(300); // kill now hangs in the distribution
    tree.cancel();
    QVERIFY(seen);
    QVERIFY(!*seen);
    QCOMPARE(seen->error(), QString("Signal operation canceled."));
}

void tst_WslSignalOperation::terminal()
{
    if (QStandardPaths::findExecutable("tmux").isEmpty())
        QSKIP("tmux is not installed.");
    // A socket name with this process's id gives the test its own tmux server, apart from the
    // user's and from parallel runs.
    const QString socket = "tarnix-test-" + QString::number(QCoreApplication::applicationPid());
    const auto tmux = [&](const QStringList &args) {
        QProcess p;
        p.start("tmux", QStringList{"-L", socket} + args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    // The wide window matters, because capture-pane returns screen rows and a path broken over two
    // rows would not be found.
    tmux({"new-session", "-d", "-s", "main", "-x", "160", "-y", "40"});
    ICore::settings()->setValue(Key("Terminal/Command"),
                                QString("tmux -L %1 new-window -t main:").arg(socket));

    // The folder's name is not ASCII, so the path must keep its encoding all the way to the shell.
    const QString windowsDir = m_windows->ownFolder() + "\\ünï";
    QVERIFY(m_windows->writeWindowsFile(windowsDir + "\\marker.txt", "here"));
    for (int call = 0; call < 2; ++call) {
        // Each round has its own outcome, and the callback refers to it, so the round waits for
        // the callback before it ends.
        std::optional<Result<>> outcome;
        m_device->openTerminal({}, FilePath::fromUserInput(windowsDir),
                               [&outcome](const Result<> &r) { outcome = r; });
        // The shell is looked up on a worker, the terminal started back on this thread.
        QTRY_VERIFY(outcome);
        QVERIFY2(*outcome, qPrintable(*outcome ? QString() : outcome->error()));
    }
    // Two calls, two terminals beside the first window.
    QTRY_COMPARE(tmux({"list-windows", "-F", "#{window_index}"}).split('\n', Qt::SkipEmptyParts).size(), 3);
    // Window 0 is the session's own, which makes main:2 the second terminal. The typed line shows
    // $((6*7)) and only its output shows done-42, so the wait below cannot be met by the echo of
    // the command.
    tmux({"send-keys", "-t", "main:2", "pwd; id -un; cat marker.txt; echo done-$((6*7))", "Enter"});
    QTRY_VERIFY_WITH_TIMEOUT(tmux({"capture-pane", "-p", "-t", "main:2"}).contains("done-42"), 10000);
    const QString screen = tmux({"capture-pane", "-p", "-t", "main:2"});
    // mid(3) cuts off the drive: a folder "C:\work" is expected as "/mnt/c/work/ünï".
    QVERIFY2(screen.contains("/mnt/c/" + m_windows->ownFolder().mid(3) + "/ünï"), qPrintable(screen));
    QVERIFY2(screen.contains("\nuser\n"), qPrintable(screen));
    QVERIFY2(screen.contains("\nhere"), qPrintable(screen));
    tmux({"kill-server"});
    // The settings are shared by the whole run, and the next test must not start its terminal in
    // the server that was just ended.
    ICore::settings()->remove(Key("Terminal/Command"));
}

void tst_WslSignalOperation::terminalWithoutShell()
{
    // The distribution's programs all hang: the shell cannot be read, and its error is passed.
    QVERIFY(m_windows->setLatency(0));
    QVERIFY(m_windows->removeWslExe());
    std::optional<Result<>> outcome;
    m_device->openTerminal({}, {}, [&outcome](const Result<> &r) { outcome = r; });
    // The failure also arrives through the callback, so it is polled for like a success.
    QTRY_VERIFY(outcome);
    QVERIFY(!*outcome);
    QVERIFY2(outcome->error().startsWith("Could not find the shell of the user on \"wsl://Ubuntu/\""),
             qPrintable(outcome->error()));
}

QTEST_MAIN(tst_WslSignalOperation)

#include "tst_wslsignaloperation.moc"
