// Device programs through the WSL device's process back end, against the stand-in: the host's
// Process runs them as for any device path, the call log shows what ran inside.
#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"
#include "plugins/wsl/wslprocessinterface.h"

#include "host/devices/devicefileaccess.h"
#include "host/devices/devicemanager.h"
#include "host/process/ostype.h"
#include "host/process/process.h"
#include "host/process/wrappedprocessinterface.h"
#include "host/settings/icore.h"
#include "host/threads/futuresynchronizer.h"

#include "simulatedwindows.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;
using namespace std::chrono_literals;

// Starts programs by their device path and compares two views of each run: what Process gives its
// caller, and which wsl.exe calls the simulated Windows logged. Tests that count calls empty the
// log first, act once and then read it. The signal tests wait until the program says it is ready,
// as its pid inside the distribution is known by then, and a signal is a further wsl.exe call that
// runs a kill script for that pid. One device on "Runner" serves most of the tests; those that
// make a distribution hang or destroy a device use one of their own.
Q_DECLARE_METATYPE(Tarnix::ProcessResult)

static const QString distributionName = QStringLiteral("Runner");
// The blanks make the path of the program itself subject to quoting, not only its arguments.
static const QString helperPath = QStringLiteral("/opt/tarnix tests/show args");
// In the simulated Windows' own folder on drive C; set by initTestCase().
static QString workDirWindows;
// Used as the directory that the helper has to report when it is started in workDirWindows.
static QString workDirInside;

// What wslargdump printed: NUL-ended items pid=, uid=, cwd=, argc=, the arguments, env:...
struct Report
{
    qint64 pid = -1;
    QString cwd;
    QStringList arguments;
    QMap<QString, QString> environment;
};

// Gives nullopt for output that is no report. It knows no marker line: the process back end has to
// have removed it, and one left in front would shift the first item's name.
static std::optional<Report> parseReport(const QByteArray &output)
{
    QList<QByteArray> items = output.split('\0');
    // pid, uid, cwd and argc, plus the empty rest behind the last NUL, are the least that a report
    // can have.
    if (items.size() < 5 || !items.last().isEmpty())
        return {};
    items.removeLast();
    const auto field = [&](int index, const char *name) {
        const QByteArray prefix = QByteArray(name) + '=';
        return items.at(index).startsWith(prefix) ? QString::fromUtf8(items.at(index).mid(prefix.size()))
                                                  : QString();
    };
    Report report;
    report.pid = field(0, "pid").toLongLong();
    report.cwd = field(2, "cwd");
    const int argc = field(3, "argc").toInt();
    // Bounded by the items as well as by the count, so a wrong argc cannot read past the end.
    for (int i = 0; i < argc && 4 + i < items.size(); ++i)
        report.arguments << QString::fromUtf8(items.at(4 + i));
    for (int i = 4 + argc; i < items.size(); ++i) {
        // mid(4) drops "env:", so "env:A=1" becomes "A=1", divided at its first '='.
        const QString entry = QString::fromUtf8(items.at(i)).mid(4);
        const qsizetype equals = entry.indexOf('=');
        report.environment.insert(entry.left(equals), entry.mid(equals + 1));
    }
    return report;
}

// The signal road without the bridge: the group first, the process alone when it leads none.
static const QString killScript = QStringLiteral("exec /bin/sh -c 'kill -$1 -$2 2>/dev/null || kill -$1 $2'");

// The script that the distribution's shell ran in a call, or empty.
static QString scriptOf(const QStringList &call)
{
    // The script is a single argument, so a "-c" inside its text is not found here. For a call
    // ending in "/bin/sh", "-c", "exec /bin/true" this returns the last item; c > 0 guards the
    // look at the item before.
    const qsizetype c = call.lastIndexOf("-c");
    return c > 0 && c + 1 < call.size() && call.at(c - 1) == "/bin/sh" ? call.at(c + 1)
                                                                        : QString();
}

