/*
 * Checks the translation between paths of a WSL distribution and their Windows forms, which are
 * drive paths below a mount root and share paths on the WSL server. The small string helpers are
 * tested first, then the mappings in both directions, then the way there and back, with and
 * without dot segments to clean. Each test reads its rows from the _data slot of the same name, so
 * a new case is normally just a new row. The last two tests also depend on drive types: they call
 * makeDrives first, and it sets up one simulated Windows that both tests and all their rows share.
 */
#include "plugins/wsl/wslpathmapping.h"

#include "host/paths/filepath.h"
#include "host/paths/windowsdrives.h"

#include "simulatedwindows.h"

#include <QTest>

#include <memory>

using namespace Tarnix;
using namespace Wsl::Internal;

// The distribution passed to the mappings in these tests. Its capital U matters: the rows with
// "/ubuntu" and "/UBUNTU" show that a share name is matched without regard to case, while a
// written share path carries the spelling given here.
static const QString ubuntu = QStringLiteral("Ubuntu");

// The share path of Ubuntu for a distribution path, as distributionToWindowsPath writes it.
static QString ubuntuShare(const QString &distributionPath)
{
    // Plain concatenation, so the argument must start with a slash. "/home/u" gives
    // "//wsl.localhost/Ubuntu/home/u", and the distribution root "/" gives
    // "//wsl.localhost/Ubuntu/" with its slash at the end.
    return QStringLiteral("//wsl.localhost/Ubuntu") + distributionPath;
}

// Qt Test finds the private slots through the meta-object and runs them in the order of their
// declaration. A slot whose name ends in _data is not a test of its own: it fills the table first,
// then the slot without the suffix runs once for each row. Both names of a pair must therefore
// stay in step, and so must the column names and types between addColumn and QFETCH.
class tst_WslPathMapping : public QObject
{
    Q_OBJECT

private slots:
    void serverNames();

    void withoutTrailingSlashes_data();
    void withoutTrailingSlashes();
    void mountRootWithSlash_data();
    void mountRootWithSlash();
    void driveRelativePath_data();
    void driveRelativePath();

    void distributionToWindowsPath_data();
    void distributionToWindowsPath();

    void isWslSharePath_data();
    void isWslSharePath();
    void sharePathToDistributionPath_data();
    void sharePathToDistributionPath();
    void drivePathToMountPath_data();
    void drivePathToMountPath();
    void windowsToDistributionPath_data();
    void windowsToDistributionPath();
    void windowsToDistributionPathFromUserInput_data();
    void windowsToDistributionPathFromUserInput();
    void stringToDistributionPath_data();
    void stringToDistributionPath();
    void roundTrip_data();
    void roundTrip();
    void cleanedPath_data();
    void cleanedPath();
    void cleanedMapping_data();
    void cleanedMapping();

    // Against the drive table of a simulated Windows.
    void isFixedDrive_data();
    void isFixedDrive();
    void reachableDistributionPath_data();
    void reachableDistributionPath();

private:
    // Answers an empty string once the drives are in place. The error is returned instead of being
    // checked here because QVERIFY2 only returns from the function it stands in: a failure inside
    // this helper would not stop the test that called it.
    QString makeDrives();

    // Null until a drive test runs. Being set also marks that the setup was tried, whether or not
    // it succeeded.
    std::unique_ptr<SimulatedWindows> m_windows;
    // The first error of the setup, or empty. It is kept so that each later row fails with the
    // same message rather than with a misleading wrong drive type.
    QString m_drivesError;
};

// Pins the two server names that isWslSharePath accepts. The expected share paths in this test are
// written with the first one; the second one is only read.
void tst_WslPathMapping::serverNames()
{
    // Compared with lower-cased host parts, so they must be lower case themselves.
    QCOMPARE(QString(currentShareServer), QStringLiteral("wsl.localhost"));
    QCOMPARE(QString(legacyShareServer), QStringLiteral("wsl$"));
}

// All trailing slashes go, but a path made of nothing but slashes keeps one: "/mnt//" becomes
// "/mnt", while "///" becomes "/" and so remains the root. An empty path stays empty and does not
// turn into the root.
void tst_WslPathMapping::withoutTrailingSlashes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("slash") << "/"
                           << "/";
    QTest::newRow("slashes") << "///"
                             << "/";
    QTest::newRow("no slash") << "/mnt"
                              << "/mnt";
    QTest::newRow("one slash") << "/mnt/"
                               << "/mnt";
    QTest::newRow("two slashes") << "/mnt//"
                                 << "/mnt";
    QTest::newRow("inner slashes kept") << "/a//b/"
                                        << "/a//b";
    QTest::newRow("relative") << "a/"
                              << "a";
    QTest::newRow("backslash is no separator") << "/mnt\\"
                                               << "/mnt\\";
}

void tst_WslPathMapping::withoutTrailingSlashes()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The qualified name is needed in spite of the using directive. Inside a member function the
    // unqualified name finds the test slot of the same name first, which takes no arguments. The
    // other tests named like the function they call do the same.
    QCOMPARE(Wsl::Internal::withoutTrailingSlashes(input), expected);
}

// The result ends in exactly one slash however many the input has, so a drive letter can be
// appended directly. An empty mount root counts as "/", unlike in withoutTrailingSlashes, where
// empty stays empty.
void tst_WslPathMapping::mountRootWithSlash_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("expected");
    QTest::newRow("/mnt") << "/mnt"
                          << "/mnt/";
    QTest::newRow("/mnt/") << "/mnt/"
                           << "/mnt/";
    QTest::newRow("/mnt//") << "/mnt//"
                            << "/mnt/";
    QTest::newRow("slash") << "/"
                           << "/";
    QTest::newRow("slashes") << "//"
                             << "/";
    QTest::newRow("empty") << QString() << "/";
    QTest::newRow("deeper") << "/win/drives/"
                            << "/win/drives/";
}

