// The Windows build's wsl.exe relay under Wine, run as Windows programs run it: command lines
// split by Windows' own rules, exit codes, large streams, and its termination. ctest runs the
// test inside "wsl-broker --", which makes the broker that the relay reaches.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The admin command and -d get the name as spelt here; on disk its directory is the lower-cased
// "relayed", which initTestCase() relies on.
const QString distributionName = QStringLiteral("Relayed");

// A Linux path as Wine names it on drive Z:, which is /.
QString windowsPathFor(const QString &linuxPath)
{
    // "/tmp/x" becomes "Z:/tmp/x"; a path that starts with a drive letter comes back as it is.
    // Slashes stay forward, so callers that need backslashes convert afterwards.
    return linuxPath.startsWith(u'/') ? QStringLiteral("Z:") + linuxPath : linuxPath;
}

// The defaults stand for a relay that could not be started, so a test that checks finished or
// expects 0 fails without a case of its own.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// initTestCase() makes one simulated Windows with one distribution, the tests share it, and
// cleanupTestCase() destroys it. Programs are started through relay(), except the one terminated
// midway, whose test needs the QProcess in hand.
class tst_WslRelay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void commandLineSplitByWindowsRules_data();
    void commandLineSplitByWindowsRules();
    void exitCodes_data();
    void exitCodes();
    void largeStreams_data();
    void largeStreams();
    void terminatedRelayEndsTheProgram();
    void ownFailures_data();
    void ownFailures();

private:
    // The relay with a raw Windows command line after its name.
    Run relay(const QString &program, const QString &commandLine, const QByteArray &input = {},
              const QProcessEnvironment &environment = {}, int timeoutMs = 120000) const;
    Run admin(const QStringList &arguments) const;
    QString programsInside(); // the command lines of the distribution's processes

    QString m_relay;
    QString m_admin;
    QTemporaryDir m_directory {QStringLiteral("Z:/tmp/tst_wslrelay-XXXXXX")};
    QString m_root;
    // Set once init has succeeded, so that a skipped or failed setup does not ask for the
    // destruction of a root that was not made.
    bool m_made = false;
};

