// The WSL commands of the real host program given bad input, and what the program says on
// standard error when all is well.

#include "simulatedwindows.h"
#include "tarnixprogram.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Drives the real host program as a separate process against a simulated Windows and judges it by
// its exit code, its two output streams and the settings file it leaves. The simulation, with
// Ubuntu and Debian installed, is made once; init() gives every test a new settings directory in
// which a first run has already stored a device for Ubuntu, but none for Debian. The expected
// messages and device counts rest on that starting state. Tests may change the listing or the
// latency without restoring them, since init() sets both back before the next one.
class tst_WslHostCommandInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void badInputIsRefused_data();
    void badInputIsRefused();
    void notInstalledOnRequest();
    void quietByDefault();
    void quietScreenshots();
    void slowListingIsAnnounced();

private:
    QByteArray settingsFile() const;

    std::unique_ptr<SimulatedWindows> m_windows;
    // Replaced in init(), which also deletes the directory of the test before.
    std::unique_ptr<QTemporaryDir> m_settings;
};

void tst_WslHostCommandInput::initTestCase()
{
    QVERIFY2(QFileInfo(tarnixProgram()).isExecutable(), qPrintable(tarnixProgram()));
    // No display: the host program runs offscreen.
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    // A platform plug-in chosen by the caller's environment would otherwise take the place of the
    // offscreen one.
    qunsetenv("QT_QPA_PLATFORM");
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));
}

// Qt Test calls this before each data row too, so no row of badInputIsRefused() sees what an
// earlier one stored.
void tst_WslHostCommandInput::init()
{
    // Put back here rather than at the end of a test, because a failed QVERIFY leaves the test
    // function at once.
    QVERIFY(m_windows->setListing(SimulatedWindows::Listing::Ok));
    QVERIFY(m_windows->setLatency(0));
    m_settings = std::make_unique<QTemporaryDir>();
    QVERIFY(m_settings->isValid());
    // Debian is seen already: only Ubuntu gets a device at the first start.
    QVERIFY(writeKnownDistributions(m_settings->path(), {"Debian"}));
    // This run is what creates the Ubuntu device. Later runs are new processes and know it only
    // through the settings directory.
    const TarnixRun first = runTarnix(m_settings->path(), {"devices"});
    QVERIFY2(first.exitCode == 0, qPrintable(first.error + first.err));
    QVERIFY2(first.out.startsWith("Devices: 1\n"), qPrintable(first.out));
}

// Returns the raw bytes, so a rewrite that changes no value but alters the text still shows. A
// file that cannot be opened gives an empty array.
QByteArray tst_WslHostCommandInput::settingsFile() const
{
    QFile file(m_settings->filePath("Tarnix.ini"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_WslHostCommandInput::badInputIsRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<SimulatedWindows::Listing>("listing");
    // 2 is expected for the two names that no distribution could have, 1 for all other refusals.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    const auto ok = SimulatedWindows::Listing::Ok;
    QTest::newRow("empty distribution name")
        << QStringList {"wsl-add", ""} << ok << 2 << "The distribution name is empty.";
    // The argument holds a real line break, while the message must show it as a backslash and an
    // n.
    QTest::newRow("distribution name with a line break")
        << QStringList {"wsl-add", "Ubuntu\nDebian"} << ok << 2
        << "\"Ubuntu\\nDebian\" is not a distribution name";
    QTest::newRow("distribution not installed")
        << QStringList {"wsl-add", "Fedora"} << ok << 1
        << "The distribution \"Fedora\" is not installed. Add --not-installed";
    // Ubuntu got its device from the first run in init().
    QTest::newRow("distribution with a device")
        << QStringList {"wsl-add", "Ubuntu"} << ok << 1
        << "The distribution \"Ubuntu\" has a device already.";
    QTest::newRow("dialog without a display")
        << QStringList {"wsl-add", "--dialog"} << ok << 1
        << "The selection dialog needs a display";
    // The rows below append the value to be stored as the last argument.
    const QStringList setRoot {"device-set", "wsl.Ubuntu", "WslDeviceMountRoot"};
    const QString notAbsolute = "is not an absolute path such as \"/mnt\"";
    QTest::newRow("relative automount root")
        << setRoot + QStringList {"relative"} << ok << 1 << "\"relative\" " + notAbsolute;
    QTest::newRow("automount root above")
        << setRoot + QStringList {"../x"} << ok << 1 << "\"../x\" " + notAbsolute;
    // Begins with a slash and is still refused: a root must not climb with ".." either.
    QTest::newRow("automount root with ..")
        << setRoot + QStringList {"/mnt/../etc"} << ok << 1 << "\"/mnt/../etc\" " + notAbsolute;
    // Here the line break is expected as \x0a, not as \n like in the distribution name above.
    QTest::newRow("automount root with a line break")
        << setRoot + QStringList {"/mnt\n/x"} << ok << 1 << "\"/mnt\\x0a/x\" " + notAbsolute;
    QTest::newRow("garbage listing, distributions")
        << QStringList {"wsl-distributions"} << SimulatedWindows::Listing::Garbage << 1
        << "is not a distribution name";
    // Debian is installed and has no device, so only the unreadable listing can make this fail.
    QTest::newRow("garbage listing, add")
        << QStringList {"wsl-add", "Debian"} << SimulatedWindows::Listing::Garbage << 1
        << "is not a distribution name";
}

void tst_WslHostCommandInput::badInputIsRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(SimulatedWindows::Listing, listing);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QVERIFY(m_windows->setListing(listing));
    // Taken after init(), so it already holds the Ubuntu device; the command must leave that as it
    // is.
    const QByteArray before = settingsFile();
    const TarnixRun run = runTarnix(m_settings->path(), arguments);
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + ": " + run.err));
    // The column holds only a part of the message, so the rest of standard error is free to
    // differ.
    QVERIFY2(run.err.contains(error), qPrintable(run.err));
    QVERIFY2(!run.out.contains("running"), qPrintable(run.out));
    // Nothing stored: the file is as it was, byte for byte.
    QCOMPARE(settingsFile(), before);
}