void tst_WslPathMapping::mountRootWithSlash()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, expected);
    QCOMPARE(Wsl::Internal::mountRootWithSlash(mountRoot), expected);
}

// The rest after the mount root counts only if its first directory is a single letter, followed by
// a slash or by the end. So "/mnt/c/Users/u" gives "c/Users/u", but "/mnt/cd/x" and "/mnt/" give
// nothing. The mount root is compared with case, as Linux does, and the drive letter is handed on
// in the case in which it was written.
void tst_WslPathMapping::driveRelativePath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("hasRest");
    QTest::addColumn<QString>("rest");
    QTest::newRow("drive directory") << "/mnt"
                                     << "/mnt/c" << true << "c";
    QTest::newRow("drive directory with slash") << "/mnt"
                                                << "/mnt/c/" << true << "c/";
    QTest::newRow("below a drive") << "/mnt"
                                   << "/mnt/c/Users/u" << true << "c/Users/u";
    QTest::newRow("upper case letter") << "/mnt"
                                       << "/mnt/D/x" << true << "D/x";
    QTest::newRow("two letters") << "/mnt"
                                 << "/mnt/cd/x" << false << QString();
    QTest::newRow("digit") << "/mnt"
                           << "/mnt/1/x" << false << QString();
    QTest::newRow("mount root itself") << "/mnt"
                                       << "/mnt" << false << QString();
    QTest::newRow("mount root with slash") << "/mnt"
                                           << "/mnt/" << false << QString();
    QTest::newRow("mount root in other case") << "/mnt"
                                              << "/MNT/c/x" << false << QString();
    QTest::newRow("outside") << "/mnt"
                             << "/home/u" << false << QString();
    QTest::newRow("longer name starting like the root") << "/mnt"
                                                        << "/mntx/c" << false << QString();
    QTest::newRow("root slash") << "/"
                                << "/c/x" << true << "c/x";
    // With the mount root "/" the drives lie beside the ordinary top directories, and only the
    // length of the name separates them: "/c/x" is on a drive, "/usr/bin" is not.
    QTest::newRow("root slash, not a drive") << "/"
                                             << "/usr/bin" << false << QString();
    QTest::newRow("root slash, the root") << "/"
                                          << "/" << false << QString();
    QTest::newRow("empty root") << QString() << "/c/x" << true << "c/x";
    QTest::newRow("root with slash") << "/mnt/"
                                     << "/mnt/c/x" << true << "c/x";
    QTest::newRow("root with two slashes") << "/mnt//"
                                           << "/mnt/c/x" << true << "c/x";
    // A drive letter is any Unicode letter, not just A to Z. The digit row above shows that one
    // character alone is not enough.
    QTest::newRow("cyrillic letter") << "/mnt"
                                     << "/mnt/ж/x" << true << "ж/x";
}

void tst_WslPathMapping::driveRelativePath()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, path);
    QFETCH(bool, hasRest);
    QFETCH(QString, rest);
    // A path outside the drives gives no value at all, which is distinct from an empty string.
    const std::optional<QString> result = Wsl::Internal::driveRelativePath(mountRoot, path);
    QCOMPARE(result.has_value(), hasRest);
    // Reading the value is allowed here because the comparison above leaves the test when
    // has_value differs from hasRest.
    if (hasRest)
        QCOMPARE(*result, rest);
}

