// The host program's "run" and "env" with a WSL device, against the stand-in: one build step
// for real (a C project that the host wrote onto drive C, built by make inside a distribution
// as its default user), and the ways a run can go.
#include <host/process/ostype.h>

#include "simulatedwindows.h"
#include "tarnixprogram.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

using namespace Tarnix;

static const QString distribution = QStringLiteral("Build");
// In the simulated Windows' own folder on drive C; set by initTestCase().
static QString projectWindows;
static QString projectInside;

using Run = TarnixRawRun;

// tarnix --settings-dir DIR ARGS, with input on its standard input (then closed).
static Run runTarnixWith(const QString &settingsDir, const QStringList &arguments,
                         const QByteArray &input = {})
{
    return runTarnixRaw(settingsDir, arguments, input);
}

// Written as the host writes files: by this process, with its own owner and umask.
static bool writeHostFile(const QString &path, const QByteArray &content)
{
    // mkpath also succeeds for a directory that exists, so several files can be written into one
    // project one after the other.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    // The write is tried only after a successful open, and a short write counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && file.write(content) == content.size();
}

class tst_WslRunProgram : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the tests and skips them if it fails. A slot whose name ends
    // in _data fills the table for the slot of the same name without that ending.
    void initTestCase();

    void buildStep();
    void compileError();

    void run_data();
    void run();
    void standardInput();
    void ctrlC_data();
    void ctrlC();
    void environment();
    void environmentNames_data();
    void environmentNames();
    void terminalDirectory_data();
    void terminalDirectory();
    void terminal_data();
    void terminal();

private:
    // Turns the backslashes of a copy into slashes before the mapping, so "C:\Projects\broken" is
    // looked up as "C:/Projects/broken".
    QString hostPath(const QString &windowsPath) const
    {
        return hostPathForWindowsPath(QString(windowsPath).replace(u'\\', u'/'));
    }

    // Made in initTestCase rather than with the test object, so that a failed set-up is reported
    // with its error string.
    std::unique_ptr<SimulatedWindows> m_windows;
    // Shared by all tests here: the device that initTestCase adds is stored in it, and each later
    // start of the program reads it from there.
    QTemporaryDir m_settingsDir;
    QString m_deviceId; // what "wsl-add" made
};

void tst_WslRunProgram::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    projectWindows = m_windows->ownFolder() + QStringLiteral("\\calc project");
    projectInside = "/mnt/c/" + m_windows->ownFolder().mid(3) + QStringLiteral("/calc project");
    const Result<> added = m_windows->addDistribution(distribution);
    QVERIFY2(added, qPrintable(added.error()));
    QVERIFY(writeKnownDistributions(m_settingsDir.path(), {distribution}));
    const Run add = runTarnixWith(m_settingsDir.path(), {"wsl-add", distribution});
    QVERIFY2(add.error.isEmpty() && add.exitCode == 0, add.err.constData());
    m_deviceId = QString::fromUtf8(add.out.split('\t').constFirst());
}

