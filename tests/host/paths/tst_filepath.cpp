/*
 * Checks how FilePath splits a text into scheme, host and path, prints it, compares it, takes it
 * apart and extends it, and how it answers questions about files. Most tests come in pairs: a
 * function ending in _data fills a table, and its partner runs once per row, reading the columns
 * by name with QFETCH. These pairs work on texts and create no files, while localFiles and
 * drivePathsUseSimulatedWindows build temporary folders to ask about. The tests for devices
 * install functions in the shared DeviceFileHooks instance, first checking what happens without
 * them. That instance outlives a test, so cleanup empties it before the next one starts.
 */
#include <host/paths/filepath.h>
#include <host/paths/fsengine.h>

#include "answeringfileaccess.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace Tarnix;

// Qt Test finds the tests through the meta-object, so a test has to be declared under private
// slots to run at all. A slot whose name is that of a test plus _data supplies the rows for that
// test and isn't run as a test itself.
class tst_FilePath : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and after each data row, also when a failed check has made the
    // test return early. Without it the file access installed in deviceHooks could be asked again
    // after the local list it records into is gone.
    void cleanup() { DeviceFileHooks::instance() = {}; }

    void roundTrip_data();
    void roundTrip();
    void fromUserInput_data();
    void fromUserInput();
    void toUserOutput_data();
    void toUserOutput();
    void parentAndName_data();
    void parentAndName();
    void pathAppended_data();
    void pathAppended();
    void sameDeviceAndEquality();
    void selfOrInside_data();
    void selfOrInside();
    void localFiles();
    void drivePathsUseSimulatedWindows();
    void deviceHooks();
    void withNewMappedPath();
};

// A row gives one path as parts and as text, and must hold in both directions. Nothing is cleaned
// up on this way, so doubled and trailing slashes stay; input that gets normalised belongs in
// fromUserInput_data instead.
void tst_FilePath::roundTrip_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    QTest::newRow("device root") << "wsl"
                                 << "Ubuntu"
                                 << "/"
                                 << "wsl://Ubuntu/";
    QTest::newRow("device file") << "wsl"
                                 << "Ubuntu"
                                 << "/home/u/a.txt"
                                 << "wsl://Ubuntu/home/u/a.txt";
    QTest::newRow("device, empty path") << "wsl"
                                        << "Ubuntu"
                                        << ""
                                        << "wsl://Ubuntu";
    // The host ends at the first slash after "://". Here that slash comes at once, so the host is
    // empty, yet the scheme remains and the path doesn't count as local.
    QTest::newRow("device, empty host") << "wsl"
                                        << ""
                                        << "/x"
                                        << "wsl:///x";
    // Blanks are neither trimmed nor percent-encoded, not even the one at the very end, because
    // they are part of the file's name.
    QTest::newRow("device, blanks") << "wsl"
                                    << "Ubuntu 22.04"
                                    << "/home/u/my file "
                                    << "wsl://Ubuntu 22.04/home/u/my file ";
    QTest::newRow("device, non-ASCII") << "wsl"
                                       << "Дебиан"
                                       << "/home/jürgen/日本"
                                       << "wsl://Дебиан/home/jürgen/日本";
    // On a device, turning the backslash into a slash would name another file: "b" in a folder "a"
    // rather than the single name "a\b".
    QTest::newRow("device, backslash is a name character") << "wsl"
                                                           << "Ubuntu"
                                                           << "/tmp/a\\b"
                                                           << "wsl://Ubuntu/tmp/a\\b";
    QTest::newRow("device, double slashes kept") << "wsl"
                                                 << "Ubuntu"
                                                 << "//x//y/"
                                                 << "wsl://Ubuntu//x//y/";
    QTest::newRow("device, bare program name") << "wsl"
                                               << "Ubuntu"
                                               << "kill"
                                               << "wsl://Ubuntu:kill";
    // The colon marks a program name only when it comes before the first slash. Here the slash
    // comes first, so the host is "Ubuntu" and the colon stays in the path.
    QTest::newRow("device, colon in a path") << "wsl"
                                             << "Ubuntu"
                                             << "/a:b"
                                             << "wsl://Ubuntu/a:b";
    // The first "://" ends the scheme; a later one is ordinary text in the path.
    QTest::newRow("device, :// in path") << "wsl"
                                         << "Ubuntu"
                                         << "/a://b"
                                         << "wsl://Ubuntu/a://b";
    QTest::newRow("share, current server") << "unc"
                                           << "wsl.localhost"
                                           << "/Ubuntu/x"
                                           << "unc://wsl.localhost/Ubuntu/x";
    QTest::newRow("share, host with $") << "unc"
                                        << "wsl$"
                                        << "/Ubuntu/home/u"
                                        << "unc://wsl$/Ubuntu/home/u";
    QTest::newRow("share, no path") << "unc"
                                    << "server"
                                    << ""
                                    << "unc://server";
    QTest::newRow("drive path") << ""
                                << ""
                                << "C:/Users/u"
                                << "C:/Users/u";
    QTest::newRow("drive root") << ""
                                << ""
                                << "C:/"
                                << "C:/";
    QTest::newRow("bare drive keeps its case") << ""
                                               << ""
                                               << "c:"
                                               << "c:";
    QTest::newRow("drive path, blanks") << ""
                                        << ""
                                        << "D:/Program Files/a b"
                                        << "D:/Program Files/a b";
    QTest::newRow("native path") << ""
                                 << ""
                                 << "/usr/bin"
                                 << "/usr/bin";
    // A single blank is a path of its own. The check of isEmpty in roundTrip expects false for it,
    // so the text must not be trimmed before that decision.
    QTest::newRow("native path, blank only") << ""
                                             << ""
                                             << " "
                                             << " ";
    QTest::newRow("relative name") << ""
                                   << ""
                                   << "exec"
                                   << "exec";
    // fromString doesn't look for shares written with slashes: this stays a local path with an
    // empty host. fromUserInput reads the same form as a share, as its row "legacy share, slashes"
    // shows.
    QTest::newRow("local path that looks like a share") << ""
                                                        << ""
                                                        << "//server/x"
                                                        << "//server/x";
    // The text contains "://", but the part before it is one letter long and so counts as a drive,
    // not as a scheme. The doubled slash remains in the path.
    QTest::newRow("one-letter prefix is a drive") << ""
                                                  << ""
                                                  << "C://x"
                                                  << "C://x";
}

