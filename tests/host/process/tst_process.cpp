/*
 * Starts real programs through Process and checks the result, exit code, output and messages of
 * blocking and asynchronous runs, time-outs, kills and failed starts. Most cases hand a small
 * script to /bin/sh, whose exit code, signal or output is then compared with what Process reports.
 * The device cases install a process-wide factory that supplies the back end for paths on a
 * device; it is removed after each test function. The last test checks the marker text through
 * which a shell tells its pid.
 */
#include <host/process/commandline.h>
#include <host/process/environment.h>
#include <host/process/localprocessinterface.h>
#include <host/process/process.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

using namespace Tarnix;
using namespace std::chrono_literals;

// Lets the enum be a column type in the data tables and be read back by QFETCH.
Q_DECLARE_METATYPE(Tarnix::ProcessResult)

static CommandLine shell(const QString &script)
{
    // The script is a single argument after "-c", so only the started shell interprets its quotes
    // and dollar signs.
    return CommandLine(FilePath::fromString("/bin/sh"), {"-c", script});
}

// Signal 0 delivers nothing and only asks whether the pid can be signalled. The check for a
// positive pid matters because kill() takes 0 and negative numbers as process groups.
static bool processExists(qint64 pid)
{
#ifdef Q_OS_UNIX
    // A killed child stays a zombie until reaped; QProcess reaps it before done().
    return pid > 0 && ::kill(pid_t(pid), 0) == 0;
#else
    Q_UNUSED(pid)
    return false;
#endif
}

class tst_Process : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void runBlocking_data();
    void runBlocking();
    void timeOutKills();
    void writeData();
    void writerMode();
    void environmentAndWorkingDirectory();
    void unsetEnvironmentInherits();
    void exitMessage_data();
    void exitMessage();
    void asynchronousRun();
    void startFailureIsReportedLater();
    void killReportsAbnormalEnd();
    void destructorKills();
    void deviceExecutable_data();
    void deviceExecutable();
    void pidMarkerTemplateHasOnePlaceholder();
};

void tst_Process::initTestCase()
{
#ifndef Q_OS_UNIX
    // A skip in initTestCase() skips all test functions, not just this one.
    QSKIP("These cases run POSIX programs.");
#endif
}

void tst_Process::cleanup()
{
    // The factory installed by deviceExecutable() refers to a local variable of that function, so
    // it must not stay in place after it.
    Process::setDeviceProcessInterfaceFactory({});
}

// For a crash the exit code is the signal number. A program that never started has exit code -1
// and a normal exit status, so only the result tells it from a finished one.
void tst_Process::runBlocking_data()
{
    QTest::addColumn<CommandLine>("command");
    QTest::addColumn<ProcessResult>("result");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QProcess::ExitStatus>("exitStatus");

    QTest::newRow("success") << shell("printf 'out'; exit 0") << ProcessResult::FinishedWithSuccess
                             << 0 << QProcess::NormalExit;
    QTest::newRow("non-zero") << shell("echo oops >&2; exit 3") << ProcessResult::FinishedWithError
                              << 3 << QProcess::NormalExit;
    // "$$" is the shell's own pid: the shell ends itself by the signal.
    QTest::newRow("crash") << shell("kill -SEGV $$") << ProcessResult::TerminatedAbnormally
                           << int(SIGSEGV) << QProcess::CrashExit;
    QTest::newRow("missing program")
        << CommandLine(FilePath::fromString("/nonexistent/dir/no-such-program"), {"x"})
        << ProcessResult::StartFailed << -1 << QProcess::NormalExit;
    // The path exists but cannot be executed, which must count as a failed start just like a
    // missing file.
    QTest::newRow("directory as program")
        << CommandLine(FilePath::fromString("/tmp")) << ProcessResult::StartFailed << -1
        << QProcess::NormalExit;
    QTest::newRow("empty command")
        << CommandLine() << ProcessResult::StartFailed << -1 << QProcess::NormalExit;
}

void tst_Process::runBlocking()
{
    QFETCH(CommandLine, command);
    QFETCH(ProcessResult, result);
    QFETCH(int, exitCode);
    QFETCH(QProcess::ExitStatus, exitStatus);

    Process process;
    process.setCommand(command);
    // The limit is far above what the scripts need; reaching it would turn the result into Hang.
    process.runBlocking(10s);

    QCOMPARE(process.result(), result);
    QCOMPARE(process.exitCode(), exitCode);
    QCOMPARE(process.exitStatus(), exitStatus);
    QCOMPARE(process.state(), QProcess::NotRunning);
    if (result == ProcessResult::StartFailed) {
        QCOMPARE(process.error(), QProcess::FailedToStart);
        QVERIFY(!process.errorString().isEmpty());
    }
    // The output checks can go by the result because only one row has each of these two results.
    if (result == ProcessResult::FinishedWithSuccess)
        QCOMPARE(process.rawStdOut(), QByteArray("out"));
    if (result == ProcessResult::FinishedWithError)
        QCOMPARE(process.rawStdErr(), QByteArray("oops\n"));
}

