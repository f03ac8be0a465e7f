// The wrapped back end with a local launcher: a POSIX shell that prints the pid marker (or
// not, or something else) and then replaces itself with the program, as wsl.exe's shell does
// inside a distribution. The programs' pids are children of this test, so the handler may
// signal them for real.
#include <host/process/process.h>
#include <host/process/wrappedprocessinterface.h>

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <signal.h>

using namespace Tarnix;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Tarnix::ControlSignal)

struct HandlerCall
{
    ControlSignal signal;
    qint64 pid;
};

// A device "test://box" whose programs run through /bin/sh -c SCRIPT on this machine.
class LauncherDevice
{
public:
    // The script before "exec PROGRAM ARGS"; %MARKER% stands for the marker echo when the
    // host asked for one, and "$$" is the shell's (then the program's) pid.
    QString prologue = QStringLiteral("%MARKER%");
    bool launcherIsProgram = false;
    // Delivers the signal to the program for real; off, the device "does not answer".
    bool deliver = true;
    std::function<void(ControlSignal, qint64)> extraHandling;

    QList<HandlerCall> calls;
    QList<QString> templatesSeen;
    QPointer<WrappedProcessInterface> last;
    std::optional<QString> wrapperError;

    WrappedProcessInterface *create()
    {
        auto wrapper = [this](const ProcessSetupData &setup, const QString &markerTemplate,
                              const QString &) -> Result<CommandLine> {
            if (wrapperError)
                return ResultError(*wrapperError);
            templatesSeen << markerTemplate;
            QString script = prologue;
            const QString echo = WrappedProcessInterface::wantsPidMarker(setup)
                ? QStringLiteral("echo ") + markerTemplate.arg(QStringLiteral("$$")) + " && "
                : QString();
            script.replace(QStringLiteral("%MARKER%"), echo);
            script += QStringLiteral("exec ")
                + ProcessArgs::quoteArg(setup.m_commandLine.executable().path(), OsTypeLinux)
                + u' ' + setup.m_commandLine.arguments();
            return CommandLine(FilePath::fromString("/bin/sh"), {"-c", script});
        };
        auto handler = [this](ControlSignal signal, qint64 pid) {
            calls.append({signal, pid});
            if (extraHandling)
                extraHandling(signal, pid);
            // Only ever a positive pid that a program started by this test reported.
            if (deliver && pid > 0)
                ::kill(pid_t(pid), ProcessInterface::controlSignalToInt(signal));
        };
        last = new WrappedProcessInterface(wrapper, handler, launcherIsProgram);
        return last;
    }
};

static FilePath deviceProgram(const QString &path)
{
    return FilePath::fromParts(u"test", u"box", path);
}

static CommandLine deviceShell(const QString &script)
{
    return CommandLine(deviceProgram("/bin/sh"), {"-c", script});
}

static bool processExists(qint64 pid)
{
    return pid > 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

class tst_WrappedProcessInterface : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void markerStripped_data();
    void markerStripped();
    void noMarkerWanted_data();
    void noMarkerWanted();
    void launcherEndsBeforeTheProgram_data();
    void launcherEndsBeforeTheProgram();
    void wrapperError();
    void notAMarker_data();
    void notAMarker();

    void controlSignals_data();
    void controlSignals();
    void signalsWithoutPidGoToTheLauncher();
    void writerModeStreams();
    void handlersNeverRecurse();
    void endedByTheDevice();

private:
    std::unique_ptr<LauncherDevice> m_device;
};

void tst_WrappedProcessInterface::init()
{
    m_device = std::make_unique<LauncherDevice>();
    LauncherDevice *device = m_device.get();
    Process::setDeviceProcessInterfaceFactory(
        [device](const FilePath &executable) -> ProcessInterface * {
            return executable.scheme() == u"test" ? device->create() : nullptr;
        });
}

void tst_WrappedProcessInterface::cleanup()
{
    Process::setDeviceProcessInterfaceFactory({});
    m_device.reset();
}

void tst_WrappedProcessInterface::markerStripped_data()
{
    QTest::addColumn<QStringList>("pieces"); // what the launcher prints, a pause between each
    QTest::addColumn<QByteArray>("program"); // printf format of the program's own output

    const QStringList whole {"@@tarnix-pid $$@@\n"};
    QTest::newRow("marker in one read") << whole << QByteArray("first\\n");
    QTest::newRow("split in the prefix") << QStringList {"@@tar", "nix-pid $$@@\n"}
                                         << QByteArray("x");
    QTest::newRow("split in the pid") << QStringList {"@@tarnix-pid ", "$$", "@@", "\n"}
                                      << QByteArray("x");
    QTest::newRow("split before the line break") << QStringList {"@@tarnix-pid $$@@", "\n"}
                                                 << QByteArray("x");
    QTest::newRow("one byte at a time") << QStringList {"@", "@", "t", "arnix-pid $$@", "@", "\n"}
                                        << QByteArray("x");
    QTest::newRow("output starts with a line break") << whole << QByteArray("\\n\\nx");
    QTest::newRow("binary output with zero bytes") << whole << QByteArray("\\000\\377\\n\\000");
    QTest::newRow("output that looks like a marker")
        << whole << QByteArray("@@tarnix-pid 1@@\\n");
    QTest::newRow("no output") << whole << QByteArray();
}