// Prints the parts, then reads the expected text rather than the printed one, so that a mistake in
// printing can't cancel out a mistake in reading.
void tst_FilePath::roundTrip()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, text);

    const FilePath original = FilePath::fromParts(scheme, host, path);
    QCOMPARE(original.toString(), text);

    const FilePath back = FilePath::fromString(text);
    QCOMPARE(back.scheme(), scheme);
    QCOMPARE(back.host(), host);
    QCOMPARE(back.path(), path);
    // A path is local exactly when it has no scheme, and empty exactly when its whole text is
    // empty. A device with an empty path is therefore neither local nor empty.
    QCOMPARE(back.isLocal(), scheme.isEmpty());
    QCOMPARE(back.isEmpty(), text.isEmpty());
    // This comparison uses the equality of FilePath, which ignores the case of the host, so it is
    // looser than the comparisons of the single parts above.
    QCOMPARE(FilePath::fromVariant(original.toVariant()), original);
}

// The rows hold what a person may type or paste, with backslashes and with doubled or trailing
// separators, and the cleaned parts expected from it. No row depends on the platform: drives and
// shares are recognised everywhere.
void tst_FilePath::fromUserInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");

    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << "";
    // In the C++ literal each backslash is doubled, so the input is \\wsl.localhost\Ubuntu\x. The
    // first name after the two separators becomes the host, and the rest becomes the path with
    // forward slashes.
    QTest::newRow("current share, backslashes") << "\\\\wsl.localhost\\Ubuntu\\x"
                                                << "unc"
                                                << "wsl.localhost"
                                                << "/Ubuntu/x";
    QTest::newRow("legacy share, slashes") << "//wsl$/Ubuntu/x"
                                           << "unc"
                                           << "wsl$"
                                           << "/Ubuntu/x";
    QTest::newRow("share, server only") << "\\\\server"
                                        << "unc"
                                        << "server"
                                        << "";
    // The trailing separator goes even though "/Ubuntu" is the top folder of the share; it stays
    // only where the path is nothing but a root, as in the rows "drive root" and "device root".
    QTest::newRow("share, trailing separator") << "\\\\wsl$\\Ubuntu\\"
                                               << "unc"
                                               << "wsl$"
                                               << "/Ubuntu";
    QTest::newRow("share, mixed and doubled separators") << "\\\\srv\\share//a\\\\b"
                                                         << "unc"
                                                         << "srv"
                                                         << "/share/a/b";
    QTest::newRow("drive, backslashes") << "C:\\x"
                                        << ""
                                        << ""
                                        << "C:/x";
    QTest::newRow("drive, trailing separator") << "C:\\x\\"
                                               << ""
                                               << ""
                                               << "C:/x";
    // A root keeps its separator, unlike "C:\x\" above, which loses it. Cutting it here would
    // leave "C:", which this class keeps as a different path, the bare drive.
    QTest::newRow("drive root") << "C:\\"
                                << ""
                                << ""
                                << "C:/";
    QTest::newRow("drive root, slash") << "C:/"
                                       << ""
                                       << ""
                                       << "C:/";
    QTest::newRow("bare drive") << "c:"
                                << ""
                                << ""
                                << "c:";
    // Cleaning removes the last separator but not the blanks around the name, so the last part is
    // " a b " with a blank at both ends.
    QTest::newRow("drive, blanks kept") << "D:\\Program Files\\ a b \\"
                                        << ""
                                        << ""
                                        << "D:/Program Files/ a b ";
    QTest::newRow("device path") << "wsl://Ubuntu/x"
                                 << "wsl"
                                 << "Ubuntu"
                                 << "/x";
    QTest::newRow("device path, cleaned") << "wsl://Ubuntu//home//u/"
                                          << "wsl"
                                          << "Ubuntu"
                                          << "/home/u";
    QTest::newRow("device root") << "wsl://Ubuntu/"
                                 << "wsl"
                                 << "Ubuntu"
                                 << "/";
    QTest::newRow("device, program name") << "wsl://Ubuntu:make"
                                          << "wsl"
                                          << "Ubuntu"
                                          << "make";
    QTest::newRow("device, colon without a name") << "wsl://Ubuntu:"
                                                  << "wsl"
                                                  << "Ubuntu"
                                                  << "";
    QTest::newRow("device, backslash kept") << "wsl://Ubuntu/a\\b"
                                            << "wsl"
                                            << "Ubuntu"
                                            << "/a\\b";
    QTest::newRow("other scheme") << "docker://box/etc"
                                  << "docker"
                                  << "box"
                                  << "/etc";
    QTest::newRow("native path") << "/usr//bin/"
                                 << ""
                                 << ""
                                 << "/usr/bin";
    QTest::newRow("native root") << "/"
                                 << ""
                                 << ""
                                 << "/";
    QTest::newRow("relative") << "a\\b"
                              << ""
                              << ""
                              << "a/b";
    QTest::newRow("non-ASCII") << "C:\\Users\\Jürgen\\日本"
                               << ""
                               << ""
                               << "C:/Users/Jürgen/日本";
}