// A path below a drive directory becomes a drive path with its letter in upper case; every other
// path becomes a share path of the distribution. A drive directory alone gets a slash, "/mnt/c" to
// "C:/", because "C:" by itself means the current directory of that drive on Windows.
void tst_WslPathMapping::distributionToWindowsPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("below a drive") << "/mnt"
                                   << "/mnt/c/Users/u"
                                   << "C:/Users/u";
    QTest::newRow("drive directory") << "/mnt"
                                     << "/mnt/c"
                                     << "C:/";
    QTest::newRow("drive directory with slash") << "/mnt"
                                                << "/mnt/c/"
                                                << "C:/";
    QTest::newRow("two letters") << "/mnt"
                                 << "/mnt/cd/x" << ubuntuShare("/mnt/cd/x");
    QTest::newRow("mount root itself") << "/mnt"
                                       << "/mnt" << ubuntuShare("/mnt");
    QTest::newRow("mount root in other case") << "/mnt"
                                              << "/MNT/c/x" << ubuntuShare("/MNT/c/x");
    QTest::newRow("home") << "/mnt"
                          << "/home/u" << ubuntuShare("/home/u");
    QTest::newRow("distribution root") << "/mnt"
                                       << "/" << ubuntuShare("/");
    // Blanks and non-ASCII characters pass through as they are, without any percent-encoding or
    // quoting.
    QTest::newRow("blanks and non-ASCII kept")
        << "/mnt"
        << "/home/u/my dir/ä ö" << ubuntuShare("/home/u/my dir/ä ö");
    QTest::newRow("drive path with blanks") << "/mnt"
                                            << "/mnt/d/My Files/a b.txt"
                                            << "D:/My Files/a b.txt";

    QTest::newRow("root slash: drive") << "/"
                                       << "/c/x"
                                       << "C:/x";
    QTest::newRow("root slash: not a drive") << "/"
                                             << "/usr/bin" << ubuntuShare("/usr/bin");
    QTest::newRow("empty root: drive") << QString() << "/c/x"
                                       << "C:/x";
    QTest::newRow("empty root: drive directory") << QString() << "/c"
                                                 << "C:/";
    QTest::newRow("root /mnt/") << "/mnt/"
                                << "/mnt/c/x"
                                << "C:/x";
    QTest::newRow("root /mnt//") << "/mnt//"
                                 << "/mnt/c/x"
                                 << "C:/x";
    QTest::newRow("root /mnt//: mount root") << "/mnt//"
                                             << "/mnt" << ubuntuShare("/mnt");
    // Only the configured mount root decides. With "/windir" the directory "/mnt/c" is an ordinary
    // one of the distribution and gets a share path, although it looks like a drive under the
    // usual root.
    QTest::newRow("other root: old drive dir") << "/windir"
                                               << "/mnt/c/x" << ubuntuShare("/mnt/c/x");
    QTest::newRow("other root: drive") << "/windir"
                                       << "/windir/e/x"
                                       << "E:/x";

    // The letter is raised by Unicode rules, so ж becomes Ж. A conversion limited to ASCII would
    // leave it in lower case and fail this row, while the next row would still pass.
    QTest::newRow("cyrillic lower") << "/mnt"
                                    << "/mnt/ж/x"
                                    << "Ж:/x";
    QTest::newRow("cyrillic upper") << "/mnt"
                                    << "/mnt/Ж/x"
                                    << "Ж:/x";
    QTest::newRow("greek lower, drive directory") << "/mnt"
                                                  << "/mnt/λ"
                                                  << "Λ:/";
    QTest::newRow("digit is no drive") << "/mnt"
                                       << "/mnt/1/x" << ubuntuShare("/mnt/1/x");
    QTest::newRow("punctuation is no drive") << "/mnt"
                                             << "/mnt/_/x" << ubuntuShare("/mnt/_/x");
}

void tst_WslPathMapping::distributionToWindowsPath()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Wsl::Internal::distributionToWindowsPath(mountRoot, ubuntu, path), expected);
}

// The host is compared as a whole and without case, the scheme exactly. "WSL.LOCALHOST" is
// accepted, whereas "wsl.localhost.example" is not, although it starts with a server name, and
// neither is the scheme "UNC".
void tst_WslPathMapping::isWslSharePath_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("expected");
    QTest::newRow("current") << "unc"
                             << "wsl.localhost" << true;
    QTest::newRow("current, upper case") << "unc"
                                         << "WSL.LOCALHOST" << true;
    QTest::newRow("current, mixed case") << "unc"
                                         << "Wsl.LocalHost" << true;
    QTest::newRow("legacy") << "unc"
                            << "wsl$" << true;
    QTest::newRow("legacy, upper case") << "unc"
                                        << "WSL$" << true;
    QTest::newRow("other server") << "unc"
                                  << "fileserver" << false;
    QTest::newRow("server name as prefix") << "unc"
                                           << "wsl.localhost.example" << false;
    QTest::newRow("legacy without dollar") << "unc"
                                           << "wsl" << false;
    QTest::newRow("scheme in upper case") << "UNC"
                                          << "wsl.localhost" << false;
    QTest::newRow("device path") << "wsl"
                                 << "wsl.localhost" << false;
    QTest::newRow("local") << QString() << QString() << false;
}

void tst_WslPathMapping::isWslSharePath()
{
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(bool, expected);
    // The path is the same in each row, so the answers differ by scheme and host alone. Whether
    // the share belongs to the right distribution is left to sharePathToDistributionPath.
    QCOMPARE(Wsl::Internal::isWslSharePath(FilePath::fromParts(scheme, host, u"/Ubuntu/x")),
             expected);
}

// The first directory is removed if it is the distribution name in any case, and what follows
// keeps its own case: "/UBUNTU/home/U" gives "/home/U". If nothing follows, the answer is "/",
// never an empty path, because empty means that the path is not in this distribution's share. The
// name must end at a slash or at the end of the path, otherwise "/Ubuntu-22.04/x" would be taken
// for a path of Ubuntu.
void tst_WslPathMapping::sharePathToDistributionPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("share root") << "/Ubuntu"
                                << "/";
    QTest::newRow("share root with slash") << "/Ubuntu/"
                                           << "/";
    QTest::newRow("share root in lower case") << "/ubuntu"
                                              << "/";
    QTest::newRow("below") << "/Ubuntu/home/u"
                           << "/home/u";
    QTest::newRow("below, upper case share") << "/UBUNTU/home/U"
                                             << "/home/U";
    QTest::newRow("other distribution") << "/Debian/x" << QString();
    QTest::newRow("longer name") << "/Ubuntu-22.04/x" << QString();
    QTest::newRow("longer name, no rest") << "/UbuntuX" << QString();
    QTest::newRow("shorter") << "/Ubunt" << QString();
    QTest::newRow("no leading slash") << "Ubuntu/x" << QString();
    QTest::newRow("empty") << QString() << QString();
}

void tst_WslPathMapping::sharePathToDistributionPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // QString compares null and empty as equal, so rows that expect QString() ask for an empty
    // answer of either kind.
    QCOMPARE(Wsl::Internal::sharePathToDistributionPath(ubuntu, path), expected);
}