void tst_Process::timeOutKills()
{
    Process process;
    // exec: the shell's pid is the sleeping program's, so the kill reaches it.
    process.setCommand(shell("echo started; exec sleep 60"));
    QElapsedTimer timer;
    timer.start();
    process.runBlocking(1s);

    QVERIFY2(timer.elapsed() < 10000, "runBlocking waited far beyond its time-out");
    // The lower bound shows that the run was given its time; 900 ms instead of 1000 leaves room
    // for timer tolerance.
    QVERIFY(timer.elapsed() >= 900);
    // The exit status below is that of any killed program; Hang is what says that the time-out was
    // the cause.
    QCOMPARE(process.result(), ProcessResult::Hang);
    QCOMPARE(process.state(), QProcess::NotRunning);
    // Ended by the kill at the time-out: not by the clean-up after the grace period, which
    // reports that the program did not end.
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    QCOMPARE(process.exitCode(), int(SIGKILL));
    QVERIFY2(process.errorString() != "The program did not end when it was killed.",
             qPrintable(process.errorString()));
    // What was printed before the kill is kept, and the pid can still be read after the end.
    QCOMPARE(process.rawStdOut(), QByteArray("started\n"));
    QVERIFY(process.processId() > 0);
    QVERIFY(!processExists(process.processId()));
    QCOMPARE(process.exitMessage(),
             QString("The program \"/bin/sh\" did not finish within 1 second(s) and was killed."));
}

void tst_Process::writeData()
{
    // Hostile bytes: newlines, quotes, NUL, non-ASCII; "cat" must get them unchanged and end
    // at the closed standard input.
    const QByteArray data
        = QByteArray("line 1\n'\"$x`\\\n", 15) + QByteArray(1, '\0') + QByteArray("\xc3\xa4 end");
    Process process;
    process.setCommand(CommandLine(FilePath::fromString("/bin/cat")));
    process.setWriteData(data);
    process.runBlocking(10s);
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    QCOMPARE(process.rawStdOut(), data);
}

void tst_Process::writerMode()
{
    Process process;
    process.setCommand(CommandLine(FilePath::fromString("/bin/cat")));
    // In this mode standard input stays open after the initial data, so "cat" runs on until
    // closeWriteChannel().
    process.setProcessMode(ProcessMode::Writer);
    process.setWriteData("first ");
    process.start();
    QVERIFY(process.waitForStarted());
    QCOMPARE(process.write("second"), qint64(6));
    // The output may arrive in pieces, hence the loop. If the text is lost, the wait fails after
    // 10 seconds, so the loop cannot run forever.
    while (!process.rawStdOut().endsWith("second"))
        QVERIFY(process.waitForReadyRead(10s));
    QCOMPARE(process.state(), QProcess::Running);
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10s));
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    QCOMPARE(process.rawStdOut(), QByteArray("first second"));
}

void tst_Process::environmentAndWorkingDirectory()
{
    // Blanks and quotes in the directory name show that it reaches the program without being split
    // or unquoted.
    QTemporaryDir dir(QDir::tempPath() + "/tst process 'dir' XXXXXX");
    QVERIFY(dir.isValid());

    // A set environment replaces the inherited one instead of adding to it: HOME is not set here,
    // so the script must print "nohome".
    Environment environment;
    environment.set("PATH", "/usr/bin:/bin");
    environment.set("TARNIX_VALUE", "a b\n'c' $HOME");
    environment.set("TARNIX_DISABLED", "x", false);
    Process process;
    // "${NAME-word}" gives the word only for an unset variable. A disabled variable passed on as
    // empty would print nothing in place of "unset".
    process.setCommand(shell("printf '%s|%s|%s|' \"$TARNIX_VALUE\" \"${TARNIX_DISABLED-unset}\" "
                             "\"${HOME-nohome}\"; pwd"));
    process.setEnvironment(environment);
    process.setWorkingDirectory(FilePath::fromString(dir.path()));
    process.runBlocking(10s);

    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    // The temporary directory may lie behind a symbolic link, while the shell, given no PWD,
    // prints the resolved path.
    QCOMPARE(process.cleanedStdOut(),
             QString("a b\n'c' $HOME|unset|nohome|%1\n").arg(QDir(dir.path()).canonicalPath()));
    QCOMPARE(process.environment(), environment);
}

