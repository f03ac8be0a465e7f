// The wsl.exe stand-in run as a real process against a fresh simulated Windows per test.
#include <simulatedwindows.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

#include <signal.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

using Listing = SimulatedWindows::Listing;
using Options = SimulatedWindows::DistributionOptions;

namespace {

// exitStatus says how to read exitCode: with NormalExit it is the code that wsl.exe returned, with
// CrashExit the number of the signal that ended it. The defaults stand for a process that could
// not be started.
struct WslRun
{
    // False both when the start failed and when the timeout passed and run() killed the process;
    // the tests of hanging calls expect it to be false.
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    QByteArray out;
    QByteArray err;
};

// Ends the program when the test is done with it.
struct ProcessKiller
{
    // kill() sends SIGKILL and does nothing to a process that has already ended. The wait comes
    // before the delete so that the process is gone, not merely signalled, when the pointer lets
    // go; killedDuringStartLeavesItUsable() relies on that when it calls reset().
    void operator()(QProcess *process) const
    {
        process->kill();
        process->waitForFinished();
        delete process;
    }
};
using ProcessPointer = std::unique_ptr<QProcess, ProcessKiller>;

struct RunOptions
{
    // Decides between WSL_UTF8=1 and no such variable at all. It concerns wsl.exe's own messages;
    // the output of programs stays the same either way.
    bool utf8 = true;
    QByteArray input;
    // When empty, the call runs in the test's own current directory.
    QString workingDirectory;
    QStringList environment; // NAME=value added to the caller's environment
    int timeoutMs = 30000;
};

// wsl.exe's own text as it prints it without WSL_UTF8: each ASCII byte followed by a zero byte.
QByteArray utf16(const QByteArray &ascii)
{
    // Right for ASCII alone, since a byte of a longer UTF-8 sequence would become a character of
    // its own. No byte-order mark is put in front. Line ends have to be converted first:
    // utf16(crlf("\n")) gives 0D 00 0A 00, while the other order would give 0D 0A 00, which is no
    // UTF-16.
    QByteArray bytes;
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// Expects bare line feeds: a text that already has "\r\n" would end up with "\r\r\n".
QByteArray crlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// Ends before the error code, because a listing and a program call add different ones to the same
// text.
const QByteArray NoDistributions
    = "Windows Subsystem for Linux has no installed distributions.\n"
      "You can resolve this by installing a distribution with the instructions below:\n"
      "\n"
      "Use 'wsl.exe --list --online' to list available distributions\n"
      "and 'wsl.exe --install <Distro>' to install.\n";
const QByteArray NotFound = "There is no distribution with the supplied name.\n"
                            "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\n";

// Asked of the host itself, so that the distribution without an architecture of its own can be
// compared on whatever machine the test runs.
QString hostMachine()
{
    QProcess uname;
    uname.start(QStringLiteral("uname"), {QStringLiteral("-m")});
    uname.waitForFinished();
    return QString::fromLatin1(uname.readAllStandardOutput()).trimmed();
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so a row starts with a new simulated
// Windows that has no distributions, and no row sees what another left. A test adds its
// distributions through m_windows and then starts wsl.exe, mostly through run(), which waits for
// the end, or through startSleeper(), which leaves a program running. Programs held in a
// ProcessPointer are local to the test function, so they are killed before cleanup() takes the
// simulated Windows away.
class tst_WslStandin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listings_data();
    void listings();
    void emptyListings_data();
    void emptyListings();
    void ownFailures_data();
    void ownFailures();
    void setDefault();

    void commandForms_data();
    void commandForms();
    void exitStatus_data();
    void exitStatus();
    void standardStreams();
    void workingDirectory_data();
    void workingDirectory();
    void drivesInside();
    void distributionFiles_data();
    void distributionFiles();
    void environment_data();
    void environment();
    void users_data();
    void users();
    void pidKilledBySecondCall();
    void programPathsAcrossCalls_data();
    void programPathsAcrossCalls();
    void hostProcessesOutOfReach();
    void procShowsOnlyTheDistribution();
    void firstCallsAtOnceShareOneNamespace();
    void manyCallsAtOnce_data();
    void manyCallsAtOnce();
    void initLockHeldByAnother();
    void killedWhileStarting();
    void callsShareTheMounts_data();
    void callsShareTheMounts();
    void settingsOfTheStartHoldWhileRunning();
    void runningWhileInitLives();
    void signalsForwarded_data();
    void signalsForwarded();
    void killedWslExeEndsTheProgram();
    void killedDuringStartLeavesItUsable();
    void largeStreams();
    void driveFilesBelongToTheDefaultUser_data();
    void driveFilesBelongToTheDefaultUser();

    void namespacesRefused();

    void latency();
    void listingKnobs_data();
    void listingKnobs();
    void neverAnswers();
    void callLog();

    void buildOnDriveC();
    void driveCSharedWithWine();

private:
    WslRun run(const QStringList &arguments, const RunOptions &options = {}) const;
    // A program that keeps the distribution running; its pid as it printed it.
    ProcessPointer startSleeper(const QString &distribution, qint64 *pid = nullptr) const;

    // Set from init() to cleanup(); run() and startSleeper() take the path of wsl.exe from it, so
    // neither works outside a test.
    std::unique_ptr<SimulatedWindows> m_windows;
};

void tst_WslStandin::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    // The effective user decides how --user is done and, in driveFilesBelongToTheDefaultUser(),
    // which owner is expected, so the log of a failure should show it.
    qInfo("Running as %s.",
          geteuid() == 0 ? "root (real setuid for --user)" : "an ordinary user (user namespaces)");
}

void tst_WslStandin::init()
{
    m_windows = std::make_unique<SimulatedWindows>();
    // A failure here keeps Qt Test from running the test function, which would otherwise work with
    // a broken simulated Windows.
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
}

void tst_WslStandin::cleanup()
{
    m_windows.reset();
}

// Runs wsl.exe to its end or to the timeout and returns what it printed either way. A call that
// hangs is therefore a result with finished false, not a failure of this method.
WslRun tst_WslStandin::run(const QStringList &arguments, const RunOptions &options) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed first, so that a value in the environment of whoever runs the tests does not decide
    // the encoding when utf8 is false.
    environment.remove(QStringLiteral("WSL_UTF8"));
    if (options.utf8)
        environment.insert(QStringLiteral("WSL_UTF8"), QStringLiteral("1"));
    // Split at the first equals sign: the second section runs to the end, so a value may contain
    // further ones. These entries come after WSL_UTF8 and would replace it.
    for (const QString &entry : options.environment)
        environment.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
    process.setProcessEnvironment(environment);
    if (!options.workingDirectory.isEmpty())
        process.setWorkingDirectory(options.workingDirectory);
    process.start(m_windows->wslExe(), arguments);
    WslRun result;
    if (!process.waitForStarted())
        return result;
    // Written even when empty, which sends nothing. Closing the channel is what gives the program
    // its end of input; without it a cat inside would run into the timeout.
    process.write(options.input);
    process.closeWriteChannel();
    // While it waits, QProcess goes on writing the input and reading both outputs. That is what
    // lets 16 MiB pass in and out without both sides blocking on full pipes.
    result.finished = process.waitForFinished(options.timeoutMs);
    // The second wait makes sure that the process is gone before its exit code and the rest of its
    // output are read.
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.exitCode = process.exitCode();
    result.exitStatus = process.exitStatus();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Returns after the program has printed its line, so the distribution is running by then. The
// shell replaces itself with sleep and so keeps its pid: the number printed is that of the sleep,
// and a signal sent to it meets no shell in between.
ProcessPointer tst_WslStandin::startSleeper(const QString &distribution, qint64 *pid) const
{
    ProcessPointer process(new QProcess);
    process->start(m_windows->wslExe(),
                   {QStringLiteral("-d"), distribution, QStringLiteral("--exec"),
                    QStringLiteral("sh"), QStringLiteral("-c"),
                    QStringLiteral("echo $$; exec sleep 60")});
    // A read may bring part of the line, so the pieces are joined until the line feed. If nothing
    // comes for ten seconds the loop ends, the text converts to 0, and the callers that ask for
    // the pid check that it is above 0.
    QByteArray line;
    while (!line.endsWith('\n') && process->waitForReadyRead(10000))
        line += process->readAllStandardOutput();
    if (pid)
        *pid = line.trimmed().toLongLong();
    return process;
}

void tst_WslStandin::listings_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("utf8");
    QTest::addColumn<QByteArray>("expected");

    // The name column is 13 characters wide here, the nine of Debian-12 and four blanks, and the
    // rows below are padded to match: Ubuntu has seven blanks after it.
    const QByteArray header = "  NAME         STATE           VERSION\n";
    struct Row
    {
        const char *name;
        QStringList arguments;
        QByteArray text;
    };
    const QList<Row> rows {
        {"list",
         {"--list"},
         "Windows Subsystem for Linux Distributions:\nUbuntu (Default)\nDebian-12\n"},
        {"list quiet", {"--list", "--quiet"}, "Ubuntu\nDebian-12\n"},
        {"list verbose",
         {"--list", "--verbose"},
         header + "* Ubuntu       Stopped         2\n  Debian-12    Running         1\n"},
        {"list running",
         {"--list", "--running"},
         "Windows Subsystem for Linux Distributions:\nDebian-12\n"},
        {"list quiet running", {"--list", "--quiet", "--running"}, "Debian-12\n"},
        {"list running verbose",
         {"--list", "--running", "--verbose"},
         header + "  Debian-12    Running         1\n"},
        {"short options",
         {"-l", "-v"},
         header + "* Ubuntu       Stopped         2\n  Debian-12    Running         1\n"},
    };
    // The seven rows make fourteen tests. The line ends are converted before the encoding, because
    // crlf() looks for single bytes.
    for (const Row &row : rows) {
        QTest::addRow("utf-8 %s", row.name) << row.arguments << true << crlf(row.text);
        QTest::addRow("utf-16 %s", row.name) << row.arguments << false << utf16(crlf(row.text));
    }
}

void tst_WslStandin::listings()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, utf8);
    QFETCH(QByteArray, expected);

    // Added first, which makes it the default: the rows expect "(Default)" or the star here and
    // not at Debian-12.
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    Options debian;
    debian.version = 1;
    QVERIFY(m_windows->addDistribution(QStringLiteral("Debian-12"), debian));
    // Has to be a named variable: as a temporary, the pointer would kill the program at once and
    // the listing would show Debian-12 as stopped.
    const ProcessPointer sleeper = startSleeper(QStringLiteral("Debian-12"));

    RunOptions options;
    options.utf8 = utf8;
    const WslRun result = run(arguments, options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, expected);
}

