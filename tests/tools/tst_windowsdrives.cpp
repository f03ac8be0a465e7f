// The host's drive-type query and drive-path resolution against a simulated Windows.
#include <simulatedwindows.h>

#include <host/paths/filepath.h>
#include <host/paths/windowsdrives.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include <iterator>
#include <memory>

using namespace Tarnix;

class tst_WindowsDrives : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hostPathForWindowsPath_data();
    void hostPathForWindowsPath();
    void drivePathsStayOnTheirDrive();
    void driveType_data();
    void driveType();
    void driveTypeFollowsChanges();
    void missingDriveHasNoFiles();
    void nonAsciiDriveLetter();
    void wslExeWhereWindowsHasIt();
    void rootChoice_data();
    void rootChoice();

private:
    std::unique_ptr<SimulatedWindows> m_windows;
};

void tst_WindowsDrives::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
}

void tst_WindowsDrives::init()
{
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
}

void tst_WindowsDrives::cleanup()
{
    // init() makes the new object before the assignment would drop an old one. Dropping it here
    // keeps two simulated Windows from existing side by side.
    m_windows.reset();
}

// The rows up to "dots that are names" are drive paths and resolve below the root. Those from
// "Linux path" on are none and have to come back unchanged.
void tst_WindowsDrives::hostPathForWindowsPath_data()
{
    QTest::addColumn<QString>("windowsPath");
    QTest::addColumn<QString>("expected"); // "<root>" stands for the simulated Windows' root

    QTest::newRow("drive path") << "C:/x/y"
                                << "<root>/drives/c/x/y";
    // The drive's folder is named by the lower-case letter, so both spellings of a letter lead to
    // the same place.
    QTest::newRow("lower-case drive") << "c:/x"
                                      << "<root>/drives/c/x";
    QTest::newRow("drive alone") << "c:"
                                 << "<root>/drives/c";
    QTest::newRow("drive root") << "D:/"
                                << "<root>/drives/d";
    QTest::newRow("backslashes") << "C:\\Users\\u"
                                 << "<root>/drives/c/Users/u";
    QTest::newRow("blanks and quotes") << "Z:/a b/c'd\"e"
                                       << "<root>/drives/z/a b/c'd\"e";
    // Lowering the letter is not limited to ASCII: the capital letter U+00C4 leads to the folder
    // named U+00E4.
    QTest::newRow("non-ASCII letter") << "\u00c4:/x"
                                      << "<root>/drives/\u00e4/x";
    QTest::newRow("trailing separator") << "C:\\Users\\"
                                        << "<root>/drives/c/Users";
    QTest::newRow(".. at the root") << "c:/.."
                                    << "<root>/drives/c";
    // A ".." with nothing left to take away is dropped. All seven vanish here, and "etc/passwd" is
    // looked up on drive C.
    QTest::newRow(".. above the drive") << "C:\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd"
                                        << "<root>/drives/c/etc/passwd";
    QTest::newRow(".. inside the drive") << "C:/Users/u/../v"
                                         << "<root>/drives/c/Users/v";
    // The first two ".." take away "b" and "a", the third finds nothing more to take, and "x"
    // lands right below the drive.
    QTest::newRow(".. back to the root and beyond") << "C:/a/b/../../../x"
                                                    << "<root>/drives/c/x";
    QTest::newRow(". parts") << "C:/./a/./b/."
                             << "<root>/drives/c/a/b";
    QTest::newRow("repeated separators") << "C:\\\\a//\\b"
                                         << "<root>/drives/c/a/b";
    // Only parts that are exactly "." or ".." have a meaning; "...", "..a" and "a.." are ordinary
    // names.
    QTest::newRow("dots that are names") << "C:/.../..a/a.."
                                         << "<root>/drives/c/.../..a/a..";
    QTest::newRow("Linux path") << "/usr/bin"
                                << "/usr/bin";
    // Without a separator after the colon, Windows reads the path from the drive's current folder.
    // That is no full drive path, so it stays as it is.
    QTest::newRow("drive-relative path") << "C:x"
                                         << "C:x";
    QTest::newRow("digit before the colon") << "1:/x"
                                            << "1:/x";
    QTest::newRow("two letters") << "CC:/x"
                                 << "CC:/x";
    QTest::newRow("share path") << "//wsl.localhost/Ubuntu/x"
                                << "//wsl.localhost/Ubuntu/x";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_WindowsDrives::hostPathForWindowsPath()
{
    QFETCH(QString, windowsPath);
    QFETCH(QString, expected);

    // The rows are built before init() makes the row's simulated Windows, so the root can only be
    // filled in here.
    expected.replace(QLatin1String("<root>"), m_windows->root());
    QCOMPARE(Tarnix::hostPathForWindowsPath(windowsPath), expected);
}

// Short random drive paths of separators, dots and names: whatever they say, they resolve to
// their drive's folder or below it, and a file outside the drive is never reached.
void tst_WindowsDrives::drivePathsStayOnTheirDrive()
{
    const QString drive = m_windows->driveFolder(u'C');
    // Lies beside the "drives" folder, outside each drive. The pieces below contain the names that
    // lead to it, so a path that climbed out of its drive could really hit the marker.
    const QString outside = m_windows->root() + QLatin1String("/outside");
    QVERIFY(QDir().mkpath(outside));
    QFile marker(outside + QLatin1String("/marker"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.close();

    static const char *const pieces[] = {"/", "\\", ".", "..", "a", "outside", "marker", "drives"};
    QRandomGenerator random(20261225); // seeded: a failure repeats
    for (int round = 0; round < 5000; ++round) {
        QString path = QStringLiteral("c:");
        // The upper bound is excluded, so a path gets 1 to 8 pieces.
        const int count = int(random.bounded(1, 9));
        // The pieces are joined without separators between them, so new parts arise as well: "."
        // and "." make "..", and "a" and ".." make the name "a..".
        for (int i = 0; i < count; ++i)
            path += QLatin1String(pieces[random.bounded(int(std::size(pieces)))]);
        const QString resolved = Tarnix::hostPathForWindowsPath(path);
        if (path.size() > 2 && path.at(2) != u'/' && path.at(2) != u'\\') {
            QCOMPARE(resolved, path); // drive-relative: no drive path
            continue;
        }
        // Comparing with the slash appended keeps a neighbour whose name merely begins with the
        // same letter from passing as a folder of the drive.
        QVERIFY2(resolved == drive || resolved.startsWith(drive + u'/'), qPrintable(path));
        // A path that cleanPath() leaves alone has no doubled or trailing separator and no "."
        // part.
        QCOMPARE(QDir::cleanPath(resolved), resolved);
        QVERIFY2(!resolved.contains(QLatin1String("/../")) && !resolved.endsWith(QLatin1String("/..")),
                 qPrintable(path));
    }
    // The input fuzzing found, and the one that reached this machine's own files.
    QCOMPARE(Tarnix::hostPathForWindowsPath(QStringLiteral("c:/..")), drive);
    QVERIFY(!FilePath::fromUserInput(QStringLiteral("C:\\..\\..\\..\\..\\..\\..\\..\\etc\\passwd"))
                 .exists());
    QVERIFY(!FilePath::fromUserInput(QStringLiteral("C:\\..\\outside\\marker")).exists());
}

void tst_WindowsDrives::driveType_data()
{
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<DriveType>("type");

    QTest::newRow("fixed") << QChar(u'D') << DriveFixed;
    QTest::newRow("remote") << QChar(u'E') << DriveRemote;
    QTest::newRow("removable") << QChar(u'F') << DriveRemovable;
    QTest::newRow("cdrom") << QChar(u'G') << DriveCdRom;
    QTest::newRow("ramdisk") << QChar(u'H') << DriveRamDisk;
    // A drive added with this type has to answer like a letter that was never added, which the
    // test checks with Q.
    QTest::newRow("missing") << QChar(u'I') << DriveNoRootDir;
}

void tst_WindowsDrives::driveType()
{
    QFETCH(QChar, letter);
    QFETCH(DriveType, type);

    QVERIFY(m_windows->addDrive(letter, type));
    // Besides the new drive in both spellings, each row looks at C, which a fresh simulated
    // Windows has, so that adding one drive cannot go unnoticed when it changes another.
    QCOMPARE(Tarnix::driveType(letter), type);
    QCOMPARE(Tarnix::driveType(letter.toLower()), type);
    QCOMPARE(Tarnix::driveType(u'C'), DriveFixed);
    QCOMPARE(Tarnix::driveType(u'Q'), DriveNoRootDir); // never added
}

// Asks for the same letter after each change, so an answer remembered from an earlier query would
// fail here.
void tst_WindowsDrives::driveTypeFollowsChanges()
{
    QVERIFY(m_windows->addDrive(u'N', DriveRemote));
    QCOMPARE(Tarnix::driveType(u'N'), DriveRemote);
    QVERIFY(m_windows->setDriveType(u'N', DriveFixed));
    QCOMPARE(Tarnix::driveType(u'N'), DriveFixed);
    QVERIFY(m_windows->removeDrive(u'N'));
    QCOMPARE(Tarnix::driveType(u'N'), DriveNoRootDir);

    // With the whole root gone even C counts as missing: the query has to answer without any files
    // to read.
    QVERIFY(QDir(m_windows->root()).removeRecursively());
    QCOMPARE(Tarnix::driveType(u'C'), DriveNoRootDir);
}

void tst_WindowsDrives::missingDriveHasNoFiles()
{
    QVERIFY(m_windows->addDrive(u'M'));
    QVERIFY(m_windows->writeWindowsFile(QStringLiteral("M:/dir/file.txt"), "kept"));
    const QString file = Tarnix::hostPathForWindowsPath(QStringLiteral("M:/dir/file.txt"));
    QVERIFY(QFileInfo::exists(file));

    // Taking the root away hides the drive's files without deleting them: the same host path stops
    // existing here and comes back with its content once the drive has a type again.
    QVERIFY(m_windows->setDriveType(u'M', DriveNoRootDir));
    QVERIFY(!QFileInfo::exists(file));
    // Nothing can be written to a drive without a root, so a test has to write its files before it
    // sets this type.
    QVERIFY(!m_windows->writeWindowsFile(QStringLiteral("M:/other.txt"), "x"));

    QVERIFY(m_windows->setDriveType(u'M', DriveRemovable));
    QFile back(file);
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), QByteArray("kept"));
}

void tst_WindowsDrives::nonAsciiDriveLetter()
{
    // Added under the capital letter and asked for under the small one, so both sides have to
    // lower letters beyond ASCII in the same way.
    QVERIFY(m_windows->addDrive(QChar(0x00c4), DriveFixed));
    QCOMPARE(Tarnix::driveType(QChar(0x00e4)), DriveFixed);
    QVERIFY(QFileInfo(Tarnix::hostPathForWindowsPath(QStringLiteral("\u00c4:/"))).isDir());
}

void tst_WindowsDrives::wslExeWhereWindowsHasIt()
{
    // As the host looks for it: %SystemRoot%\System32\wsl.exe.
    const QString wslExe = Tarnix::hostPathForWindowsPath(qEnvironmentVariable("SystemRoot")
                                                          + QLatin1String("/System32/wsl.exe"));
    QCOMPARE(QDir::cleanPath(wslExe), m_windows->wslExe());
    QVERIFY(QFileInfo(wslExe).isExecutable());

    QProcess list;
    list.start(wslExe, {QStringLiteral("--list"), QStringLiteral("--quiet")});
    QVERIFY(list.waitForFinished());
    QCOMPARE(list.exitCode(), 0);

    // Removing and installing again shows that a machine without WSL can be simulated and turned
    // back within one test.
    QVERIFY(m_windows->removeWslExe());
    QVERIFY(!QFileInfo::exists(wslExe));
    QVERIFY(m_windows->installWslExe());
    QVERIFY(QFileInfo(wslExe).isExecutable());
}

// The variable wins, then an absolute XDG_DATA_HOME, then the default below the home directory. An
// empty cell means that the variable is not set at all.
void tst_WindowsDrives::rootChoice_data()
{
    QTest::addColumn<QString>("simulatedWindows");
    QTest::addColumn<QString>("dataHome");
    QTest::addColumn<QString>("expected"); // "<home>" stands for a temporary home directory

    // The trailing slash of the variable is dropped, so that paths put together from the root have
    // no doubled separator.
    QTest::newRow("variable") << "/some/where/"
                              << ""
                              << "/some/where";
    QTest::newRow("default") << ""
                             << ""
                             << "<home>/.local/share/tarnix/simulated-windows";
    QTest::newRow("XDG_DATA_HOME") << ""
                                   << "/data"
                                   << "/data/tarnix/simulated-windows";
    QTest::newRow("relative XDG_DATA_HOME is ignored")
        << ""
        << "data"
        << "<home>/.local/share/tarnix/simulated-windows";
}

// The host and the stand-in programs must agree on where the simulated Windows is.
void tst_WindowsDrives::rootChoice()
{
    QFETCH(QString, simulatedWindows);
    QFETCH(QString, dataHome);
    QFETCH(QString, expected);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    expected.replace(QLatin1String("<home>"), home.path());
    const QByteArray savedRoot = qgetenv("TARNIX_SIMULATED_WINDOWS");
    const QByteArray savedHome = qgetenv("HOME");
    const QByteArray savedDataHome = qgetenv("XDG_DATA_HOME");
    // qgetenv() gives an empty array for an unset variable as well as for an empty one, so whether
    // it was set has to be remembered separately.
    const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    // Runs on each way out, a failed comparison included. Without it the tests that follow would
    // work with this row's home and root.
    auto restore = qScopeGuard([&] {
        qputenv("TARNIX_SIMULATED_WINDOWS", savedRoot);
        qputenv("HOME", savedHome);
        if (hadDataHome)
            qputenv("XDG_DATA_HOME", savedDataHome);
        else
            qunsetenv("XDG_DATA_HOME");
    });
    qputenv("HOME", home.path().toLocal8Bit());
    if (simulatedWindows.isEmpty())
        qunsetenv("TARNIX_SIMULATED_WINDOWS");
    else
        qputenv("TARNIX_SIMULATED_WINDOWS", simulatedWindows.toLocal8Bit());
    if (dataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());

    QCOMPARE(Tarnix::simulatedWindowsRoot(), expected);
    QProcess path;
    path.start(SimulatedWindows::standinDirectory() + QLatin1String("/wsl-standin"),
               {QStringLiteral("path"), QStringLiteral("root")});
    QVERIFY(path.waitForFinished());
    QCOMPARE(QString::fromLocal8Bit(path.readAllStandardOutput()), expected + u'\n');
}

QTEST_GUILESS_MAIN(tst_WindowsDrives)

#include "tst_windowsdrives.moc"