// The counterpart of the drive case in distributionToWindowsPath: the letter is lowered, the colon
// dropped, and the rest appended unchanged. "C:/Users/u" with "/mnt" becomes "/mnt/" + "c" +
// "/Users/u". Input that does not start with a letter and a colon comes back as it is, so a caller
// cannot tell from the result alone whether anything was mapped.
void tst_WslPathMapping::drivePathToMountPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("drive path") << "/mnt"
                                << "C:/Users/u"
                                << "/mnt/c/Users/u";
    QTest::newRow("drive only") << "/mnt"
                                << "C:"
                                << "/mnt/c";
    QTest::newRow("lower case drive only") << "/mnt"
                                           << "c:"
                                           << "/mnt/c";
    // A slash after the colon survives and none is added: "D:/" gives "/mnt/d/", but "C:" gives
    // "/mnt/c".
    QTest::newRow("drive root") << "/mnt"
                                << "D:/"
                                << "/mnt/d/";
    QTest::newRow("root /mnt/") << "/mnt/"
                                << "C:/x"
                                << "/mnt/c/x";
    QTest::newRow("root /mnt//") << "/mnt//"
                                 << "C:/x"
                                 << "/mnt/c/x";
    QTest::newRow("root slash") << "/"
                                << "C:/x"
                                << "/c/x";
    QTest::newRow("empty root") << QString() << "C:/x"
                                << "/c/x";
    QTest::newRow("cyrillic upper") << "/mnt"
                                    << "Ж:/x"
                                    << "/mnt/ж/x";
    QTest::newRow("greek upper") << "/mnt"
                                 << "Λ:"
                                 << "/mnt/λ";
    QTest::newRow("not a drive: linux path") << "/mnt"
                                             << "/usr/bin"
                                             << "/usr/bin";
    QTest::newRow("not a drive: digit") << "/mnt"
                                        << "1:/x"
                                        << "1:/x";
    QTest::newRow("not a drive: letter only") << "/mnt"
                                              << "C"
                                              << "C";
    QTest::newRow("not a drive: empty") << "/mnt" << QString() << QString();
    // Only the drive prefix is rewritten. The backslash remains, and in the distribution it is
    // part of a file name, so Windows input has to be converted to slashes before it gets here.
    // FilePath::fromUserInput does that in the tests further down.
    QTest::newRow("backslashes are not converted") << "/mnt"
                                                   << "C:\\x"
                                                   << "/mnt/c\\x";
}

void tst_WslPathMapping::drivePathToMountPath()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Wsl::Internal::drivePathToMountPath(mountRoot, path), expected);
}

// The kind of path selects the mapping: a drive path goes below the mount root, a share path of
// this distribution loses its share name, and anything else gives an empty answer. This differs
// from drivePathToMountPath, which returns what it cannot map. Scheme and host are separate
// columns so that these rows do not depend on how a string is parsed.
void tst_WslPathMapping::windowsToDistributionPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("drive path") << "/mnt" << QString() << QString() << "C:/Users/u"
                                << "/mnt/c/Users/u";
    QTest::newRow("drive only") << "/mnt" << QString() << QString() << "c:"
                                << "/mnt/c";
    QTest::newRow("drive path, root slash") << "/" << QString() << QString() << "C:/x"
                                            << "/c/x";
    QTest::newRow("drive path, empty root") << QString() << QString() << QString() << "C:/x"
                                            << "/c/x";
    QTest::newRow("drive path, root /mnt//") << "/mnt//" << QString() << QString() << "C:/x"
                                             << "/mnt/c/x";
    QTest::newRow("cyrillic drive") << "/mnt" << QString() << QString() << "Я:/x"
                                    << "/mnt/я/x";
    QTest::newRow("greek drive only") << "/mnt" << QString() << QString() << "ω:"
                                      << "/mnt/ω";
    // Without a slash after the colon the path is relative to the drive's current directory, which
    // the mapping does not know. Appending the rest as for a drive path would produce
    // "/mnt/cbuild", a different name altogether, so the answer must be empty.
    QTest::newRow("drive-relative path") << "/mnt" << QString() << QString() << "C:build"
                                         << QString();
    QTest::newRow("drive-relative dot path") << "/mnt" << QString() << QString() << "c:./x"
                                             << QString();
    QTest::newRow("linux-native local path")
        << "/mnt" << QString() << QString() << "/usr/bin" << QString();
    QTest::newRow("empty local path") << "/mnt" << QString() << QString() << QString() << QString();

    QTest::newRow("share, current server") << "/mnt"
                                           << "unc"
                                           << "wsl.localhost"
                                           << "/Ubuntu/home/u"
                                           << "/home/u";
    QTest::newRow("share, legacy server upper case, share root") << "/mnt"
                                                                 << "unc"
                                                                 << "WSL$"
                                                                 << "/ubuntu"
                                                                 << "/";
    QTest::newRow("share, current server mixed case") << "/mnt"
                                                      << "unc"
                                                      << "WSL.LocalHost"
                                                      << "/Ubuntu/x"
                                                      << "/x";
    // A share path already names a place in the distribution, so only the share name is removed.
    // The mount root plays no part, even if the remaining path happens to lead to a drive
    // directory.
    QTest::newRow("share, a drive directory stays a distribution path") << "/mnt"
                                                                        << "unc"
                                                                        << "wsl.localhost"
                                                                        << "/Ubuntu/mnt/c/x"
                                                                        << "/mnt/c/x";
    QTest::newRow("share of another distribution") << "/mnt"
                                                   << "unc"
                                                   << "wsl.localhost"
                                                   << "/Debian/x" << QString();
    QTest::newRow("share of another server") << "/mnt"
                                             << "unc"
                                             << "fileserver"
                                             << "/Ubuntu/x" << QString();
    QTest::newRow("path of another WSL device") << "/mnt"
                                                << "wsl"
                                                << "Debian"
                                                << "/x" << QString();
    // The scheme decides before the name does: a device path is no Windows form, so it gives an
    // empty answer even for the distribution being asked about.
    QTest::newRow("path of this distribution's device") << "/mnt"
                                                        << "wsl"
                                                        << "Ubuntu"
                                                        << "/x" << QString();
}