// The tests share m_windows with its call log, so they rely on running one after another and on
// each leaving no program behind that still makes calls.
class tst_WslProcessInterface : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void argumentsDirectoryEnvironment();
    void exitCodes_data();
    void exitCodes();
    void binaryOutputAndInput();
    void streaming();
    void markerOff_data();
    void markerOff();
    void missingProgram();
    void barePrograms();
    void wrapperWithoutDevice();
    void launcherMessagesReadable();

    void interruptReachesTheProgram();
    void killEndsAProgramThatIgnoresInterrupt();
    void nonPositivePidsRunNothing_data();
    void nonPositivePidsRunNothing();
    void hangingDistribution();
    void deviceDestroyedWhileRunning();

private:
    FilePath devicePath(const QString &path) const
    {
        return FilePath::fromParts(u"wsl", distributionName, path);
    }
    // Runs until the program printed "ready" on a line.
    bool waitForReady(Process &process);

    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
    // Registered for the whole run, which is how Process gets from a path below devicePath() to
    // this device.
    WslDevice::Ptr m_device;
};

void tst_WslProcessInterface::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    // "Hanging" and "Doomed" belong to one test each, so that what is done to them does not reach
    // the programs in "Runner".
    for (const QString &name : {distributionName, QStringLiteral("Hanging"),
                                QStringLiteral("Doomed")}) {
        const Result<> added = m_windows->addDistribution(name);
        QVERIFY2(added, qPrintable(added.error()));
    }
    workDirWindows = m_windows->ownFolder() + QStringLiteral("\\Grüße 日本");
    // Without a wsl.conf the drives lie below /mnt. mid(3) drops the drive and its backslash, so
    // "C:\Own" becomes "/mnt/c/Own/Grüße 日本".
    workDirInside = "/mnt/c/" + m_windows->ownFolder().mid(3) + QStringLiteral("/Grüße 日本");
    const Result<> folder = m_windows->writeWindowsFile(workDirWindows + "\\.keep", {});
    QVERIFY2(folder, qPrintable(folder.error()));
    const QString helper = m_windows->distributionRoot(distributionName) + helperPath;
    // The directory has to exist before the copy, as QFile::copy() does not create it.
    QVERIFY(QDir().mkpath(QFileInfo(helper).path()));
    QVERIFY2(QFile::copy(QStringLiteral(WSLARGDUMP_PATH), helper), WSLARGDUMP_PATH);
    const Result<> executable = m_windows->makeExecutable(distributionName, helperPath);
    QVERIFY2(executable, qPrintable(executable.error()));

    m_device = WslDevice::create();
    setDistribution(m_device, distributionName);
    DeviceManager::instance()->addDevice(m_device);
    // A file access that is not the command bridge's: signals take the kill road.
    m_device->setFileAccessFactory([] { return std::make_shared<DeviceFileAccess>(); });
    QString root;
    std::thread reader([&] { root = m_device->devicePrivate()->mountRoot(); });
    // Waiting for the thread here makes root, which it writes by reference, ready for the
    // comparison.
    reader.join();
    QCOMPARE(root, QStringLiteral("/mnt"));
}

void tst_WslProcessInterface::cleanupTestCase()
{
    // The manager holds a reference of its own, so the device is taken out there before the test's
    // pointer is dropped. The pointer is still null when initTestCase() failed early.
    if (m_device)
        DeviceManager::instance()->removeDevice(m_device->id());
    m_device.reset();
    // Waits for work such as a kill on a worker, which may need the simulated Windows while it
    // runs.
    futureSynchronizer()->waitForFinished();
}

// Ends at the word, after 20 seconds or when the process is over, whichever comes first. The
// marker is echoed before the program starts, so once "ready" is there the pid has come too.
bool tst_WslProcessInterface::waitForReady(Process &process)
{
    QElapsedTimer timer;
    timer.start();
    while (!process.rawStdOut().contains("ready\n") && timer.elapsed() < 20000
           && process.state() != QProcess::NotRunning) {
        // Keeps the event loop running; without it no output would be delivered and the loop would
        // only wait for its time-out.
        QTest::qWait(20);
    }
    // Looks again instead of trusting the reason for leaving the loop: a program may print the
    // word and end between two checks.
    return process.rawStdOut().contains("ready\n");
}

