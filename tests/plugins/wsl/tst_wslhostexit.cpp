// The host program leaves no wsl.exe behind: a termination signal that reaches it alone ends
// its children with it, and its shutdown ends the device runs still in progress.
#include "plugins/wsl/wslcommands.h"

#include "tarnixprogram.h"

#include "simulatedwindows.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <memory>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

using namespace Tarnix;
using namespace Wsl::Internal;

// A process as /proc shows it; the start time tells it from a later one with the same pid.
struct ProcEntry
{
    qint64 pid = 0;
    qint64 parent = 0;
    QByteArray startTime;
    char state = '?';
    QByteArray commandLine; // arguments joined by blanks
};

static std::optional<ProcEntry> procEntry(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // "pid (name) state ppid ...": the name may hold blanks and parentheses.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    ProcEntry entry;
    entry.pid = pid;
    entry.state = fields.at(0).isEmpty() ? '?' : fields.at(0).at(0);
    entry.parent = fields.at(1).toLongLong();
    entry.startTime = fields.at(19);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmdline.open(QIODevice::ReadOnly))
        entry.commandLine = cmdline.readAll().replace('\0', ' ').trimmed();
    return entry;
}

// The wsl.exe children of the host, whichever of its threads started them.
static QList<ProcEntry> wslChildrenOf(qint64 parent)
{
    QList<ProcEntry> children;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = name.toLongLong(&isPid);
        if (!isPid)
            continue;
        const std::optional<ProcEntry> entry = procEntry(pid);
        if (entry && entry->parent == parent && entry->commandLine.contains("wsl.exe"))
            children.append(*entry);
    }
    return children;
}

// Still the same process, and not merely its exit status waiting to be collected.
static bool isAlive(const ProcEntry &process)
{
    const std::optional<ProcEntry> now = procEntry(process.pid);
    return now && now->startTime == process.startTime && now->state != 'Z'
        && now->state != 'X';
}

class tst_WslHostExit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signalEndsChildren_data();
    void signalEndsChildren();
    void deviceRunsEndAtShutdown_data();
    void deviceRunsEndAtShutdown();
    void commandEndsWithoutBackgroundSetup_data();
    void commandEndsWithoutBackgroundSetup();

private:
    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settings;
};

void tst_WslHostExit::initTestCase()
{
#ifndef Q_OS_LINUX
    QSKIP("Reads the children of the host program from /proc.");
#endif
    QVERIFY(m_settings.isValid());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    SimulatedDistributionOptions frozen;
    frozen.neverAnswers = true;
    QVERIFY(m_windows->addDistribution("Frozen", frozen));
    QVERIFY(writeKnownDistributions(m_settings.path(), {"Frozen"}));
    const TarnixRun add = runTarnix(m_settings.path(), {"wsl-add", "Frozen"});
    QVERIFY2(add.error.isEmpty(), qPrintable(add.error));
    QVERIFY2(add.exitCode == 0, qPrintable(add.err));
}

void tst_WslHostExit::signalEndsChildren_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("listingHangs");
    QTest::addColumn<QByteArray>("hangingCall"); // a part of the command line of a child
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QByteArray>("output"); // all of standard output: only what is known

    // The automount root is read on a pool thread while the main thread waits for it. What
    // the ended reads would show is not known, and neither is a mapping by the default root.
    const QStringList info {"wsl-info", "Frozen"};
    const QByteArray root("cat /etc/wsl.conf");
    QTest::newRow("wsl-info, SIGINT") << info << false << root << int(SIGINT) << QByteArray();
    QTest::newRow("wsl-info, SIGTERM") << info << false << root << int(SIGTERM) << QByteArray();
    QTest::newRow("wsl-info, SIGHUP") << info << false << root << int(SIGHUP) << QByteArray();
    QTest::newRow("wsl-path, SIGINT") << QStringList {"wsl-path", "Frozen", "C:\\x"} << false
                                      << root << int(SIGINT) << QByteArray();
    QTest::newRow("wsl-commandline, SIGINT")
        << QStringList {"wsl-commandline", "Frozen", "--", "/bin/true"} << false << root
        << int(SIGINT) << QByteArray();
    // A file command waits for its shell on the main thread.
    QTest::newRow("ls, SIGINT") << QStringList {"ls", "wsl://Frozen/"} << false
                                << QByteArray("Frozen") << int(SIGINT) << QByteArray();
    // The program has not started: the signal ends the host, not a program, and its launcher
    // did not fail.
    const QStringList run {"run", "--", "wsl://Frozen:prog"};
    QTest::newRow("run before the program starts, SIGINT")
        << run << false << QByteArray("exec $s prog") << int(SIGINT) << QByteArray();
    QTest::newRow("run before the program starts, SIGTERM")
        << run << false << QByteArray("exec $s prog") << int(SIGTERM) << QByteArray();
    // The listing hangs on the main thread, and the start-up detection's on a pool thread.
    const QStringList listing {"wsl-distributions"};
    const QByteArray wslLine = "wsl.exe: C:\\Windows\\System32\\wsl.exe\n";
    QTest::newRow("hanging listing, SIGINT") << listing << true << QByteArray("--list")
                                             << int(SIGINT) << wslLine;
    QTest::newRow("hanging listing, SIGTERM") << listing << true << QByteArray("--list")
                                              << int(SIGTERM) << wslLine;
}