void tst_WslStandin::emptyListings_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("expected");

    // A listing and a program call fail for the same reason but name different error codes, so the
    // row with --exec spells out its own.
    const QByteArray noneToList
        = NoDistributions + "Error code: Wsl/WSL_E_DEFAULT_DISTRO_NOT_FOUND\n";
    QTest::newRow("none installed: list") << false << QStringList {"--list"} << 255 << noneToList;
    QTest::newRow("none installed: list verbose")
        << false << QStringList {"--list", "--verbose"} << 255 << noneToList;
    // With --quiet an empty list is no error: no text and exit code 0, where the plain listing
    // prints the help text and returns 255.
    QTest::newRow("none installed: list quiet")
        << false << QStringList {"--list", "--quiet"} << 0 << QByteArray();
    QTest::newRow("none installed: list quiet running")
        << false << QStringList {"--list", "--quiet", "--running"} << 0 << QByteArray();
    QTest::newRow("none installed: exec in the default distribution")
        << false << QStringList {"--exec", "true"} << 255
        << NoDistributions
            + "Error code: Wsl/Service/CreateInstance/GetDefaultDistro/"
              "WSL_E_DEFAULT_DISTRO_NOT_FOUND\n";
    QTest::newRow("none running: list quiet running")
        << true << QStringList {"--list", "--quiet", "--running"} << 0 << QByteArray();
    QTest::newRow("none running: list running")
        << true << QStringList {"--list", "--running"} << 0
        << QByteArray("There are no running distributions.\n");
    QTest::newRow("none running: list verbose running")
        << true << QStringList {"-l", "-v", "--running"} << 0
        << QByteArray("There are no running distributions.\n");
}

void tst_WslStandin::emptyListings()
{
    QFETCH(bool, installed);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, expected);

    // Installed but not started, since nothing has been run in it: the state that the "none
    // running" rows need.
    if (installed)
        QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    RunOptions options;
    options.utf8 = false;
    const WslRun result = run(arguments, options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    // An empty text stays empty through both conversions, so the quiet rows need no case of their
    // own.
    QCOMPARE(result.out, utf16(crlf(expected)));
}

void tst_WslStandin::ownFailures_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("pattern"); // for the whole decoded standard output

    // Turns a fixed text into a pattern for the whole output. It is escaped because the messages
    // contain dots and other characters with a meaning in patterns, and anchored so that
    // additional text before it fails the match.
    auto exactly = [](const QByteArray &text) {
        return QLatin1Char('^') + QRegularExpression::escape(QString::fromLatin1(crlf(text)))
            + QLatin1Char('$');
    };
    QTest::newRow("unknown distribution")
        << QStringList {"-d", "Nope", "--exec", "true"} << exactly(NotFound);
    QTest::newRow("unknown distribution for --set-default")
        << QStringList {"--set-default", "Nope"} << exactly(NotFound);
    // The number in the parentheses differs from call to call, so this row has a pattern instead
    // of a fixed text. The parentheses of the message itself are escaped by hand.
    QTest::newRow("unknown user")
        << QStringList {"-d", "Ubuntu", "-u", "nosuch", "--exec", "true"}
        << QStringLiteral(
               "^<3>WSL \\(\\d+\\) ERROR: CreateProcessParseCommon:711: getpwnam\\(nosuch\\) "
               "failed 0\r\n$");
    QTest::newRow("unknown option")
        << QStringList {"--frobnicate"}
        << exactly("Invalid command line argument: --frobnicate\n"
                   "Please use 'wsl.exe --help' to get a list of supported arguments.\n"
                   "Error code: Wsl/E_INVALIDARG\n");
    QTest::newRow("unknown listing option")
        << QStringList {"--list", "--bogus"}
        << exactly("Invalid command line argument: --bogus\n"
                   "Please use 'wsl.exe --help' to get a list of supported arguments.\n"
                   "Error code: Wsl/E_INVALIDARG\n");
    // The -d goes to true, which ignores it. If wsl.exe took it as its own, the result would be
    // that of the next row, a missing value.
    QTest::newRow("options after --exec belong to the program")
        << QStringList {"--exec", "true", "-d"} << QString(); // no failure at all
    QTest::newRow("distribution option without its value")
        << QStringList {"-d"}
        << exactly("Command line argument -d requires a value.\n"
                   "Please use 'wsl.exe --help' to get a list of supported arguments.\n"
                   "Error code: Wsl/E_INVALIDARG\n");
    QTest::newRow("--exec without a program")
        << QStringList {"-d", "Ubuntu", "--exec"}
        << exactly("Command line argument --exec requires a value.\n"
                   "Please use 'wsl.exe --help' to get a list of supported arguments.\n"
                   "Error code: Wsl/E_INVALIDARG\n");
}

void tst_WslStandin::ownFailures()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, pattern);

    // Installed for the rows that do not need it too, so that they fail for the reason in their
    // name and not because there is no distribution.
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    RunOptions options;
    options.utf8 = false;
    const WslRun result = run(arguments, options);
    QVERIFY(result.finished);
    if (pattern.isEmpty()) { // not a failure of wsl.exe itself
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray());
        return;
    }
    QCOMPARE(result.exitCode, 255);
    // An even length is a must for two-byte units, and FF FE at the start would be the byte-order
    // mark that wsl.exe leaves out.
    QVERIFY2(result.out.size() % 2 == 0 && !result.out.startsWith("\xff\xfe"),
             "no UTF-16LE without byte-order mark");
    // Stateless makes the decoder report an incomplete sequence at the end as an error instead of
    // keeping it for a next call that does not come.
    QStringDecoder decoder(QStringDecoder::Utf16LE, QStringDecoder::Flag::Stateless);
    const QString text = decoder(result.out);
    QVERIFY(!decoder.hasError());
    QVERIFY2(QRegularExpression(pattern).match(text).hasMatch(), qPrintable(text));
    // wsl.exe prints its own failures on standard output, which is why the text was looked for
    // there.
    QCOMPARE(result.err, QByteArray());
}

void tst_WslStandin::setDefault()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    QVERIFY(m_windows->addDistribution(QStringLiteral("Debian-12")));

    // Lower case on purpose: the name is matched without regard to case, and the listing below
    // still shows it as it was installed.
    const WslRun set = run({"--set-default", "debian-12"});
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(set.out, QByteArray("The operation completed successfully.\r\n"));
    // The default comes first, although Debian-12 was installed second.
    QCOMPARE(run({"--list", "--quiet"}).out, QByteArray("Debian-12\r\nUbuntu\r\n"));
    // Without -d the program runs in the default distribution, and the variable tells which one
    // that was.
    QCOMPARE(run({"--exec", "printenv", "WSL_DISTRO_NAME"}).out, QByteArray("Debian-12\n"));

    // The default that goes away hands over to the next installed one.
    QVERIFY(m_windows->removeDistribution(QStringLiteral("Debian-12")));
    QCOMPARE(run({"--exec", "printenv", "WSL_DISTRO_NAME"}).out, QByteArray("Ubuntu\n"));
}

// The two ways to run a command differ in who reads it: after --exec the words reach the program
// as they are, while after -- or without an option a shell expands them first. The rows with $HOME
// and $USER show the difference.
void tst_WslStandin::commandForms_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("--exec runs without a shell")
        << QStringList {"-d", "Ubuntu", "--exec", "echo", "$HOME", "*"} << QByteArray("$HOME *\n");
    QTest::newRow("-e is --exec") << QStringList {"-d", "Ubuntu", "-e", "echo", "$HOME"}
                                  << QByteArray("$HOME\n");
    QTest::newRow("-- runs through the shell")
        << QStringList {"-d", "Ubuntu", "--", "echo", "$HOME"} << QByteArray("/home/user\n");
    QTest::newRow("a plain command line runs through the shell")
        << QStringList {"echo", "$USER"} << QByteArray("user\n");
    QTest::newRow("options in another order, name in another case")
        << QStringList {"--cd", "/tmp", "-u", "root", "--distribution", "uBUNTU", "--exec", "pwd"}
        << QByteArray("/tmp\n");
    // printf uses its format again for each further argument, so the bars mark where the six
    // arguments end. The last one is empty, which shows as the second of the two bars at the end.
    QTest::newRow("arguments with blanks, quotes, newlines and meta characters stay whole")
        << QStringList {"-d",   "Ubuntu", "--exec", "printf", "%s|", "a b",
                        "'q\"", "x\ny",   "$(ls)",  "; &&",   ""}
        << QByteArray("a b|'q\"|x\ny|$(ls)|; &&||");
    QTest::newRow("non-ASCII arguments pass unchanged")
        << QStringList {"-d", "Ubuntu", "--exec", "echo", "Grüße €"}
        << QByteArray("Gr\xc3\xbc\xc3\x9f"
                      "e \xe2\x82\xac\n");
}

void tst_WslStandin::commandForms()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);

    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    const WslRun result = run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.out, expected);
    QCOMPARE(result.exitCode, 0);
}

void tst_WslStandin::exitStatus_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QProcess::ExitStatus>("exitStatus");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("errorText");

    auto shell = [](const char *script) {
        return QStringList {"sh", "-c", script};
    };
    QTest::newRow("exit 0") << shell("exit 0") << QProcess::NormalExit << 0 << QByteArray();
    QTest::newRow("exit 1") << shell("exit 1") << QProcess::NormalExit << 1 << QByteArray();
    QTest::newRow("exit 42") << shell("exit 42") << QProcess::NormalExit << 42 << QByteArray();
    // wsl.exe returns 255 for failures of its own as well, so the code alone does not tell the two
    // apart; here standard output has to stay empty.
    QTest::newRow("exit 255 of the program")
        << shell("exit 255") << QProcess::NormalExit << 255 << QByteArray();
    // $$ is the shell itself. wsl.exe does not turn the death into an exit code but ends by the
    // same signal, which QProcess reports as CrashExit with the signal's number, 15.
    QTest::newRow("killed by SIGTERM")
        << shell("kill -TERM $$") << QProcess::CrashExit << 15 << QByteArray();
    QTest::newRow("killed by SIGKILL")
        << shell("kill -KILL $$") << QProcess::CrashExit << 9 << QByteArray();
    // An ordinary exit with 1, unlike wsl.exe's own failures, which return 255.
    QTest::newRow("program not found")
        << QStringList {"/no/such/program"} << QProcess::NormalExit << 1
        << QByteArray("execvpe(/no/such/program) failed: No such file or directory\n");
}