// Exactly what the host asked for reaches the program, and its pid is the one reported.
void tst_WslProcessInterface::argumentsDirectoryEnvironment()
{
    // Each of these changes if a shell on the way reads it once more than it was quoted for; the
    // empty one would disappear and shift those behind it.
    const QStringList arguments {"plain", "with  blanks", "it's \"quoted\"",
                                 "$HOME $(id -u) `id` ${PATH} $$", "first line\nsecond line\n",
                                 "Grüße, 日本", QString(), "; exit 3 && false | cat", "--exec"};
    Environment environment(OsTypeLinux);
    environment.set("TARNIX_PLAIN", "value with blanks");
    environment.set("TARNIX_LINES", "one\ntwo");
    // Would arrive as "no no ; |" if a shell evaluated the value, so it has to be passed on
    // quoted.
    environment.set("TARNIX_META", "$(echo no) `no` ; |");
    environment.set("TARNIX_OFF", "never", false);

    Process process;
    process.setCommand(CommandLine(devicePath(helperPath), arguments));
    // Given as a Windows path; the device translates it, and the helper has to report
    // workDirInside.
    process.setWorkingDirectory(FilePath::fromUserInput(workDirWindows));
    process.setEnvironment(environment);
    process.runBlocking(30s);
    QVERIFY2(process.result() == ProcessResult::FinishedWithSuccess,
             qPrintable(process.exitMessage(FailureMessageFormat::WithAllOutput)));
    const std::optional<Report> report = parseReport(process.rawStdOut());
    QVERIFY2(report, process.rawStdOut().constData());
    QCOMPARE(report->arguments, arguments);
    QCOMPARE(report->cwd, workDirInside);
    QCOMPARE(report->environment.value("TARNIX_PLAIN"), QStringLiteral("value with blanks"));
    QCOMPARE(report->environment.value("TARNIX_LINES"), QStringLiteral("one\ntwo"));
    QCOMPARE(report->environment.value("TARNIX_META"), QStringLiteral("$(echo no) `no` ; |"));
    QVERIFY(!report->environment.contains("TARNIX_OFF"));
    // Not set above: it comes from the WSL side and shows that the program ran in the right
    // distribution.
    QCOMPARE(report->environment.value("WSL_DISTRO_NAME"), distributionName);
    // The first byte the caller sees is the program's own; the pid is its getpid().
    QVERIFY(process.rawStdOut().startsWith("pid="));
    QVERIFY(process.processId() > 0);
    // The pid that Process reports is the one inside the distribution, not that of the local
    // wsl.exe. It is the number a kill inside has to use.
    QCOMPARE(process.processId(), report->pid);
}

void tst_WslProcessInterface::exitCodes_data()
{
    QTest::addColumn<QString>("script");
    // As a column type, ProcessResult has to be known to Qt's meta-type system; the declaration at
    // the top sees to that.
    QTest::addColumn<ProcessResult>("result");
    // -1 means that the exit code is not compared, as a process ended by a signal has none of its
    // own.
    QTest::addColumn<int>("exitCode");

    QTest::newRow("0") << "exit 0" << ProcessResult::FinishedWithSuccess << 0;
    QTest::newRow("1") << "exit 1" << ProcessResult::FinishedWithError << 1;
    QTest::newRow("42") << "exit 42" << ProcessResult::FinishedWithError << 42;
    // A Windows process cannot die by a signal: wsl.exe exits with 128 + its number.
    if (hostOsType() == OsTypeWindows)
        QTest::newRow("death by signal") << "kill -9 $$" << ProcessResult::FinishedWithError << 137;
    else
        QTest::newRow("death by signal") << "kill -9 $$" << ProcessResult::TerminatedAbnormally << -1;
}

void tst_WslProcessInterface::exitCodes()
{
    QFETCH(QString, script);
    QFETCH(ProcessResult, result);
    QFETCH(int, exitCode);

    Process process;
    process.setCommand(CommandLine(devicePath("/bin/sh"), {"-c", script}));
    process.runBlocking(30s);
    QCOMPARE(process.result(), result);
    // Reached after the result has been compared, so only the rows with a real exit code go on to
    // this.
    if (exitCode >= 0)
        QCOMPARE(process.exitCode(), exitCode);
}

