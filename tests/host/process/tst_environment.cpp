/*
 * Checks that an Environment stores, lists and expands variables by the name rules of its OS, and
 * that it finds programs through PATH. The OS is usually given to the constructor, so Windows
 * rules are tested on a Linux host as well; where the host itself matters, Q_OS_WIN selects the
 * expected values. The search tests create real files in a temporary directory, or, for a device,
 * put an answering object into the shared DeviceFileHooks. That hook and the file info cache
 * outlive a test function, so both have to be reset after use.
 */
#include <host/process/environment.h>
#include <host/paths/fsengine.h>

#include "answeringfileaccess.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Tarnix;

class tst_Environment : public QObject
{
    Q_OBJECT

private slots:
    // Also drops the hook when a failed check leaves searchOnDevice() before its own reset.
    void cleanup() { DeviceFileHooks::instance() = {}; }

    void entries();
    void namesByOs();
    void refusesBadNames();
    void expandVariables_data();
    void expandVariables();
    void searchInPath();
    void searchInPathWindowsSuffixes_data();
    void searchInPathWindowsSuffixes();
    void searchOnDevice();
    void systemEnvironment();
};

// One entry as forEachEntry() reports it, held by value so that whole lists can be compared at
// once.
struct Seen
{
    QString name;
    QString value;
    bool enabled;
    // The comparison of two QList<Seen> rests on this. It includes the enabled flag, so an entry
    // with the right name and value but the wrong state is noticed.
    bool operator==(const Seen &o) const
    {
        return name == o.name && value == o.value && enabled == o.enabled;
    }
};

// Keeps the order of the callbacks, so comparing the result also fixes the order in which entries
// are listed.
static QList<Seen> entriesOf(const Environment &env)
{
    QList<Seen> result;
    env.forEachEntry([&result](const QString &n, const QString &v, bool e) {
        result.append({n, v, e});
    });
    return result;
}

// Creates or overwrites a small script and returns false if it cannot be opened or its permissions
// cannot be set.
static bool writeFile(const QString &path, bool executable)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n");
    // The owner's execute bit is cleared first and set only on request, so the result does not
    // depend on the mode the new file was given.
    QFile::Permissions permissions = file.permissions() & ~QFile::ExeOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    return file.setPermissions(permissions);
}

// A disabled entry stays listed with its value, but value() and hasKey() treat it as absent, and
// it is left out of the string list and the process environment. An empty value, in contrast, is a
// variable that is set.
void tst_Environment::entries()
{
    Environment env(OsTypeLinux);
    // B is set before A, while the lists below expect the entries sorted by name.
    env.set("B", "two");
    env.set("A", "one words");
    env.set("OFF", "hidden", false);
    env.set("EMPTY", "");

    QCOMPARE(env.value("A"), QString("one words"));
    QVERIFY(env.hasKey("EMPTY"));
    QCOMPARE(env.value("OFF"), QString());
    QVERIFY(!env.hasKey("OFF"));
    QVERIFY(env.hasEntry("OFF"));
    QCOMPARE(entriesOf(env),
             (QList<Seen> {{"A", "one words", true},
                           {"B", "two", true},
                           {"EMPTY", "", true},
                           {"OFF", "hidden", false}}));
    QCOMPARE(env.toStringList(), (QStringList {"A=one words", "B=two", "EMPTY="}));

    const QProcessEnvironment process = env.toProcessEnvironment();
    QCOMPARE(process.value("A"), QString("one words"));
    QVERIFY(process.contains("EMPTY"));
    QVERIFY(!process.contains("OFF"));

    Environment copy = env;
    QCOMPARE(copy, env);
    // Same name and value, different state: that is enough to make the two unequal. It also shows
    // that changing the copy leaves env alone.
    copy.set("OFF", "hidden", true);
    QVERIFY(copy != env);
    QCOMPARE(copy.value("OFF"), QString("hidden"));
    copy.unset("OFF");
    // Removing a name that does not exist does nothing.
    copy.unset("NEVER_SET");
    QVERIFY(!copy.hasEntry("OFF"));
    // Both are empty, yet they differ, because the OS is part of the comparison.
    QCOMPARE(Environment(OsTypeWindows) == Environment(OsTypeLinux), false);
}