void tst_WslStandin::exitStatus()
{
    QFETCH(QStringList, command);
    QFETCH(QProcess::ExitStatus, exitStatus);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, errorText);

    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    const WslRun result = run(QStringList {"-d", "Ubuntu", "--exec"} + command);
    QVERIFY(result.finished);
    QCOMPARE(result.exitStatus, exitStatus);
    QCOMPARE(result.exitCode, exitCode);
    // A program that cannot start is the distribution's failure: reported on standard error.
    QVERIFY2(result.err.endsWith(errorText), result.err);
    QCOMPARE(result.out, QByteArray());
}

// The input holds what a text conversion would change: both kinds of line end, a zero byte, and
// two bytes that look like a byte-order mark but are not valid UTF-8.
void tst_WslStandin::standardStreams()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // Neither re-encoded nor line-converted: the program's bytes, whatever WSL_UTF8 says.
    static const char bytes[] = "line 1\r\nzero \0 byte\n\xff\xfe tail";
    // The size is given because the zero byte inside would end the text for a constructor that
    // looks for the end; minus one leaves out the literal's own final zero.
    const QByteArray input(bytes, sizeof bytes - 1);
    RunOptions options;
    options.utf8 = false;
    options.input = input;
    // cat ends when run() closes the input, so the line on standard error is written after the
    // copy is complete.
    const WslRun result
        = run({"-d", "Ubuntu", "--exec", "sh", "-c", "cat; echo to stderr >&2"}, options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.out, input);
    QCOMPARE(result.err, QByteArray("to stderr\n"));
}

// The expected directory is what pwd prints inside, and seesDriveC says whether the file
// marker.txt of C:/Users is found there, so that a directory with the right name but other
// contents fails too.
void tst_WslStandin::workingDirectory_data()
{
    QTest::addColumn<QString>("wslConf");
    QTest::addColumn<QStringList>("cd");
    QTest::addColumn<QString>("callerDirectory"); // a Windows path; empty: none on a drive
    QTest::addColumn<QByteArray>("expectedDirectory");
    QTest::addColumn<bool>("seesDriveC");
    QTest::addColumn<bool>("warns");

    const QString custom = QStringLiteral("[automount]\nroot = /windir/\n");
    QTest::newRow("drive folder under /mnt")
        << QString() << QStringList {"--cd", "/mnt/c/Users"} << QString()
        << QByteArray("/mnt/c/Users") << true << false;
    QTest::newRow("drive folder under a custom root")
        << custom << QStringList {"--cd", "/windir/c/Users"} << QString()
        << QByteArray("/windir/c/Users") << true << false;
    // With / as the root the drive's folder is /c, without a doubled slash.
    QTest::newRow("root / as automount root")
        << QStringLiteral("[automount]\nroot=/\n") << QStringList {"--cd", "/c/Users"} << QString()
        << QByteArray("/c/Users") << true << false;
    QTest::newRow("Windows path") << QString() << QStringList {"--cd", "C:\\Users"} << QString()
                                  << QByteArray("/mnt/c/Users") << true << false;
    // Steps above the drive's root stay at the root, and the dot and the last backslash fall away,
    // which leaves C:\Users.
    QTest::newRow("Windows path with .. above the drive")
        << QString() << QStringList {"--cd", "C:\\..\\..\\Users\\.\\"} << QString()
        << QByteArray("/mnt/c/Users") << true << false;
    QTest::newRow("Windows path, custom root")
        << custom << QStringList {"--cd", "c:/Users/"} << QString() << QByteArray("/windir/c/Users")
        << true << false;
    QTest::newRow("home") << QString() << QStringList {"--cd", "~"} << QString()
                          << QByteArray("/home/user") << false << false;
    // The program still runs, in the user's home, and a warning goes to standard error.
    QTest::newRow("missing directory is not fatal")
        << QString() << QStringList {"--cd", "/no/such dir"} << QString()
        << QByteArray("/home/user") << false << true;
    // Without drives /mnt/c/Users is a missing directory like the one above, with the same
    // fallback and warning.
    QTest::newRow("automount disabled: no drives")
        << QStringLiteral("[automount]\nenabled = false\n") << QStringList {"--cd", "/mnt/c/Users"}
        << QString() << QByteArray("/home/user") << false << true;
    QTest::newRow("no --cd, caller on drive C")
        << QString() << QStringList() << QStringLiteral("C:/Users") << QByteArray("/mnt/c/Users")
        << true << false;
    QTest::newRow("no --cd, caller on drive C, custom root")
        << custom << QStringList() << QStringLiteral("C:/Users") << QByteArray("/windir/c/Users")
        << true << false;
    // The same fallback to the home directory as for a missing one, but without a warning, since
    // no directory was asked for.
    QTest::newRow("no --cd, caller elsewhere")
        << QString() << QStringList() << QString() << QByteArray("/home/user") << false << false;
}

void tst_WslStandin::workingDirectory()
{
    QFETCH(QString, wslConf);
    QFETCH(QStringList, cd);
    QFETCH(QString, callerDirectory);
    QFETCH(QByteArray, expectedDirectory);
    QFETCH(bool, seesDriveC);
    QFETCH(bool, warns);

    Options options;
    if (!wslConf.isEmpty())
        options.wslConf = wslConf;
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu"), options));
    QVERIFY(m_windows->writeWindowsFile(QStringLiteral("C:/Users/marker.txt"), "on drive C"));

    RunOptions runOptions;
    // A row without a caller directory still sets one, the folder for temporary files, which is on
    // no drive. Left empty, the test's own directory would decide.
    runOptions.workingDirectory = callerDirectory.isEmpty()
        ? QDir::tempPath()
        : Tarnix::hostPathForWindowsPath(callerDirectory);
    // The closing true hides the exit code of cat, which fails wherever the marker is not
    // expected.
    const WslRun result
        = run(QStringList {"-d", "Ubuntu"} + cd
                  + QStringList {"--exec", "sh", "-c", "pwd; cat marker.txt 2>/dev/null; true"},
              runOptions);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    // The marker has no line feed at its end, so its text follows the line of pwd directly and
    // ends the output.
    QCOMPARE(result.out, expectedDirectory + '\n' + (seesDriveC ? "on drive C" : ""));
    // The warning is recognised by the name of the call that failed, which is on standard error
    // and not in the program's output.
    QCOMPARE(result.err.contains("chdir("), warns);
}

void tst_WslStandin::drivesInside()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // One letter for each drive type used, from D to I, so that a wrongly mounted type can be told
    // from the letter in the output.
    const QList<QPair<QChar, Tarnix::DriveType>> drives {
        {u'D', Tarnix::DriveFixed}, {u'E', Tarnix::DriveRemote},  {u'F', Tarnix::DriveRemovable},
        {u'G', Tarnix::DriveCdRom}, {u'H', Tarnix::DriveRamDisk}, {u'I', Tarnix::DriveNoRootDir}};
    for (const auto &[letter, type] : drives) {
        QVERIFY(m_windows->addDrive(letter));
        // Written before the type is set, while the drive is still an ordinary one. The drive
        // without a root has its file too, which the last check needs.
        QVERIFY(m_windows->writeWindowsFile(QString(letter) + ":/marker", "x"));
        QVERIFY(m_windows->setDriveType(letter, type));
    }
    // As on Windows, only fixed drives are mounted by themselves.
    const QString script = QStringLiteral(
        "for d in /mnt/*; do [ -e \"$d/marker\" ] || [ -d \"$d/Windows\" ] && echo \"$d\"; done");
    QCOMPARE(run({"-d", "Ubuntu", "--exec", "sh", "-c", script}).out,
             QByteArray("/mnt/c\n/mnt/d\n"));

    // A drive that comes back brings its files back.
    QVERIFY(m_windows->setDriveType(u'I', Tarnix::DriveFixed));
    QCOMPARE(run({"-d", "Ubuntu", "--exec", "cat", "/mnt/i/marker"}).out, QByteArray("x"));
}

void tst_WslStandin::distributionFiles_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QByteArray>("expected");

    // The carriage returns and quotes come back as written, while the value still works: the file
    // is passed through, not rebuilt.
    QTest::newRow("its own /etc/wsl.conf") << QStringList {"cat", "/etc/wsl.conf"}
                                           << QByteArray("[automount]\r\nroot = \"/win/\"\r\n");
    QTest::newRow("host name") << QStringList {"hostname"} << QByteArray("box-1\n");
    QTest::newRow("its own /etc/hostname")
        << QStringList {"cat", "/etc/hostname"} << QByteArray("box-1\n");
    QTest::newRow("its own /etc/passwd, not the host's")
        << QStringList {"cut", "-d:", "-f1", "/etc/passwd"} << QByteArray("root\nuser\n");
    // Answered as the distribution's architecture, while the programs are the host's own, as the
    // toolchain row shows.
    QTest::newRow("uname -m of another architecture")
        << QStringList {"uname", "-m"} << QByteArray("aarch64\n");
    QTest::newRow("uname -snm of another architecture")
        << QStringList {"uname", "-snm"} << QByteArray("Linux box-1 aarch64\n");
    QTest::newRow("HOSTTYPE") << QStringList {"printenv", "HOSTTYPE"} << QByteArray("aarch64\n");
    QTest::newRow("the host's toolchain")
        << QStringList {"sh", "-c", "command -v g++ make >/dev/null && echo found"}
        << QByteArray("found\n");
}

void tst_WslStandin::distributionFiles()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, expected);

    Options options;
    options.wslConf = QStringLiteral("[automount]\r\nroot = \"/win/\"\r\n");
    options.hostname = QStringLiteral("box-1");
    options.architecture = QStringLiteral("aarch64");
    // Two distributions, so that the settings of the first can be looked for in the second after
    // the call.
    QVERIFY(m_windows->addDistribution(QStringLiteral("Arm"), options));
    QVERIFY(m_windows->addDistribution(QStringLiteral("Plain")));

    const WslRun result = run(QStringList {"-d", "Arm", "--exec"} + command);
    QVERIFY(result.finished);
    QCOMPARE(result.out, expected);
    QCOMPARE(result.exitCode, 0);

    // Nothing of it leaks into the other distribution or into the host.
    const WslRun plain = run({"-d", "Plain", "--exec", "sh", "-c", "uname -m; hostname"});
    QCOMPARE(plain.out, (hostMachine() + QLatin1String("\nsimulated-windows\n")).toLatin1());
    // The drive root /win of this distribution was mounted in its own namespace, so the host must
    // not have got such a folder.
    QVERIFY(!QFileInfo::exists(QStringLiteral("/win")));
}