void tst_Process::unsetEnvironmentInherits()
{
    qputenv("TARNIX_TST_INHERITED", "inherited value");
    Process process;
    process.setCommand(shell("printf %s \"$TARNIX_TST_INHERITED\""));
    process.runBlocking(10s);
    QCOMPARE(process.rawStdOut(), QByteArray("inherited value"));
    // Without a set environment, environment() reports the inherited one too.
    QCOMPARE(process.environment().value("TARNIX_TST_INHERITED"), QString("inherited value"));
}

void tst_Process::exitMessage_data()
{
    QTest::addColumn<CommandLine>("command");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("message");

    // The blanks around "to out" are there to be trimmed in the message. Formats 1 and 2 append
    // standard error or standard output, and 3 appends both, with standard error first.
    const CommandLine both = shell("echo ' to out '; echo 'to err' >&2; exit 4");
    QTest::newRow("success") << shell("echo hidden") << 0 << "The program \"/bin/sh\" finished.";
    QTest::newRow("non-zero, plain")
        << both << 0 << "The program \"/bin/sh\" finished with exit code 4.";
    QTest::newRow("non-zero, stderr")
        << both << 1 << "The program \"/bin/sh\" finished with exit code 4.\nto err";
    QTest::newRow("non-zero, stdout")
        << both << 2 << "The program \"/bin/sh\" finished with exit code 4.\nto out";
    QTest::newRow("non-zero, all")
        << both << 3 << "The program \"/bin/sh\" finished with exit code 4.\nto err\nto out";
    // With no output to append, the message must not end in an empty line.
    QTest::newRow("nothing printed, all")
        << shell("exit 1") << 3 << "The program \"/bin/sh\" finished with exit code 1.";
    QTest::newRow("crash") << shell("kill -KILL $$") << 0
                           << "The program \"/bin/sh\" terminated abnormally.";
    // Then the system's error text.
    QTest::newRow("missing program")
        << CommandLine(FilePath::fromString("/nonexistent/no such program")) << 0
        << "The program \"/nonexistent/no such program\" could not be started: ";
    QTest::newRow("no program") << CommandLine() << 0
                                << "The program \"\" could not be started: No program to run "
                                   "was given.";
}

void tst_Process::exitMessage()
{
    QFETCH(CommandLine, command);
    QFETCH(int, format);
    QFETCH(QString, message);

    Process process;
    process.setCommand(command);
    process.runBlocking(10s);
    const QString actual = process.exitMessage(FailureMessageFormat(format));
    // An expected text ending in ": " marks a row whose rest comes from the system. That rest must
    // not be empty and is compared with errorString(), as its wording varies.
    if (message.endsWith(": ")) {
        QVERIFY2(actual.startsWith(message) && actual.size() > message.size(), qPrintable(actual));
        QCOMPARE(actual.mid(message.size()), process.errorString());
    } else {
        QCOMPARE(actual, message);
    }
}

void tst_Process::asynchronousRun()
{
    Process process;
    process.setCommand(shell("printf out; printf err >&2; exit 0"));
    // The spies are connected before start(), so no signal can be missed.
    QSignalSpy started(&process, &Process::started);
    QSignalSpy done(&process, &Process::done);
    QSignalSpy stdOut(&process, &Process::readyReadStandardOutput);
    QSignalSpy stdErr(&process, &Process::readyReadStandardError);
    process.start();
    QVERIFY(done.wait(10000));
    QCOMPARE(started.size(), 1);
    QCOMPARE(done.size(), 1);
    // Output may come in one or more portions, so only a minimum is checked, while started() and
    // done() must come exactly once.
    QVERIFY(stdOut.size() >= 1);
    QVERIFY(stdErr.size() >= 1);
    QCOMPARE(process.rawStdOut(), QByteArray("out"));
    QCOMPARE(process.rawStdErr(), QByteArray("err"));
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);

    // The same object runs again with fresh output.
    process.setCommand(shell("printf again; exit 2"));
    process.start();
    // The spy keeps the first signal and waits for a new one, so two signals in all mean one for
    // each run.
    QVERIFY(done.wait(10000));
    QCOMPARE(done.size(), 2);
    QCOMPARE(process.rawStdOut(), QByteArray("again"));
    // The first run wrote "err"; it must not show up in the second.
    QCOMPARE(process.rawStdErr(), QByteArray());
    QCOMPARE(process.result(), ProcessResult::FinishedWithError);
}

void tst_Process::startFailureIsReportedLater()
{
    Process process;
    process.setCommand(CommandLine(FilePath::fromString("/nonexistent/program")));
    QSignalSpy done(&process, &Process::done);
    process.start();
    QCOMPARE(done.size(), 0); // never from within start()
    QVERIFY(done.wait(10000));
    QCOMPARE(done.size(), 1);
    QCOMPARE(process.result(), ProcessResult::StartFailed);
    // The run is already over, so both waits must report failure.
    QVERIFY(!process.waitForStarted(1s));
    QVERIFY(!process.waitForFinished(1s));
}