// 64 MiB out and 16 MiB in, byte for byte.
void tst_WslProcessInterface::binaryOutputAndInput()
{
    // Left uninitialized because the generator overwrites all of it: 64 MiB divided by 4 are
    // 16777216 values of 32 bits.
    QByteArray blob(64 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(blob.data()), blob.size() / 4);
    QFile file(m_windows->distributionRoot(distributionName) + "/tmp/blob");
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A short write would otherwise look like lost output further down.
    QCOMPARE(file.write(blob), qint64(blob.size()));
    file.close();

    Process out;
    out.setCommand(CommandLine(devicePath("/bin/cat"), {"/tmp/blob"}));
    out.runBlocking(120s);
    QCOMPARE(out.result(), ProcessResult::FinishedWithSuccess);
    QVERIFY(out.rawStdOut() == blob);
    QFile::remove(file.fileName());

    // A smaller part of the same bytes. It goes in and comes out of one process, so both
    // directions are busy at the same time.
    const QByteArray input = blob.left(16 * 1024 * 1024);
    Process in;
    in.setCommand(CommandLine(devicePath("/bin/cat")));
    // cat ends only when its input does, so the run finishes in time only if standard input is
    // closed after the data.
    in.setWriteData(input);
    in.runBlocking(120s);
    QCOMPARE(in.result(), ProcessResult::FinishedWithSuccess);
    // The size is compared first, as its two numbers tell lost data from changed data.
    QCOMPARE(in.rawStdOut().size(), input.size());
    QVERIFY(in.rawStdOut() == input);
}

