// The wsl.exe layer against the stand-in: listings, runs inside a distribution, the failures
// and their texts, and the state shown for a distribution.
#include <plugins/wsl/wslcommands.h>

#include <host/process/commandline.h>
#include <host/process/environment.h>
#include <host/process/ostype.h>

#include "simulatedwindows.h"
#include "utf16le.h"

#include <QProcess>
#include <QTest>
#include <QtConcurrent>

#include <memory>

using namespace Tarnix;
using namespace Wsl::Internal;

using Listing = SimulatedWindows::Listing;

// How the host shows the stand-in's path in messages.
// Under Wine the host finds the relay through PATH, which spells System32 in lower case.
static const QString wslPath = hostOsType() == OsTypeWindows
    ? QStringLiteral("C:\\windows\\system32\\wsl.exe")
    : QStringLiteral("C:\\Windows\\System32\\wsl.exe");

// The text of a failed run up to its details. The command goes through toUserOutput(), so
// arguments with blanks appear in it quoted as the host quotes them. Rows that expect output of
// the program append it after a line break.
static QString failedText(const QStringList &arguments, const QString &exitMessage)
{
    const CommandLine command(FilePath::fromUserInput(wslPath), arguments);
    return QStringLiteral("Running \"%1\" failed: %2").arg(command.toUserOutput(), exitMessage);
}

static QString exitCodeText(int code)
{
    return QStringLiteral("The program \"%1\" finished with exit code %2.").arg(wslPath).arg(code);
}

// A printf format that prints exactly these bytes.
static QString printfBytes(const QByteArray &bytes)
{
    // "Ub" becomes \x55\x62. As each byte is an escape, a percent sign or a backslash has no
    // effect in the format, and a zero byte can be asked for although an argument cannot contain
    // one. The cast through uchar matters from 0x80 up: a negative char would turn into eight hex
    // digits. Empty input gives an empty format, which prints nothing.
    QString format;
    for (const char c : bytes)
        format += QStringLiteral("\\x%1").arg(uint(uchar(c)), 2, 16, QChar(u'0'));
    return format;
}

class tst_WslCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void executableFoundOnce();

    void installedDistributions_data();
    void installedDistributions();
    void runningDistributions();
    void listingFailures_data();
    void listingFailures();
    void listingTimesOut();
    void garbageListing();
    void listingsFromSeveralThreads();

    void runInDistributionPassesArguments_data();
    void runInDistributionPassesArguments();
    void runInDistributionUser_data();
    void runInDistributionUser();
    void runOutputUnchanged_data();
    void runOutputUnchanged();
    void runSetsUtf8();
    void runFailures_data();
    void runFailures();
    void runShellInDistribution_data();
    void runShellInDistribution();
    void startFailure();
    void runTimesOut_data();
    void runTimesOut();

    void distributionState_data();
    void distributionState();

private:
    // Returns a running process, or null if the distribution did not answer. The caller ends it.
    std::unique_ptr<QProcess> startSleeper(const QString &distribution);

    // Lives from init() to cleanup(), so the distributions, the listing mode and the recorded
    // calls of one row do not reach the next.
    std::unique_ptr<SimulatedWindows> m_windows;
};

void tst_WslCommands::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    // The first lookup must meet the simulated Windows, not a wsl.exe on PATH. Under Wine the
    // one on PATH is the relay in System32, which is the simulated one.
    const FilePath onPath = Environment::systemEnvironment().searchInPath(
        "wsl.exe", {}, {}, FilePath::WithAnyExeSuffix, {});
    // Compared without regard to case, as Windows paths are. Another wsl.exe on PATH makes the
    // check below fail, and the tests do not run against it.
    const bool isTheRelay = hostOsType() == OsTypeWindows
        && onPath.path().compare("C:/windows/system32/wsl.exe", Qt::CaseInsensitive) == 0;
    QVERIFY2(onPath.isEmpty() || isTheRelay, "A wsl.exe on PATH would hide the simulated one.");
}