void tst_WslStandin::environment_data()
{
    QTest::addColumn<QString>("wslConf");
    QTest::addColumn<QStringList>("callerEnvironment");
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QByteArray>("expected"); // empty: not set

    // The part that does not depend on the drives; the rows add the Windows folders below /mnt,
    // below a custom root, or not at all.
    const QByteArray linuxPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:"
                                 "/usr/games:/usr/local/games:/usr/lib/wsl/lib";
    QTest::newRow("Windows PATH appended")
        << QString() << QStringList() << "PATH"
        << linuxPath + ":/mnt/c/Windows/system32:/mnt/c/Windows:/mnt/c/Windows/System32/Wbem\n";
    QTest::newRow("Windows PATH under a custom root")
        << QStringLiteral("[automount]\nroot=/windir\n") << QStringList() << "PATH"
        << linuxPath
            + ":/windir/c/Windows/system32:/windir/c/Windows:/windir/c/Windows/System32/Wbem\n";
    QTest::newRow("appendWindowsPath off")
        << QStringLiteral("[interop]\nappendWindowsPath = false\n") << QStringList() << "PATH"
        << linuxPath + '\n';
    // A variable of the caller does not get inside by itself; printenv then prints nothing and
    // returns 1.
    QTest::newRow("caller variables stay out")
        << QString() << QStringList {"TARNIX_PROBE=1"} << "TARNIX_PROBE" << QByteArray();
    // WSLENV is a list of names separated by colons. OTHER is not set by the test and has to be
    // passed over without harm to the name after it.
    QTest::newRow("WSLENV lets one in")
        << QString() << QStringList {"TARNIX_PROBE=a b", "WSLENV=OTHER:TARNIX_PROBE"}
        << "TARNIX_PROBE" << QByteArray("a b\n");
    QTest::newRow("WSLENV /p translates a path")
        << QString() << QStringList {"TARNIX_PROBE=C:\\Users\\u", "WSLENV=TARNIX_PROBE/p"}
        << "TARNIX_PROBE" << QByteArray("/mnt/c/Users/u\n");
    QTest::newRow("distribution name")
        << QString() << QStringList() << "WSL_DISTRO_NAME" << QByteArray("Ubuntu\n");
    QTest::newRow("user") << QString() << QStringList() << "USER" << QByteArray("user\n");
}

void tst_WslStandin::environment()
{
    QFETCH(QString, wslConf);
    QFETCH(QStringList, callerEnvironment);
    QFETCH(QString, variable);
    QFETCH(QByteArray, expected);

    Options options;
    if (!wslConf.isEmpty())
        options.wslConf = wslConf;
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu"), options));
    RunOptions runOptions;
    runOptions.environment = callerEnvironment;
    // The name is given in lower case, yet the row for WSL_DISTRO_NAME expects "Ubuntu": the
    // variable has the installed spelling, not that of the call.
    const WslRun result = run({"-d", "ubuntu", "--exec", "printenv", variable}, runOptions);
    QVERIFY(result.finished);
    QCOMPARE(result.out, expected);
    QCOMPARE(result.exitCode, expected.isEmpty() ? 1 : 0);
}

void tst_WslStandin::users_data()
{
    QTest::addColumn<QString>("wslConf");
    QTest::addColumn<QStringList>("userArguments");
    QTest::addColumn<QByteArray>("expected"); // name, uid, home, owner of a new file

    QTest::newRow("default user") << QString() << QStringList()
                                  << QByteArray("user\n1000\n/home/user\nuser\n");
    QTest::newRow("root") << QString() << QStringList {"--user", "root"}
                          << QByteArray("root\n0\n/root\nroot\n");
    QTest::newRow("another user") << QString() << QStringList {"-u", "second"}
                                  << QByteArray("second\n1001\n/home/second\nsecond\n");
    // The option takes a number as well; 0 leads to the name and home of root.
    QTest::newRow("user by number")
        << QString() << QStringList {"-u", "0"} << QByteArray("root\n0\n/root\nroot\n");
    QTest::newRow("default user of wsl.conf")
        << QStringLiteral("[user]\ndefault = second\n") << QStringList()
        << QByteArray("second\n1001\n/home/second\nsecond\n");
}

void tst_WslStandin::users()
{
    QFETCH(QString, wslConf);
    QFETCH(QStringList, userArguments);
    QFETCH(QByteArray, expected);

    Options options;
    // Added in every row, also where nobody uses it, so that the default user is seen to stay the
    // first one, with uid 1000, and second gets 1001.
    options.extraUsers = QStringList {QStringLiteral("second")};
    if (!wslConf.isEmpty())
        options.wslConf = wslConf;
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu"), options));
    // The new file shows more than id does: the home directory is writable for this user, and the
    // file system gives the file back under the same name.
    const WslRun result
        = run(QStringList {"-d", "Ubuntu"} + userArguments
              + QStringList {"--exec", "sh", "-c",
                             "id -un; id -u; echo \"$HOME\"; touch ~/new && stat -c %U ~/new"});
    QVERIFY(result.finished);
    QCOMPARE(result.out, expected);
    QCOMPARE(result.exitCode, 0);
}

void tst_WslStandin::pidKilledBySecondCall()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    qint64 pid = 0;
    const ProcessPointer sleeper = startSleeper(QStringLiteral("Ubuntu"), &pid);
    QVERIFY(pid > 0);
    // The distribution's own pid, not the host's one of the wsl.exe that started it.
    QVERIFY(pid != sleeper->processId());
    QCOMPARE(run({"--list", "--quiet", "--running"}).out, QByteArray("Ubuntu\r\n"));

    // A wsl.exe of its own, which can find the number only if it joined the pid namespace of the
    // first call.
    const WslRun kill = run({"-d", "Ubuntu", "--exec", "kill", QString::number(pid)});
    QCOMPARE(kill.exitCode, 0);
    QVERIFY(sleeper->waitForFinished(10000));
    // The death by signal passes through wsl.exe.
    QCOMPARE(sleeper->exitStatus(), QProcess::CrashExit);
    QCOMPARE(sleeper->exitCode(), 15);
    // The sleep was the only program, so the distribution stops with it.
    QCOMPARE(run({"--list", "--quiet", "--running"}).out, QByteArray());
}

// The owner runs the sleep and the reader looks at it from another call. "denied" is what the
// reader's script prints when readlink fails.
void tst_WslStandin::programPathsAcrossCalls_data()
{
    QTest::addColumn<QString>("owner"); // runs the program in one call
    QTest::addColumn<QString>("reader"); // reads its /proc/PID/exe in another
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("the same user") << "user" << "user" << QByteArray("/usr/bin/sleep\n");
    QTest::newRow("a user's, by root") << "user" << "root" << QByteArray("/usr/bin/sleep\n");
    QTest::newRow("root's, by a user") << "root" << "user" << QByteArray("denied\n");
    QTest::newRow("another user's") << "user" << "second" << QByteArray("denied\n");
    QTest::newRow("another user's own") << "second" << "second"
                                        << QByteArray("/usr/bin/sleep\n");
}

// As on one system: a user sees the programs it runs in other calls as the distribution names
// them, root sees everyone's, and a user sees no one else's.
void tst_WslStandin::programPathsAcrossCalls()
{
    QFETCH(QString, owner);
    QFETCH(QString, reader);
    QFETCH(QByteArray, expected);

    Options options;
    options.extraUsers = QStringList {QStringLiteral("second")};
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu"), options));
    // Started here and not by startSleeper(), which has no way to choose the user.
    ProcessPointer sleeper(new QProcess);
    sleeper->start(m_windows->wslExe(), {"-d", "Ubuntu", "-u", owner, "--exec", "sh", "-c",
                                         "echo $$; exec sleep 60"});
    QByteArray line;
    while (!line.endsWith('\n') && sleeper->waitForReadyRead(10000))
        line += sleeper->readAllStandardOutput();
    const QString pid = QString::fromLatin1(line.trimmed());
    // Above 1 because 1 is the distribution's init, and a text that is not a number converts to 0.
    QVERIFY(pid.toInt() > 1);

    // comm is everyone's to read; it turns to "sleep" once the shell has executed it.
    const WslRun read = run({"-d", "Ubuntu", "-u", reader, "--exec", "sh", "-c",
                             "while [ \"$(cat /proc/" + pid
                                 + "/comm)\" != sleep ]; do sleep 0.01; done; readlink /proc/"
                                 + pid + "/exe 2>/dev/null || echo denied"});
    QVERIFY(read.finished);
    QCOMPARE(read.out, expected);
    // A sleep that had ended would also give "denied", so the answer counts only if it is still
    // there.
    QCOMPARE(sleeper->state(), QProcess::Running);

    // Whoever started it may stop it from yet another call.
    QCOMPARE(run({"-d", "Ubuntu", "-u", owner, "--exec", "kill", pid}).exitCode, 0);
    QVERIFY(sleeper->waitForFinished(10000));
    QCOMPARE(sleeper->exitCode(), 15);
}

void tst_WslStandin::hostProcessesOutOfReach()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    ProcessPointer hostSleeper(new QProcess);
    hostSleeper->start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(hostSleeper->waitForStarted());
    const QString hostPid = QString::number(hostSleeper->processId());
    // A pid of 0 would make the probe below signal its own process group, which succeeds, and the
    // test would fail for the wrong reason.
    QVERIFY(hostSleeper->processId() > 0);

    // Not even root of the distribution can name it: its pid is not in the namespace.
    for (const QString &user : {QStringLiteral("user"), QStringLiteral("root")}) {
        // Signal 0 sends nothing and only asks whether the process can be signalled, so the sleep
        // is not harmed even if the separation fails. The exit code of a failed kill is that of
        // the whole script, because && skips the echo.
        const WslRun probe = run({"-d", "Ubuntu", "-u", user, "--exec", "sh", "-c",
                                  "kill -0 " + hostPid + " 2>/dev/null && echo reached"});
        QVERIFY(probe.finished);
        QCOMPARE(probe.out, QByteArray());
        QVERIFY2(probe.exitCode != 0, qPrintable(user));
    }
    QCOMPARE(hostSleeper->state(), QProcess::Running);
}