// Output arrives as written while the program runs; standard input stays open in Writer mode.
void tst_WslProcessInterface::streaming()
{
    Process process;
    // Has to be set before the start; it is what lets write() below reach the running program.
    process.setProcessMode(ProcessMode::Writer);
    process.setCommand(CommandLine(devicePath("/bin/sh"),
                                   {"-c", "echo ready; while read -r line; do echo \"got $line\"; "
                                          "echo \"err $line\" >&2; done"}));
    process.start();
    QVERIFY(waitForReady(process));
    // rawStdOut() and rawStdErr() hold everything since the start, so the expected texts grow
    // along with each line.
    QByteArray expectedOut = "ready\n";
    QByteArray expectedErr;
    for (int i = 0; i < 3; ++i) {
        const QByteArray line = "line " + QByteArray::number(i);
        // "read" returns only at the newline; without it the loop in the script would go on
        // waiting.
        QVERIFY(process.write(line + '\n') > 0);
        expectedOut += "got " + line + '\n';
        expectedErr += "err " + line + '\n';
        // The next line is sent only after this answer. Output held back until the program's end
        // would never come, since the program is waiting for input.
        QTRY_COMPARE_WITH_TIMEOUT(process.rawStdOut(), expectedOut, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(process.rawStdErr(), expectedErr, 10000);
        QCOMPARE(process.state(), QProcess::Running);
    }
    // The end of input makes "read" fail, which ends the loop and lets the shell exit with 0.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(20s));
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
}

void tst_WslProcessInterface::markerOff_data()
{
    QTest::addColumn<bool>("targetReportsPid");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("marker");

    // The one row with a marker; either of the two settings alone has to switch it off.
    QTest::newRow("default") << false << false << true;
    QTest::newRow("target reports its pid") << true << false << false;
    QTest::newRow("terminal") << false << true << false;
}

// Without a marker the script is the plain exec line and the pid is unknown.
void tst_WslProcessInterface::markerOff()
{
    QFETCH(bool, targetReportsPid);
    QFETCH(bool, terminal);
    QFETCH(bool, marker);

    // Leaves only the call of this run in the log, so calls.first() is the one to look at.
    QVERIFY(m_windows->resetCalls());
    Process process;
    process.setCommand(CommandLine(devicePath("/bin/true")));
    if (targetReportsPid)
        process.setExtraData("Process.TargetReportsPid", true);
    if (terminal)
        process.setTerminalMode(TerminalMode::On);
    process.runBlocking(30s);
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    // Holds for the row with the marker too: its line has been taken out before the caller sees
    // any output.
    QCOMPARE(process.rawStdOut(), QByteArray());
    const QList<QStringList> calls = m_windows->calls();
    // One program is one wsl.exe call. Asking for the pid or for the program in a call of its own
    // would make it two.
    QCOMPARE(calls.size(), 1);
    const QString script = scriptOf(calls.first());
    QCOMPARE(script.startsWith("type "), marker);
    QCOMPARE(script.startsWith("exec "), !marker);
    QCOMPARE(process.processId() > 0, marker);
}

// "type" fails: a failed start with the shell's message, at once.
void tst_WslProcessInterface::missingProgram()
{
    Process process;
    process.setCommand(CommandLine(devicePath("/opt/no such program"), {"x"}));
    QElapsedTimer timer;
    timer.start();
    process.runBlocking(60s);
    // Well below the 60 seconds allowed, so the failure has to come from the shell's answer and
    // not from a time-out.
    QVERIFY(timer.elapsed() < 20000);
    // The launcher did run, but the program never did, and for a device path that counts as a
    // failed start. tst_WslProcessCommandLine::missingProgram() runs the same kind of line as a
    // local command and gets FinishedWithError.
    QCOMPARE(process.result(), ProcessResult::StartFailed);
    QCOMPARE(process.exitCode(), 127);
    QCOMPARE(process.exitMessage(),
             QStringLiteral("The program \"wsl://Runner/opt/no such program\" could not be "
                            "started: It was not found on the device."));
}

// A program without a directory is the one the distribution's PATH finds.
void tst_WslProcessInterface::barePrograms()
{
    Process process;
    // The path has no leading slash, so the name is left for the shell inside to look up. The "|"
    // in the format also has to arrive as text, not as a pipe.
    process.setCommand(
        CommandLine(m_device->rootPath().withNewPath("printf"), {"%s|%s", "bare", "name"}));
    process.runBlocking(30s);
    QVERIFY2(process.result() == ProcessResult::FinishedWithSuccess,
             qPrintable(process.exitMessage(FailureMessageFormat::WithAllOutput)));
    QCOMPARE(process.rawStdOut(), QByteArray("bare|name"));
}

void tst_WslProcessInterface::wrapperWithoutDevice()
{
    ProcessSetupData setup;
    setup.m_commandLine = CommandLine(devicePath("/bin/true"));
    // Announced before the call, as QTest matches it against messages that come later. The test
    // also fails if the warning does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("devicePrivate"));
    // A null device is answered with an error result, so a caller without a device gets a message
    // and no command line.
    const Result<CommandLine> result = commandLineWrapper(nullptr, setup, pidMarkerTemplate());
    QVERIFY(!result);
    QCOMPARE(result.error(), QStringLiteral("The WSL device is not initialized."));
}

// wsl.exe runs with WSL_UTF8=1: its own message, on standard output, reads as text.
void tst_WslProcessInterface::launcherMessagesReadable()
{
    const WslDevice::Ptr device = WslDevice::create();
    // The name is not among the distributions added in initTestCase(), so wsl.exe itself has to
    // refuse it.
    setDistribution(device, "NotInstalled");
    // The path is resolved through the manager, so the device must be registered before the
    // process starts.
    DeviceManager::instance()->addDevice(device);
    Process process;
    process.setCommand(CommandLine(FilePath::fromParts(u"wsl", u"NotInstalled", u"/bin/true")));
    process.runBlocking(30s);
    // Taken out before the checks, since a failing one would return and leave the device
    // registered.
    DeviceManager::instance()->removeDevice(device->id());
    QCOMPARE(process.result(), ProcessResult::StartFailed);
    // Compared only up to the error code, which is left open. Text read in the wrong encoding
    // would not match from the start.
    QVERIFY2(process.errorString().startsWith(
                 "There is no distribution with the supplied name.\nError code: "),
             qPrintable(process.errorString()));
}

void tst_WslProcessInterface::interruptReachesTheProgram()
{
    const QString flag = m_windows->distributionRoot(distributionName) + "/tmp/interrupted";
    // A file left from earlier would let the check at the end pass without any signal.
    QFile::remove(flag);
    Process process;
    // The trap is set before "ready" is printed, so the signal cannot arrive too early for it. The
    // shell runs a trap only between commands, and the short sleeps keep that delay small.
    process.setCommand(CommandLine(
        devicePath("/bin/sh"),
        {"-c", "trap 'echo yes > /tmp/interrupted; exit 130' INT; echo ready; "
               "while :; do sleep 0.05; done"}));
    process.start();
    QVERIFY(waitForReady(process));
    // Read while the program runs, to compare it later with the pid in the kill call.
    const qint64 pid = process.processId();
    QVERIFY(pid > 0);
    // Drops the call that started the program, so that only the one for the signal is counted.
    QVERIFY(m_windows->resetCalls());
    process.interrupt();
    QVERIFY(process.waitForFinished(20s));
    // The code from the trap, 130. It shows that the program ended by its own handler and not by
    // the signal itself.
    QCOMPARE(process.exitCode(), 130);
    QVERIFY(QFile::exists(flag));

    // One wsl.exe call: kill -2 for the group PID leads, else for PID, inside the distribution,
    // as its default user.
    QTRY_COMPARE(m_windows->callCount(), 1);
    const QList<QStringList> calls = m_windows->calls();
    QCOMPARE(calls.first().mid(0, 2), (QStringList {"--distribution", distributionName}));
    // The words behind the script are its $0, $1 and $2: "sh", the signal and the pid. For pid 321
    // this runs "kill -2 -321", and "kill -2 321" if that fails.
    QVERIFY2(scriptOf(calls.first()).endsWith(killScript + " sh 2 " + QString::number(pid)),
             qPrintable(calls.first().join(' ')));
}

void tst_WslProcessInterface::killEndsAProgramThatIgnoresInterrupt()
{
    Process process;
    // An empty trap ignores the signal, and the sleeps started by the shell inherit that, so the
    // interrupt ends neither.
    process.setCommand(CommandLine(devicePath("/bin/sh"),
                                   {"-c", "trap '' INT; echo ready; while :; do sleep 0.05; done"}));
    process.start();
    QVERIFY(waitForReady(process));
    process.interrupt();
    // Gives the interrupt time to arrive; only then does a program that still runs say anything.
    QTest::qWait(500);
    QCOMPARE(process.state(), QProcess::Running);
    // Drops the start of the program and the interrupt, leaving the kill as the only call.
    QVERIFY(m_windows->resetCalls());
    process.kill();
    QVERIFY(process.waitForFinished(20s));
    QCOMPARE(process.result(), ProcessResult::TerminatedAbnormally);
    QTRY_COMPARE(m_windows->callCount(), 1);
    // Signal 9, sent to the program inside. Ending only the local wsl.exe would leave no such call
    // in the log.
    QVERIFY(scriptOf(m_windows->calls().first()).contains(killScript + " sh 9 "));
}

void tst_WslProcessInterface::nonPositivePidsRunNothing_data()
{
    // To kill, 0 means the caller's own group, -1 every process it may signal and -5 the group 5.
    // None of them is the one program meant, so no signal may be sent for them.
    QTest::addColumn<qint64>("pid");
    QTest::newRow("0") << qint64(0);
    QTest::newRow("-1") << qint64(-1);
    QTest::newRow("-5") << qint64(-5);
}

void tst_WslProcessInterface::nonPositivePidsRunNothing()
{
    QFETCH(qint64, pid);
    QVERIFY(m_windows->resetCalls());
    // The handler takes a weak pointer, so a signal request does not keep the device alive.
    const std::weak_ptr<const IDevice> device = m_device;
    for (const ControlSignal signal :
         {ControlSignal::Interrupt, ControlSignal::Terminate, ControlSignal::Kill}) {
        // Called directly, without a process, because a running program never has such a pid.
        controlSignalHandler(device, signal, pid);
    }
    QCOMPARE(m_windows->callCount(), 0);
    // The road itself runs: a positive pid of no process gets its kill call, on a worker
    // since this is the GUI thread.
    controlSignalHandler(device, ControlSignal::KickOff, 999999999);
    // Shows that the zero above is due to the pids and not to a handler that never calls wsl.exe.
    // Linux pids end far below 999999999, so the kill hits nothing.
    QTRY_COMPARE(m_windows->callCount(), 1);
}

// The distribution stops answering while its program runs: the kill gives up at its time-out,
// and the program's local wsl.exe is ended.
void tst_WslProcessInterface::hangingDistribution()
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, "Hanging");
    DeviceManager::instance()->addDevice(device);
    {
        // The inner block ends the Process before its device is taken out of the manager below.
        Process process;
        process.setCommand(CommandLine(FilePath::fromParts(u"wsl", u"Hanging", u"/bin/sh"),
                                       {"-c", "echo ready; while :; do sleep 0.05; done"}));
        process.start();
        QVERIFY(waitForReady(process));
        SimulatedDistributionOptions hang;
        // Set only now, as the program needed an answering distribution to start and to print
        // "ready".
        hang.neverAnswers = true;
        QVERIFY(m_windows->changeDistribution("Hanging", hang));
        QVERIFY(m_windows->resetCalls());

        QElapsedTimer timer;
        timer.start();
        // Two things follow: a kill call that gets no answer, and the end of the local wsl.exe,
        // which is what lets waitForFinished() return.
        process.kill();
        QVERIFY(process.waitForFinished(20s));
        // Stricter than the 20 seconds of the wait, so an end that comes only just in time fails
        // as well.
        QVERIFY2(timer.elapsed() < 17000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(process.result(), ProcessResult::TerminatedAbnormally);
        QTRY_COMPARE(m_windows->callCount(), 1);
        QVERIFY(scriptOf(m_windows->calls().first()).contains(killScript + " sh 9 "));
        // The kill gives up at its own time-out, on the worker it runs on.
        futureSynchronizer()->waitForFinished();
    }
    SimulatedDistributionOptions answer;
    answer.neverAnswers = false;
    // Done after the worker has given up, so its call met the hanging distribution until its
    // time-out.
    QVERIFY(m_windows->changeDistribution("Hanging", answer));
    DeviceManager::instance()->removeDevice(device->id());
}