void tst_Process::killReportsAbnormalEnd()
{
    Process process;
    process.setCommand(shell("exec sleep 60"));
    process.start();
    QVERIFY(process.waitForStarted());
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    QVERIFY(process.waitForFinished(10s));
    // A kill asked for by the caller is an abnormal end, not the Hang that timeOutKills() expects
    // at a time-out.
    QCOMPARE(process.result(), ProcessResult::TerminatedAbnormally);
    QVERIFY(!processExists(process.processId()));
}

void tst_Process::destructorKills()
{
    qint64 pid = 0;
    {
        // The inner block ends the object's life while its program still runs; the pid is copied
        // out because the object is gone afterwards.
        Process process;
        process.setCommand(shell("exec sleep 60"));
        process.start();
        QVERIFY(process.waitForStarted());
        pid = process.processId();
        QVERIFY(processExists(pid));
    }
    // The destructor must also wait for the child: a killed one that was not reaped would still
    // count as existing.
    QVERIFY(!processExists(pid));
}

// The first two rows separate a host without a factory from a factory that returns null, each with
// its own message. An empty error text stands for a successful run.
void tst_Process::deviceExecutable_data()
{
    QTest::addColumn<bool>("installFactory");
    QTest::addColumn<bool>("factoryAnswers");
    QTest::addColumn<QString>("error");

    QTest::newRow("no device support") << false << false
                                       << "No device can run \"wsl://Test Distro/bin/echo\": this "
                                          "host has no device support.";
    QTest::newRow("no device for the path")
        << true << false << "No device can run \"wsl://Test Distro/bin/echo\".";
    QTest::newRow("device back end") << true << true << QString();
}

// A device back end that runs the device path's path part on this machine.
class LocalDeviceInterface : public LocalProcessInterface
{
public:
    void start() override
    {
        const CommandLine original = m_setup.m_commandLine;
        m_setup.m_commandLine = CommandLine(FilePath::fromString(original.executable().path()),
                                            original.arguments(), Raw);
        LocalProcessInterface::start();
    }
};

void tst_Process::deviceExecutable()
{
    QFETCH(bool, installFactory);
    QFETCH(bool, factoryAnswers);
    QFETCH(QString, error);

    const FilePath executable = FilePath::fromParts(u"wsl", u"Test Distro", u"/bin/echo");
    FilePath asked;
    if (installFactory) {
        Process::setDeviceProcessInterfaceFactory(
            [&asked, factoryAnswers](const FilePath &path) -> ProcessInterface * {
                asked = path;
                return factoryAnswers ? new LocalDeviceInterface : nullptr;
            });
    }

    Process process;
    CommandLine command(executable);
    command.addArg("device run", OsTypeLinux);
    process.setCommand(command);
    process.runBlocking(10s);

    // The factory must be given the full device path, also in the row where it then returns null.
    if (installFactory)
        QCOMPARE(asked, executable);
    if (error.isEmpty()) {
        QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
        QCOMPARE(process.rawStdOut(), QByteArray("device run\n"));
    } else {
        QCOMPARE(process.result(), ProcessResult::StartFailed);
        QCOMPARE(process.errorString(), error);
    }
}

void tst_Process::pidMarkerTemplateHasOnePlaceholder()
{
    // The shell prints it with "$$" for %1; the host finds the pid between the two parts.
    const QString marker = pidMarkerTemplate();
    QCOMPARE(marker.count("%1"), 1);
    Process process;
    // "$$" takes the place of the placeholder, so the shell prints its own pid inside the marker.
    // With pid 1234 the output is prefix, 1234, suffix, line end, then "program".
    process.setCommand(shell("echo " + marker.arg("$$") + "; exec echo program"));
    process.runBlocking(10s);
    const QString out = process.cleanedStdOut();
    const QString prefix = marker.section("%1", 0, 0);
    const QString suffix = marker.section("%1", 1);
    QVERIFY2(out.startsWith(prefix), qPrintable(out));
    // The search starts behind the prefix, so a similar text inside the prefix cannot match.
    const qsizetype end = out.indexOf(suffix + "\n", prefix.size());
    // Rejects both a missing suffix, where the index is -1, and a marker without a pid between its
    // parts.
    QVERIFY(end > prefix.size());
    QCOMPARE(out.mid(prefix.size(), end - prefix.size()).toLongLong(), process.processId());
    QCOMPARE(out.mid(end + suffix.size()), QString("\nprogram\n"));
}

// Needs no GUI, but the asynchronous cases depend on the event loop that the core application
// provides.
QTEST_GUILESS_MAIN(tst_Process)

#include "tst_process.moc"