void tst_WslPathMapping::windowsToDistributionPath()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Wsl::Internal::windowsToDistributionPath(mountRoot, ubuntu,
                                                      FilePath::fromParts(scheme, host, path)),
             expected);
}

// The forms in which users and Windows programs write these paths.
void tst_WslPathMapping::windowsToDistributionPathFromUserInput_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    // These rows add the parsing step to the mapping. FilePath::fromUserInput has to turn
    // backslashes into slashes and split a share into the scheme "unc", the server and the path;
    // if it did not, isWslSharePath would refuse the share and the answer would be empty.
    QTest::newRow("backslash drive path") << "C:\\Users\\u"
                                          << "/mnt/c/Users/u";
    QTest::newRow("drive only") << "c:"
                                << "/mnt/c";
    QTest::newRow("drive-relative, backslash") << "C:build\\out" << QString();
    QTest::newRow("backslash share") << "\\\\wsl.localhost\\Ubuntu\\home\\u"
                                     << "/home/u";
    QTest::newRow("slash legacy share") << "//wsl$/Ubuntu/home/u"
                                        << "/home/u";
    QTest::newRow("legacy share upper case, share root") << "\\\\WSL$\\ubuntu"
                                                         << "/";
    QTest::newRow("share of another distribution") << "\\\\wsl.localhost\\Debian\\x" << QString();
    QTest::newRow("share of another server") << "\\\\fileserver\\Ubuntu\\x" << QString();
    QTest::newRow("device path of another distribution") << "wsl://Debian/x" << QString();
}

void tst_WslPathMapping::windowsToDistributionPathFromUserInput()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The mount root is fixed here, since what varies is the spelling of the input. Other roots
    // are covered by windowsToDistributionPath.
    QCOMPARE(Wsl::Internal::windowsToDistributionPath(QStringLiteral("/mnt"), ubuntu,
                                                      FilePath::fromUserInput(input)),
             expected);
}

// Works on a bare string, with no scheme or host to tell a share path from a distribution path.
// The first directory therefore decides: if it is the distribution name, it is taken as the share
// and removed, "/ubuntu/home" to "/home". A drive path goes below the mount root. Other strings
// come back unchanged, where windowsToDistributionPath would answer with an empty string.
void tst_WslPathMapping::stringToDistributionPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("distribution name as first directory") << "/mnt"
                                                          << "/ubuntu/home"
                                                          << "/home";
    QTest::newRow("share root") << "/mnt"
                                << "/Ubuntu"
                                << "/";
    QTest::newRow("linux path unchanged") << "/mnt"
                                          << "/usr/bin"
                                          << "/usr/bin";
    // The whole directory name has to match. Comparing just the start would cut "/ubuntu2/x" in
    // the middle of a name.
    QTest::newRow("longer first directory unchanged") << "/mnt"
                                                      << "/ubuntu2/x"
                                                      << "/ubuntu2/x";
    QTest::newRow("drive path") << "/mnt"
                                << "C:/x"
                                << "/mnt/c/x";
    QTest::newRow("drive only, root slash") << "/"
                                            << "D:"
                                            << "/d";
    QTest::newRow("drive path, root /mnt//") << "/mnt//"
                                             << "E:/y"
                                             << "/mnt/e/y";
    QTest::newRow("drive directory unchanged") << "/mnt"
                                               << "/mnt/c/x"
                                               << "/mnt/c/x";
    QTest::newRow("relative unchanged") << "/mnt"
                                        << "a/b"
                                        << "a/b";
    QTest::newRow("empty unchanged") << "/mnt" << QString() << QString();
}

void tst_WslPathMapping::stringToDistributionPath()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Wsl::Internal::stringToDistributionPath(mountRoot, ubuntu, path), expected);
}

// A distribution path that is turned into its Windows form and back is the same path, whether
// the Windows form is a drive path or a share path.
void tst_WslPathMapping::roundTrip_data()
{
    // The rows hold only paths that can come back unchanged: they are clean, and their drive
    // letters are in lower case. "/mnt/D/x" would return as "/mnt/d/x", because the letter is
    // lowered on the way back, and "/mnt/c" would return as "/mnt/c/", because its Windows form is
    // "C:/". Keep this in mind when adding rows.
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("path");
    QTest::newRow("drive") << "/mnt"
                           << "/mnt/c/Users/u";
    QTest::newRow("home") << "/mnt"
                          << "/home/u/a b/ä";
    QTest::newRow("distribution root") << "/mnt"
                                       << "/";
    QTest::newRow("mount root") << "/mnt"
                                << "/mnt";
    QTest::newRow("two-letter directory") << "/mnt"
                                          << "/mnt/cd/x";
    QTest::newRow("root slash, drive") << "/"
                                       << "/c/x";
    QTest::newRow("root slash, other") << "/"
                                       << "/usr/bin";
    QTest::newRow("cyrillic drive") << "/mnt"
                                    << "/mnt/ж/x";
}

