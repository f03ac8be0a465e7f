// The path operations of a WSL device: its root, the paths it handles and reaches, and the
// conversions between the Windows view and the distribution's, against a simulated drive table.
#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"

#include "filepathtostring.h"
#include "tarnixprogram.h"

#include "host/devices/devicemanager.h"
#include "host/threads/futuresynchronizer.h"
#include "host/plugins/hostcommands.h"
#include "host/process/ostype.h"
#include "host/settings/icore.h"

#include "simulatedwindows.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

// Only the configuration text differs from the default options. The cases use it to give a
// distribution an automount root other than /mnt.
static SimulatedDistributionOptions withWslConf(const QString &text)
{
    SimulatedDistributionOptions options;
    options.wslConf = text;
    return options;
}

static const QString ubuntuShare = QStringLiteral("\\\\wsl.localhost\\Ubuntu");

// The name Ubuntu is fixed in the text, so this fits errors of m_ubuntu only; hostCommandPath()
// spells out its own. The argument is the path as shown to the user, so input E:/x is expected as
// E:\x. A single arg() call leaves a %1 or %2 inside the path untouched.
static QString notReachable(const QString &userOutput)
{
    return QStringLiteral("The path \"%1\" is not reachable from the WSL distribution \"Ubuntu\".")
        .arg(userOutput);
}

// One simulated Windows and two registered devices serve all cases. The two conversion tests write
// the mount root setting of m_ubuntu and leave it there, so each row has to set its own. Tests
// that need another distribution name make a device for it and take it out of the registry at
// their end.
class tst_WslDevicePaths : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void rootPath();
    void handlesFile_data();
    void handlesFile();
    void toWindowsPath_data();
    void toWindowsPath();
    void toDistributionPath_data();
    void toDistributionPath();
    void mountRootReadFromDistribution();
    void hostCommandPath();

private:
    WslDevice::Ptr makeDevice(const QString &distribution);

    // Created in initTestCase(), once the settings directory is set. Members are destroyed in
    // reverse order, so declaring it first makes it outlive the two device pointers below.
    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
    WslDevice::Ptr m_ubuntu;
    WslDevice::Ptr m_debian;
};

// The distribution is set before the device is registered, so the registry first sees it with its
// final root. The device stays registered until the caller removes it.
WslDevice::Ptr tst_WslDevicePaths::makeDevice(const QString &distribution)
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, distribution);
    DeviceManager::instance()->addDevice(device);
    return device;
}

void tst_WslDevicePaths::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    // Of these, the fixed D and Ж can be mapped into a distribution, while the remote Z and λ, the
    // removable E and the rootless M cannot. Q must stay out of the list: the row "drive not in
    // the table" relies on that.
    const std::pair<QChar, DriveType> drives[] = {
        {u'D', DriveFixed},     {u'Z', DriveRemote}, {u'E', DriveRemovable},
        {u'M', DriveNoRootDir}, {u'Ж', DriveFixed},  {u'λ', DriveRemote},
    };
    for (const auto &[letter, type] : drives) {
        const Result<> added = m_windows->addDrive(letter, type);
        QVERIFY2(added, qPrintable(added.error()));
    }
    // Both distributions have to exist before the devices that name them are made.
    for (const char *name : {"Ubuntu", "Debian"}) {
        const Result<> added = m_windows->addDistribution(name);
        QVERIFY2(added, qPrintable(added.error()));
    }
    m_ubuntu = makeDevice("Ubuntu");
    m_debian = makeDevice("Debian");
}

// Waits while m_windows still exists, since work that ran on past the test object would find its
// simulation gone.
void tst_WslDevicePaths::cleanupTestCase()
{
    futureSynchronizer()->waitForFinished();
}