// Several sources and a Makefile on drive C, owned by the host's user; make and gcc inside.
void tst_WslRunProgram::buildStep()
{
    const QString dir = hostPath(projectWindows);
    QVERIFY(writeHostFile(dir + "/add.h", "int add(int a, int b);\n"));
    QVERIFY(writeHostFile(dir + "/add.c", "#include \"add.h\"\nint add(int a, int b) { return a + b; }\n"));
    QVERIFY(writeHostFile(dir + "/mul.h", "int mul(int a, int b);\n"));
    QVERIFY(writeHostFile(dir + "/mul.c", "#include \"mul.h\"\nint mul(int a, int b) { return a * b; }\n"));
    QVERIFY(writeHostFile(dir + "/main.c",
                          "#include <stdio.h>\n#include <stdlib.h>\n#include \"add.h\"\n"
                          "#include \"mul.h\"\n"
                          "int main(int argc, char **argv) {\n"
                          "  if (argc != 3) { fprintf(stderr, \"two numbers\\n\"); return 2; }\n"
                          "  int a = atoi(argv[1]), b = atoi(argv[2]);\n"
                          "  printf(\"%d+%d=%d\\n%d*%d=%d\\n\", a, b, add(a, b), a, b, mul(a, b));\n"
                          "  return 0;\n}\n"));
    QVERIFY(writeHostFile(dir + "/Makefile",
                          "calc: main.o add.o mul.o\n\tgcc -o $@ $^\n"
                          "%.o: %.c\n\tgcc -Wall -c -o $@ $<\n"
                          "main.o: add.h mul.h\n"));
    QFile::remove(dir + "/calc");

    const Run make = runTarnixWith(m_settingsDir.path(),
                                   {"run", "--cd", projectWindows, "--", "wsl://Build:make"});
    QVERIFY2(make.error.isEmpty(), qPrintable(make.error));
    QVERIFY2(make.exitCode == 0, make.out + make.err);
    QVERIFY2(make.out.contains("gcc -o calc main.o add.o mul.o"), make.out.constData());
    // On Windows only a suffix makes a file executable; the run below shows the execute bit.
    if (hostOsType() == OsTypeWindows)
        QVERIFY(QFileInfo(dir + "/calc").isFile());
    else
        QVERIFY(QFileInfo(dir + "/calc").isExecutable());
    QVERIFY(QFile::exists(dir + "/main.o"));

    // The program it built, by its device path, from a working directory given as one.
    const Run calc = runTarnixWith(m_settingsDir.path(),
                                   {"run", "--cd", projectInside, "--",
                                    "wsl://Build" + projectInside + "/calc", "6", "7"});
    QVERIFY2(calc.error.isEmpty(), qPrintable(calc.error));
    QCOMPARE(calc.exitCode, 0);
    QCOMPARE(calc.out, QByteArray("6+7=13\n6*7=42\n"));

    const Run again = runTarnixWith(m_settingsDir.path(),
                                    {"run", "--cd", projectWindows, "--", "wsl://Build:make"});
    QCOMPARE(again.exitCode, 0);
    QVERIFY2(again.out.contains("'calc' is up to date."), again.out.constData());
}

// make's own exit code, and the compiler's message on standard error.
void tst_WslRunProgram::compileError()
{
    const QString windowsDir = m_windows->ownFolder() + QStringLiteral("\\broken");
    const QString dir = hostPath(windowsDir);
    QVERIFY(writeHostFile(dir + "/broken.c", "int main(void)\n{\n  return missing_name;\n}\n"));
    QVERIFY(writeHostFile(dir + "/Makefile", "broken: broken.c\n\tgcc -o $@ $<\n"));

    const Run make = runTarnixWith(m_settingsDir.path(),
                                   {"run", "--cd", windowsDir, "--", "wsl://Build:make"});
    QVERIFY2(make.error.isEmpty(), qPrintable(make.error));
    QCOMPARE(make.exitCode, 2);
    QVERIFY2(make.err.contains("broken.c:3:") && make.err.contains("missing_name")
                 && make.err.contains("error:"),
             make.err.constData());
    QVERIFY(!QFile::exists(dir + "/broken"));
}