void tst_WslCommands::init()
{
    m_windows = std::make_unique<SimulatedWindows>();
    // If this fails, Qt Test does not run the test function, so the tests can use m_windows
    // without a check.
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
}

void tst_WslCommands::cleanup()
{
    m_windows.reset();
}

// A distribution counts as running while something runs in it. This keeps one busy with a sleep
// and returns once "ready" has been read, so a listing made afterwards is sure to meet it. The
// exec puts sleep in the place of the shell, with no second process left to end.
std::unique_ptr<QProcess> tst_WslCommands::startSleeper(const QString &distribution)
{
    auto process = std::make_unique<QProcess>();
    process->start(m_windows->wslExe(),
                   {"-d", distribution, "--exec", "sh", "-c", "echo ready; exec sleep 60"});
    QByteArray out;
    // Ends at the first line break, or when 10 seconds bring no output, or when the process has
    // finished. The check below sorts out the last two.
    while (!out.contains('\n') && process->waitForReadyRead(10000))
        out += process->readAllStandardOutput();
    // The QProcess is destroyed on this way out, which also kills a process that still runs.
    if (!out.startsWith("ready"))
        return {};
    return process;
}

void tst_WslCommands::executableFoundOnce()
{
    const FilePath found = wslExecutable();
    QCOMPARE(found.toUserOutput(), wslPath);
    QVERIFY(found.isExecutableFile());
    // The second lookup has to give the same path. startFailure() shows that this holds even after
    // the file is gone.
    QCOMPARE(wslExecutable(), found);
}

void tst_WslCommands::installedDistributions_data()
{
    QTest::addColumn<QStringList>("installed");
    // The same as installed in each row, in the order in which the distributions were added: names
    // are neither sorted nor filtered.
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("two") << QStringList {"Ubuntu", "Debian"} << QStringList {"Ubuntu", "Debian"};
    // No distribution at all is a success with an empty list and not an error.
    QTest::newRow("none") << QStringList() << QStringList();
    QTest::newRow("dots-digits-dashes")
        << QStringList {"Ubuntu-22.04", "my_distro"} << QStringList {"Ubuntu-22.04", "my_distro"};
    // Filtering is left to the dialog and the auto-detection.
    QTest::newRow("ignored-names-listed")
        << QStringList {"Ubuntu", "docker-desktop", "docker-desktop-data"}
        << QStringList {"Ubuntu", "docker-desktop", "docker-desktop-data"};
}

void tst_WslCommands::installedDistributions()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, listed);
    for (const QString &name : installed) {
        const Result<> added = m_windows->addDistribution(name);
        QVERIFY2(added, qPrintable(added.error()));
    }

    // Qualified because the test function of the same name hides the free function inside the
    // class. The other tests that share a name with what they test do the same.
    const Result<QStringList> names = Wsl::Internal::installedDistributions();
    QVERIFY2(names, qPrintable(names.error()));
    QCOMPARE(*names, listed);
    // One run of wsl.exe with exactly these arguments. Setting up the distributions does not count
    // as a call.
    QCOMPARE(m_windows->calls(), (QList<QStringList> {{"--list", "--quiet"}}));
}

void tst_WslCommands::runningDistributions()
{
    for (const char *name : {"Ubuntu", "Debian", "Fedora"})
        QVERIFY(m_windows->addDistribution(name));

    // Three are installed but nothing runs in them yet, so the list is empty and there is still no
    // error.
    Result<QStringList> running = Wsl::Internal::runningDistributions();
    QVERIFY2(running, qPrintable(running.error()));
    QCOMPARE(*running, QStringList());

    const std::unique_ptr<QProcess> debian = startSleeper("Debian");
    QVERIFY(debian);
    const std::unique_ptr<QProcess> fedora = startSleeper("Fedora");
    QVERIFY(fedora);
    // Forgets the first listing and whatever the sleepers added, so that the check of the calls
    // sees just the next listing.
    QVERIFY(m_windows->resetCalls());
    running = Wsl::Internal::runningDistributions();
    QVERIFY2(running, qPrintable(running.error()));
    // Ubuntu is installed but has no sleeper, so it must be missing here.
    QCOMPARE(*running, (QStringList {"Debian", "Fedora"}));
    QCOMPARE(m_windows->calls(), (QList<QStringList> {{"--list", "--quiet", "--running"}}));

    debian->kill();
    debian->waitForFinished();
    fedora->kill();
    fedora->waitForFinished();
}