// Besides the parts, this requires that reading is stable: both printed forms of a result lead
// back to that result.
void tst_FilePath::fromUserInput()
{
    QFETCH(QString, input);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, path);

    const FilePath result = FilePath::fromUserInput(input);
    QCOMPARE(result.scheme(), scheme);
    QCOMPARE(result.host(), host);
    QCOMPARE(result.path(), path);
    // What the host prints is read back the same way.
    QCOMPARE(FilePath::fromUserInput(result.toUserOutput()), result);
    QCOMPARE(FilePath::fromUserInput(result.toString()), result);
}

// Drive paths and shares are shown with backslashes on every platform; device and native paths
// keep their slashes. The texts go in through fromString, so no cleaning of input hides a mistake
// in the output.
void tst_FilePath::toUserOutput_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("output");

    QTest::newRow("device") << "wsl://Ubuntu/home/u"
                            << "wsl://Ubuntu/home/u";
    QTest::newRow("drive") << "C:/x/y"
                           << "C:\\x\\y";
    QTest::newRow("drive root") << "C:/"
                                << "C:\\";
    QTest::newRow("bare drive") << "c:"
                                << "c:";
    // The internal scheme "unc" isn't shown. The host follows two backslashes, and the slashes of
    // the path are turned as well.
    QTest::newRow("share") << "unc://wsl.localhost/Ubuntu/x"
                           << "\\\\wsl.localhost\\Ubuntu\\x";
    QTest::newRow("native") << "/usr/bin"
                            << "/usr/bin";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_FilePath::toUserOutput()
{
    QFETCH(QString, text);
    QFETCH(QString, output);
    QCOMPARE(FilePath::fromString(text).toUserOutput(), output);
}