void tst_WslStandin::procShowsOnlyTheDistribution()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    qint64 sleeperPid = 0;
    const ProcessPointer sleeper = startSleeper(QStringLiteral("Ubuntu"), &sleeperPid);
    QVERIFY(sleeperPid > 0);

    // Its init, the sleeper and the listing shell itself: nothing of the host.
    const WslRun listing = run({"-d", "Ubuntu", "--exec", "sh", "-c",
                                "echo $$; for p in /proc/[0-9]*; do echo ${p#/proc/}; done"});
    QVERIFY(listing.finished);
    QCOMPARE(listing.exitCode, 0);
    QList<QByteArray> pids = listing.out.trimmed().split('\n');
    QVERIFY(pids.size() >= 2);
    const QByteArray self = pids.takeFirst();
    // By number, because the shell's pattern gives the names in text order, where 10 comes before
    // 2.
    std::sort(pids.begin(), pids.end(),
              [](const QByteArray &a, const QByteArray &b) { return a.toInt() < b.toInt(); });
    // The three numbers are compared as a complete list, so one additional process of the host is
    // enough to fail.
    QList<QByteArray> expected {"1", QByteArray::number(sleeperPid), self};
    std::sort(expected.begin(), expected.end(),
              [](const QByteArray &a, const QByteArray &b) { return a.toInt() < b.toInt(); });
    QCOMPARE(pids, expected);
    QCOMPARE(run({"-d", "Ubuntu", "--exec", "cat", "/proc/1/comm"}).out, QByteArray("init\n"));
}

void tst_WslStandin::firstCallsAtOnceShareOneNamespace()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    std::vector<ProcessPointer> calls;
    // Started without waiting in between, so that the calls compete for the first start. A wrong
    // start would give some of them a namespace of their own.
    for (int i = 0; i < 8; ++i) {
        calls.emplace_back(new QProcess);
        calls.back()->start(m_windows->wslExe(),
                            {"-d", "Ubuntu", "--exec", "sh", "-c",
                             "readlink /proc/self/ns/pid; echo $$; exec sleep 60"});
    }
    // A set, so that eight equal names leave one entry. The link's text has the number of the
    // namespace in it, which is equal just for the same one.
    QSet<QByteArray> namespaces;
    QList<QByteArray> pids;
    for (const ProcessPointer &call : calls) {
        QByteArray out;
        // The two lines may come in separate pieces; the sleep that follows keeps the output open,
        // so the loop counts lines instead of waiting for the end.
        while (out.count('\n') < 2 && call->waitForReadyRead(10000))
            out += call->readAllStandardOutput();
        const QList<QByteArray> lines = out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        namespaces.insert(lines.at(0));
        pids.append(lines.at(1));
    }
    QCOMPARE(namespaces.size(), 1);
    // And one call reaches them all.
    const WslRun kill = run(QStringList {"-d", "Ubuntu", "--exec", "kill"}
                            + QString::fromLatin1(pids.join(' ')).split(u' '));
    QCOMPARE(kill.exitCode, 0);
    for (const ProcessPointer &call : calls) {
        QVERIFY(call->waitForFinished(10000));
        QCOMPARE(call->exitCode(), 15);
    }
}

void tst_WslStandin::manyCallsAtOnce_data()
{
    QTest::addColumn<bool>("withListings"); // every other call asks for the running ones
    QTest::addColumn<bool>("whileALookHolds"); // a listing's look at the init lock

    QTest::newRow("programs") << false << false;
    QTest::newRow("programs and listings") << true << false;
    QTest::newRow("programs while a listing looks") << false << true;
}

// However many calls come at once, each one's program runs: the distribution starts (again
// and again, as the short programs end) and is joined without a call being refused.
void tst_WslStandin::manyCallsAtOnce()
{
    QFETCH(bool, withListings);
    QFETCH(bool, whileALookHolds);

    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // Stays -1 in the rows that hold no lock, and the later steps look at that.
    int look = -1;
    if (whileALookHolds) {
        // What a listing does to see whether the init lives; the lock is shared with others.
        const QByteArray initLock
            = QFile::encodeName(m_windows->root() + "/distributions/ubuntu/init.lock");
        // No init has run yet, so the file may have to be created here. O_CLOEXEC matters because
        // the lock belongs to the open file: a child that inherited the descriptor would keep it
        // locked after close().
        look = open(initLock.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        QVERIFY(look >= 0);
        // Shared and without waiting: nobody else has the lock yet, so it must be granted at once.
        QCOMPARE(flock(look, LOCK_SH | LOCK_NB), 0);
    }
    std::vector<ProcessPointer> calls;
    for (int i = 0; i < 64; ++i) {
        calls.emplace_back(new QProcess);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("WSL_UTF8"), QStringLiteral("1"));
        calls.back()->setProcessEnvironment(environment);
        // In the mixed row the even calls run the program and the odd ones list, 32 of each.
        if (withListings && i % 2 == 1)
            calls.back()->start(m_windows->wslExe(), {"--list", "--running", "--quiet"});
        else
            calls.back()->start(m_windows->wslExe(),
                                {"-d", "Ubuntu", "--exec", "sh", "-c", "echo ran"});
    }
    if (look >= 0) {
        // Long enough for the first call to reach the start; a call refused meanwhile ends.
        calls.front()->waitForFinished(500);
        close(look);
    }
    for (size_t i = 0; i < calls.size(); ++i) {
        QProcess &call = *calls[i];
        // waitForFinished() returns false for a process that has already ended, so the state is
        // asked first.
        QVERIFY2(call.state() == QProcess::NotRunning || call.waitForFinished(60000),
                 qPrintable(QString::number(i)));
        const QByteArray out = call.readAllStandardOutput();
        const QByteArray err = call.readAllStandardError();
        const QString which = QString::number(i) + QLatin1String(": ")
            + QString::fromUtf8(out + err);
        QVERIFY2(call.exitStatus() == QProcess::NormalExit && call.exitCode() == 0,
                 qPrintable(which));
        // The listings print the distribution or nothing, depending on the moment, so their text
        // is not compared.
        if (!withListings || i % 2 == 0)
            QVERIFY2(out == "ran\n", qPrintable(which));
    }
}

// What a process left behind by a killed wsl.exe would do: keep the init lock of an ended init.
// The start gives up with the reason instead of waiting for ever, and works once it is let go.
void tst_WslStandin::initLockHeldByAnother()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // A short program whose pid is known and which has been waited for: the number of a process
    // that no longer lives.
    QProcess ended;
    ended.start(QStringLiteral("true"));
    QVERIFY(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    QVERIFY(ended.waitForFinished());
    const QString initLock = m_windows->root() + "/distributions/ubuntu/init.lock";
    QFile text(initLock);
    QVERIFY(text.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The pid is padded to ten characters, so 4711 has six blanks in front;
    // runningWhileInitLives() reads the pid from the first field of the same file.
    QVERIFY(text.write(QByteArray::number(endedPid).rightJustified(10, ' ') + " root /mnt\n") > 0);
    text.close();
    // Opened again after the text is complete. Reading is enough for flock(), and O_CLOEXEC keeps
    // the lock out of the wsl.exe started below.
    const int held = open(QFile::encodeName(initLock).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(flock(held, LOCK_EX | LOCK_NB), 0);

    const WslRun refused = run({"-d", "Ubuntu", "--exec", "true"});
    // Let go before the checks, so that a failing one, which leaves the function, does not leave
    // the lock behind.
    close(held);
    QVERIFY(refused.finished);
    QCOMPARE(refused.exitCode, 255);
    QVERIFY2(refused.out.contains("The distribution \"Ubuntu\" cannot be started: its init lock ")
                 && refused.out.contains(" stays taken by a process that is not its init"),
             refused.out.constData());
    // The same distribution without any repair in between: the refused start has to leave it
    // usable.
    const WslRun started = run({"-d", "Ubuntu", "--exec", "echo", "ran"});
    QCOMPARE(started.out, QByteArray("ran\n"));
    QCOMPARE(started.exitCode, 0);
}

// A wsl.exe killed at any moment of its start (here: again and again, at random moments) leaves
// nothing behind that keeps the distribution's locks, so the next call runs.
void tst_WslStandin::killedWhileStarting()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu"), [] {
        Options options;
        options.user = QStringLiteral("alice"); // as root, the drives are idmapped for her
        return options;
    }()));
    // The fixed seed gives the same delays in each run, though not the same moments within
    // wsl.exe, which depend on the machine.
    QRandomGenerator random(20261225);
    for (int i = 0; i < 300; ++i) {
        QProcess call;
        call.start(m_windows->wslExe(), {"-d", "Ubuntu", "--exec", "true"});
        QVERIFY(call.waitForStarted());
        // Less than 20 ms each, so the 300 rounds sleep for less than six seconds in total.
        QThread::usleep(random.bounded(20000));
        call.kill(); // our own child, and SIGKILL: nothing of wsl.exe runs after it
        QVERIFY(call.waitForFinished(30000));
    }
    // The kills may have left a lock or a half-made start; a call that waits for such a thing runs
    // into the timeout of run(), 30 seconds.
    const WslRun next = run({"-d", "Ubuntu", "--exec", "echo", "ran"});
    QVERIFY2(next.finished, "the next call waits for ever");
    QCOMPARE(next.out, QByteArray("ran\n"));
    QCOMPARE(next.exitCode, 0);
}

// Whether the process with this pid of the host lives (without signalling it).
static bool processLives(qint64 pid)
{
    // The second field is the program's name in parentheses and may itself contain blanks and
    // parentheses, so the last closing one is looked for. The state follows two characters on: in
    // "12 (init) S 1" the parenthesis is at 8 and the S at 10. Z is a process that has ended but
    // was not waited for yet, which counts as ended here; a file that cannot be opened does too.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end > 0 && text.size() > end + 2 && text.at(end + 2) != 'Z';
}