void tst_WslCommands::listingFailures_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("error");

    const QString details = "\nCatastrophic failure\nError code: Wsl/Service/E_UNEXPECTED";
    QTest::newRow("installed") << false
                               << failedText({"--list", "--quiet"}, exitCodeText(255)) + details;
    QTest::newRow("running") << true
                             << failedText({"--list", "--quiet", "--running"}, exitCodeText(255))
            + details;
}

void tst_WslCommands::listingFailures()
{
    QFETCH(bool, running);
    QFETCH(QString, error);
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->setListing(Listing::Fails));

    // The same failure through both listings. The two texts differ in the arguments shown, with
    // --running for the second.
    const Result<QStringList> names
        = running ? Wsl::Internal::runningDistributions() : Wsl::Internal::installedDistributions();
    QVERIFY(!names);
    QCOMPARE(names.error(), error);
}

void tst_WslCommands::listingTimesOut()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->setListing(Listing::Hangs));

    // The limit is the layer's own, as the call takes none. The test therefore waits the full 10
    // seconds that the message names.
    const Result<QStringList> names = Wsl::Internal::installedDistributions();
    QVERIFY(!names);
    // It printed nothing, so there are no details and no line break.
    QCOMPARE(names.error(),
             failedText({"--list", "--quiet"},
                        QStringLiteral("The program \"%1\" did not finish within 10 second(s) "
                                       "and was killed.")
                            .arg(wslPath)));
}

void tst_WslCommands::garbageListing()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->setListing(Listing::Garbage));

    // The zero bytes make it UTF-16LE; the odd last byte goes, the broken pairs stay as they are.
    const Result<QStringList> names = Wsl::Internal::installedDistributions();
    QVERIFY2(names, qPrintable(names.error()));
    // Written as code units because a lone surrogate such as 0xd800 cannot be given as a
    // character. 0xd85b and 0xdc00 do form a pair, and 0xfeff is kept because it is not at the
    // start, where it would be a byte order mark. The sizes 7 and 2 are passed below because the
    // arrays have no terminating zero.
    const char16_t first[] = {0x001b, 0xd85b, 0xdc00, 0xfeff, 0x07fe, 0x8000, 0x28c3};
    const char16_t second[] = {0xd800, 0x01f5};
    QCOMPARE(*names,
             (QStringList {QString(reinterpret_cast<const QChar *>(first), 7),
                           QString(reinterpret_cast<const QChar *>(second), 2)}));
}

void tst_WslCommands::listingsFromSeveralThreads()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));

    // Just the number of entries matters, as the function ignores their values. How many calls
    // overlap depends on the thread pool.
    QList<int> runs(8);
    const QList<Result<QStringList>> results = QtConcurrent::blockingMapped(
        runs, [](int) { return Wsl::Internal::installedDistributions(); });
    for (const Result<QStringList> &names : results) {
        QVERIFY2(names, qPrintable(names.error()));
        QCOMPARE(*names, (QStringList {"Ubuntu", "Debian"}));
    }
    // Eight calls, eight runs of wsl.exe: no thread is handed the list that another one fetched.
    QCOMPARE(m_windows->callCount(), 8);
}

void tst_WslCommands::runInDistributionPassesArguments_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("plain") << QStringList {"a", "b"};
    QTest::newRow("blanks") << QStringList {"a b", "  lead", "trail  "};
    QTest::newRow("quotes") << QStringList {"\"double\"", "'single'", "it's", "\\back\\"};
    // No shell stands between --exec and the program, so nothing here may be expanded, split or
    // taken as a redirection.
    QTest::newRow("shell-meta") << QStringList {"$HOME", "`id`", "$(id)", "a;b", "a|b", "a&&b",
                                                ">x",    "<y",   "*",     "~",   "#c",  "!"};
    // The argument after the empty one shows if the empty one got lost, since "after" would then
    // come first.
    QTest::newRow("empty-argument") << QStringList {"", "after"};
    QTest::newRow("newline-and-tab") << QStringList {"one\ntwo", "a\tb"};
    QTest::newRow("non-ascii") << QStringList {QString::fromUtf8("Grüße"), QString::fromUtf8("例")};
    // These stand after --exec and belong to the program. If wsl.exe took "--user root" for
    // itself, the two would be missing from the output.
    QTest::newRow("looks-like-option") << QStringList {"--user", "root", "-e", "--exec"};
}