// The expected parent is the exact text, so the rows also fix whether it ends in a slash: a root
// does, other folders don't.
void tst_FilePath::parentAndName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("fileName");

    QTest::newRow("device file") << "wsl://Ubuntu/home/u"
                                 << "wsl://Ubuntu/home"
                                 << "u";
    QTest::newRow("device top level") << "wsl://Ubuntu/home"
                                      << "wsl://Ubuntu/"
                                      << "home";
    // A root has no parent. The result is the empty path, without scheme or host, so a loop that
    // climbs through parentDir can stop at isEmpty.
    QTest::newRow("device root") << "wsl://Ubuntu/"
                                 << ""
                                 << "";
    // fromString keeps the trailing slash, so the name after the last slash is empty. The parent
    // passes over that slash and is "/a", not "/a/b".
    QTest::newRow("trailing slash") << "/a/b/"
                                    << "/a"
                                    << "";
    // The slash stays with the drive: cutting at the last separator alone would give "C:", the
    // bare drive, instead of the root.
    QTest::newRow("drive file") << "C:/x"
                                << "C:/"
                                << "x";
    QTest::newRow("drive deeper") << "C:/x/y z"
                                  << "C:/x"
                                  << "y z";
    QTest::newRow("drive root") << "C:/"
                                << ""
                                << "";
    QTest::newRow("bare drive") << "c:"
                                << ""
                                << "";
    QTest::newRow("share") << "unc://wsl$/Ubuntu/x"
                           << "unc://wsl$/Ubuntu"
                           << "x";
    QTest::newRow("relative name") << "make"
                                   << ""
                                   << "make";
    QTest::newRow("relative path") << "a/b"
                                   << "a"
                                   << "b";
}

void tst_FilePath::parentAndName()
{
    QFETCH(QString, text);
    QFETCH(QString, parent);
    QFETCH(QString, fileName);
    const FilePath path = FilePath::fromString(text);
    QCOMPARE(path.parentDir().toString(), parent);
    QCOMPARE(path.fileName(), fileName);
}

// The rows show that path and tail are joined by exactly one slash, whichever side already brings
// one, and that nothing is added where one side is empty.
void tst_FilePath::pathAppended_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tail");
    QTest::addColumn<QString>("result");

    QTest::newRow("device") << "wsl://Ubuntu/home"
                            << "u"
                            << "wsl://Ubuntu/home/u";
    // Both sides bring a slash here, and one of them has to go; otherwise the path would become
    // "//etc/wsl.conf".
    QTest::newRow("device root") << "wsl://Ubuntu/"
                                 << "/etc/wsl.conf"
                                 << "wsl://Ubuntu/etc/wsl.conf";
    QTest::newRow("device, empty path") << "wsl://Ubuntu"
                                        << "etc"
                                        << "wsl://Ubuntu/etc";
    QTest::newRow("bare drive") << "c:"
                                << "x"
                                << "c:/x";
    QTest::newRow("drive root") << "C:/"
                                << "x y"
                                << "C:/x y";
    QTest::newRow("empty tail") << "/usr"
                                << ""
                                << "/usr";
    // Without a scheme and a path to start from, the tail stays relative. A slash in front would
    // turn "bin" into the absolute path "/bin".
    QTest::newRow("empty path") << ""
                                << "bin"
                                << "bin";
}