// First and Second were never added to the simulated Windows, so the root and the paths handled
// have to follow from the device's setting alone.
void tst_WslDevicePaths::rootPath()
{
    const WslDevice::Ptr device = makeDevice("First");
    QCOMPARE(device->rootPath(), FilePath::fromParts(u"wsl", u"First", u"/"));
    QVERIFY(device->handlesFile(FilePath::fromString("wsl://First/x")));

    // Read afresh each time: a changed distribution moves the root at once.
    device->distribution.setValue("Second");
    QCOMPARE(device->rootPath(), FilePath::fromParts(u"wsl", u"Second", u"/"));
    QVERIFY(device->handlesFile(FilePath::fromString("wsl://Second/x")));
    QVERIFY(!device->handlesFile(FilePath::fromString("wsl://First/x")));
    // Taken out again so that the registry holds the same devices for the test functions that
    // follow.
    DeviceManager::instance()->removeDevice(device->id());
}

// The rows fix three rules: the scheme must match exactly, the host matches in any case, and the
// host must be the whole distribution name.
void tst_WslDevicePaths::handlesFile_data()
{
    QTest::addColumn<FilePath>("path");
    QTest::addColumn<bool>("handled");

    QTest::newRow("own path") << FilePath::fromString("wsl://Ubuntu/home/u") << true;
    QTest::newRow("own root") << FilePath::fromString("wsl://Ubuntu/") << true;
    QTest::newRow("host in lower case") << FilePath::fromString("wsl://ubuntu/home/u") << true;
    QTest::newRow("host in upper case, no path") << FilePath::fromString("wsl://UBUNTU") << true;
    QTest::newRow("scheme in upper case") << FilePath::fromString("WSL://Ubuntu/home/u") << false;
    QTest::newRow("another distribution") << FilePath::fromString("wsl://Debian/home/u") << false;
    // Ubuntu2 begins with Ubuntu, so a comparison by prefix would wrongly accept it.
    QTest::newRow("longer name") << FilePath::fromString("wsl://Ubuntu2/home/u") << false;
    // The share leads to the same files, but it is a Windows path. It has to go through
    // toDistributionPath() first, which maps it.
    QTest::newRow("share path of the distribution")
        << FilePath::fromUserInput(ubuntuShare + "\\home\\u") << false;
    QTest::newRow("drive path") << FilePath::fromUserInput("C:\\Users\\u") << false;
    QTest::newRow("empty") << FilePath() << false;
}

void tst_WslDevicePaths::handlesFile()
{
    QFETCH(FilePath, path);
    QFETCH(bool, handled);

    const Result<> result = m_ubuntu->handlesFile(path);
    if (handled) {
        QVERIFY2(result, qPrintable(result.error()));
        // The registry has to agree with the device's own answer, as the host finds the device for
        // a path through it.
        QCOMPARE(DeviceManager::instance()->deviceForPath(path), m_ubuntu);
    } else {
        QCOMPARE(result.error(),
                 QStringLiteral("The device \"WSL (Ubuntu)\" does not handle \"%1\".")
                     .arg(path.toUserOutput()));
        QVERIFY(DeviceManager::instance()->deviceForPath(path) != m_ubuntu);
    }
}