// Windows names ignore case: setting PATH replaces the value of Path but keeps the first spelling,
// so four calls leave three entries. Sorting ignores case too and gives A, b, Path, where a
// comparison by character codes would put b last. Linux keeps Path and PATH apart.
void tst_Environment::namesByOs()
{
    Environment windows(OsTypeWindows);
    windows.set("Path", "C:\\Windows");
    windows.set("PATH", "C:\\bin");
    windows.set("b", "x");
    windows.set("A", "y");
    QCOMPARE(windows.value("path"), QString("C:\\bin"));
    QCOMPARE(windows.size(), 3);
    QCOMPARE(entriesOf(windows),
             (QList<Seen> {{"A", "y", true}, {"b", "x", true}, {"Path", "C:\\bin", true}}));

    Environment linux(OsTypeLinux);
    linux.set("Path", "a");
    linux.set("PATH", "b");
    QCOMPARE(linux.size(), 2);
    QCOMPARE(linux.value("Path"), QString("a"));
    QVERIFY(!linux.hasKey("path"));
}

// An empty name, or one with an equals sign, could not be read back from the NAME=value form.
// set() ignores it and leaves the environment empty.
void tst_Environment::refusesBadNames()
{
    Environment env(OsTypeLinux);
    env.set("", "x");
    env.set("A=B", "x");
    QVERIFY(env.isEmpty());
}

// Linux and the other Unix systems expand $NAME and ${NAME} and turn an unknown name into nothing.
// Windows expands %NAME% and leaves an unknown one as it stands. Text that does not fit these
// forms is kept unchanged.
void tst_Environment::expandVariables_data()
{
    QTest::addColumn<int>("osType");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    const int linux = OsTypeLinux;
    const int windows = OsTypeWindows;
    QTest::newRow("plain") << linux << "/usr/bin"
                           << "/usr/bin";
    QTest::newRow("dollar name") << linux << "$HOME/bin"
                                 << "/home/u/bin";
    QTest::newRow("braces") << linux << "${HOME}bin"
                            << "/home/ubin";
    // The minus sign and the dot cannot be part of a name, so HOME and USER end there and both
    // characters remain.
    QTest::newRow("name ends at non-name char") << linux << "$HOME-$USER."
                                                << "/home/u-u.";
    // The name is read as far as it goes: HOMEX is unknown and gives nothing, rather than the
    // value of HOME followed by X.
    QTest::newRow("longest name") << linux << "$HOMEX"
                                  << "";
    QTest::newRow("unknown is empty") << linux << "a${NOPE}b$NOPE"
                                      << "ab";
    QTest::newRow("disabled is empty") << linux << "[$OFF]"
                                       << "[]";
    QTest::newRow("value with blanks and $ not expanded again") << linux << "$TRICKY"
                                                                << "a $HOME b";
    QTest::newRow("lone dollar") << linux << "cost $ 5$"
                                 << "cost $ 5$";
    // Kept as text without any error, whereas splitArgs with abortOnMeta reports $1 as a
    // metacharacter.
    QTest::newRow("dollar digit stays") << linux << "$1 $$"
                                        << "$1 $$";
    QTest::newRow("unterminated brace stays") << linux << "${HOME"
                                              << "${HOME";
    QTest::newRow("brace with operator stays") << linux << "${HOME:-x}"
                                               << "${HOME:-x}";
    QTest::newRow("percent is text on Linux") << linux << "%HOME%"
                                              << "%HOME%";
    QTest::newRow("other unix") << int(OsTypeOtherUnix) << "$USER"
                                << "u";
    QTest::newRow("mac") << int(OsTypeMac) << "${USER}"
                         << "u";

    QTest::newRow("windows name") << windows << "%SystemRoot%\\System32"
                                  << "C:\\Windows\\System32";
    QTest::newRow("windows any case") << windows << "%systemroot%"
                                      << "C:\\Windows";
    QTest::newRow("windows unknown stays") << windows << "%NOPE%x"
                                           << "%NOPE%x";
    // Between the first two percent signs there is just a blank, which is no known name. The first
    // sign becomes text and the second one can still open %USER%.
    QTest::newRow("windows percent text then name") << windows << "100% %USER%"
                                                    << "100% u";
    // NOPE is unknown, so its closing percent sign is free to open the next name: %NOPE stays and
    // %USER% becomes u.
    QTest::newRow("windows unknown then name") << windows << "%NOPE%USER%"
                                               << "%NOPEu";
    QTest::newRow("windows double percent") << windows << "a%%b"
                                            << "a%%b";
    QTest::newRow("windows dollar is text") << windows << "$USER"
                                            << "$USER";
    QTest::newRow("windows lone percent") << windows << "50%"
                                          << "50%";
}