void tst_WslProcessInterface::deviceDestroyedWhileRunning()
{
    WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, "Doomed");
    DeviceManager::instance()->addDevice(device);
    Process process;
    process.setCommand(CommandLine(FilePath::fromParts(u"wsl", u"Doomed", u"/bin/sh"),
                                   {"-c", "echo ready; while :; do sleep 0.05; done"}));
    // Connected before the start, so that no done() can be missed; the count has to be exactly one
    // at the end of the test.
    QSignalSpy done(&process, &Process::done);
    process.start();
    QVERIFY(waitForReady(process));
    // The back end belongs to the process and may be deleted before the test ends. The QPointer
    // becomes null then, which is why it is checked again before its use below.
    const QPointer<WrappedProcessInterface> iface
        = process.findChild<WrappedProcessInterface *>();
    QVERIFY(iface);
    // The pid of the local wsl.exe, unlike processId(), which is the program's pid inside the
    // distribution.
    const qint64 launcher = iface->launcherProcessId();
    QVERIFY(launcher > 0);

    DeviceManager::instance()->removeDevice(device->id());
    // The manager's reference went with the line above and this is the test's own, so the device
    // can be destroyed while its program still runs.
    device.reset();
    // done() has to come without a call to kill() or a wait: the loss of the device alone ends the
    // process for its caller.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 5000);
    QCOMPARE(process.exitCode(), -1);
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.error(), QProcess::UnknownError);
    QCOMPARE(process.errorString(), QStringLiteral("Device is shut down."));
    // The entry in /proc stays until the process has ended and its parent has collected it, so its
    // absence proves both.
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1").arg(launcher)), 10000);

    QVERIFY(m_windows->resetCalls());
    // Three late signals, through the process, its back end and the handler with an empty device
    // pointer. Each has to come to nothing, as there is no device left to run a kill on.
    process.kill();
    if (iface)
        iface->sendControlSignal(ControlSignal::Interrupt);
    controlSignalHandler(std::weak_ptr<const IDevice>(), ControlSignal::Kill, 999999999);
    // Leaves time for a wsl.exe call or a second done() that would come late; checking at once
    // could miss them.
    QTest::qWait(200);
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_windows->callCount(), 0);
}

QTEST_GUILESS_MAIN(tst_WslProcessInterface)
#include "tst_wslprocessinterface.moc"