void tst_WslRunProgram::run_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("errContains");
    const bool windows = hostOsType() == OsTypeWindows;

    QTest::newRow("exit 0") << QStringList {"--", "wsl://Build/bin/sh", "-c", "echo hi"} << 0
                            << QByteArray("hi\n") << QByteArray();
    QTest::newRow("exit 1") << QStringList {"--", "wsl://Build/bin/sh", "-c", "exit 1"} << 1
                            << QByteArray() << QByteArray();
    QTest::newRow("exit 42, stderr passed")
        << QStringList {"--", "wsl://Build/bin/sh", "-c", "echo oops >&2; exit 42"} << 42
        << QByteArray() << QByteArray("oops\n");
    // A Windows process cannot die by a signal: wsl.exe exits with 128 + N, a plain exit code.
    QTest::newRow("death by signal")
        << QStringList {"--", "wsl://Build/bin/sh", "-c", "kill -9 $$"} << 128 + 9 << QByteArray()
        << (windows ? QByteArray() : QByteArray("terminated abnormally"));
    QTest::newRow("environment and device directory")
        << QStringList {"--cd", "/tmp", "--env", "GREETING=Grüße aus 日本", "--env", "EMPTY=", "--",
                        "wsl://Build:sh", "-c", "pwd; echo \"$GREETING|$EMPTY|${EMPTY+set}\""}
        << 0 << QString("/tmp\nGrüße aus 日本||set\n").toUtf8() << QByteArray();
    QTest::newRow("no marker") << QStringList {"--no-marker", "--", "wsl://Build:printf", "%s", "x"}
                               << 0 << QByteArray("x") << QByteArray();
    QTest::newRow("missing program")
        << QStringList {"--", "wsl://Build/opt/none"} << 127 << QByteArray()
        << QByteArray("It was not found on the device.");
    QTest::newRow("unreachable working directory")
        << QStringList {"--cd", "C:relative", "--", "wsl://Build:true"} << 127 << QByteArray()
        << QByteArray("cannot be reached from the WSL distribution");
    QTest::newRow("missing device directory")
        << QStringList {"--cd", "/no such dir", "--", "wsl://Build:pwd"} << 1 << QByteArray()
        << QByteArray("tarnix run: \"wsl://Build/no such dir\" is not a directory.");
    QTest::newRow("missing Windows directory")
        << QStringList {"--cd", "C:\\no such dir", "--", "wsl://Build:pwd"} << 1 << QByteArray()
        << QByteArray("tarnix run: \"C:\\no such dir\" is not a directory.");
    QTest::newRow("no device for the path")
        << QStringList {"--", "wsl://Nowhere/bin/true"} << 1 << QByteArray()
        << QByteArray("no device handles");
    if (windows) {
        QTest::newRow("local program")
            << QStringList {"--", "C:\\windows\\system32\\cmd.exe", "/c", "echo local"} << 0
            << QByteArray("local\r\n") << QByteArray();
    } else {
        QTest::newRow("local program") << QStringList {"--", "/bin/echo", "local"} << 0
                                       << QByteArray("local\n") << QByteArray();
    }
    QTest::newRow("no program") << QStringList {"--"} << 2 << QByteArray()
                                << QByteArray("Usage: tarnix run");
    QTest::newRow("bad --env") << QStringList {"--env", "=x", "--", "wsl://Build:true"} << 2
                               << QByteArray() << QByteArray("is not NAME=VALUE");
}

void tst_WslRunProgram::run()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, errContains);

    const Run result = runTarnixWith(m_settingsDir.path(), QStringList {"run"} + arguments);
    // Checked before the exit code, which means nothing if the host program itself could not be
    // run properly.
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY2(result.exitCode == exitCode, result.out + result.err);
    QCOMPARE(result.out, out);
    QVERIFY2(result.err.contains(errContains), result.err.constData());
}

void tst_WslRunProgram::standardInput()
{
    QByteArray input;
    // Makes about 2.3 MB, far more than a pipe holds. Input and output have to flow at the same
    // time, or both ends would block, and cat ends only once the end of the input has reached it.
    for (int i = 0; i < 200000; ++i)
        input += "line " + QByteArray::number(i) + '\n';
    const Run result = runTarnixWith(m_settingsDir.path(), {"run", "--", "wsl://Build/bin/cat"},
                                     input);
    QCOMPARE(result.exitCode, 0);
    QVERIFY(result.out == input);
}

void tst_WslRunProgram::ctrlC_data()
{
    QTest::addColumn<QString>("trap");
    QTest::addColumn<int>("interrupts");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("flagWritten");

    // The trap leaves a file and exits with 130, so the row fails if the host program merely stops
    // by itself. In the next row the shell ignores the interrupt: the first has no effect, the
    // second leads to a kill, 128 + 9 = 137, and no file is written.
    QTest::newRow("interrupt reaches the program")
        << "trap 'echo yes > /tmp/ctrl-c; exit 130' INT" << 1 << 130 << true;
    QTest::newRow("a second one kills") << "trap '' INT" << 2 << 128 + 9 << false;
}