// The caller sees the program's bytes only, its first byte first, and the pid it reports.
void tst_WrappedProcessInterface::markerStripped()
{
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, program);

    QStringList prints;
    for (const QString &piece : std::as_const(pieces))
        prints << QStringLiteral("printf '%b' \"") + QString(piece).replace("\n", "\\n") + "\"";
    m_device->prologue = prints.join(QStringLiteral("; sleep 0.05; ")) + "; sleep 0.05; ";

    // The program prints its pid on stderr and its output on stdout.
    Process process;
    process.setCommand(deviceShell(QStringLiteral("echo $$ >&2; printf '") + program + "'"));
    process.runBlocking(10s);
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);

    QByteArray expected;
    {
        QProcess printf;
        printf.start("/bin/sh", {"-c", QStringLiteral("printf '") + program + "'"});
        QVERIFY(printf.waitForFinished());
        expected = printf.readAllStandardOutput();
    }
    QCOMPARE(process.rawStdOut(), expected);
    QCOMPARE(process.processId(), process.rawStdErr().trimmed().toLongLong());
    QVERIFY(process.processId() > 0);
}

void tst_WrappedProcessInterface::noMarkerWanted_data()
{
    QTest::addColumn<bool>("targetReportsPid");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("launcherIsProgram");

    QTest::newRow("target reports its pid") << true << false << false;
    QTest::newRow("target reports its pid, launcher is the program") << true << false << true;
    QTest::newRow("terminal") << false << true << false;
}

// Nothing is taken from the output then, even when it holds a marker-like line.
void tst_WrappedProcessInterface::noMarkerWanted()
{
    QFETCH(bool, targetReportsPid);
    QFETCH(bool, terminal);
    QFETCH(bool, launcherIsProgram);

    m_device->launcherIsProgram = launcherIsProgram;
    Process process;
    process.setCommand(deviceShell("printf '@@tarnix-pid 77@@\\nrest'"));
    if (targetReportsPid)
        process.setExtraData("Process.TargetReportsPid", true);
    if (terminal)
        process.setTerminalMode(TerminalMode::On);
    qint64 launcherPid = -1;
    connect(&process, &Process::started, this,
            [&] { launcherPid = m_device->last->launcherProcessId(); });
    process.start();
    QVERIFY(process.waitForFinished(10s));
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    QCOMPARE(m_device->templatesSeen, QStringList {pidMarkerTemplate()});
    if (!terminal)
        QCOMPARE(process.rawStdOut(), QByteArray("@@tarnix-pid 77@@\nrest"));
    QVERIFY(launcherPid > 0);
    QCOMPARE(process.processId(), launcherIsProgram ? launcherPid : 0);
}

void tst_WrappedProcessInterface::launcherEndsBeforeTheProgram_data()
{
    QTest::addColumn<QString>("prologue");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("stdErr");

    // What the distribution's shell does when "type" does not find the program.
    QTest::newRow("program missing")
        << "echo 'sh: 1: type: /opt/none: not found' >&2; exit 127; " << 127
        << "sh: 1: type: /opt/none: not found" << QByteArray("sh: 1: type: /opt/none: not found\n");
    // wsl.exe's own failures are printed on standard output.
    QTest::newRow("launcher's own message")
        << "echo 'There is no distribution with the supplied name.'; exit 255; " << 255
        << "There is no distribution with the supplied name." << QByteArray();
    QTest::newRow("silent, not found") << "exit 127; " << 127
                                       << "It was not found on the device." << QByteArray();
    QTest::newRow("silent") << "exit 0; " << 0
                            << "The launcher ended with exit code 0 before it started the "
                               "program."
                            << QByteArray();
    QTest::newRow("killed") << "kill -9 $$; " << -1 << QString() << QByteArray();
}