void tst_FilePath::pathAppended()
{
    QFETCH(QString, text);
    QFETCH(QString, tail);
    QFETCH(QString, result);
    QCOMPARE(FilePath::fromString(text).pathAppended(tail).toString(), result);
}

// Fixes what counts as the same device and the same path. The host is compared without regard to
// case, the scheme and the path with regard to it, and equality, hash and order must agree on
// this.
void tst_FilePath::sameDeviceAndEquality()
{
    const FilePath ubuntu = FilePath::fromString("wsl://Ubuntu/x");
    const FilePath lower = FilePath::fromString("wsl://ubuntu/x");
    const FilePath upperScheme = FilePath::fromString("WSL://Ubuntu/x");
    const FilePath debian = FilePath::fromString("wsl://Debian/x");
    const FilePath drive = FilePath::fromString("C:/x");
    const FilePath native = FilePath::fromString("/x");

    QVERIFY(ubuntu.isSameDevice(lower));
    QVERIFY(!ubuntu.isSameDevice(upperScheme));
    QVERIFY(!ubuntu.isSameDevice(debian));
    QVERIFY(!ubuntu.isSameDevice(drive));
    // Paths without a scheme share one device, the host itself, even when one has a drive letter
    // and the other doesn't.
    QVERIFY(drive.isSameDevice(native));
    // A share that shows the files of a distribution is still reached through the host, so it
    // isn't the same device as the distribution.
    QVERIFY(!FilePath::fromString("unc://wsl$/Ubuntu").isSameDevice(ubuntu));

    QCOMPARE(ubuntu, lower);
    QVERIFY(ubuntu != upperScheme);
    QVERIFY(ubuntu != FilePath::fromString("wsl://Ubuntu/X"));
    QVERIFY(ubuntu != native);
    // Equal paths need equal hashes, or QSet would keep both spellings of the host. Three paths go
    // into the set below and two remain: one for Ubuntu and one for Debian.
    QCOMPARE(qHash(ubuntu), qHash(lower));
    const QSet<FilePath> set {ubuntu, lower, debian};
    QCOMPARE(set.size(), 2);
    // Neither path sorts before the other, which an ordered container takes as equal. If the order
    // minded the case of the host, it would contradict operator== above.
    QVERIFY(!(ubuntu < lower) && !(lower < ubuntu));
    QVERIFY(debian < ubuntu);

    QVERIFY(drive.isLocal() && drive.startsWithDriveLetter());
    QVERIFY(native.isLocal() && !native.startsWithDriveLetter());
    QVERIFY(!ubuntu.isLocal());
    QVERIFY(FilePath().isEmpty());
    QVERIFY(!FilePath::fromParts(u"wsl", u"Ubuntu", u"").isEmpty());

    // A scheme comes with an absolute path or a bare program name, never a relative path
    // of several parts; a local path never has a host.
    QCOMPARE(ubuntu.withNewPath("etc").path(), QString("etc"));
    QVERIFY(ubuntu.withNewPath("kill").isBareName());
    // The slash inside "etc/x" shows that it isn't a program name, so it is made absolute. "kill"
    // above has no slash and stays as it is.
    QCOMPARE(ubuntu.withNewPath("etc/x").path(), QString("/etc/x"));
    QVERIFY(!ubuntu.withNewPath("/etc").isBareName());
    // A bare name needs a device to be looked up on. Without a scheme "kill" is just a relative
    // local path.
    QVERIFY(!FilePath::fromString("kill").isBareName());
    QCOMPARE(ubuntu.withNewPath("/etc").host(), QString("Ubuntu"));
}