void tst_WslHostCommandInput::notInstalledOnRequest()
{
    const TarnixRun run = runTarnix(m_settings->path(), {"wsl-add", "--not-installed", "Fedora"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("The distribution \"Fedora\" is not installed. Its device is made "
                              "anyway."),
             qPrintable(run.err));
    QVERIFY2(run.out.contains("\tWSL (Fedora)\n"), qPrintable(run.out));
    // A second process sees Fedora beside Ubuntu, which shows that the device was stored and not
    // just announced.
    const TarnixRun listed = runTarnix(m_settings->path(), {"devices"});
    QVERIFY2(listed.out.startsWith("Devices: 2\n"), qPrintable(listed.out));
}

void tst_WslHostCommandInput::quietByDefault()
{
    const TarnixRun quiet = runTarnix(m_settings->path(), {"state"});
    QCOMPARE(quiet.exitCode, 0);
    QVERIFY2(!quiet.err.contains("Loaded plug-in") && !quiet.err.contains("XDG_RUNTIME_DIR"),
             qPrintable(quiet.err));

    const TarnixRun verbose = runTarnix(m_settings->path(), {"--verbose", "state"});
    QCOMPARE(verbose.exitCode, 0);
    QVERIFY2(verbose.err.contains("Loaded plug-in \"WSL\""), qPrintable(verbose.err));
    // The runtime directory message stays away even with --verbose, unlike the plug-in message.
    QVERIFY2(!verbose.err.contains("XDG_RUNTIME_DIR"), qPrintable(verbose.err));
}

// Offscreen there is no window manager to take a window's size hints, and Qt's word about
// that tells the user nothing. The device's own diagnostics (a host run from its build tree
// cannot give the distribution its command bridge) are switched off: all else is a fault.
void tst_WslHostCommandInput::quietScreenshots()
{
    const QTemporaryDir pictures;
    QVERIFY(pictures.isValid());
    const QString window = pictures.filePath("window.png");
    const QString page = pictures.filePath("page.png");
    qputenv("QT_LOGGING_RULES", "tarnix.wsl.device=false");
    // A guard, because a failing check returns early and the variable would then reach the runs of
    // later tests.
    const auto restore = qScopeGuard([] { qunsetenv("QT_LOGGING_RULES"); });
    const TarnixRun run = runTarnix(m_settings->path(), {"gui", "--device", "wsl.Ubuntu",
                                                         "--screenshot", window,
                                                         "--page-screenshot", page});
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.err, QString());
    // An image that is missing or cannot be decoded loads as a null QImage, whose width is 0.
    QVERIFY(QImage(window).width() > 0);
    QVERIFY(QImage(page).width() > 0);
}

void tst_WslHostCommandInput::slowListingIsAnnounced()
{
    // The start-up listing takes 2.5 s; the command waits for it and says so once.
    QVERIFY(m_windows->setLatency(2500));
    const TarnixRun run = runTarnix(m_settings->path(), {"devices"});
    QCOMPARE(run.exitCode, 0);
    // Counted instead of searched for, so that a notice repeated while waiting fails the test.
    QCOMPARE(run.err.count("waiting for wsl.exe --list...\n"), 1);
}

// No GUI application is needed here: windows are opened only in the child process, and QImage
// works without one.
QTEST_GUILESS_MAIN(tst_WslHostCommandInput)

#include "tst_wslhostcommandinput.moc"