void tst_WslCommands::runInDistributionPassesArguments()
{
    QFETCH(QStringList, arguments);
    QVERIFY(m_windows->addDistribution("Ubuntu"));

    // printf repeats the format for every argument: each comes back between brackets.
    const Result<QString> output
        = runInDistribution("Ubuntu", {}, QStringList {"printf", "[%s]\\n"} + arguments);
    QVERIFY2(output, qPrintable(output.error()));
    QString expected;
    for (const QString &argument : arguments)
        expected += '[' + argument + "]\n";
    QCOMPARE(*output, expected);
    // The output shows what arrived in the distribution, this shows what wsl.exe was given: the
    // arguments one by one, not joined or quoted.
    QCOMPARE(
        m_windows->calls(),
        (QList<QStringList> {QStringList {"--distribution", "Ubuntu", "--exec", "printf", "[%s]\\n"}
                             + arguments}));
}

void tst_WslCommands::runInDistributionUser_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("wslArguments");
    QTest::addColumn<QString>("runsAs");

    // Without a user there is no --user at all, so the distribution's own default applies, here
    // "tester".
    QTest::newRow("default-user") << QString()
                                  << QStringList {"--distribution", "Ubuntu", "--exec", "id", "-un"}
                                  << "tester\n";
    QTest::newRow("root") << "root" << QStringList {"--distribution", "Ubuntu", "--user", "root",
                                                    "--exec",         "id",     "-un"}
                          << "root\n";
    QTest::newRow("other-user") << "guest"
                                << QStringList {"--distribution", "Ubuntu", "--user", "guest",
                                                "--exec",         "id",     "-un"}
                                << "guest\n";
}

void tst_WslCommands::runInDistributionUser()
{
    QFETCH(QString, user);
    QFETCH(QStringList, wslArguments);
    QFETCH(QString, runsAs);
    // "guest" has to be added for its row, while the row for root works without an entry.
    SimulatedWindows::DistributionOptions options;
    options.user = "tester";
    options.extraUsers = QStringList {"guest"};
    const Result<> added = m_windows->addDistribution("Ubuntu", options);
    QVERIFY2(added, qPrintable(added.error()));

    const Result<QString> output = runInDistribution("Ubuntu", user, {"id", "-un"});
    QVERIFY2(output, qPrintable(output.error()));
    QCOMPARE(*output, runsAs);
    QCOMPARE(m_windows->calls(), QList<QStringList> {wslArguments});
}

void tst_WslCommands::runOutputUnchanged_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Line ends and blanks belong to the program's output and stay. Just the encoding is taken
    // care of.
    QTest::newRow("crlf-and-blanks-kept") << QByteArray("  a\r\n\r\nb \n") << "  a\r\n\r\nb \n";
    QTest::newRow("utf8-bom-dropped") << QByteArray("\xef\xbb\xbfUbuntu\r\n") << "Ubuntu\r\n";
    // There is no byte order mark in this row, so the encoding has to be recognised from the bytes
    // themselves.
    QTest::newRow("utf16le") << utf16le("Ubuntu\r\nDebian\r\n") << "Ubuntu\r\nDebian\r\n";
    QTest::newRow("utf16le-bom") << QByteArray("\xff\xfe") + utf16le("Ubuntu\r\nDebian\r\n")
                                 << "Ubuntu\r\nDebian\r\n";
    // "Ubuntu\r\n" takes 16 bytes and the x is the 17th. Half a code unit cannot be decoded, so it
    // is dropped without an error.
    QTest::newRow("utf16le-odd-byte") << utf16le("Ubuntu\r\n") + 'x' << "Ubuntu\r\n";
    QTest::newRow("nothing") << QByteArray() << "";
}