void tst_WslStandin::callsShareTheMounts_data()
{
    QTest::addColumn<QString>("firstUser");
    QTest::addColumn<QString>("firstProbe");
    QTest::addColumn<QString>("secondProbe"); // PID: the first call's program
    QTest::addColumn<QByteArray>("expected"); // empty: what the first call's probe printed

    // The program's mount belongs to the namespace of the call that started it; read from
    // another namespace the kernel would print a host path. Read as root: as an ordinary user
    // each call's user has a user namespace of its own, which may not read another's exe.
    QTest::newRow("program of another call")
        << QStringLiteral("user") << QStringLiteral("true")
        << QStringLiteral("readlink /proc/PID/exe") << QByteArray("/usr/bin/sleep");
    // The first call prints the device and inode of a drive folder and its mount namespace. The
    // second asks the same, and the empty expected text means that the answers must be equal.
    QTest::newRow("drive view and namespace")
        << QStringLiteral("user")
        << QStringLiteral("stat -c %d:%i /mnt/c/Users; readlink /proc/self/ns/mnt")
        << QStringLiteral("echo $(stat -c %d:%i /mnt/c/Users; readlink /proc/self/ns/mnt)")
        << QByteArray();
    // The mount is made after the namespace exists, so the second call sees it only by joining
    // that namespace. It reads the file and the type of the file system, since a file of that name
    // alone could have another origin.
    QTest::newRow("mount made in another call")
        << QStringLiteral("root")
        << QStringLiteral("mount -t tmpfs scratch /tmp && echo mounted >/tmp/marker && "
                          "cat /tmp/marker")
        << QStringLiteral("cat /tmp/marker; stat -f -c %T /tmp") << QByteArray("mounted tmpfs");
}

void tst_WslStandin::callsShareTheMounts()
{
    QFETCH(QString, firstUser);
    QFETCH(QString, firstProbe);
    QFETCH(QString, secondProbe);
    QFETCH(QByteArray, expected);
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));

    ProcessPointer first(new QProcess);
    // The substitution is not quoted, so the shell folds the lines of the probe into blanks. Pid
    // and answer come as one line, and the loop below can stop at the first line feed.
    first->start(m_windows->wslExe(),
                 {QStringLiteral("-d"), QStringLiteral("Ubuntu"), QStringLiteral("-u"), firstUser,
                  QStringLiteral("--exec"), QStringLiteral("sh"), QStringLiteral("-c"),
                  "echo $$ $(" + firstProbe + "); exec sleep 60"});
    QByteArray line;
    while (!line.endsWith('\n') && first->waitForReadyRead(10000))
        line += first->readAllStandardOutput();
    const QByteArray pid = line.trimmed().split(' ').constFirst();
    QVERIFY2(pid.toLongLong() > 0, line.constData());
    // What follows the pid in that line is the probe's answer; the trimming takes the blank
    // between them away.
    if (expected.isEmpty())
        expected = line.trimmed().mid(pid.size()).trimmed();
    // Two empty answers would be equal and prove nothing.
    QVERIFY(!expected.isEmpty());

    const WslRun second = run({"-d", "Ubuntu", "-u", "root", "--exec", "sh", "-c",
                               QString(secondProbe).replace(QStringLiteral("PID"),
                                                            QString::fromLatin1(pid))});
    QCOMPARE(second.exitCode, 0);
    // simplified() turns line feeds into blanks, as the shell did in the first call: "mounted" and
    // "tmpfs" on two lines become "mounted tmpfs".
    QCOMPARE(second.out.simplified(), expected);
}

void tst_WslStandin::settingsOfTheStartHoldWhileRunning()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // Prints the translated directory, the host name and the folder that has the drives, which are
    // the three things the changed settings would alter. The last true covers a loop that ends on
    // a failed test.
    const QStringList probe {"-d", "Ubuntu", "--cd", "C:\\Users", "--exec", "sh", "-c",
                             "pwd; hostname; for r in /mnt /win; do [ -d $r/c/Windows ] && echo $r; done; true"};
    // Keeps the distribution running across the change; without it the next call would be a new
    // start and take the new settings.
    ProcessPointer sleeper = startSleeper(QStringLiteral("Ubuntu"));
    const WslRun before = run(probe);
    QCOMPARE(before.exitCode, 0);
    QVERIFY(before.out.startsWith("/mnt/c/Users\n"));
    QVERIFY(before.out.endsWith("\n/mnt\n"));

    // As on WSL, a changed wsl.conf or host name counts from the next start on.
    Options options;
    options.wslConf = QStringLiteral("[automount]\nroot = /win/\n");
    options.hostname = QStringLiteral("box-2");
    QVERIFY(m_windows->changeDistribution(QStringLiteral("Ubuntu"), options));
    // Compared with the whole earlier output, so neither the new drive root nor the new host name
    // may show yet.
    QCOMPARE(run(probe).out, before.out);

    sleeper->kill();
    QVERIFY(sleeper->waitForFinished(10000));
    // The distribution stops some time after the kill. A probe sent earlier could still join the
    // old start and see the old settings.
    QTRY_COMPARE_WITH_TIMEOUT(run({"--list", "--quiet", "--running"}).out, QByteArray(), 10000);
    QCOMPARE(run(probe).out, QByteArray("/win/c/Users\nbox-2\n/win\n"));
}

void tst_WslStandin::runningWhileInitLives()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    QVERIFY(m_windows->addDistribution(QStringLiteral("Other")));
    const QString initLock = m_windows->root() + QLatin1String("/distributions/ubuntu/init.lock");
    // The first field of the init lock is the init's pid as the host counts it, which is what
    // processLives() needs. A file that cannot be opened gives 0, which the checks below refuse.
    auto initPid = [&initLock] {
        QFile file(initLock);
        return file.open(QIODevice::ReadOnly) ? file.readAll().simplified().split(' ').value(0).toLongLong()
                                              : 0;
    };
    QCOMPARE(run({"-d", "Ubuntu", "--exec", "true"}).exitCode, 0);
    const qint64 firstInit = initPid();
    QVERIFY(firstInit > 0);
    // Its init ends with the call's only process: it learns of that end as the caller does,
    // so it may still be on its way out when the call has returned.
    QTRY_VERIFY_WITH_TIMEOUT(!processLives(firstInit), 5000);
    QCOMPARE(run({"--list", "--running", "--quiet"}).out, QByteArray());

    // A background process outlives its call and keeps the distribution running; it is the
    // init's child now.
    const WslRun background
        = run({"-d", "Ubuntu", "--exec", "sh", "-c", "sleep 60 >/dev/null 2>&1 & echo $!"});
    QCOMPARE(background.exitCode, 0);
    const QByteArray orphan = background.out.trimmed();
    QVERIFY(orphan.toInt() > 1);
    const qint64 secondInit = initPid();
    // Different from the first, which shows that the distribution was started again and the file
    // written anew.
    QVERIFY(secondInit > 0 && secondInit != firstInit);
    QVERIFY(processLives(secondInit));
    QCOMPARE(run({"--list", "--running", "--quiet"}).out, QByteArray("Ubuntu\r\n"));
    // The shell that started the sleep has ended, and the kernel hands its orphans to process 1 of
    // the pid namespace.
    QCOMPARE(run({"-d", "Ubuntu", "--exec", "sh", "-c", "grep PPid /proc/" + orphan + "/status"})
                 .out,
             QByteArray("PPid:\t1\n"));
    QCOMPARE(initPid(), secondInit); // joined, not started again

    // The sleep is the last program, so the init has nothing left to wait for and ends as well.
    QCOMPARE(run({"-d", "Ubuntu", "--exec", "kill", QString::fromLatin1(orphan)}).exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!processLives(secondInit), 10000);
    QCOMPARE(run({"--list", "--running", "--quiet"}).out, QByteArray());
}

void tst_WslStandin::signalsForwarded_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("SIGINT") << int(SIGINT) << QByteArray("INT");
    QTest::newRow("SIGTERM") << int(SIGTERM) << QByteArray("TERM");
    QTest::newRow("SIGHUP") << int(SIGHUP) << QByteArray("HUP");
    QTest::newRow("SIGQUIT") << int(SIGQUIT) << QByteArray("QUIT");
    QTest::newRow("SIGUSR1") << int(SIGUSR1) << QByteArray("USR1");
    QTest::newRow("SIGUSR2") << int(SIGUSR2) << QByteArray("USR2");
}

// A signal sent to the host's wsl.exe reaches the program in the distribution.
void tst_WslStandin::signalsForwarded()
{
    QFETCH(int, signal);
    QFETCH(QByteArray, name);

    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    ProcessPointer process(new QProcess);
    // The trap is set before "ready" is printed, so a signal sent after that line finds it. A
    // shell runs a trap once the command in the foreground has ended, so the loop sleeps in steps
    // of 0.05 s and not once for long.
    process->start(m_windows->wslExe(),
                   {"-d", "Ubuntu", "--exec", "sh", "-c",
                    "trap 'echo got " + name + "; exit 7' " + name
                        + "; echo ready; while :; do sleep 0.05; done"});
    QByteArray out;
    while (!out.contains('\n') && process->waitForReadyRead(10000))
        out += process->readAllStandardOutput();
    QCOMPARE(out, QByteArray("ready\n"));
    // kill() with 0 would signal the process group of the test itself.
    QVERIFY(process->processId() > 0);
    QCOMPARE(::kill(pid_t(process->processId()), signal), 0);
    QVERIFY(process->waitForFinished(10000));
    QCOMPARE(process->readAllStandardOutput(), "got " + name + '\n');
    // An ordinary exit with the 7 of the trap: wsl.exe passed the signal on and waited for the
    // program instead of dying of the signal itself.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 7);
}

void tst_WslStandin::killedWslExeEndsTheProgram()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    qint64 pid = 0;
    ProcessPointer sleeper = startSleeper(QStringLiteral("Ubuntu"), &pid);
    QVERIFY(pid > 0);
    sleeper->kill(); // SIGKILL: nothing can be passed on
    QVERIFY(sleeper->waitForFinished(10000));
    // The program can no longer be asked through its own call, so its end is read from the
    // listing: the distribution stops running when nothing is left in it.
    QTRY_COMPARE_WITH_TIMEOUT(run({"--list", "--running", "--quiet"}).out, QByteArray(), 10000);
}