// Ctrl-C on the host program goes to the program inside the distribution.
void tst_WslRunProgram::ctrlC()
{
    QFETCH(QString, trap);
    QFETCH(int, interrupts);
    QFETCH(int, exitCode);
    QFETCH(bool, flagWritten);

    const QString flag = m_windows->distributionRoot(distribution) + "/tmp/ctrl-c";
    QFile::remove(flag);
    QProcess tarnix;
    tarnix.start(tarnixProgram(),
                 {"--settings-dir", m_settingsDir.path(), "run", "--", "wsl://Build/bin/sh", "-c",
                  trap + "; echo ready; while :; do sleep 0.05; done"});
    QVERIFY(tarnix.waitForStarted());
    QByteArray out;
    while (!out.contains("ready\n") && tarnix.waitForReadyRead(20000))
        out += tarnix.readAllStandardOutput();
    QVERIFY2(out.contains("ready\n"), tarnix.readAllStandardError().constData());
    const qint64 pid = tarnix.processId();
    QVERIFY(pid > 0);
    for (int i = 0; i < interrupts; ++i) {
#ifdef Q_OS_UNIX
        ::kill(pid_t(pid), SIGINT);
#else
        QSKIP("A console control event reaches only programs that share the sender's console.");
#endif
        QTest::qWait(500);
    }
    if (tarnix.state() != QProcess::NotRunning)
        QVERIFY(tarnix.waitForFinished(30000));
    QCOMPARE(tarnix.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tarnix.exitCode(), exitCode);
    QCOMPARE(QFile::exists(flag), flagWritten);
}

void tst_WslRunProgram::environment()
{
    const Run result = runTarnixWith(m_settingsDir.path(), {"env", distribution});
    QCOMPARE(result.exitCode, 0);
    const QList<QByteArray> lines = withLineFeeds(result.out).split('\n');
    QVERIFY2(lines.contains("WSL_DISTRO_NAME=Build"), result.out.constData());
    QVERIFY(lines.contains("USER=user"));

    const Run unknown = runTarnixWith(m_settingsDir.path(), {"env", "Nowhere"});
    QCOMPARE(unknown.exitCode, 1);
    QVERIFY(unknown.err.contains("no device \"Nowhere\""));
}

// A name that env would read as an option (or that is no name at all) is refused before
// anything runs, as a program that cannot start (127); a value or an argument that starts with "-" is passed as it is.
void tst_WslRunProgram::environmentNames_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("output"); // standard output, or a part of the error
    const QString echo = "wsl://Build/bin/echo";
    QTest::newRow("an option where a name belongs")
        << QStringList {"run", "--env", "-SA=1 /bin/sh -c 'touch /tmp/pwnenv'", "--", echo, "hello"}
        << 127 << QByteArray("is no environment variable name");
    QTest::newRow("a name that starts with a digit")
        << QStringList {"run", "--env", "1A=x", "--", echo, "hello"} << 127
        << QByteArray("is no environment variable name");
    QTest::newRow("a blank in the name")
        << QStringList {"run", "--env", "A B=x", "--", echo, "hello"} << 127
        << QByteArray("is no environment variable name");
    QTest::newRow("a value that starts with a dash")
        << QStringList {"run", "--env", "A=-i", "--", "wsl://Build/bin/sh", "-c", "echo \"$A\""}
        << 0 << QByteArray("-i\n");
    QTest::newRow("an argument that starts with a dash")
        << QStringList {"run", "--", echo, "-n", "--", "-x"} << 0 << QByteArray("-- -x");
    QTest::newRow("a working directory that starts with a dash")
        << QStringList {"run", "--cd", "/tmp/-dir", "--", "wsl://Build/bin/pwd"} << 0
        << QByteArray("/tmp/-dir\n");
}

void tst_WslRunProgram::environmentNames()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, output);
    const QString root = m_windows->distributionRoot(distribution);
    QVERIFY(QDir().mkpath(root + "/tmp/-dir"));
    QFile::remove(root + "/tmp/pwnenv");
    const Run result = runTarnixWith(m_settingsDir.path(), arguments);
    QVERIFY2(result.exitCode == exitCode, result.err.constData());
    if (exitCode == 0)
        QCOMPARE(result.out, output);
    else
        QVERIFY2(result.err.contains(output), result.err.constData());
    QVERIFY(!QFile::exists(root + "/tmp/pwnenv"));
}