// What a program inside prints reaches the caller decoded but not cleaned.
void tst_WslCommands::runOutputUnchanged()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QVERIFY(m_windows->addDistribution("Ubuntu"));

    // The bytes are the format itself, with no arguments after it, so printf prints them once.
    const Result<QString> output = runInDistribution("Ubuntu", {}, {"printf", printfBytes(bytes)});
    QVERIFY2(output, qPrintable(output.error()));
    QCOMPARE(*output, text);
}

void tst_WslCommands::runSetsUtf8()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    // WSLENV lets the variable through into the distribution, where it can be seen.
    qputenv("WSLENV", "WSL_UTF8");
    // With the variable gone from the test's own environment, the 1 that printenv reports must
    // have been set by the layer for the run.
    qunsetenv("WSL_UTF8");
    const Result<QString> output = runInDistribution("Ubuntu", {}, {"printenv", "WSL_UTF8"});
    // Before the checks, because a failed one leaves the function and WSLENV would stay set for
    // the tests after it.
    qunsetenv("WSLENV");
    QVERIFY2(output, qPrintable(output.error()));
    QCOMPARE(*output, "1\n");
}

void tst_WslCommands::runFailures_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("error");

    // For the rows that run in Ubuntu as the default user. The row for the unknown distribution
    // spells out its arguments.
    const auto failed = [](const QString &script, const QString &exitMessage) {
        return failedText({"--distribution", "Ubuntu", "--exec", "/bin/sh", "-c", script},
                          exitMessage);
    };

    QTest::newRow("no-output") << "Ubuntu"
                               << ""
                               << "exit 1" << failed("exit 1", exitCodeText(1));
    QTest::newRow("output-only") << "Ubuntu"
                                 << ""
                                 << "echo out; exit 2"
                                 << failed("echo out; exit 2", exitCodeText(2)) + "\nout";
    QTest::newRow("error-only") << "Ubuntu"
                                << ""
                                << "echo err >&2; exit 3"
                                << failed("echo err >&2; exit 3", exitCodeText(3)) + "\nerr";
    // The script prints "out" first, yet "err" comes first in the message: the order is by stream
    // and not by time.
    QTest::newRow("error-before-output")
        << "Ubuntu"
        << ""
        << "echo out; echo err >&2; exit 4"
        << failed("echo out; echo err >&2; exit 4", exitCodeText(4)) + "\nerr\nout";
    // Unlike the output of a run that succeeds, details are tidied. "\n  two\r\nlines  \r\n\r\n"
    // loses the blanks and empty lines at both ends, and the CR LF inside becomes LF, which leaves
    // "two\nlines".
    QTest::newRow("details-cleaned")
        << "Ubuntu"
        << ""
        << "printf '\\n  two\\r\\nlines  \\r\\n\\r\\n'; exit 5"
        << failed("printf '\\n  two\\r\\nlines  \\r\\n\\r\\n'; exit 5", exitCodeText(5))
            + "\ntwo\nlines";
    // Blanks alone count as no details, so the message ends at the exit code, without a line
    // break.
    QTest::newRow("blank-details")
        << "Ubuntu"
        << ""
        << "echo '   '; exit 6" << failed("echo '   '; exit 6", exitCodeText(6));
    // The shell kills itself with a signal that it cannot catch. Outside Windows the run of
    // wsl.exe is then reported as crashed, with no exit code in the text.
    QTest::newRow("crash")
        << "Ubuntu"
        << ""
        << "kill -KILL $$"
        << failed("kill -KILL $$",
                  // A Windows program cannot end by a signal: the relay exits with 128 + 9.
                  hostOsType() == OsTypeWindows
                      ? QStringLiteral("The program \"%1\" finished with exit code 137.").arg(wslPath)
                      : QStringLiteral("The program \"%1\" terminated abnormally.").arg(wslPath));
    // The distribution is not looked up beforehand: the exit code and both lines of details come
    // from wsl.exe itself.
    QTest::newRow("unknown-distribution")
        << "Nope"
        << ""
        << "true"
        << failedText({"--distribution", "Nope", "--exec", "/bin/sh", "-c", "true"},
                      exitCodeText(255))
            + "\nThere is no distribution with the supplied name.\n"
              "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND";
}