// Each row fills either windowsPath or error. An empty error is what makes toWindowsPath() expect
// success.
void tst_WslDevicePaths::toWindowsPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<FilePath>("path");
    QTest::addColumn<QString>("windowsPath"); // user output
    QTest::addColumn<QString>("error");

    const auto ubuntu = [](const char *path) {
        return FilePath::fromParts(u"wsl", u"Ubuntu", QString::fromUtf8(path));
    };

    // The part after the mount root is the single letter c, which becomes the drive C:\, and the
    // rest, Users/u, follows with backslashes.
    QTest::newRow("below a drive")
        << "/mnt" << ubuntu("/mnt/c/Users/u") << "C:\\Users\\u" << QString();
    QTest::newRow("drive directory") << "/mnt" << ubuntu("/mnt/c") << "C:\\" << QString();
    QTest::newRow("drive directory with slash")
        << "/mnt" << ubuntu("/mnt/c/") << "C:\\" << QString();
    // Only a single letter below the mount root is a drive. The directory cd is one of the
    // distribution's own, so it is reached through the share.
    QTest::newRow("two letters: no drive")
        << "/mnt" << ubuntu("/mnt/cd/x") << ubuntuShare + "\\mnt\\cd\\x" << QString();
    QTest::newRow("mount root itself")
        << "/mnt" << ubuntu("/mnt") << ubuntuShare + "\\mnt" << QString();
    // Linux paths are case-sensitive, so /MNT is an ordinary directory and not the mount root.
    QTest::newRow("mount root in other case")
        << "/mnt" << ubuntu("/MNT/c/x") << ubuntuShare + "\\MNT\\c\\x" << QString();
    QTest::newRow("home") << "/mnt" << ubuntu("/home/u") << ubuntuShare + "\\home\\u" << QString();
    QTest::newRow("distribution root") << "/mnt" << ubuntu("/") << ubuntuShare << QString();
    // The letter is put in upper case beyond A to Z too, ж becoming Ж, while the rest of the path
    // keeps its case.
    QTest::newRow("non-Latin drive letter")
        << "/mnt" << ubuntu("/mnt/ж/Документы") << "Ж:\\Документы" << QString();
    // With the drives directly below /, the length of the first directory name decides: /c/x is on
    // drive C, /home/u is not.
    QTest::newRow("mount root /") << "/" << ubuntu("/c/x") << "C:\\x" << QString();
    QTest::newRow("mount root /, home")
        << "/" << ubuntu("/home/u") << ubuntuShare + "\\home\\u" << QString();
    // Slashes at the end of the setting make no difference: /mnt, /mnt/ and /mnt// all find the
    // drive in /mnt/c/x.
    QTest::newRow("mount root /mnt/") << "/mnt/" << ubuntu("/mnt/c/x") << "C:\\x" << QString();
    QTest::newRow("mount root /mnt//") << "/mnt//" << ubuntu("/mnt/c/x") << "C:\\x" << QString();
    // The setting replaces /mnt and is not added to it, so /mnt/c is then a plain directory of the
    // distribution.
    QTest::newRow("other mount root, default path")
        << "/windir" << ubuntu("/mnt/c/x") << ubuntuShare + "\\mnt\\c\\x" << QString();
    // The dots are resolved before a drive is looked for: /mnt/c/../../etc is /etc, which lies
    // outside the mount root. Taking the drive first would end in C:\etc, a different directory.
    QTest::newRow("dotdot above a drive")
        << "/mnt" << ubuntu("/mnt/c/../../etc") << ubuntuShare + "\\etc" << QString();
    // Resolves to /mnt/d/x, so the drive is D although the path was written through c.
    QTest::newRow("dotdot into another drive")
        << "/mnt" << ubuntu("/mnt/c/./../d//x") << "D:\\x" << QString();
    // The share names the distribution as the device does, not as the path was written.
    QTest::newRow("host in other case") << "/mnt" << FilePath::fromString("wsl://uBuNtU/home/u")
                                        << ubuntuShare + "\\home\\u" << QString();

    const QString notInUbuntu = QStringLiteral("\"%1\" is not a path in \"WSL (Ubuntu)\".");
    QTest::newRow("path of another device") << "/mnt" << FilePath::fromString("wsl://Debian/home")
                                            << QString() << notInUbuntu.arg("wsl://Debian/home");
    QTest::newRow("scheme in upper case") << "/mnt" << FilePath::fromString("WSL://Ubuntu/home")
                                          << QString() << notInUbuntu.arg("WSL://Ubuntu/home");
    QTest::newRow("drive path") << "/mnt" << FilePath::fromUserInput("C:/x") << QString()
                                << notInUbuntu.arg("C:\\x");
    // Written out in full because the path holds placeholders itself. If the message were built by
    // chained arg() calls, the second would put the device name in place of the path's own %1.
    QTest::newRow("placeholder in the path")
        << "/mnt" << FilePath::fromString("wsl://Debian/100%2 %1") << QString()
        << "\"wsl://Debian/100%2 %1\" is not a path in \"WSL (Ubuntu)\".";
}