void tst_Environment::expandVariables()
{
    QFETCH(int, osType);
    QFETCH(QString, input);
    QFETCH(QString, expected);

    // The braces are needed. With round brackets the line would declare a function named env that
    // takes a parameter osType.
    Environment env {OsType(osType)};
    env.set("HOME", "/home/u");
    env.set("USER", "u");
    // Disabled, so the row with $OFF expects nothing between its square brackets.
    env.set("OFF", "off", false);
    env.set("TRICKY", "a $HOME b");
    env.set("SystemRoot", "C:\\Windows");
    QCOMPARE(env.expandVariables(input), expected);
}

// Over this machine's files with its own rules: on Linux the mode tells a program and PATH is
// split at ':'; on Windows the suffix tells it and PATH is split at ';'.
void tst_Environment::searchInPath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString first = dir.filePath("first dir");
    const QString second = dir.filePath("second");
    const QString extra = dir.filePath("extra");
    for (const QString &d : {first, second, extra})
        QVERIFY(QDir().mkpath(d));
#ifdef Q_OS_WIN
    const QString tool = "tool.exe";
    const QString onlyExtra = "only-extra.exe";
    const QChar separator = ';';
    QVERIFY(QDir().mkpath(first + "/" + tool)); // a directory is no program, whatever its name
#else
    const QString tool = "tool";
    const QString onlyExtra = "only-extra";
    const QChar separator = ':';
    QVERIFY(writeFile(first + "/tool", false)); // not executable: skipped
    QVERIFY(writeFile(second + "/tool.exe", true));
#endif
    QVERIFY(writeFile(second + "/" + tool, true));
    QVERIFY(writeFile(extra + "/" + tool, true));
    QVERIFY(writeFile(extra + "/" + onlyExtra, true));
    QVERIFY(QDir().mkpath(first + "/adir")); // a directory is no program

    Environment env;
    // Holds an empty entry between two separators and names the first directory twice; neither may
    // stop the search or add a result.
    env.set("PATH", first + separator + separator + second + separator + first);

    // The first directory has a tool that cannot be run, so the search has to go on to the second.
    QCOMPARE(env.searchInPath("tool").toString(), second + "/" + tool);
    QCOMPARE(env.searchInPath("adir"), FilePath());
    // The directory extra is not in PATH. The program there is found only when the caller passes
    // it as an additional directory, as below.
    QCOMPARE(env.searchInPath("only-extra"), FilePath());
    const FilePaths extras {FilePath::fromString(extra)};
    QCOMPARE(env.searchInPath("only-extra", extras).toString(), extra + "/" + onlyExtra);
#ifndef Q_OS_WIN
    // Linux looks for the exact name whatever the scope.
    QCOMPARE(env.searchInPath("tool", {}, {}, FilePath::WithExeSuffix).toString(),
             second + "/tool");
    QCOMPARE(env.searchInPath("tool.exe").toString(), second + "/tool.exe");