void tst_WslCommands::runFailures()
{
    QFETCH(QString, distribution);
    QFETCH(QString, user);
    QFETCH(QString, script);
    QFETCH(QString, error);
    QVERIFY(m_windows->addDistribution("Ubuntu"));

    const Result<QString> output
        = Wsl::Internal::runShellInDistribution(distribution, user, script);
    QVERIFY(!output);
    QCOMPARE(output.error(), error);
}

void tst_WslCommands::runShellInDistribution_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("output");

    QTest::newRow("pipe") << "printf '%s\\n' 'a b' 'c;d' | tr a-z A-Z"
                          << "A B\nC;D\n";
    // A script of several lines stays one argument, and the two blanks inside the quotes are kept.
    QTest::newRow("lines") << "echo one\necho \"two  three\"\n"
                           << "one\ntwo  three\n";
    QTest::newRow("variables") << "x='$HOME'; echo \"$x\" $USER"
                               << "$HOME user\n";
    // Without the C++ escapes the last word is two backslashes, which the shell reads as one.
    QTest::newRow("quotes") << "echo \"it's\" 'say \"hi\"' \\\\"
                            << "it's say \"hi\" \\\n";
}

void tst_WslCommands::runShellInDistribution()
{
    QFETCH(QString, script);
    QFETCH(QString, output);
    QVERIFY(m_windows->addDistribution("Ubuntu"));

    const Result<QString> result = Wsl::Internal::runShellInDistribution("Ubuntu", {}, script);
    QVERIFY2(result, qPrintable(result.error()));
    QCOMPARE(*result, output);
    // The script reaches wsl.exe as written, in one argument after -c, with no quoting added on
    // the way.
    QCOMPARE(
        m_windows->calls(),
        (QList<QStringList> {{"--distribution", "Ubuntu", "--exec", "/bin/sh", "-c", script}}));
}

// wsl.exe was there at the lookup and has gone since.
void tst_WslCommands::startFailure()
{
    if (hostOsType() == OsTypeWindows)
        QSKIP("Under Wine the relay is the wsl.exe of the shared prefix, which is never removed.");
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    // The lookup has to come before the removal. The same path afterwards shows that the result is
    // kept and the disk is not searched again.
    const FilePath found = wslExecutable();
    QVERIFY(!found.isEmpty());
    QVERIFY(m_windows->removeWslExe());
    QCOMPARE(wslExecutable(), found);

    const Result<QString> output = runInDistribution("Ubuntu", {}, {"true"});
    QVERIFY(!output);
    // Ends where the system's own reason begins. That reason differs between systems, so the test
    // asks just that there is one.
    const QString start
        = failedText({"--distribution", "Ubuntu", "--exec", "true"},
                     QStringLiteral("The program \"%1\" could not be started: ").arg(wslPath));
    QVERIFY2(output.error().startsWith(start), qPrintable(output.error()));
    QVERIFY2(output.error().size() > start.size(), qPrintable(output.error()));
    // A program that did not start has printed nothing, so the message has no lines of details.
    QVERIFY2(!output.error().contains('\n'), qPrintable(output.error()));
}

void tst_WslCommands::runTimesOut_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("details");

    // As in a failed run, the error output comes first. The sleep is far longer than the limit of
    // one second, so the run can end just by being killed.
    QTest::newRow("with-details") << "Ubuntu"
                                  << "echo partial; echo stuck >&2; exec sleep 60"
                                  << "\nstuck\npartial";
    // This distribution does not answer whatever the script is, so there is no output and the
    // message ends without details.
    QTest::newRow("never-answers") << "Frozen"
                                   << "true"
                                   << "";
}