// A failed start, never a hang, with what the launcher said kept.
void tst_WrappedProcessInterface::launcherEndsBeforeTheProgram()
{
    QFETCH(QString, prologue);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(QByteArray, stdErr);

    m_device->prologue = prologue;
    Process process;
    QSignalSpy started(&process, &Process::started);
    process.setCommand(CommandLine(deviceProgram("/opt/none")));
    process.runBlocking(10s);
    QCOMPARE(process.result(), ProcessResult::StartFailed);
    QCOMPARE(started.count(), 0);
    if (exitCode >= 0)
        QCOMPARE(process.exitCode(), exitCode);
    if (!error.isEmpty())
        QCOMPARE(process.errorString(), error);
    QCOMPARE(process.rawStdErr(), stdErr);
    QVERIFY(process.exitMessage().contains("could not be started"));
}

void tst_WrappedProcessInterface::wrapperError()
{
    m_device->wrapperError = QStringLiteral("No wsl.exe was found on this host.");
    Process process;
    bool insideStart = true;
    int doneCount = 0;
    connect(&process, &Process::done, this, [&] {
        QVERIFY(!insideStart);
        ++doneCount;
    });
    process.setCommand(CommandLine(deviceProgram("/bin/true")));
    process.start();
    insideStart = false;
    QVERIFY(process.waitForFinished(5s));
    QCOMPARE(doneCount, 1);
    QCOMPARE(process.result(), ProcessResult::StartFailed);
    QCOMPARE(process.errorString(), *m_device->wrapperError);

    // Blocking, it ends at once too.
    Process blocking;
    blocking.setCommand(CommandLine(deviceProgram("/bin/true")));
    QElapsedTimer timer;
    timer.start();
    blocking.runBlocking(30s);
    QVERIFY(timer.elapsed() < 5000);
    QCOMPARE(blocking.result(), ProcessResult::StartFailed);
    QCOMPARE(blocking.errorString(), *m_device->wrapperError);
}

void tst_WrappedProcessInterface::notAMarker_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("pid 0") << "@@tarnix-pid 0@@";
    QTest::newRow("pid -1") << "@@tarnix-pid -1@@";
    QTest::newRow("pid -5") << "@@tarnix-pid -5@@";
    QTest::newRow("no digits") << "@@tarnix-pid abc@@";
    QTest::newRow("other text") << "hello";
}

// A first line that is no marker with a positive pid never gives a pid to the handler.
void tst_WrappedProcessInterface::notAMarker()
{
    QFETCH(QString, line);

    m_device->prologue = QStringLiteral("echo '%1'; ").arg(line);
    Process process;
    process.setCommand(CommandLine(deviceProgram("/bin/sleep"), {"30"}));
    process.start();
    QTest::qWait(300);
    process.kill();
    QVERIFY(process.waitForFinished(10s));
    QCOMPARE(process.result(), ProcessResult::StartFailed);
    QCOMPARE(process.errorString(), line);
    QCOMPARE(process.rawStdOut(), line.toUtf8() + '\n');
    QVERIFY(m_device->calls.isEmpty());
}

void tst_WrappedProcessInterface::controlSignals_data()
{
    QTest::addColumn<ControlSignal>("signal");
    QTest::addColumn<bool>("deliver");
    QTest::addColumn<ProcessResult>("result");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output");

    QTest::newRow("interrupt") << ControlSignal::Interrupt << true
                               << ProcessResult::FinishedWithError << 130
                               << QByteArray("ready\nINT\n");
    QTest::newRow("terminate") << ControlSignal::Terminate << true
                               << ProcessResult::FinishedWithError << 143
                               << QByteArray("ready\nTERM\n");
    QTest::newRow("kill") << ControlSignal::Kill << true << ProcessResult::TerminatedAbnormally
                          << -1 << QByteArray("ready\n");
    // The kill does not reach the program; the launcher is ended anyway.
    QTest::newRow("kill, device does not answer")
        << ControlSignal::Kill << false << ProcessResult::TerminatedAbnormally << -1
        << QByteArray("ready\n");
}

// Each reaches the handler once, with the program's pid.
void tst_WrappedProcessInterface::controlSignals()
{
    QFETCH(ControlSignal, signal);
    QFETCH(bool, deliver);
    QFETCH(ProcessResult, result);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);

    m_device->deliver = deliver;
    Process process;
    process.setCommand(deviceShell("trap 'echo INT; exit 130' INT; trap 'echo TERM; exit 143' TERM; "
                                   "echo ready; while :; do sleep 0.05; done"));
    process.start();
    QVERIFY(process.waitForStarted(10s));
    QTRY_COMPARE_WITH_TIMEOUT(process.rawStdOut(), QByteArray("ready\n"), 10000);
    const qint64 pid = process.processId();
    QVERIFY(pid > 0);
    switch (signal) {
    case ControlSignal::Interrupt:
        process.interrupt();
        break;
    case ControlSignal::Terminate:
        process.terminate();
        break;
    default:
        process.kill();
        break;
    }
    QVERIFY(process.waitForFinished(10s));
    QCOMPARE(process.result(), result);
    if (exitCode >= 0)
        QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(process.rawStdOut(), output);
    QCOMPARE(m_device->calls.size(), 1);
    QCOMPARE(m_device->calls.first().signal, signal);
    QCOMPARE(m_device->calls.first().pid, pid);
}