#endif

    QList<FilePath> offered;
    // Notes each candidate and refuses the one in second, upon which the search must continue. Two
    // are offered, from second and extra: the unusable tool in first does not get this far, and a
    // repeated directory is not offered again.
    const FilePathPredicate notSecond = [&](const FilePath &p) {
        offered.append(p);
        return !p.toString().startsWith(second);
    };
    QCOMPARE(env.searchInPath("tool", extras, notSecond).toString(), extra + "/" + tool);
    QCOMPARE(offered.size(), 2);

    // A name that is a full path is checked directly. In first the same name is no program, and
    // the search does not fall back to PATH.
    QCOMPARE(env.searchInPath(second + "/" + tool).toString(), second + "/" + tool);
    QCOMPARE(env.searchInPath(first + "/" + tool), FilePath());
    QCOMPARE(env.searchInPath(""), FilePath());
    QCOMPARE(env.searchInPath("missing", extras), FilePath());

    // Without PATH the additional directories are still searched.
    Environment noPath;
    QCOMPARE(noPath.searchInPath("tool", extras).toString(), extra + "/" + tool);
    // A disabled PATH counts as none, although its value names the directory that has the tool.
    env.set("PATH", second, false);
    QCOMPARE(env.searchInPath("tool"), FilePath());
}

// An empty pathExt leaves PATHEXT unset, and an empty found means that no program may be found.
void tst_Environment::searchInPathWindowsSuffixes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("scope");
    QTest::addColumn<QString>("pathExt");
    QTest::addColumn<QString>("found");

    // A file without a program's suffix is a program where a mode bit says so; Windows has none.
#ifdef Q_OS_WIN
    QTest::newRow("exact only") << "wsl" << int(FilePath::ExactMatchOnly) << ""
                                << "";
#else
    QTest::newRow("exact only") << "wsl" << int(FilePath::ExactMatchOnly) << ""
                                << "wsl";
#endif
    QTest::newRow("exact only, no suffix added") << "build" << int(FilePath::ExactMatchOnly) << ""
                                                 << "";
    QTest::newRow("exact only, full name") << "wsl.exe" << int(FilePath::ExactMatchOnly) << ""
                                           << "wsl.exe";
    QTest::newRow("exe") << "wsl" << int(FilePath::WithExeSuffix) << ""
                         << "wsl.exe";
    QTest::newRow("bat") << "wsl" << int(FilePath::WithBatSuffix) << ""
                         << "wsl.bat";
    QTest::newRow("exe before bat") << "wsl" << int(FilePath::WithExeOrBatSuffix) << ""
                                    << "wsl.exe";
    QTest::newRow("bat when no exe") << "build" << int(FilePath::WithExeOrBatSuffix) << ""
                                     << "build.bat";
    QTest::newRow("any, default PATHEXT") << "wsl" << int(FilePath::WithAnyExeSuffix) << ""
                                          << "wsl.exe";
    // The order in PATHEXT decides: .BAT comes first, so wsl.bat wins although wsl.exe exists too.
    QTest::newRow("any, PATHEXT order") << "wsl" << int(FilePath::WithAnyExeSuffix) << ".BAT;.EXE"
                                        << "wsl.bat";
    QTest::newRow("any, a script suffix of PATHEXT") << "tool" << int(FilePath::WithAnyExeSuffix)
                                                     << ".JS;.EXE" << "tool.js";
    // The name already ends in a known suffix, compared without case, so none is added and the
    // spelling asked for is kept.
    QTest::newRow("any, suffix given") << "wsl.EXE" << int(FilePath::WithAnyExeSuffix) << ""
                                       << "wsl.EXE";
    // The file exists, but its suffix does not belong to the scope for .exe.
    QTest::newRow("suffix of another scope") << "wsl.bat" << int(FilePath::WithExeSuffix) << ""
                                             << "";
}

// Uses the Windows rules over real files of whatever host the test runs on.
void tst_Environment::searchInPathWindowsSuffixes()
{
    QFETCH(QString, name);
    QFETCH(int, scope);
    QFETCH(QString, pathExt);
    QFETCH(QString, found);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // wsl.exe and wsl.EXE are two files on a case-sensitive file system; elsewhere the second call
    // overwrites the first file.
    for (const char *file : {"wsl.exe", "wsl.bat", "wsl.EXE", "build.bat", "wsl", "tool.js"})
        QVERIFY(writeFile(dir.filePath(file), true));

    Environment env(OsTypeWindows);
    // Path is found though it is not spelled PATH, its entries are separated by a semicolon, and
    // the first directory, which does not exist, has to be passed over.
    env.set("Path", "X:\\missing;" + dir.path());
    if (!pathExt.isEmpty())
        env.set("PATHEXT", pathExt);
    const FilePath result = env.searchInPath(name, {}, {}, FilePath::MatchScope(scope));
    // When nothing is found the path is empty and so is its file name, which matches the rows with
    // an empty found.
    QCOMPARE(result.fileName(), found);
}