// What it printed before it was killed tells the user where it hung.
void tst_WslCommands::runTimesOut()
{
    QFETCH(QString, distribution);
    QFETCH(QString, script);
    QFETCH(QString, details);
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    SimulatedWindows::DistributionOptions frozen;
    frozen.neverAnswers = true;
    QVERIFY(m_windows->addDistribution("Frozen", frozen));

    const QStringList arguments {"--distribution", distribution, "--exec", "/bin/sh", "-c", script};
    // runWsl() takes the limit from the caller, which keeps this test short. The arguments are
    // written out in full because it passes them to wsl.exe as they are.
    const Result<QString> output = runWsl(arguments, std::chrono::seconds(1));
    QVERIFY(!output);
    QCOMPARE(output.error(),
             failedText(arguments,
                        QStringLiteral("The program \"%1\" did not finish within 1 second(s) and "
                                       "was killed.")
                            .arg(wslPath))
                 + details);
}

void tst_WslCommands::distributionState_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<bool>("running");
    QTest::addColumn<Listing>("listing");
    QTest::addColumn<InfoLabelType>("type");
    QTest::addColumn<QString>("text");
    // How many times wsl.exe is called: one listing of the installed distributions and, if the
    // name is among them, a second one of the running ones. A missing name or a failed first
    // listing makes the second needless.
    QTest::addColumn<int>("listings");

    QTest::newRow("running") << "Ubuntu" << true << Listing::Ok << InfoLabelType::Ok
                             << "The distribution is running." << 2;
    // Stopped is not a warning, since the distribution starts by itself when it is needed.
    QTest::newRow("stopped") << "Ubuntu" << false << Listing::Ok << InfoLabelType::Ok
                             << "The distribution is stopped. It starts with the first command."
                             << 2;
    // The sleeper runs in Ubuntu in each row that has one, so Debian is stopped here although the
    // list of running distributions is not empty.
    QTest::newRow("another-one-running")
        << "Debian" << true << Listing::Ok << InfoLabelType::Ok
        << "The distribution is stopped. It starts with the first command." << 2;
    QTest::newRow("not-installed") << "Fedora" << false << Listing::Ok << InfoLabelType::Warning
                                   << "The distribution \"Fedora\" is not installed." << 1;
    // Names are compared with their case, so "ubuntu" is not taken for the installed "Ubuntu"
    // although that one is running.
    QTest::newRow("case-differs") << "ubuntu" << true << Listing::Ok << InfoLabelType::Warning
                                  << "The distribution \"ubuntu\" is not installed." << 1;
    // The error of the listing is shown unchanged, so the user reads the same text as from the
    // listing itself.
    QTest::newRow("listing-fails") << "Ubuntu" << false << Listing::Fails << InfoLabelType::Error
                                   << failedText({"--list", "--quiet"}, exitCodeText(255))
            + "\nCatastrophic failure\nError code: Wsl/Service/E_UNEXPECTED"
                                   << 1;
}

void tst_WslCommands::distributionState()
{
    QFETCH(QString, distribution);
    QFETCH(bool, running);
    QFETCH(Listing, listing);
    QFETCH(InfoLabelType, type);
    QFETCH(QString, text);
    QFETCH(int, listings);
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));
    std::unique_ptr<QProcess> sleeper;
    if (running) {
        sleeper = startSleeper("Ubuntu");
        QVERIFY(sleeper);
    }
    // Set after the sleeper has started. The calls are reset last of all, so that the count below
    // holds just what distributionState() does.
    QVERIFY(m_windows->setListing(listing));
    QVERIFY(m_windows->resetCalls());

    const DistributionState state = Wsl::Internal::distributionState(distribution);
    QCOMPARE(state.type, type);
    QCOMPARE(state.text, text);
    QCOMPARE(m_windows->callCount(), listings);

    // Ended before cleanup() takes down the simulated Windows in which it runs.
    if (sleeper) {
        sleeper->kill();
        sleeper->waitForFinished();
    }
}

QTEST_GUILESS_MAIN(tst_WslCommands)

#include "tst_wslcommands.moc"