// Without an environment the program inherits the test's own, including TARNIX_SIMULATED_WINDOWS;
// a given one replaces it whole, so it has to be a full copy.
Run tst_WslRelay::relay(const QString &program, const QString &commandLine,
                        const QByteArray &input, const QProcessEnvironment &environment,
                        int timeoutMs) const
{
    QProcess process;
    process.setProgram(program);
    // Passed on verbatim. Ordinary arguments would be quoted by QProcess first, and the split
    // under test would be of Qt's quoting instead of the row's text.
    process.setNativeArguments(commandLine);
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start();
    Run run;
    if (!process.waitForStarted(30000))
        return run;
    if (!input.isEmpty())
        process.write(input);
    // End of input for programs such as cat, which would otherwise read until the timeout.
    // QProcess closes the pipe after the queued bytes are written, and the wait below moves those
    // bytes while it collects the output.
    process.closeWriteChannel();
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

Run tst_WslRelay::admin(const QStringList &arguments) const
{
    // Wrapped in quotes without escaping, so an argument may hold blanks but no quote, and no
    // backslash at its end.
    QStringList quoted;
    for (const QString &argument : arguments)
        quoted << u'"' + argument + u'"';
    return relay(m_admin, quoted.join(u' '));
}

QString tst_WslRelay::programsInside()
{
    // The zero bytes that end the arguments turn into blanks, so a sleep reads "sleep 123456 ".
    // The double backslash of the literal reaches tr as \000.
    const Run run = relay(m_relay, QStringLiteral("-d %1 --exec sh -c \"cat /proc/[0-9]*/cmdline "
                                                  "| tr '\\000' ' '\"")
                                       .arg(distributionName));
    return QString::fromUtf8(run.out);
}

void tst_WslRelay::initTestCase()
{
    const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
    if (out.isEmpty() || qEnvironmentVariable("TARNIX_WSL_BROKER").isEmpty())
        QSKIP("Run through ctest, which starts the test inside wsl-broker.");
    const QString prefix = qEnvironmentVariable("WINEPREFIX");
    QVERIFY2(!prefix.isEmpty(), "WINEPREFIX is not set: this test runs under Wine only.");
    QVERIFY(m_directory.isValid());
    const QString standin = windowsPathFor(out) + QStringLiteral("/libexec/tarnix/wsl-standin/");
    m_relay = QDir::toNativeSeparators(standin + QStringLiteral("wsl.exe"));
    m_admin = QDir::toNativeSeparators(standin + QStringLiteral("wsl-standin.exe"));
    QVERIFY2(QFileInfo::exists(m_relay), qPrintable(m_relay));

    // On Z:, not on the shared drive C, which the simulated Windows links to.
    m_root = QDir::toNativeSeparators(m_directory.path() + QStringLiteral("/windows"));
    // relay() hands the test's environment on, so this has to be set before the first call.
    qputenv("TARNIX_SIMULATED_WINDOWS", m_root.toUtf8());
    Run run = admin({"--root", m_root, "init", "--wine-prefix", prefix, "--relay", m_relay});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    m_made = true;
    run = admin({"--root", m_root, "add-distribution", distributionName});
    QVERIFY2(run.exitCode == 0, run.err.constData());

    // The host's view of /opt/argdump: the distribution's root directory is its rootfs folder.
    const QString helper = m_directory.path() + QStringLiteral("/windows/distributions/")
        + distributionName.toLower() + QStringLiteral("/rootfs/opt/argdump");
    QVERIFY(QDir().mkpath(QFileInfo(helper).path()));
    QVERIFY2(QFile::copy(QStringLiteral(WSLARGDUMP_PATH), helper), WSLARGDUMP_PATH);
    // Files that Wine makes carry no execute bit.
    run = relay(m_relay, QStringLiteral("-d %1 -u root --exec chmod 755 /opt/argdump")
                             .arg(distributionName));
    QVERIFY2(run.exitCode == 0, run.err.constData());
}

void tst_WslRelay::cleanupTestCase()
{
    // Through the admin command, which removes the link to Wine's drive C instead of following it.
    if (m_made) {
        const Run run = admin({"--root", m_root, "destroy"});
        QVERIFY2(run.exitCode == 0, run.err.constData());
    }
}

void tst_WslRelay::commandLineSplitByWindowsRules_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("blanks and quotes") << R"("a b" c)" << QStringList {"a b", "c"};
    QTest::newRow("a quoted part inside a word") << R"(a"b c"d)" << QStringList {"ab cd"};
    QTest::newRow("escaped quote") << R"(c\"d)" << QStringList {R"(c"d)"};
    // Two backslashes before a quote leave one, and the quote keeps its meaning: here it opens a
    // part that runs to the end, so c\\"d gives c\d.
    QTest::newRow("two backslashes, then a quote that opens")
        << R"("a b" c\\"d)" << QStringList {"a b", R"(c\d)"};
    QTest::newRow("two backslashes, then a quote that closes")
        << R"("c\\" d)" << QStringList {R"(c\)", "d"};
    // The first two backslashes give one, the third makes the quote an ordinary character.
    QTest::newRow("three backslashes and a quote") << R"(a\\\"b)" << QStringList {R"(a\"b)"};
    QTest::newRow("backslashes before no quote")
        << R"(C:\dir\ x\\y)" << QStringList {R"(C:\dir\)", R"(x\\y)"};
    QTest::newRow("empty argument") << R"("" x "")" << QStringList {"", "x", ""};
    // Not a raw literal: the tab has to be a real one.
    QTest::newRow("tabs and runs of blanks") << "a\t b   c" << QStringList {"a", "b", "c"};
    QTest::newRow("quote left open") << R"("open end)" << QStringList {"open end"};
    QTest::newRow("non-ASCII") << QStringLiteral("\"Grüße 日本\" ÿ 😀")
                               << QStringList {"Grüße 日本", "ÿ", "😀"};
    QTest::newRow("a line break inside quotes") << "\"one\ntwo\"" << QStringList {"one\ntwo"};
    QTest::newRow("shell characters") << R"($HOME `id` ; | *)"
                                      << QStringList {"$HOME", "`id`", ";", "|", "*"};
}

void tst_WslRelay::commandLineSplitByWindowsRules()
{
    QFETCH(QString, commandLine);
    QFETCH(QStringList, arguments);

    const Run run = relay(m_relay, QStringLiteral("-d %1 --exec /opt/argdump ").arg(distributionName)
                                       + commandLine);
    QVERIFY(run.finished);
    QVERIFY2(run.exitCode == 0, run.err.constData());
    // argdump separates with zero bytes: the count is item 3 and the arguments start at item 4.
    // For "a b" c that is argc=2, then a b, then c. The count is compared first, so a wrong split
    // shows up as a number.
    const QList<QByteArray> items = run.out.split('\0');
    QVERIFY(items.size() > 4);
    QCOMPARE(items.at(3), "argc=" + QByteArray::number(arguments.size()));
    QStringList received;
    for (int i = 0; i < arguments.size(); ++i)
        received << QString::fromUtf8(items.at(4 + i));
    QCOMPARE(received, arguments);
}

void tst_WslRelay::exitCodes_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("0") << "--exec true" << 0;
    QTest::newRow("42") << "--exec sh -c \"exit 42\"" << 42;
    // The shell kills itself; a Windows exit code has no form of its own for a signal, so 9
    // arrives as 137.
    QTest::newRow("a signal") << "--exec sh -c \"kill -9 $$\"" << 128 + 9;
    QTest::newRow("wsl.exe's own failure") << "-d NoSuchOne --exec true" << 255;
}