void tst_WslPathMapping::roundTrip()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, path);
    // For "/mnt/cd/x" this gives "//wsl.localhost/Ubuntu/mnt/cd/x". The string is then parsed like
    // user input, so the test also ensures that the written form is one that
    // FilePath::fromUserInput understands.
    const QString windowsPath = Wsl::Internal::distributionToWindowsPath(mountRoot, ubuntu, path);
    const FilePath windowsFilePath = FilePath::fromUserInput(windowsPath);
    QCOMPARE(Wsl::Internal::windowsToDistributionPath(mountRoot, ubuntu, windowsFilePath), path);
}

// Empty and "." segments are dropped, and ".." removes the segment before it, or nothing at the
// root. In "/a/../../../b" the first ".." removes a, the next two have no effect, and b remains:
// "/b". A slash at the end is kept, but a final "." does not leave one behind.
void tst_WslPathMapping::cleanedPath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("root") << "/"
                          << "/";
    QTest::newRow("dotdot at the root") << "/.."
                                        << "/";
    QTest::newRow("dotdot above the root") << "/a/../../../b"
                                           << "/b";
    QTest::newRow("dot segments") << "/./a/./b/."
                                  << "/a/b";
    // A double slash at the start is collapsed as well, so the server part of a share path would
    // not survive here. Only the path part, without the server, is fit for cleaning.
    QTest::newRow("repeated separators") << "//a///b"
                                         << "/a/b";
    QTest::newRow("trailing slash kept") << "/a/b/"
                                         << "/a/b/";
    QTest::newRow("trailing slash after dotdot") << "/a/b/../"
                                                 << "/a/";
    QTest::newRow("dots inside names") << "/a/..b/c../.d"
                                       << "/a/..b/c../.d";
    QTest::newRow("relative stays relative") << "a/./b/../c"
                                             << "a/c";
    // The relative path cannot climb above its start: the first ".." is dropped, the second
    // removes a, the third is dropped again, and only b is left.
    QTest::newRow("relative dotdot stays at its start") << "../a/../../b"
                                                        << "b";
    QTest::newRow("backslash is a name character") << "/a\\..\\b/.."
                                                   << "/";
}

void tst_WslPathMapping::cleanedPath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Wsl::Internal::cleanedPath(path), expected);
}

// The mapping with which a row of cleanedMapping begins. The opposite mapping then leads back.
enum class Direction { ToWindows, ToDistribution };
// Makes the enum known to QMetaType, through which the test table stores its values. It has to
// stand at namespace scope, after the enum and before the first use as a column type.
Q_DECLARE_METATYPE(Direction)

// Each side reads ".." by its own rules, and the mapped path must name the file that the input
// names there: in the distribution ".." of a drive directory is the mount root (drives are
// mounted there), on Windows ".." at a drive's or a share's root stays at that root. "back" is
// the input's cleaned form, which the mapped path maps back to.
void tst_WslPathMapping::cleanedMapping_data()
{
    QTest::addColumn<Direction>("direction");
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("back");

    // Writes one row in the order of the columns above. Qt Test checks the type of each value
    // against its column, but the last four are all strings, so swapping two of them would go
    // unnoticed until the comparison fails.
    const auto toWindows = [](const char *name, const char *mountRoot, const QString &input,
                              const QString &expected, const QString &back) {
        QTest::newRow(name) << Direction::ToWindows << QString::fromUtf8(mountRoot) << input
                            << expected << back;
    };
    toWindows("dotdot at the distribution root", "/mnt", "/..", ubuntuShare("/"), "/");
    // Cleaning must come before the search for a drive. The two ".." remove c and mnt, which
    // leaves "/etc" in the distribution. If the prefix "/mnt/c" were matched first, the result
    // would be "C:/../../etc", and Windows, which stops at the drive's root, would open "C:/etc"
    // instead.
    toWindows("dotdot above a drive", "/mnt", "/mnt/c/../../etc", ubuntuShare("/etc"), "/etc");
    toWindows("dotdot above a drive, deeper", "/mnt", "/mnt/c/work/../../../../etc/passwd",
              ubuntuShare("/etc/passwd"), "/etc/passwd");
    toWindows("dotdot to the mount root", "/mnt", "/mnt/c/..", ubuntuShare("/mnt"), "/mnt");
    toWindows("dotdot into another drive", "/mnt", "/mnt/c/../d/x", "D:/x", "/mnt/d/x");
    toWindows("dotdot inside a drive", "/mnt", "/mnt/c/Users/../Windows", "C:/Windows",
              "/mnt/c/Windows");
    // The reverse case: the path does not start with the mount root until it is cleaned, so an
    // early comparison would give a share path instead of the drive path.
    toWindows("dotdot into a drive", "/mnt", "/home/../mnt/c/x", "C:/x", "/mnt/c/x");
    toWindows("dot segments", "/mnt", "/mnt/./c/./x/.", "C:/x", "/mnt/c/x");
    toWindows("repeated separators", "/mnt", "/mnt//c///x", "C:/x", "/mnt/c/x");
    toWindows("repeated separators outside the drives", "/mnt", "//home//u",
              ubuntuShare("/home/u"), "/home/u");
    toWindows("dots inside names", "/mnt", "/mnt/c/..x/y..", "C:/..x/y..", "/mnt/c/..x/y..");
    toWindows("mount root /, dotdot above a drive", "/", "/c/../../etc", ubuntuShare("/etc"),
              "/etc");
    // The mount root is cleaned too. "/mnt/./win/.." must become "/mnt" before it is compared with
    // the path, otherwise no drive would be found below it.
    toWindows("mount root with dot segments", "/mnt/./win/..", "/mnt/c/x", "C:/x", "/mnt/c/x");

    const auto toDistribution = [](const char *name, const char *mountRoot, const QString &input,
                                   const QString &expected, const QString &back) {
        QTest::newRow(name) << Direction::ToDistribution << QString::fromUtf8(mountRoot) << input
                            << expected << back;
    };
    // Here the part after the drive letter is cleaned before it is put below the mount root.
    // Joining first would give "/mnt/c/..", which cleans to "/mnt" and so leaves the drive. The
    // slash of the drive's root stays, hence "/mnt/c/" and not "/mnt/c".
    toDistribution("dotdot at a drive's root", "/mnt", "C:\\..", "/mnt/c/", "C:/");
    toDistribution("dotdot above a drive", "/mnt", "C:\\work\\..\\..\\..\\etc", "/mnt/c/etc",
                   "C:/etc");
    toDistribution("dotdot at a drive's root, then down", "/mnt", "D:/../../Windows/x",
                   "/mnt/d/Windows/x", "D:/Windows/x");
    toDistribution("dot segments", "/mnt", "C:\\.\\x\\.\\y\\.", "/mnt/c/x/y", "C:/x/y");
    toDistribution("repeated separators", "/mnt", "C:\\\\x\\\\\\y", "/mnt/c/x/y", "C:/x/y");
    toDistribution("mount root /", "/", "C:\\..\\x", "/c/x", "C:/x");
    // Cleaning must not turn a drive-relative path into the drive's root: "c:.." still has no
    // slash after the colon and remains without an answer.
    toDistribution("drive-relative path", "/mnt", "c:..", QString(), QString());
    toDistribution("dotdot at a share's root", "/mnt", "\\\\wsl.localhost\\Ubuntu\\..\\..\\etc",
                   "/etc", ubuntuShare("/etc"));
    // The share name is the root that ".." cannot pass. The first ".." removes home, the second
    // has no effect, and Debian is then an ordinary directory inside Ubuntu. Cleaning with the
    // share name included would change to another distribution's share.
    toDistribution("dotdot does not leave the share", "/mnt",
                   "\\\\wsl.localhost\\Ubuntu\\home\\..\\..\\Debian\\x", "/Debian/x",
                   ubuntuShare("/Debian/x"));
    // The same rule seen from the other share: ".." stays at the root of Debian, so the path names
    // a directory called Ubuntu in there, which is not in this distribution.
    toDistribution("dotdot does not enter the share", "/mnt", "//wsl$/Debian/../Ubuntu/x",
                   QString(), QString());
    // Compare with "C:\\..", which stays on its drive. In a share path mnt and c are ordinary
    // directories below the share's root, so both can be left and the result is "/etc".
    toDistribution("share, dotdot above a drive directory", "/mnt",
                   "\\\\wsl.localhost\\Ubuntu\\mnt\\c\\..\\..\\etc", "/etc",
                   ubuntuShare("/etc"));
    toDistribution("share, dot segments and separators", "/mnt", "//wsl$/ubuntu/./home//u/.",
                   "/home/u", ubuntuShare("/home/u"));
}

