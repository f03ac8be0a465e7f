// A wsl.exe that does not know WSL_UTF8 and prints its own text in UTF-16LE, as older versions
// do: the listings and the failure details still read right. The stand-in is reached through a
// script on PATH that takes WSL_UTF8 away; a program of its own, because wsl.exe is looked up once
// per process.
#include <plugins/wsl/wslcommands.h>

#include <host/process/commandline.h>

#include "simulatedwindows.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Tarnix;
using namespace Wsl::Internal;

using Listing = SimulatedWindows::Listing;

// Runs the plugin's listing, failure and state functions against one simulated Windows whose
// wsl.exe answers in UTF-16LE. initTestCase writes a script into m_bin and puts that folder first
// on PATH, so that wslExecutable() finds the script for the rest of the process. init takes the
// distributions away again before each test function and data row. ownTextIsUtf16 checks that the
// script really changes the encoding, since the other tests would pass just as well on UTF-8
// output.
class tst_WslUtf16Listing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void ownTextIsUtf16();
    void listings_data();
    void listings();
    void failureDetails_data();
    void failureDetails();
    void distributionState();

private:
    // Builds the first line of the error that runWsl() reports for exit code 255, from the same
    // toUserOutput() forms of command and program; failureDetails() appends the details to it.
    QString failedText(const QStringList &arguments) const;

    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_bin;
    QByteArray m_previousPath;
};

void tst_WslUtf16Listing::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));

    QVERIFY(m_bin.isValid());
    QFile script(m_bin.filePath("wsl.exe"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nunset WSL_UTF8\nexec '" + m_windows->wslExe().toLocal8Bit()
                 + "' \"$@\"\n");
    // Closing flushes QFile's buffer, so the script is complete on disk before anything runs it.
    script.close();
    QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner));
    m_previousPath = qgetenv("PATH");
    // The folder goes in front, so the script wins over any other wsl.exe further along PATH.
    qputenv("PATH", m_bin.path().toLocal8Bit() + ':' + m_previousPath);

    // This lookup has to come after the change of PATH, because its result holds for the whole
    // process. Comparing here makes a wrong wsl.exe fail at once and not in some later row.
    QCOMPARE(wslExecutable(), FilePath::fromUserInput(m_bin.filePath("wsl.exe")));
}

void tst_WslUtf16Listing::init()
{
    // The "listing-fails" row of failureDetails() leaves the listing broken, so it is set back
    // before each row.
    QVERIFY(m_windows->setListing(Listing::Ok));
    // The result is dropped on purpose: a row that added neither distribution leaves nothing to
    // remove.
    for (const char *name : {"Ubuntu", "Debian"})
        (void)m_windows->removeDistribution(name);
    QVERIFY(m_windows->resetCalls());
}

void tst_WslUtf16Listing::cleanupTestCase()
{
    qputenv("PATH", m_previousPath);
}

QString tst_WslUtf16Listing::failedText(const QStringList &arguments) const
{
    const CommandLine command(wslExecutable(), arguments);
    return QStringLiteral("Running \"%1\" failed: The program \"%2\" finished with exit code 255.")
        .arg(command.toUserOutput(), wslExecutable().toUserOutput());
}

// Without this, the rest would show nothing of UTF-16LE.
void tst_WslUtf16Listing::ownTextIsUtf16()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set here although the script unsets it again: UTF-16LE in the output can then only come from
    // the script's work.
    environment.insert("WSL_UTF8", "1");
    process.setProcessEnvironment(environment);
    process.start(m_bin.filePath("wsl.exe"), {"--list", "--quiet"});
    QVERIFY(process.waitForFinished());
    // The length is given because the literal holds zero bytes, at the first of which a plain char
    // pointer would end. "Ubuntu\r\n" has 8 characters of 2 bytes each, which makes 16.
    QCOMPARE(process.readAllStandardOutput(), QByteArray("U\0b\0u\0n\0t\0u\0\r\0\n\0", 16));
}

void tst_WslUtf16Listing::listings_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("sleeper");
    QTest::addColumn<QStringList>("listed");

    QTest::newRow("installed-two") << QStringList {"Ubuntu", "Debian"} << false << QString()
                                   << QStringList {"Ubuntu", "Debian"};
    QTest::newRow("installed-none") << QStringList() << false << QString() << QStringList();
    // Installed but with no program running: the empty answer has to come back as an empty list,
    // not as an error.
    QTest::newRow("running-none") << QStringList {"Ubuntu"} << true << QString() << QStringList();
    QTest::newRow("running-one") << QStringList {"Ubuntu", "Debian"} << true << "Debian"
                                 << QStringList {"Debian"};
}

void tst_WslUtf16Listing::listings()
{
    QFETCH(QStringList, installed);
    QFETCH(bool, running);
    QFETCH(QString, sleeper);
    QFETCH(QStringList, listed);
    for (const QString &name : installed)
        QVERIFY(m_windows->addDistribution(name));
    QProcess sleeping;
    if (!sleeper.isEmpty()) {
        sleeping.start(m_windows->wslExe(),
                       {"-d", sleeper, "--exec", "sh", "-c", "echo ready; exec sleep 60"});
        QVERIFY(sleeping.waitForReadyRead(10000));
    }

    const Result<QStringList> names = running ? runningDistributions() : installedDistributions();
    // The sleeper ends before the checks, since a failing check leaves the function at once.
    if (!sleeper.isEmpty()) {
        sleeping.kill();
        sleeping.waitForFinished();
    }
    QVERIFY2(names, qPrintable(names.error()));
    QCOMPARE(*names, listed);
}

void tst_WslUtf16Listing::failureDetails_data()
{
    QTest::addColumn<Listing>("listing");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("details");

    QTest::newRow("listing-fails") << Listing::Fails << QStringList {"--list", "--quiet"}
                                   << "Catastrophic failure\nError code: Wsl/Service/E_UNEXPECTED";
    QTest::newRow("unknown-distribution")
        << Listing::Ok << QStringList {"--distribution", "Nope", "--exec", "true"}
        << "There is no distribution with the supplied name.\n"
           "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND";
}

void tst_WslUtf16Listing::failureDetails()
{
    QFETCH(Listing, listing);
    QFETCH(QStringList, arguments);
    QFETCH(QString, details);
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->setListing(listing));

    const Result<QString> output = runWsl(arguments, std::chrono::seconds(10));
    QVERIFY(!output);
    // The expected details have plain line breaks and none at the end, so the decoding has to drop
    // the carriage returns and the last line break as well.
    QCOMPARE(output.error(), failedText(arguments) + '\n' + details);
}

void tst_WslUtf16Listing::distributionState()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));

    // The full qualification is needed: inside the class the plain name means the test slot, not
    // the plugin's function.
    DistributionState state = Wsl::Internal::distributionState("Debian");
    QCOMPARE(state.type, InfoLabelType::Ok);
    QCOMPARE(state.text, "The distribution is stopped. It starts with the first command.");
    // Only the case differs from the installed "Debian", and that is enough to count as not
    // installed: the state goes by the exact name.
    state = Wsl::Internal::distributionState("debian");
    QCOMPARE(state.type, InfoLabelType::Warning);
    QCOMPARE(state.text, "The distribution \"debian\" is not installed.");
}

QTEST_GUILESS_MAIN(tst_WslUtf16Listing)

#include "tst_wslutf16listing.moc"