// Searches for a program on another device: the directories of PATH are taken as paths below root,
// and the result carries the scheme and host of root.
void tst_Environment::searchOnDevice()
{
    const FilePath root = FilePath::fromString("wsl://Ubuntu/");
    QList<FilePath> asked;
    const auto access = std::make_shared<AnsweringFileAccess>(&asked, "/usr/bin/make");
    // Gives out the same object for each path, so lookups on the device are answered without a
    // real one, and asked shows which paths were tried.
    DeviceFileHooks::instance().fileAccess = [access](const FilePath &) { return access; };
    Environment env(OsTypeLinux);
    env.set("PATH", "/usr/local/bin:/usr/bin");
    QCOMPARE(env.searchInPath("make", {}, {}, FilePath::WithAnyExeSuffix, root).toString(),
             QString("wsl://Ubuntu/usr/bin/make"));
    // The first directory of PATH is asked first, although the program is in the second.
    QCOMPARE(asked.first().toString(), QString("wsl://Ubuntu/usr/local/bin/make"));
    QCOMPARE(env.searchInPath("/usr/bin/make", {}, {}, FilePath::WithAnyExeSuffix, root),
             root.withNewPath("/usr/bin/make"));
    // Local files are not looked at for a device.
    QCOMPARE(env.searchInPath("sh", {}, {}, FilePath::WithAnyExeSuffix, root), FilePath());
    DeviceFileHooks::instance().fileAccess = {};
    // cleanup() resets just the hooks. Answers obtained through the replaced access are dropped
    // here, once the hook is gone and can supply no more of them.
    FSEngine::invalidateFileInfoCache({});
}

// Changes the environment of the test process itself, which has to happen before
// systemEnvironment() reads it.
void tst_Environment::systemEnvironment()
{
    qputenv("TARNIX_TEST_VALUE", "with blank and $dollar");
    qputenv("TARNIX_TEST_EMPTY", "");
    qunsetenv("TARNIX_TEST_UNSET");

    const Environment env = Environment::systemEnvironment();
    QCOMPARE(env.osType(), hostOsType());
    QCOMPARE(env.value("TARNIX_TEST_VALUE"), QString("with blank and $dollar"));
    // Windows' C run-time removes a variable that is set to nothing.
#ifdef Q_OS_WIN
    const bool emptyIsSet = false;
#else
    // A Unix system tells a variable set to nothing from one that is not set.
    const bool emptyIsSet = true;
#endif
    QCOMPARE(env.hasKey("TARNIX_TEST_EMPTY"), emptyIsSet);
    QVERIFY(!env.hasKey("TARNIX_TEST_UNSET"));
    QVERIFY(env.toProcessEnvironment().contains("TARNIX_TEST_VALUE"));

    QCOMPARE(tarnixEnvironmentVariable("TARNIX_TEST_VALUE", "d"),
             QString("with blank and $dollar"));
    // The default stands in for a variable that is not set, not for an empty one. Where the empty
    // variable exists the result is empty, and QCOMPARE treats a null QString and an empty one as
    // equal.
    QCOMPARE(tarnixEnvironmentVariable("TARNIX_TEST_EMPTY", "d"),
             emptyIsSet ? QString() : QString("d"));
    QCOMPARE(tarnixEnvironmentVariable("TARNIX_TEST_UNSET", "d"), QString("d"));
    // Without a default an unset variable gives an empty string.
    QCOMPARE(tarnixEnvironmentVariable("TARNIX_TEST_UNSET"), QString());
}

QTEST_GUILESS_MAIN(tst_Environment)

#include "tst_environment.moc"