void tst_WslDevicePaths::toWindowsPath()
{
    QFETCH(QString, mountRoot);
    QFETCH(FilePath, path);
    QFETCH(QString, windowsPath);
    QFETCH(QString, error);

    // Set on every row, so the result depends neither on the row before nor on what the
    // distribution itself has configured.
    m_ubuntu->mountRootSetting.setValue(mountRoot);
    const Result<FilePath> result = m_ubuntu->toWindowsPath(path);
    if (error.isEmpty()) {
        QVERIFY2(result, qPrintable(result.error()));
        QCOMPARE(result->toUserOutput(), windowsPath);
        // Whatever the row, a converted path is one that Windows can open: on a local drive or on
        // a share, no longer with the wsl scheme.
        QVERIFY(result->isLocal() || result->scheme() == u"unc");
    } else {
        QCOMPARE(result.error(), error);
    }
}

// The two result columns combine in three ways. A mapped path has no error and an unreachable one
// has no mapping, while a path of the device itself has neither, being reachable without being
// mapped.
void tst_WslDevicePaths::toDistributionPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<FilePath>("path");
    QTest::addColumn<QString>("distributionPath"); // empty: not mapped
    QTest::addColumn<QString>("reachError"); // of checkReachable and checkAccessible

    const auto input = [](const char *text) {
        return FilePath::fromUserInput(QString::fromUtf8(text));
    };

    QTest::newRow("fixed drive") << "/mnt" << input("C:\\Users\\u") << "/mnt/c/Users/u"
                                 << QString();
    QTest::newRow("drive only, lower case") << "/mnt" << input("c:") << "/mnt/c" << QString();
    // Under Wine the host sees Wine's drives, not the simulated ones: C is the fixed one there.
    if (hostOsType() == OsTypeWindows)
        QTest::newRow("drive root") << "/mnt" << input("C:\\") << "/mnt/c/" << QString();
    else
        QTest::newRow("drive root") << "/mnt" << input("D:\\") << "/mnt/d/" << QString();
    QTest::newRow("fixed non-Latin drive") << "/mnt" << input("Ж:\\x") << "/mnt/ж/x" << QString();
    QTest::newRow("mount root /") << "/" << input("C:/x") << "/c/x" << QString();
    QTest::newRow("mount root /mnt/") << "/mnt/" << input("C:/x") << "/mnt/c/x" << QString();
    QTest::newRow("mount root /mnt//") << "/mnt//" << input("C:/x") << "/mnt/c/x" << QString();
    // From here on come drives that are not fixed. They have no mapping, and the error shows the
    // path with backslashes however it was typed.
    QTest::newRow("network drive")
        << "/mnt" << input("Z:\\x") << QString() << notReachable("Z:\\x");
    QTest::newRow("network non-Latin drive")
        << "/mnt" << input("λ:\\x") << QString() << notReachable("λ:\\x");
    QTest::newRow("removable drive")
        << "/mnt" << input("E:/x") << QString() << notReachable("E:\\x");
    QTest::newRow("missing drive") << "/mnt" << input("M:/x") << QString() << notReachable("M:\\x");
    QTest::newRow("drive not in the table")
        << "/mnt" << input("Q:/x") << QString() << notReachable("Q:\\x");
    QTest::newRow("placeholders in the path")
        << "/mnt" << input("Z:\\100%2 %1") << QString() << notReachable("Z:\\100%2 %1");

    // Windows does not climb above a drive's root: the first ".." removes work, the other two stay
    // at C:\, and C:\etc becomes /mnt/c/etc. Mapping before resolving would end outside the drive
    // directory.
    QTest::newRow("dotdot above a drive")
        << "/mnt" << input("C:\\work\\..\\..\\..\\etc") << "/mnt/c/etc" << QString();
    // The error repeats the path as entered, with its dots unresolved.
    QTest::newRow("dotdot above a network drive")
        << "/mnt" << input("Z:\\..\\..\\x") << QString() << notReachable("Z:\\..\\..\\x");
    // The root of the share is the limit here, so the dots reach neither another distribution nor
    // the server, and /etc remains.
    QTest::newRow("share, dotdot above its root")
        << "/mnt" << input("\\\\wsl.localhost\\Ubuntu\\..\\..\\etc") << "/etc" << QString();

    QTest::newRow("share, current server")
        << "/mnt" << input("\\\\wsl.localhost\\Ubuntu\\home\\u") << "/home/u" << QString();
    // Server and distribution names match in any case, and a share without a path stands for the
    // distribution's root.
    QTest::newRow("share, legacy server in upper case, no path")
        << "/mnt" << input("\\\\WSL$\\ubuntu") << "/" << QString();
    QTest::newRow("share, legacy server")
        << "/mnt" << input("//wsl$/Ubuntu/x") << "/x" << QString();
    QTest::newRow("share of another distribution")
        << "/mnt" << input("\\\\wsl.localhost\\Debian\\x") << QString()
        << notReachable("\\\\wsl.localhost\\Debian\\x");
    QTest::newRow("share of a longer name")
        << "/mnt" << input("\\\\wsl.localhost\\Ubuntu2\\x") << QString()
        << notReachable("\\\\wsl.localhost\\Ubuntu2\\x");
    QTest::newRow("share of another server") << "/mnt" << input("\\\\server\\Ubuntu\\x")
                                             << QString() << notReachable("\\\\server\\Ubuntu\\x");
    QTest::newRow("path of another WSL device")
        << "/mnt" << FilePath::fromString("wsl://Debian/home") << QString()
        << notReachable("wsl://Debian/home");
    QTest::newRow("scheme in upper case") << "/mnt" << FilePath::fromString("WSL://Ubuntu/home")
                                          << QString() << notReachable("WSL://Ubuntu/home");
    // A path without a scheme belongs to the machine the test runs on, even if the distribution
    // has a directory of the same name.
    QTest::newRow("Linux path of this machine")
        << "/mnt" << FilePath::fromString("/usr/bin") << QString() << notReachable("/usr/bin");
    QTest::newRow("empty") << "/mnt" << FilePath() << QString() << "Path is empty.";
    // Own paths are reachable as they are; there is nothing to map.
    QTest::newRow("own path") << "/mnt" << FilePath::fromString("wsl://Ubuntu/home") << QString()
                              << QString();
    QTest::newRow("own path, host in other case")
        << "/mnt" << FilePath::fromString("wsl://ubuntu/home") << QString() << QString();
}