// The terminal takes its directory as "run" does, and refuses one that is not there before it
// opens anything.
void tst_WslRunProgram::terminalDirectory_data()
{
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QByteArray>("error");

    QTest::newRow("missing device directory")
        << "/no such dir"
        << QByteArray("tarnix terminal: \"wsl://Build/no such dir\" is not a directory.\n");
    // This path exists but is a regular file, so a test for mere existence would not be enough to
    // refuse it.
    QTest::newRow("a file of the device")
        << "/etc/passwd"
        << QByteArray("tarnix terminal: \"wsl://Build/etc/passwd\" is not a directory.\n");
    QTest::newRow("missing device path")
        << "wsl://Build/no such dir"
        << QByteArray("tarnix terminal: \"wsl://Build/no such dir\" is not a directory.\n");
    QTest::newRow("missing Windows directory")
        << "C:\\no such dir"
        << QByteArray("tarnix terminal: \"C:\\no such dir\" is not a directory.\n");
}

void tst_WslRunProgram::terminalDirectory()
{
    QFETCH(QString, directory);
    QFETCH(QByteArray, error);

    const Run result = runTarnixWith(m_settingsDir.path(),
                                     {"terminal", m_deviceId, "--cd", directory});
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY2(result.exitCode == 1, result.out + result.err);
    // The host's own lines end with CR LF on Windows.
    if (hostOsType() == OsTypeWindows)
        error.replace("\n", "\r\n");
    QVERIFY2(result.err.endsWith(error), result.err.constData());
}

// "tarnix terminal" waits until the terminal program has started or failed to, and a
// failure says what it tried and how to set one.
void tst_WslRunProgram::terminal_data()
{
    QTest::addColumn<QString>("setting"); // Terminal/Command; "tmux" for a real one
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    QTest::newRow("no terminal program")
        << QString() << 1
        << "No terminal program was found (tried x-terminal-emulator, xterm): set one in the "
           "setting \"Terminal/Command\" or in $TERMINAL.";
    // The setting is a command line of the host: Windows quotes with double quotes only.
    QTest::newRow("the configured one is missing")
        << (hostOsType() == OsTypeWindows ? "\"/no such/terminal\" -e" : "'/no such/terminal' -e")
        << 1
        << "The terminal program \"/no such/terminal\" could not be started: ";
    QTest::newRow("tmux") << "tmux" << 0 << QString();
}

void tst_WslRunProgram::terminal()
{
    QFETCH(QString, setting);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    if (setting.isEmpty()
        && (!qEnvironmentVariableIsEmpty("TERMINAL")
            || !QStandardPaths::findExecutable("x-terminal-emulator").isEmpty()
            || !QStandardPaths::findExecutable("xterm").isEmpty()))
        QSKIP("This machine has a terminal program.");
    const bool tmux = setting == "tmux";
    if (tmux && QStandardPaths::findExecutable("tmux").isEmpty())
        QSKIP("tmux is not installed.");
    const QString socket = "tarnix-terminal-" + QString::number(QCoreApplication::applicationPid());
    const auto runTmux = [&](const QStringList &args) {
        QProcess p;
        p.start("tmux", QStringList{"-L", socket} + args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    const auto cleanUp = qScopeGuard([&] {
        if (tmux)
            runTmux({"kill-server"});
        runTarnixWith(m_settingsDir.path(), {"settings-set", "Terminal/Command", ""});
    });
    if (tmux) {
        runTmux({"new-session", "-d", "-s", "main", "-x", "120", "-y", "30"});
        setting = QString("tmux -L %1 new-window -t main:").arg(socket);
    }
    const Run set = runTarnixWith(m_settingsDir.path(), {"settings-set", "Terminal/Command", setting});
    QVERIFY2(set.exitCode == 0, set.err.constData());

    const Run result = runTarnixWith(m_settingsDir.path(), {"terminal", m_deviceId});
    QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
    QVERIFY2(result.exitCode == exitCode, result.out + result.err);
    QVERIFY2(QString::fromUtf8(result.err).contains(error), result.err.constData());
    if (error.contains("could not be started"))
        QVERIFY2(result.err.contains("Set another in the setting \"Terminal/Command\"."), result.err.constData());
    if (tmux) {
        QTRY_COMPARE(runTmux({"list-windows", "-F", "#{window_index}"}).split('\n', Qt::SkipEmptyParts).size(), 2);
        runTmux({"send-keys", "-t", "main:1", "echo opened-$((6*7))", "Enter"});
        QTRY_VERIFY_WITH_TIMEOUT(runTmux({"capture-pane", "-p", "-t", "main:1"}).contains("opened-42"), 10000);
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included after
// it because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_WslRunProgram)
#include "tst_wslrunprogram.moc"