// Without a marker the program's pid is unknown: signals go to the launcher, not the device.
void tst_WrappedProcessInterface::signalsWithoutPidGoToTheLauncher()
{
    Process process;
    process.setExtraData("Process.TargetReportsPid", true);
    process.setCommand(deviceShell("trap 'exit 130' INT; echo ready; while :; do sleep 0.05; done"));
    process.start();
    QTRY_COMPARE_WITH_TIMEOUT(process.rawStdOut(), QByteArray("ready\n"), 10000);
    QCOMPARE(process.processId(), 0);
    process.interrupt();
    QVERIFY(process.waitForFinished(10s));
    QCOMPARE(process.exitCode(), 130);
    QVERIFY(m_device->calls.isEmpty());
}

// Standard input stays open and every line comes back as it is written; closing the write
// channel ends the program's input and is no signal.
void tst_WrappedProcessInterface::writerModeStreams()
{
    Process process;
    process.setProcessMode(ProcessMode::Writer);
    process.setCommand(CommandLine(deviceProgram("/bin/cat")));
    process.start();
    QVERIFY(process.waitForStarted(10s));
    QByteArray expected;
    for (int i = 0; i < 5; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + '\n';
        expected += line;
        QCOMPARE(process.write(line), qint64(line.size()));
        QTRY_COMPARE_WITH_TIMEOUT(process.rawStdOut(), expected, 10000);
    }
    QCOMPARE(process.state(), QProcess::Running);
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10s));
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    QVERIFY(m_device->calls.isEmpty());
}

// A handler that runs a program of the device itself (as the kill road does): when that
// program times out, its kill goes to its launcher, not to the handler again.
void tst_WrappedProcessInterface::handlersNeverRecurse()
{
    qint64 helperPid = 0;
    m_device->deliver = false;
    m_device->extraHandling = [&](ControlSignal, qint64) {
        if (m_device->calls.size() > 1)
            return;
        Process helper;
        helper.setCommand(CommandLine(deviceProgram("/bin/sleep"), {"30"}));
        helper.runBlocking(1s);
        helperPid = helper.processId();
        QCOMPARE(helper.result(), ProcessResult::Hang);
    };
    Process process;
    process.setCommand(CommandLine(deviceProgram("/bin/sleep"), {"30"}));
    process.start();
    QVERIFY(process.waitForStarted(10s));
    QElapsedTimer timer;
    timer.start();
    process.kill();
    QVERIFY(process.waitForFinished(10s));
    QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(m_device->calls.size(), 1);
    QVERIFY(helperPid > 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(helperPid), 5000);
    QCOMPARE(process.result(), ProcessResult::TerminatedAbnormally);
}

// The device ends the run (it is gone): one done(), the launcher ends, later signals do nothing.
void tst_WrappedProcessInterface::endedByTheDevice()
{
    Process process;
    process.setCommand(CommandLine(deviceProgram("/bin/sleep"), {"30"}));
    QSignalSpy done(&process, &Process::done);
    process.start();
    QVERIFY(process.waitForStarted(10s));
    const QPointer<WrappedProcessInterface> iface = m_device->last;
    QVERIFY(iface);
    const qint64 launcher = iface->launcherProcessId();
    QVERIFY(processExists(launcher));

    ProcessResultData result;
    result.exitCode = -1;
    result.exitStatus = QProcess::CrashExit;
    result.error = QProcess::UnknownError;
    result.errorString = QStringLiteral("Device is shut down.");
    iface->finish(result);

    QCOMPARE(done.count(), 1);
    QCOMPARE(process.exitCode(), -1);
    QCOMPARE(process.errorString(), result.errorString);
    QTRY_VERIFY_WITH_TIMEOUT(!processExists(launcher), 5000);
    QTest::qWait(200);
    QCOMPARE(done.count(), 1);
    if (iface) {
        iface->finish(result);
        iface->sendControlSignal(ControlSignal::Kill);
    }
    QCOMPARE(done.count(), 1);
    QVERIFY(m_device->calls.isEmpty());
}

QTEST_GUILESS_MAIN(tst_WrappedProcessInterface)
#include "tst_wrappedprocessinterface.moc"