// A host that ends wsl.exe at any moment of a first start (as a host does with a read it no
// longer needs) must not leave anything behind that keeps the next calls waiting.
void tst_WslStandin::killedDuringStartLeavesItUsable()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // The last of the 40 steps waits 39 times 250 microseconds, 9.75 ms.
    for (int step = 0; step < 40; ++step) {
        ProcessPointer first(new QProcess);
        first->start(m_windows->wslExe(), {QStringLiteral("-d"), QStringLiteral("Ubuntu"),
                                           QStringLiteral("--exec"), QStringLiteral("true")});
        QVERIFY(first->waitForStarted());
        // From at once to well after the namespaces are made, in 0.25 ms steps.
        if (step > 0)
            usleep(useconds_t(step) * 250);
        first.reset(); // SIGKILL, waited for
        // A limit of its own, so that a call left waiting by the kill fails the step it belongs
        // to, with its number in the message.
        RunOptions options;
        options.timeoutMs = 20000;
        const WslRun next = run({"-d", "Ubuntu", "--exec", "echo", "ok"}, options);
        QVERIFY2(next.finished, qPrintable(QStringLiteral("the call after a kill at step %1 "
                                                          "did not end").arg(step)));
        QCOMPARE(next.out, QByteArray("ok\n"));
        // The next step has to meet a stopped distribution again, or its kill would hit a call
        // that joins instead of one that starts.
        QTRY_COMPARE_WITH_TIMEOUT(run({"--list", "--running", "--quiet"}).out, QByteArray(),
                                  10000);
    }
}

void tst_WslStandin::largeStreams()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    QByteArray input(16 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(11);
    // The length is a multiple of four, so the 4,194,304 numbers fill the whole array, which was
    // made without initial values. The fixed seed repeats the data.
    random.fillRange(reinterpret_cast<quint32 *>(input.data()), input.size() / 4);
    RunOptions options;
    options.input = input;
    options.timeoutMs = 120000;
    // The input goes back through standard error here and through standard output in the second
    // call, as the two are separate pipes.
    const WslRun result = run({"-d", "Ubuntu", "--exec", "sh", "-c",
                               "cat >&2"},
                              options);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 0);
    // The sizes come first, so a lost piece is reported as a number; the contents are then
    // compared without printing megabytes on a difference.
    QCOMPARE(result.err.size(), input.size());
    QVERIFY(result.err == input);
    const WslRun echoed = run({"-d", "Ubuntu", "--exec", "cat"}, options);
    QCOMPARE(echoed.out.size(), input.size());
    QVERIFY(echoed.out == input);
}

void tst_WslStandin::driveFilesBelongToTheDefaultUser_data()
{
    QTest::addColumn<QStringList>("user");
    QTest::addColumn<QByteArray>("owner"); // as the call sees the host's files
    QTest::addColumn<QByteArray>("creator"); // as the call sees what it made

    QTest::newRow("default user") << QStringList() << QByteArray("user") << QByteArray("user");
    // Writable for root too. As root only the default user can be the host's user, so root's
    // files are not the host user's outside; as an ordinary user only root can (see the docs).
    QTest::newRow("root") << QStringList {"-u", "root"}
                          << QByteArray(geteuid() == 0 ? "user" : "root") << QByteArray("root");
}

// What the host makes on a drive (its own, with its own permissions) is the default user's
// inside; what a program inside makes there is the host's user's outside.
void tst_WslStandin::driveFilesBelongToTheDefaultUser()
{
    QFETCH(QStringList, user);
    QFETCH(QByteArray, owner);
    QFETCH(QByteArray, creator);

    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // Made through the host's path to the drive, not through wsl.exe, with a blank in the name
    // that the translated --cd has to keep.
    const QString folder = m_windows->driveFolder(u'C') + QLatin1String("/Users/host made");
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                              | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                              | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther)); // 0755
    QFile file(folder + QLatin1String("/file.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("host");
    file.close();

    // The commands are joined with &&, so the first that fails gives the exit code. The output has
    // three lines: the owner of the folder, of the host's file, and of the file made inside.
    const WslRun result = run(
        QStringList {"-d", "Ubuntu"} + user
        + QStringList {"--cd", "C:\\Users\\host made", "--exec", "sh", "-c",
                       "stat -c %U . file.txt && echo inside >> file.txt && mkdir sub "
                       "&& echo new > sub/new.txt && stat -c %U sub/new.txt"});
    QVERIFY(result.finished);
    QVERIFY2(result.exitCode == 0, result.err);
    QCOMPARE(result.out, owner + '\n' + owner + '\n' + creator + '\n');
    const QFileInfo created(folder + QLatin1String("/sub/new.txt"));
    QVERIFY(created.exists());
    // Checked for the default user alone, because files made by root inside do not belong to the
    // host's user in each of the two modes.
    if (user.isEmpty()) {
        QCOMPARE(created.ownerId(), uint(geteuid()));
        QCOMPARE(QFileInfo(folder + QLatin1String("/sub")).ownerId(), uint(geteuid()));
    }
    QFile back(folder + QLatin1String("/file.txt"));
    QVERIFY(back.open(QIODevice::ReadOnly));
    // The host wrote "host" without a line feed, and the line from inside was appended to it.
    QCOMPARE(back.readAll(), QByteArray("hostinside\n"));
}

void tst_WslStandin::namespacesRefused()
{
#if defined(__x86_64__)
    constexpr __u32 architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr __u32 architecture = AUDIT_ARCH_AARCH64;
#else
    QSKIP("No seccomp filter for this architecture here.");
#endif
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));

    // A system that refuses every new namespace, as some containers do: unshare() and clone()
    // with namespace flags.
    static constexpr __u32 namespaceFlags = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC
        | CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;
    QProcess process;
    // Runs in the child between fork and exec. A filter stays in force across exec and in later
    // children, so it covers wsl.exe and what wsl.exe starts, but not the test itself.
    process.setChildProcessModifier([] {
        // The jump counts are relative to the next instruction. Another architecture is let
        // through first, since system call numbers differ between them. unshare jumps three ahead,
        // straight to the refusal, whatever its flags; clone falls through to the test of its
        // flags, and the rest jumps to the last line, which allows. An instruction added or
        // removed shifts these targets.
        static sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unshare, 3, 0),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 3),
            // clone's flags: the low half of its first argument (little-endian)
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, namespaceFlags, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // The length counts instructions, not bytes.
        static sock_fprog program = {sizeof filter / sizeof filter[0], filter};
        // An ordinary user may install a filter only after giving up new privileges, so the order
        // matters. On failure the child leaves by _exit(), without the exit handlers copied from
        // the test, and 99 cannot be mistaken for the expected 255.
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(99);
    });
    process.start(m_windows->wslExe(), {"-d", "Ubuntu", "--exec", "true"});
    QVERIFY(process.waitForFinished());
    QCOMPARE(process.exitCode(), 255);
    // Not started through run(), so the environment is the test's own, and the UTF-16 text
    // requires that WSL_UTF8 is not set there.
    const QByteArray expected = utf16(
        "The simulated distributions need a mount namespace of their own, and neither a mount "
        "namespace nor a user namespace could be created here (Operation not permitted). Run "
        "wsl.exe as root or allow unprivileged user namespaces "
        "(sysctl kernel.unprivileged_userns_clone=1, user.max_user_namespaces > 0).\r\n");
    QCOMPARE(process.readAllStandardOutput(), expected);
    // Nothing started, so the distribution never ran.
    QCOMPARE(run({"--list", "--running", "--quiet"}).out, QByteArray());
}

void tst_WslStandin::latency()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    QVERIFY(m_windows->setLatency(300));
    for (const QStringList &arguments :
         {QStringList {"--list", "--quiet"}, QStringList {"-d", "Ubuntu", "--exec", "true"}}) {
        // Started before the process, so the measured time has its start in it too. The check is a
        // lower limit alone, because an upper one would depend on the load of the machine.
        QElapsedTimer timer;
        timer.start();
        const WslRun result = run(arguments);
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(timer.elapsed() >= 300, qPrintable(arguments.join(u' ')));
    }
}

void tst_WslStandin::listingKnobs_data()
{
    QTest::addColumn<Listing>("listing");
    QTest::addColumn<QStringList>("arguments");

    const QList<QPair<const char *, Listing>> knobs {
        {"fails", Listing::Fails}, {"hangs", Listing::Hangs}, {"garbage", Listing::Garbage}};
    // Nine rows: two listings that the knob has to affect, and a program call that it must leave
    // alone.
    for (const auto &[name, listing] : knobs) {
        QTest::addRow("%s: list quiet", name) << listing << QStringList {"--list", "--quiet"};
        QTest::addRow("%s: list verbose running", name)
            << listing << QStringList {"-l", "-v", "--running"};
        QTest::addRow("%s: exec is not affected", name)
            << listing << QStringList {"-d", "Ubuntu", "--exec", "echo", "ok"};
    }
}

void tst_WslStandin::listingKnobs()
{
    QFETCH(Listing, listing);
    QFETCH(QStringList, arguments);

    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    QVERIFY(m_windows->setListing(listing));
    RunOptions options;
    options.utf8 = false;
    // Short, because a hanging listing uses it up completely; the other calls have to end within
    // it.
    options.timeoutMs = 1500;
    const WslRun result = run(arguments, options);
    if (arguments.first() != QLatin1String("--list") && arguments.first() != QLatin1String("-l")) {
        QVERIFY(result.finished);
        QCOMPARE(result.out, QByteArray("ok\n"));
        return;
    }
    switch (listing) {
    case Listing::Fails:
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 255);
        QCOMPARE(result.out,
                 utf16("Catastrophic failure\r\nError code: Wsl/Service/E_UNEXPECTED\r\n"));
        break;
    case Listing::Hangs:
        QVERIFY(!result.finished);
        QCOMPARE(result.out, QByteArray());
        break;
    case Listing::Garbage: {
        QVERIFY(result.finished);
        QCOMPARE(result.exitCode, 0);
        // An odd number of bytes cannot be whole UTF-16 units, and the zero bytes show that it is
        // not plain text either.
        QVERIFY(result.out.size() % 2 == 1 && result.out.contains('\0'));
        QStringDecoder utf8Decoder(QStringDecoder::Utf8);
        const QString asUtf8 = utf8Decoder(result.out);
        QVERIFY(utf8Decoder.hasError());
        // Nor UTF-16: a high surrogate without its low one.
        bool unpairedSurrogate = false;
        // Goes through pairs of neighbouring units, so four bytes from i on have to exist; the odd
        // byte at the end is left out.
        for (int i = 0; i + 3 < result.out.size(); i += 2) {
            // Puts the low byte first: 3D D8 becomes 0xD83D, a high surrogate. The casts keep
            // bytes above 7F from turning negative and spoiling the upper half.
            const auto unit = [&](int at) {
                return uchar(result.out.at(at)) | uchar(result.out.at(at + 1)) << 8;
            };
            if (QChar::isHighSurrogate(unit(i)) && !QChar::isLowSurrogate(unit(i + 2)))
                unpairedSurrogate = true;
        }
        QVERIFY(unpairedSurrogate);
        break;
    }
    // No row uses it; it is here so that a row added by mistake fails instead of passing
    // unchecked.
    case Listing::Ok:
        QFAIL("no knob");
    }
}