void tst_WslPathMapping::cleanedMapping()
{
    QFETCH(Direction, direction);
    QFETCH(QString, mountRoot);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QString, back);

    // The way back starts from the path just computed, not from the expected one. Since a failed
    // QCOMPARE leaves the test, the second comparison runs only with a correct Windows path.
    if (direction == Direction::ToWindows) {
        const QString windowsPath
            = Wsl::Internal::distributionToWindowsPath(mountRoot, ubuntu, input);
        QCOMPARE(windowsPath, expected);
        QCOMPARE(Wsl::Internal::windowsToDistributionPath(mountRoot, ubuntu,
                                                          FilePath::fromUserInput(windowsPath)),
                 back);
        return;
    }
    const FilePath windowsPath = FilePath::fromUserInput(input);
    const QString distributionPath
        = Wsl::Internal::windowsToDistributionPath(mountRoot, ubuntu, windowsPath);
    QCOMPARE(distributionPath, expected);
    // An empty answer means there is no mapping, so there is nothing to map back, and "back" is
    // empty in these rows. The string check below is left out as well, because
    // stringToDistributionPath returns what it cannot map instead of an empty string.
    if (expected.isEmpty())
        return;
    QCOMPARE(Wsl::Internal::distributionToWindowsPath(mountRoot, ubuntu, distributionPath), back);
    // The path strings that the command bridge hands over (a share path without its server) are
    // mapped alike.
    QCOMPARE(Wsl::Internal::stringToDistributionPath(mountRoot, ubuntu, windowsPath.path()),
             expected);
}

// C (made with every simulated Windows) and a few more, of every type the mapping tells apart;
// made once, when a test first needs them. The answer is the error, if any.
QString tst_WslPathMapping::makeDrives()
{
    // Later calls end here, after a failed setup too, because m_windows is assigned before
    // anything is checked. A failure is thus reported again and not retried.
    if (m_windows)
        return m_drivesError;
    m_windows = std::make_unique<SimulatedWindows>();
    if (!m_windows->isValid())
        return m_drivesError = m_windows->errorString();
    // M is entered with a type that says it has no root directory, which differs from Q in the
    // tests below, a letter that is never added. The two non-Latin letters are entered in
    // different cases, and the tests also ask for them in the other case.
    const std::pair<QChar, DriveType> drives[] = {
        {u'D', DriveFixed},   {u'Z', DriveRemote},    {u'E', DriveRemovable}, {u'F', DriveCdRom},
        {u'R', DriveRamDisk}, {u'M', DriveNoRootDir}, {u'Ж', DriveFixed},     {u'λ', DriveRemote},
    };
    // The first drive that cannot be added ends the setup. The remaining ones are then missing, so
    // the tests must not go on to query the table.
    for (const auto &[letter, type] : drives) {
        const Result<> added = m_windows->addDrive(letter, type);
        if (!added)
            return m_drivesError = added.error();
    }
    // m_drivesError has not been touched on this path and is still empty, so later calls report
    // success as well.
    return {};
}