void tst_WslDevicePaths::toDistributionPath()
{
    QFETCH(QString, mountRoot);
    QFETCH(FilePath, path);
    QFETCH(QString, distributionPath);
    QFETCH(QString, reachError);
    if (hostOsType() == OsTypeWindows && qstrcmp(QTest::currentDataTag(), "fixed non-Latin drive") == 0)
        QSKIP("Windows has drive letters A to Z only; the simulated drive Ж is not Wine's.");

    m_ubuntu->mountRootSetting.setValue(mountRoot);
    // Expected is empty both for unreachable paths and for the device's own, as
    // toDistributionPath() returns an empty path for either.
    const FilePath expected = distributionPath.isEmpty()
        ? FilePath()
        : FilePath::fromParts(u"wsl", u"Ubuntu", distributionPath);
    QCOMPARE(m_ubuntu->toDistributionPath(path), expected);

    // Both checks must give the same verdict and the same text on every row. The error text is
    // empty on success, so it can be compared before the result is tested.
    const Result<> reachable = m_ubuntu->checkReachable(path);
    const Result<> accessible = m_ubuntu->checkAccessible(path);
    QCOMPARE(reachable.error(), reachError);
    QCOMPARE(accessible.error(), reachError);
    QCOMPARE(bool(reachable), reachError.isEmpty());
    QCOMPARE(bool(accessible), reachError.isEmpty());

    // The host maps onto the device through the device registry.
    const bool ownPath = path.isSameDevice(m_ubuntu->rootPath());
    // The two calls differ for the device's own paths: toDistributionPath() gives an empty path,
    // while the mapping through the root returns the path unchanged.
    QCOMPARE(m_ubuntu->rootPath().withNewMappedPath(path), ownPath ? path : expected);
}