// The rows test containment by whole names rather than by leading characters, and only on the same
// device.
void tst_FilePath::selfOrInside_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("directory");
    QTest::addColumn<bool>("inside");

    QTest::newRow("the directory itself") << "/a/b" << "/a/b" << true;
    QTest::newRow("below it") << "/a/b/c/d" << "/a/b" << true;
    // "/a/bc" does begin with the characters of "/a/b", but the next one is "c" and not a slash,
    // so it is a sibling.
    QTest::newRow("a name that only begins alike") << "/a/bc" << "/a/b" << false;
    QTest::newRow("its parent") << "/a" << "/a/b" << false;
    // The root already ends in the separator. Adding another before comparing would look for "//"
    // and miss "/etc"; the next row has the same edge with "/a/b/".
    QTest::newRow("below the root") << "/etc" << "/" << true;
    QTest::newRow("below a directory written with a slash") << "/a/b/c" << "/a/b/" << true;
    QTest::newRow("device path below a device directory")
        << "wsl://Ubuntu/home/u" << "wsl://ubuntu/home" << true;
    QTest::newRow("the same path on another device")
        << "wsl://Debian/home/u" << "wsl://Ubuntu/home" << false;
    QTest::newRow("local path and a device directory") << "/home/u" << "wsl://Ubuntu/home" << false;
}

void tst_FilePath::selfOrInside()
{
    QFETCH(QString, path);
    QFETCH(QString, directory);
    QFETCH(bool, inside);
    QCOMPARE(FilePath::fromString(path).isSelfOrInside(FilePath::fromString(directory)), inside);
}

// Asks about real files: a program, a plain file, the folder itself, a missing name and the empty
// path. The program's name contains a blank, which must reach the file system unchanged.
void tst_FilePath::localFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const FilePath base = FilePath::fromString(dir.path());
    // Linux takes a program by its mode, Windows by its suffix whatever the mode.
#ifdef Q_OS_WIN
    const FilePath script = base.pathAppended("run me.cmd");
    // This file is also given the execute permission below, so on Windows a "no" for it can come
    // only from its suffix.
    const FilePath data = base.pathAppended("data.sh");
#else
    const FilePath script = base.pathAppended("run me.sh");
    const FilePath data = base.pathAppended("data.txt");
#endif
    {
        // Opening for writing creates the files, and both are closed at the end of this block,
        // before the questions are asked.
        QFile f(script.nativePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // setPermissions replaces the whole set, so the new bit is added to the present ones;
        // passing it alone would take away reading and writing.
        QVERIFY(f.setPermissions(f.permissions() | QFile::ExeOwner));
        QFile d(data.nativePath());
        QVERIFY(d.open(QIODevice::WriteOnly));
#ifdef Q_OS_WIN
        QVERIFY(d.setPermissions(d.permissions() | QFile::ExeOwner));
#endif
    }
    QCOMPARE(base.nativePath(), dir.path());
    QVERIFY(script.exists());
    QVERIFY(script.isExecutableFile());
    QVERIFY(data.exists());
    QVERIFY(!data.isExecutableFile());
    QVERIFY(base.exists());
    // A folder usually carries execute bits on Linux, where they allow entering it, so the mode
    // alone must not make it a program.
    QVERIFY(!base.isExecutableFile());
    QVERIFY(!base.pathAppended("missing").exists());
    QVERIFY(!FilePath().exists());
    QCOMPARE(base.osType(), hostOsType());
}

// Away from Windows a drive path is looked up in a folder named by an environment variable, with
// one subfolder of "drives" per letter in lower case. QSKIP returns at once, so nothing after it
// runs on Windows.
void tst_FilePath::drivePathsUseSimulatedWindows()
{
#ifdef Q_OS_WIN
    QSKIP("Drive paths are real on Windows.");
#else
    QTemporaryDir windows;
    QVERIFY(windows.isValid());
    qputenv("TARNIX_SIMULATED_WINDOWS", windows.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(windows.path() + "/drives/c/Users/u"));
    QFile file(windows.path() + "/drives/c/Users/u/a b.txt");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const FilePath onDrive = FilePath::fromUserInput("C:\\Users\\u\\a b.txt");
    QCOMPARE(onDrive.nativePath(), file.fileName());
    QVERIFY(onDrive.exists());
    // A bare drive exists because the folder drives/c does. There is no drives/d, so the root of
    // D: below doesn't exist.
    QVERIFY(FilePath::fromUserInput("c:").exists());
    QVERIFY(!FilePath::fromUserInput("C:\\Users\\u\\missing").exists());
    QVERIFY(!FilePath::fromUserInput("D:\\").exists());
    qunsetenv("TARNIX_SIMULATED_WINDOWS");
#endif
}