// Only the fixed type gives true. Remote, removable, optical, RAM disk and missing drives give
// false, and so does a letter the table does not hold, so an unknown drive is treated like an
// unsuitable one. The letter may be in either case.
void tst_WslPathMapping::isFixedDrive_data()
{
    QTest::addColumn<QChar>("letter");
    QTest::addColumn<bool>("expected");
    QTest::newRow("fixed C") << QChar(u'C') << true;
    QTest::newRow("fixed c in lower case") << QChar(u'c') << true;
    QTest::newRow("fixed D") << QChar(u'D') << true;
    QTest::newRow("remote") << QChar(u'Z') << false;
    QTest::newRow("removable") << QChar(u'E') << false;
    QTest::newRow("optical") << QChar(u'F') << false;
    QTest::newRow("RAM disk") << QChar(u'R') << false;
    QTest::newRow("missing") << QChar(u'M') << false;
    QTest::newRow("not in the table") << QChar(u'Q') << false;
    QTest::newRow("fixed cyrillic, upper case") << QChar(u'Ж') << true;
    QTest::newRow("fixed cyrillic, lower case") << QChar(u'ж') << true;
    QTest::newRow("remote greek") << QChar(u'Λ') << false;
}

void tst_WslPathMapping::isFixedDrive()
{
    // Must come before the call below: isFixedDrive takes nothing but a letter, so the drives have
    // to be in the simulated Windows by then.
    const QString drivesError = makeDrives();
    QVERIFY2(drivesError.isEmpty(), qPrintable(drivesError));
    QFETCH(QChar, letter);
    QFETCH(bool, expected);
    QCOMPARE(Wsl::Internal::isFixedDrive(letter), expected);
}

// Gives the answers of windowsToDistributionPath, restricted for drive paths to fixed drives, the
// kind that WSL mounts by itself. "Z:/x" could be written as "/mnt/z/x", but Z is a network drive,
// so the answer is empty. A caller cannot tell from the empty answer whether the drive or the form
// of the path was the reason.
void tst_WslPathMapping::reachableDistributionPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("fixed drive") << "/mnt" << QString() << QString() << "C:/Users/u"
                                 << "/mnt/c/Users/u";
    QTest::newRow("fixed drive only") << "/mnt" << QString() << QString() << "c:"
                                      << "/mnt/c";
    QTest::newRow("fixed drive, root slash") << "/" << QString() << QString() << "D:/x"
                                             << "/d/x";
    QTest::newRow("network drive") << "/mnt" << QString() << QString() << "Z:/x" << QString();
    QTest::newRow("network drive only") << "/mnt" << QString() << QString() << "z:" << QString();
    QTest::newRow("removable drive") << "/mnt" << QString() << QString() << "E:/x" << QString();
    QTest::newRow("optical drive") << "/mnt" << QString() << QString() << "F:/x" << QString();
    QTest::newRow("RAM disk") << "/mnt" << QString() << QString() << "R:/x" << QString();
    QTest::newRow("missing drive") << "/mnt" << QString() << QString() << "M:/x" << QString();
    QTest::newRow("unknown drive") << "/mnt" << QString() << QString() << "Q:/x" << QString();
    QTest::newRow("fixed cyrillic drive") << "/mnt" << QString() << QString() << "Ж:/x"
                                          << "/mnt/ж/x";
    QTest::newRow("remote greek drive") << "/mnt" << QString() << QString() << "λ:/x" << QString();
    // A share path is answered without looking at a drive type, since the distribution reaches its
    // own files directly.
    QTest::newRow("share path needs no drive") << "/mnt"
                                               << "unc"
                                               << "wsl.localhost"
                                               << "/Ubuntu/home/u"
                                               << "/home/u";
    QTest::newRow("share path of another distribution") << "/mnt"
                                                        << "unc"
                                                        << "wsl$"
                                                        << "/Debian/x" << QString();
    QTest::newRow("path of another WSL device") << "/mnt"
                                                << "wsl"
                                                << "Debian"
                                                << "/x" << QString();
    // C is a fixed drive, so here it is the missing slash after the colon that leaves the answer
    // empty, not the drive type.
    QTest::newRow("drive-relative path") << "/mnt" << QString() << QString() << "C:build"
                                         << QString();
    QTest::newRow("drive-relative dot path") << "/mnt" << QString() << QString() << "c:./x"
                                             << QString();
    QTest::newRow("linux-native local path")
        << "/mnt" << QString() << QString() << "/usr/bin" << QString();
}

void tst_WslPathMapping::reachableDistributionPath()
{
    // The drive types are needed for the rows with drive paths. The share rows would not depend on
    // them, but they too fail if the setup did, because the check comes before any column is read.
    const QString drivesError = makeDrives();
    QVERIFY2(drivesError.isEmpty(), qPrintable(drivesError));
    QFETCH(QString, mountRoot);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Wsl::Internal::reachableDistributionPath(mountRoot, ubuntu,
                                                      FilePath::fromParts(scheme, host, path)),
             expected);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file included after it
// holds the meta-object code for the class; since the class is defined in a source file and not in
// a header, that include has to follow its definition.
QTEST_GUILESS_MAIN(tst_WslPathMapping)

#include "tst_wslpathmapping.moc"