void tst_WslStandin::neverAnswers()
{
    Options silent;
    silent.neverAnswers = true;
    QVERIFY(m_windows->addDistribution(QStringLiteral("Silent"), silent));
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));

    RunOptions options;
    // Long enough for the calls that answer, which use the same limit below, and short because the
    // silent one uses it up.
    options.timeoutMs = 1500;
    const WslRun hung = run({"-d", "Silent", "--exec", "echo", "ok"}, options);
    QVERIFY(!hung.finished);
    QCOMPARE(hung.out, QByteArray());

    // The silence belongs to one distribution: the other runs programs, and a listing names both.
    QCOMPARE(run({"-d", "Ubuntu", "--exec", "echo", "ok"}, options).out, QByteArray("ok\n"));
    QCOMPARE(run({"--list", "--quiet"}, options).out, QByteArray("Silent\r\nUbuntu\r\n"));

    Options answering;
    answering.neverAnswers = false;
    // Changed in place, without installing it again, and the next call is answered.
    QVERIFY(m_windows->changeDistribution(QStringLiteral("Silent"), answering));
    QCOMPARE(run({"-d", "Silent", "--exec", "echo", "ok"}, options).out, QByteArray("ok\n"));
}

void tst_WslStandin::callLog()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // Starts the count at zero whatever was called before, so the numbers below belong to this
    // test.
    QVERIFY(m_windows->resetCalls());
    QCOMPARE(m_windows->callCount(), 0);

    run({"--list", "--quiet"});
    // A tab, a line feed and a backslash, which would break a log of plain lines; the argument has
    // to come back whole and unchanged.
    run({"-d", "Ubuntu", "--exec", "printf", "a\tb\nc\\d"});
    // A call without arguments counts as well and is read back as an empty list. What it prints
    // does not matter here.
    run({});
    QCOMPARE(m_windows->callCount(), 3);
    const QList<QStringList> expected {
        {"--list", "--quiet"}, {"-d", "Ubuntu", "--exec", "printf", "a\tb\nc\\d"}, {}};
    QCOMPARE(m_windows->calls(), expected);
    // The admin command prints the count and a line feed; a failed command would give the empty
    // string and so fail the comparison.
    QCOMPARE(m_windows->admin({"calls"}).value_or(QString()), QStringLiteral("3\n"));
}

void tst_WslStandin::buildOnDriveC()
{
    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // Written by the host as it writes any file: its own, with its own permissions.
    const QString project = m_windows->driveFolder(u'C') + QLatin1String("/Users/user/hello world");
    QVERIFY(QDir().mkpath(project));
    const QList<QPair<const char *, QByteArray>> files {
        {"main.cpp",
         "#include <iostream>\nint main() { std::cout << \"hello from drive C\\n\"; }\n"},
        {"Makefile", "hello: main.cpp\n\tg++ -O0 -o hello main.cpp\n"}};
    for (const auto &[name, content] : files) {
        QFile file(project + u'/' + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }

    RunOptions options;
    // More than the usual 30 seconds, since the compiler may be slow on a loaded machine.
    options.timeoutMs = 120000;
    const WslRun make
        = run({"-d", "Ubuntu", "--cd", "/mnt/c/Users/user/hello world", "--exec", "make"}, options);
    QVERIFY(make.finished);
    QVERIFY2(make.exitCode == 0, make.out + make.err);
    // Looked at from the host through the Windows path, which shows that the program was written
    // to the drive itself and can be run.
    QVERIFY(
        QFileInfo(Tarnix::hostPathForWindowsPath(QStringLiteral("C:/Users/user/hello world/hello")))
            .isExecutable());

    // The same folder as for make, this time given as a Windows path, and a program that was built
    // on the drive is run from there.
    const WslRun hello
        = run({"-d", "Ubuntu", "--cd", "C:\\Users\\user\\hello world", "--exec", "./hello"});
    QCOMPARE(hello.out, QByteArray("hello from drive C\n"));
}

// Drive C as the Wine prefix's drive_c: one place for C: under Wine and /mnt/c, the relay as
// its wsl.exe, and nothing of Wine's lost when the simulated Windows goes.
void tst_WslStandin::driveCSharedWithWine()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    // The folder that Wine has as its drive C. The test builds the few parts of a prefix that it
    // needs by hand and does not need Wine.
    const QString driveC = prefix.filePath("drive_c");
    QVERIFY(QDir().mkpath(driveC + "/windows/system32"));
    QVERIFY(QDir().mkpath(driveC + "/users/me"));
    QFile marker(driveC + "/users/me/wine's file");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("from Wine");
    marker.close();
    // No write permission for others, so that the check after init can tell whether it was added.
    QFile::setPermissions(driveC, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                              | QFileDevice::ExeOwner | QFileDevice::ReadOther
                              | QFileDevice::ExeOther);
    // Wine resolves C: through dosdevices; a directory named that way must map the same.
    QVERIFY(QDir().mkpath(prefix.filePath("dosdevices")));
    // A relative link, as seen from dosdevices, with the drive's name and colon as its file name.
    QVERIFY(QFile::link("../drive_c", prefix.filePath("dosdevices/c:")));
    const QString relay = prefix.filePath("relay.exe");
    QFile relayFile(relay);
    QVERIFY(relayFile.open(QIODevice::WriteOnly));
    // Not a program, just a text to recognise: the copy on drive C is compared with it and not
    // run.
    relayFile.write("MZ the relay");
    relayFile.close();

    const QString root = m_windows->root();
    // The simulated Windows from init() already has a drive C, which a link would have to replace,
    // so the command refuses unless it is told to start afresh.
    const Tarnix::Result<QString> refused = m_windows->admin(
        {"init", "--wine-prefix", prefix.path(), "--relay", relay});
    QVERIFY(!refused);
    QVERIFY2(refused.error().contains("has files of its own"), qPrintable(refused.error()));
    // Starting afresh on a prefix needs a decision about wsl.exe: without --relay the command
    // fails here, while the later calls with --no-wsl-exe succeed.
    QVERIFY(!m_windows->admin({"init", "--fresh", "--wine-prefix", prefix.path()}));
    QVERIFY(m_windows->admin({"init", "--fresh", "--wine-prefix", prefix.path(), "--relay", relay}));
    QCOMPARE(QFileInfo(root + "/drives/c").symLinkTarget(), driveC);
    const QString installed = driveC + "/windows/system32/wsl.exe";
    QFile installedFile(installed);
    QVERIFY(installedFile.open(QIODevice::ReadOnly));
    QCOMPARE(installedFile.readAll(), QByteArray("MZ the relay"));
    installedFile.close();
    // The host's file names distinguish case, so a second folder beside Wine's "windows" would be
    // possible and must not be made.
    QVERIFY(!QFileInfo::exists(driveC + "/Windows"));
    QCOMPARE(QFileInfo(driveC).permissions() & QFileDevice::WriteOther, QFileDevice::Permissions());
    QCOMPARE(m_windows->admin({"path", "wsl-exe"}).value_or(QString()),
             root + "/drives/c/windows/system32/wsl.exe\n");

    // Another simulated Windows on the same prefix leaves an equal relay alone...
    struct stat before;
    // The inode tells whether the file was left alone: a new file put in its place would have
    // another number, even with equal contents.
    QCOMPARE(stat(QFile::encodeName(installed).constData(), &before), 0);
    QVERIFY(m_windows->admin({"install-wsl-exe", relay}));
    struct stat after;
    QCOMPARE(stat(QFile::encodeName(installed).constData(), &after), 0);
    QCOMPARE(after.st_ino, before.st_ino);
    // ... and may not take it away from the others.
    QVERIFY(!m_windows->admin({"remove-wsl-exe"}));
    QVERIFY(!m_windows->admin({"install-wsl-exe"}));
    QVERIFY(QFileInfo::exists(installed));

    QVERIFY(m_windows->addDistribution(QStringLiteral("Ubuntu")));
    // Taken from the build's folder, because the wsl.exe on drive C is the dummy text here and
    // cannot run.
    const QString wslExe = SimulatedWindows::standinDirectory() + "/wsl.exe";
    struct Case
    {
        QString callerDirectory;
        QByteArray directoryInside;
    };
    // The same folder by its real path and by the link in dosdevices has to lead to the same place
    // inside; the third is on no drive and leads to the home directory.
    for (const Case &c : {Case {driveC + "/users/me", "/mnt/c/users/me"},
                          Case {prefix.filePath("dosdevices/c:/users/me"), "/mnt/c/users/me"},
                          Case {QDir::tempPath(), "/home/user"}}) {
        QProcess process;
        process.setWorkingDirectory(c.callerDirectory);
        // Reads Wine's file and writes one of its own, so both directions are covered; the host
        // looks for the new file after the loop. The echo between them adds the line feed that the
        // file does not have.
        process.start(wslExe, {"-d", "Ubuntu", "--exec", "sh", "-c",
                               "pwd; cat \"/mnt/c/users/me/wine's file\"; echo; "
                               "echo inside > /mnt/c/users/me/linux"});
        QVERIFY(process.waitForFinished(30000));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        QCOMPARE(process.readAllStandardOutput(), c.directoryInside + "\nfrom Wine\n");
    }
    QVERIFY(QFileInfo::exists(driveC + "/users/me/linux"));

    // Nothing that removes follows the link.
    QVERIFY(m_windows->admin({"init", "--fresh", "--wine-prefix", prefix.path(), "--no-wsl-exe"}));
    QVERIFY(m_windows->admin({"set-drive", "c", "missing"}));
    QVERIFY(m_windows->admin({"remove-drive", "c"}));
    QVERIFY(m_windows->admin({"init", "--wine-prefix", prefix.path(), "--no-wsl-exe"}));
    QVERIFY(m_windows->admin({"destroy"}));
    // The simulated Windows is gone, while Wine's own file and the installed wsl.exe are still in
    // the prefix.
    QVERIFY(!QFileInfo::exists(root));
    QVERIFY(QFileInfo::exists(marker.fileName()));
    QVERIFY(QFileInfo::exists(installed));
}

QTEST_GUILESS_MAIN(tst_WslStandin)

#include "tst_wslstandin.moc"