// Follows device paths first without hooks and then with them, and counts the questions that reach
// the file access.
void tst_FilePath::deviceHooks()
{
    const FilePath device = FilePath::fromString("wsl://Ubuntu/etc/os-release");
    const FilePath share = FilePath::fromString("unc://wsl.localhost/Ubuntu/etc/os-release");

    // Without a device manager nothing answers for devices, and nothing local is touched.
    QVERIFY(!device.exists());
    QVERIFY(!device.isExecutableFile());
    QCOMPARE(device.osType(), OsTypeOther);
    QCOMPARE(device.nativePath(), QString());
    // A share has a scheme too, but it is opened by the host, so it gets the host's type rather
    // than the "other" that an unanswered device gets.
    QCOMPARE(share.osType(), hostOsType());

    // Receives the paths that the file access is asked about. The access is given a pointer to
    // this list, so the hook has to be gone before the list is.
    QList<FilePath> asked;
    const auto access = std::make_shared<AnsweringFileAccess>(&asked, "/etc/os-release");
    // The lambda holds its own share of the access, so the object lives as long as the hook does.
    // The same access is returned for whatever path is passed.
    DeviceFileHooks::instance().fileAccess = [access](const FilePath &) { return access; };
    DeviceFileHooks::instance().osType = [](const FilePath &) {
        return OsTypeLinux;
    };
    QVERIFY(device.exists());
    QVERIFY(!device.withNewPath("/nope").exists());
    // The two calls of exists must lead to exactly two questions, in this order, with the device
    // still attached to the path.
    QCOMPARE(asked, (QList<FilePath> {device, device.withNewPath("/nope")}));
    QCOMPARE(device.osType(), OsTypeLinux);
    QVERIFY(!device.withNewPath("").exists()); // no path, no question
    QCOMPARE(asked.size(), 2);
    DeviceFileHooks::instance().fileAccess = {};
    // Resetting the hooks doesn't by itself drop file information gathered through them, so it is
    // dropped here before other tests ask about devices.
    FSEngine::invalidateFileInfoCache({});
}

// Asks how a path is reached from the device of another path. One already on a device, or asked
// for from the host, comes back unchanged; a drive path asked for from a device needs the hook.
void tst_FilePath::withNewMappedPath()
{
    const FilePath root = FilePath::fromString("wsl://Ubuntu/");
    const FilePath onDevice = FilePath::fromString("wsl://ubuntu/home/u");
    const FilePath drive = FilePath::fromString("C:/Users/u");
    const FilePath local = FilePath::fromString("/");

    QCOMPARE(root.withNewMappedPath(onDevice), onDevice);
    QCOMPARE(local.withNewMappedPath(onDevice), onDevice);
    QCOMPARE(local.withNewMappedPath(drive), drive);
    QCOMPARE(root.withNewMappedPath(drive), FilePath()); // nobody to ask

    // Stands in for a device manager: mid(2) cuts "C:" from "C:/Users/u", and "/mnt/c" in front of
    // the rest gives "/mnt/c/Users/u" on the device.
    DeviceFileHooks::instance().mapToDevicePath = [](const FilePath &on, const FilePath &other) {
        return on.withNewPath("/mnt/c" + other.path().mid(2));
    };
    QCOMPARE(root.withNewMappedPath(drive).toString(), QString("wsl://Ubuntu/mnt/c/Users/u"));
    // Even with a hook installed, a path on the same device must not be sent through it. The hook
    // would cut two characters from "/home/u" and return "/mnt/come/u".
    QCOMPARE(root.withNewMappedPath(onDevice), onDevice);
}

// Supplies main with a QCoreApplication, so the tests run without a display. The moc output
// follows because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_FilePath)

#include "tst_filepath.moc"