void tst_WslRelay::exitCodes()
{
    QFETCH(QString, commandLine);
    QFETCH(int, exitCode);

    const Run run = relay(m_relay, commandLine);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
}

void tst_WslRelay::largeStreams_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("toError");

    QTest::newRow("standard output") << "--exec cat" << false;
    QTest::newRow("standard error") << "--exec sh -c \"cat >&2\"" << true;
}

// 16 MiB of random bytes in and out again, unchanged: no text mode, no lost piece.
void tst_WslRelay::largeStreams()
{
    QFETCH(QString, commandLine);
    QFETCH(bool, toError);

    QByteArray data(16 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(21);
    // 16,777,216 bytes make 4,194,304 whole quint32 values, so no uninitialised byte is left; the
    // fixed seed repeats the same data in later runs.
    generator.fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    const Run run = relay(m_relay, QStringLiteral("-d %1 ").arg(distributionName) + commandLine,
                          data);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    const QByteArray &received = toError ? run.err : run.out;
    QCOMPARE(received.size(), data.size());
    QVERIFY(received == data);
    QVERIFY((toError ? run.out : run.err).isEmpty());
}

// TerminateProcess on the relay ends the program inside, even one that ignores SIGTERM.
void tst_WslRelay::terminatedRelayEndsTheProgram()
{
    // Between 100000 and 899999: it marks this run's process in the listing and, as seconds of
    // sleep, is more than a day, so the program cannot end by itself during the test.
    const QString token = QString::number(100000 + QRandomGenerator::global()->bounded(800000));
    QProcess process;
    process.setProgram(m_relay);
    // Ignored signals stay ignored in the sleep that the shell starts. The closing true keeps the
    // shell from replacing itself with its last command, and "ready" comes after the trap is in
    // place.
    process.setNativeArguments(
        QStringLiteral("-d %1 --exec sh -c \"trap '' TERM HUP; echo ready; sleep %2; true\"")
            .arg(distributionName, token));
    process.start();
    QVERIFY(process.waitForStarted(30000));
    QElapsedTimer timer;
    timer.start();
    while (!process.readAllStandardOutput().contains("ready") && timer.elapsed() < 30000)
        process.waitForReadyRead(1000);
    const QString running = QStringLiteral("sleep %1 ").arg(token);
    // Without this, the missing process at the end would prove nothing.
    QVERIFY2(programsInside().contains(running), "the program did not start");
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    timer.restart();
    // The end inside may follow the relay's own with a delay, hence the polling.
    while (programsInside().contains(running) && timer.elapsed() < 10000)
        QTest::qWait(100);
    QVERIFY2(!programsInside().contains(running), "the program outlived its relay");
}

void tst_WslRelay::ownFailures_data()
{
    QTest::addColumn<QString>("broker"); // the value of TARNIX_WSL_BROKER; "bad secret": a copy
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("no broker named") << QString() << QByteArray("TARNIX_WSL_BROKER is not set");
    QTest::newRow("no such file") << "Z:\\nonexistent\\broker"
                                  << QByteArray("cannot read the broker's file");
    QTest::newRow("wrong secret") << "bad secret" << QByteArray("the broker refused: wrong secret");
}

// The relay's own failures: a message on standard error and 255, the stand-in's -1.
void tst_WslRelay::ownFailures()
{
    QFETCH(QString, broker);
    QFETCH(QByteArray, message);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (broker == "bad secret") {
        QFile real(windowsPathFor(qEnvironmentVariable("TARNIX_WSL_BROKER")));
        QVERIFY(real.open(QIODevice::ReadOnly));
        QByteArray text = real.readAll();
        // Seven is the length of "secret ", so the index is that of the secret's first character;
        // a missing word gives -1 + 7 = 6 and fails the check.
        const qsizetype secret = text.indexOf("secret ") + 7;
        QVERIFY(secret > 7);
        // Whatever the character was, it changes, and the length stays the same.
        text[secret] = text.at(secret) == '0' ? '1' : '0';
        QFile copy(m_directory.filePath(QStringLiteral("bad-broker")));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write(text);
        copy.close();
        broker = QDir::toNativeSeparators(copy.fileName());
    }
    // A null string means that the variable is absent, which is not the same as present with an
    // empty value.
    if (broker.isEmpty())
        environment.remove(QStringLiteral("TARNIX_WSL_BROKER"));
    else
        environment.insert(QStringLiteral("TARNIX_WSL_BROKER"), broker);
    const Run run = relay(m_relay, QStringLiteral("--list"), {}, environment);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 255);
    QVERIFY2(run.err.contains(message), run.err.constData());
    QVERIFY(run.out.isEmpty());
}

QTEST_GUILESS_MAIN(tst_WslRelay)
#include "tst_wslrelay.moc"