void tst_WslDevicePaths::mountRootReadFromDistribution()
{
    const Result<> added
        = m_windows->addDistribution("Rooted", withWslConf("[automount]\nroot = /\n"));
    QVERIFY2(added, qPrintable(added.error()));
    // The mount root setting is left alone here, unlike in the table tests, so that the root in
    // the distribution's configuration can take effect.
    const WslDevice::Ptr device = makeDevice("Rooted");
    const FilePath drivePath = FilePath::fromUserInput("C:\\x");
    const FilePath rootedC = FilePath::fromParts(u"wsl", u"Rooted", u"/c/x");

    // The GUI thread maps with the default root until the read has delivered.
    QCOMPARE(device->toDistributionPath(drivePath),
             FilePath::fromParts(u"wsl", u"Rooted", u"/mnt/c/x"));
    waitForBackgroundWork();
    // The end of the background work does not mean that its result has arrived. QTRY_COMPARE
    // processes events while it waits, which lets the result be delivered to this thread.
    QTRY_COMPARE(device->toDistributionPath(drivePath), rootedC);
    // The way back has to use the same root. A failed conversion becomes an empty path and shows
    // up as a plain mismatch.
    QCOMPARE(device->toWindowsPath(rootedC).value_or(FilePath()), drivePath);
    QCOMPARE(device->rootPath().withNewMappedPath(drivePath), rootedC);
    DeviceManager::instance()->removeDevice(device->id());
}

// Runs the real program once per command. The runs share nothing but the settings directory, so
// what wsl-add stores there is what the later wsl-path calls work with.
void tst_WslDevicePaths::hostCommandPath()
{
    const Result<> added
        = m_windows->addDistribution("PathCmd", withWslConf("[automount]\nroot = /windir/\n"));
    QVERIFY2(added, qPrintable(added.error()));
    const Result<QStringList> installed = installedDistributions();
    QVERIFY2(installed, qPrintable(installed.error()));
    QTemporaryDir settings;
    // Has to be written before the first run, which starts from these settings.
    QVERIFY(writeKnownDistributions(settings.path(), *installed));
    const TarnixRun add = runTarnix(settings.path(), {"wsl-add", "PathCmd"});
    QVERIFY2(add.error.isEmpty(), qPrintable(add.error));
    QVERIFY2(add.exitCode == 0, qPrintable(add.err));

    const TarnixRun toDistribution
        = runTarnix(settings.path(), {"wsl-path", "PathCmd", "C:\\Program Files\\a b"});
    QVERIFY2(toDistribution.exitCode == 0, qPrintable(toDistribution.err));
    QCOMPARE(toDistribution.out, QStringLiteral("wsl://PathCmd/windir/c/Program Files/a b\n"));

    const TarnixRun toWindows = runTarnix(settings.path(), {"wsl-path", "PathCmd", "/windir/d/x"});
    QVERIFY2(toWindows.exitCode == 0, qPrintable(toWindows.err));
    QCOMPARE(toWindows.out, QStringLiteral("D:\\x\n"));

    // Each side's ".." is read as that side reads it: Windows stays on the drive, the
    // distribution goes up from its drive directory to its own files.
    const TarnixRun aboveDrive
        = runTarnix(settings.path(), {"wsl-path", "PathCmd", "C:\\work\\..\\..\\..\\etc"});
    QVERIFY2(aboveDrive.exitCode == 0, qPrintable(aboveDrive.err));
    QCOMPARE(aboveDrive.out, QStringLiteral("wsl://PathCmd/windir/c/etc\n"));
    const TarnixRun aboveMount
        = runTarnix(settings.path(), {"wsl-path", "PathCmd", "/windir/c/../../etc"});
    QVERIFY2(aboveMount.exitCode == 0, qPrintable(aboveMount.err));
    QCOMPARE(aboveMount.out, QStringLiteral("\\\\wsl.localhost\\PathCmd\\etc\n"));

    // Z is a remote drive. The failure is told by exit code 1 and a message on standard error, and
    // standard output stays empty, so a caller reading it gets no half result.
    const TarnixRun remote = runTarnix(settings.path(), {"wsl-path", "PathCmd", "Z:\\x"});
    QCOMPARE(remote.exitCode, 1);
    QVERIFY2(remote.err.contains(
                 "The path \"Z:\\x\" is not reachable from the WSL distribution \"PathCmd\"."),
             qPrintable(remote.err));
    QVERIFY(remote.out.isEmpty());
}

QTEST_GUILESS_MAIN(tst_WslDevicePaths)

#include "tst_wsldevicepaths.moc"