void tst_WslHostExit::signalEndsChildren()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, listingHangs);
    QFETCH(QByteArray, hangingCall);
    QFETCH(int, signalNumber);
    QFETCH(QByteArray, output);

    QVERIFY(m_windows->setListing(listingHangs ? SimulatedWindows::Listing::Hangs
                                               : SimulatedWindows::Listing::Ok));
    const QString program = tarnixProgram();
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QProcess host;
    host.start(program, QStringList {"--settings-dir", m_settings.path()} + arguments);
    QVERIFY(host.waitForStarted());
    const qint64 hostPid = host.processId();
    QVERIFY(hostPid > 0);

    // Every wsl.exe child seen until the hanging one is there, and a little longer, so that
    // the others that hang beside it are known too.
    QList<ProcEntry> seen;
    QDeadlineTimer deadline(std::chrono::seconds(20));
    bool hanging = false;
    while (!deadline.hasExpired() && host.state() == QProcess::Running) {
        for (const ProcEntry &child : wslChildrenOf(hostPid)) {
            if (!std::any_of(seen.cbegin(), seen.cend(),
                             [&](const ProcEntry &known) { return known.pid == child.pid; }))
                seen.append(child);
            if (!hanging && child.commandLine.contains(hangingCall)) {
                hanging = true;
                deadline = QDeadlineTimer(std::chrono::milliseconds(500));
            }
        }
        QThread::msleep(20);
    }
    const auto cleanUp = qScopeGuard([&] {
        // Only what this test started: the host, and its children that are still the same.
        for (const ProcEntry &child : std::as_const(seen)) {
            if (child.pid > 0 && isAlive(child))
                ::kill(pid_t(child.pid), SIGKILL);
        }
        if (host.state() != QProcess::NotRunning) {
            host.kill();
            host.waitForFinished();
        }
        QVERIFY(m_windows->setListing(SimulatedWindows::Listing::Ok));
    });
    QVERIFY2(hanging, qPrintable(QString::fromUtf8(host.readAllStandardError())));

    ::kill(pid_t(hostPid), signalNumber);
    QVERIFY(host.waitForFinished(15000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 128 + signalNumber);
    // The reads and runs that the signal's shutdown ended did not fail.
    const QByteArray err = host.readAllStandardError();
    QVERIFY2(!err.contains("Could not read") && !err.contains("Cannot read")
                 && !err.contains("could not be started"),
             err.constData());
    QCOMPARE(host.readAllStandardOutput(), output);
    for (const ProcEntry &child : std::as_const(seen))
        QVERIFY2(!isAlive(child), child.commandLine.constData());
}

void tst_WslHostExit::deviceRunsEndAtShutdown_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("mostRootReads"); // wsl.exe calls that read the root

    // Both reads run at once; the root is shown as not read, not as the default.
    QTest::newRow("wsl-info") << QStringList {"wsl-info", "Frozen"} << 1
                              << "Automount root: could not be read: Running " << 1;
    // The mapping asks again after the failed read; the shutdown does not wait for that one.
    QTest::newRow("wsl-path") << QStringList {"wsl-path", "Frozen", "C:\\x"} << 0
                              << "wsl://Frozen/mnt/c/x" << 2;
}

// A distribution that never answers costs one time-out of the command, not one more at exit.
void tst_WslHostExit::deviceRunsEndAtShutdown()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(int, mostRootReads);

    QVERIFY(m_windows->resetCalls());
    qputenv("TARNIX_WSL_RUN_TIMEOUT", "1");
    const auto restore = qScopeGuard([] { qunsetenv("TARNIX_WSL_RUN_TIMEOUT"); });
    const TarnixRun run = runTarnix(m_settings.path(), arguments);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(output), qPrintable(run.out));
    const QString timeOut = QStringLiteral("did not finish within 1 second(s)");
    // One warning for the read that timed out; a read ended at shutdown is not a time-out.
    QCOMPARE(run.err.count(timeOut), 1);
    QVERIFY2(!run.err.contains("terminated abnormally"), qPrintable(run.err));

    int rootReads = 0;
    for (const QStringList &call : m_windows->calls())
        rootReads += call.join(' ').contains("cat /etc/wsl.conf") ? 1 : 0;
    // The one that timed out, and for wsl-path the one that the shutdown ended (when it got
    // as far as wsl.exe).
    QVERIFY2(rootReads >= 1 && rootReads <= mostRootReads,
             qPrintable(QString::number(rootReads)));
}

void tst_WslHostExit::commandEndsWithoutBackgroundSetup_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("picture"); // the file the command writes; empty for none
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error"); // all of standard error

    // The only device's page is shown. Its file list sets up the file access on a pool
    // thread, whose reads in the distribution never answer; the picture is taken without them.
    QTest::newRow("gui --screenshot")
        << QStringList {"gui", "--screenshot"} << "window.png" << 0 << QString();
    QTest::newRow("gui --page-screenshot")
        << QStringList {"gui", "--page-screenshot"} << "page.png" << 0 << QString();
    // The command's own shell run times out; the setup it started on the GUI thread is ended.
    QTest::newRow("ls") << QStringList {"ls", "wsl://Frozen/"} << QString() << 1
                        << "Cannot read \"wsl://Frozen/\": The program \"wsl://Frozen/bin/sh\" "
                           "did not start within 15 second(s) and was ended.\n";
}

// A command that is done ends the program soon, with the default in-distribution time-out
// (120 s): the device's runs that it no longer needs are ended, not waited for.
void tst_WslHostExit::commandEndsWithoutBackgroundSetup()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, picture);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    qunsetenv("TARNIX_WSL_RUN_TIMEOUT");
    QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    if (!picture.isEmpty())
        arguments << pictures.filePath(picture);
    const TarnixRun run = runTarnix(m_settings.path(), arguments, 30000);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    // Ended by the shutdown, the setup neither failed nor timed out.
    QCOMPARE(run.err, error);
    if (!picture.isEmpty())
        QVERIFY(QImage(pictures.filePath(picture)).width() > 0);
}

QTEST_GUILESS_MAIN(tst_WslHostExit)

#include "tst_wslhostexit.moc"
