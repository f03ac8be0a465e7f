// The wsl.exe command line a device builds for a host program, checked by running it: the
// host's Process starts the stand-in wsl.exe with it, and a helper program inside the
// distribution reports what it received.
#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"

#include "filepathtostring.h"
#include "tarnixprogram.h"

#include "host/devices/devicemanager.h"
#include "host/threads/futuresynchronizer.h"
#include "host/plugins/hostcommands.h"
#include "host/settings/icore.h"
#include "host/process/ostype.h"
#include "host/process/process.h"

#include "simulatedwindows.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>
#include <thread>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

// Asks one WSL device for wsl.exe command lines, then either splits them into arguments to compare
// or runs them and parses what the helper reports from inside the distribution. initTestCase()
// builds what the other tests share: the simulated Windows, a distribution holding the helper, and
// the registered device. Tests that set the device's user clear it again, because the same device
// serves the tests after them. The hostCommand tests take another path: they start the host
// program as a process of its own, with a settings directory that hostSettings() fills once and
// keeps.
static const QString distributionName = QStringLiteral("CmdLine");
// With blanks, inside the distribution.
static const QString helperPath = QStringLiteral("/opt/Tarnix Tests/show args");
// In the simulated Windows' own folder on drive C; set by initTestCase().
static QString workDirWindows;
// The same folder as seen from the distribution, below its automount root. The rows of
// endToEnd_data() read both values, which works because QTest runs initTestCase() before it.
static QString workDirInside;

// What the helper program printed, after the pid marker when there was one.
struct Report
{
    // Not empty when parsing stopped early; the other members are then incomplete and mean
    // nothing.
    QString error;
    bool hasMarker = false;
    // The two pids start with different values, so a report in which neither was filled in cannot
    // pass for one where they agree.
    qint64 markerPid = -1;
    qint64 pid = -2;
    int uid = -1;
    QString cwd;
    QStringList arguments;
    // Keyed by the variable's name; if a name came twice, the later entry would replace the
    // earlier one.
    QMap<QString, QString> environment;
};

// Takes off the marker line if there is one, then reads NUL-ended items. For example "pid=7",
// "uid=0", "cwd=/tmp", "argc=1", "x", "env:A=1", each ended by NUL, split into seven items, the
// last one empty; item 4 is the only argument and the environment begins at item 5.
static Report parseReport(const QByteArray &output)
{
    Report report;
    QByteArray rest = output;
    // The pid's place in the template is %1, so the split gives the text before and after it. A
    // template without %1 gives one part, and then no marker is looked for.
    const QStringList marker = pidMarkerTemplate().split(QStringLiteral("%1"));
    if (marker.size() == 2 && rest.startsWith(marker.at(0).toUtf8())) {
        const qsizetype end = rest.indexOf('\n');
        const QByteArray line = rest.left(end);
        const QByteArray prefix = marker.at(0).toUtf8();
        const QByteArray suffix = marker.at(1).toUtf8();
        // Without the newline, end is -1 and mid(end + 1) below would hand the marker on as if it
        // were the first item of the report.
        if (end < 0 || !line.endsWith(suffix)) {
            report.error = "A broken marker line: " + QString::fromUtf8(line);
            return report;
        }
        report.hasMarker = true;
        // What lies between prefix and suffix. With the 13 bytes "@@tarnix-pid " in front and "@@"
        // behind, a line of 18 bytes leaves mid(13, 3), a pid of three digits.
        report.markerPid
            = line.mid(prefix.size(), line.size() - prefix.size() - suffix.size()).toLongLong();
        rest = rest.mid(end + 1);
    }
    // NUL is the one byte that neither an argument nor an environment entry can contain, so blanks
    // and newlines in them survive the split.
    QList<QByteArray> items = rest.split('\0');
    // Four leading items and the empty rest behind the last NUL make five. A last item that is not
    // empty means that the output was cut off.
    if (items.size() < 5 || !items.last().isEmpty()) {
        report.error = "Not the helper's report: " + QString::fromUtf8(output);
        return report;
    }
    items.removeLast();
    // Gives an empty string when the item at that place has another name, so the numbers read from
    // it become 0 instead of a value that belongs elsewhere. Indexes 0 to 3 exist, as the check
    // above left at least four items.
    const auto field = [&](int index, const char *name) {
        const QByteArray prefix = QByteArray(name) + '=';
        return items.at(index).startsWith(prefix)
            ? QString::fromUtf8(items.at(index).mid(prefix.size()))
            : QString();
    };
    report.pid = field(0, "pid").toLongLong();
    report.uid = field(1, "uid").toInt();
    report.cwd = field(2, "cwd");
    const int argc = field(3, "argc").toInt();
    // The second condition keeps a count larger than the output from reading past the end; the
    // comparison of the arguments then fails.
    for (int i = 0; i < argc && 4 + i < items.size(); ++i)
        report.arguments << QString::fromUtf8(items.at(4 + i));
    // The entries start right behind the counted arguments. If the count were too small, an
    // argument would be met here and the "env:" check would report it.
    for (int i = 4 + argc; i < items.size(); ++i) {
        const QString entry = QString::fromUtf8(items.at(i));
        if (!entry.startsWith("env:")) {
            report.error = "Not an environment entry: " + entry;
            return report;
        }
        const qsizetype equals = entry.indexOf('=');
        // For "env:A=1" the first '=' is at 5: mid(4, 1) is the name "A" and mid(6) the value "1".
        // Only the first '=' divides, so a value may hold more of them.
        report.environment.insert(entry.mid(4, equals - 4), entry.mid(equals + 1));
    }
    return report;
}

// The arguments wsl.exe gets, split as the host's process start splits them.
static QStringList wslArguments(const CommandLine &commandLine)
{
    return commandLine.splitArguments();
}

// Compares whole arguments and takes the first match. An option that is absent and one that stands
// last without a value both give nullopt, so an empty value remains distinguishable from no value.
static std::optional<QString> valueAfter(const QStringList &arguments, const QString &option)
{
    const qsizetype index = arguments.indexOf(option);
    if (index < 0 || index + 1 >= arguments.size())
        return {};
    return arguments.at(index + 1);
}

// QTest calls the slots in the order of their declaration, and a slot with the suffix _data fills
// the rows for the one it is named after.
class tst_WslProcessCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void noDistribution();
    void workingDirectory_data();
    void workingDirectory();
    void unreachableWorkingDirectory_data();
    void unreachableWorkingDirectory();
    void marker_data();
    void marker();
    void user();

    void endToEnd_data();
    void endToEnd();
    void missingProgram_data();
    void missingProgram();

    void hostCommandRefuses_data();
    void hostCommandRefuses();
    // Last: it takes wsl.exe away for a while.
    void hostCommand();
    void hostCommandWithoutWslExe();

private:
    // Builds the command line on the shared device, so the result depends on the user name that
    // m_device holds at the time of the call.
    Result<CommandLine> commandLineFor(const CommandLine &command, const Environment &environment,
                                       const std::optional<FilePath> &workingDirectory,
                                       bool reportPid,
                                       const QString &marker = pidMarkerTemplate()) const;

    QString hostSettings(); // the settings directory of the host program, with the device

    std::unique_ptr<SimulatedWindows> m_windows;
    // Settings of the host code inside this process. The host program started by runTarnix() gets
    // m_hostSettings instead.
    QTemporaryDir m_settingsDir;
    WslDevice::Ptr m_device;
    // Null until hostSettings() has succeeded once; the directory lives as long as the test
    // object.
    std::unique_ptr<QTemporaryDir> m_hostSettings;
};

void tst_WslProcessCommandLine::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));

    // Drives mounted somewhere else than /mnt: a working directory mapped with the wrong root
    // would not exist inside.
    SimulatedDistributionOptions options;
    options.wslConf = QStringLiteral("[automount]\nroot = /windir/\n");
    // The third row of endToEnd_data() runs as this user and expects the uid 1234.
    options.extraUsers = QStringList {QStringLiteral("builder:1234")};
    const Result<> added = m_windows->addDistribution(distributionName, options);
    QVERIFY2(added, qPrintable(added.error()));
    workDirWindows = m_windows->ownFolder() + QStringLiteral("\\ünï");
    // mid(3) drops the drive and its backslash: "C:\Own" becomes "/windir/c/Own/ünï". Further
    // backslashes would stay as they are, so this needs an own folder directly below the drive's
    // root.
    workDirInside = "/windir/c/" + m_windows->ownFolder().mid(3) + QStringLiteral("/ünï");
    // The file is there for its folder's sake: endToEnd() starts a program in that directory, and
    // it has to exist for that.
    const Result<> folder = m_windows->writeWindowsFile(workDirWindows + "\\.keep", {});
    QVERIFY2(folder, qPrintable(folder.error()));
    // The row "remote drive" needs a drive that Windows knows but the distribution cannot reach.
    const Result<> remote = m_windows->addDrive(u'Z', DriveRemote);
    QVERIFY2(remote, qPrintable(remote.error()));

    const QString helper = m_windows->distributionRoot(distributionName) + helperPath;
    // QFile::copy() makes no directories, so the target's directory has to come first.
    QVERIFY(QDir().mkpath(QFileInfo(helper).path()));
    QVERIFY2(QFile::copy(QStringLiteral(WSLARGDUMP_PATH), helper), WSLARGDUMP_PATH);
    // The program is run from inside the distribution, so it needs its execute permission there
    // and not just a copy of its bytes.
    const Result<> executable = m_windows->makeExecutable(distributionName, helperPath);
    QVERIFY2(executable, qPrintable(executable.error()));

    m_device = WslDevice::create();
    // The device gets its distribution before the manager learns of it, so it is never registered
    // without one.
    setDistribution(m_device, distributionName);
    DeviceManager::instance()->addDevice(m_device);
    // Read on a worker, which waits for the answer.
    QString root;
    std::thread reader([&] { root = m_device->devicePrivate()->mountRoot(); });
    // The thread writes root through a reference; joining before the comparison makes the value
    // complete and visible here.
    reader.join();
    // The configuration says "/windir/"; the device gives the root without the slash at the end,
    // ready for "/c/..." to follow.
    QCOMPARE(root, QStringLiteral("/windir"));
}

void tst_WslProcessCommandLine::cleanupTestCase()
{
    // Work still running in the background may use the simulated Windows, which goes away with
    // this object, so it is waited for first.
    futureSynchronizer()->waitForFinished();
}

Result<CommandLine> tst_WslProcessCommandLine::commandLineFor(
    const CommandLine &command, const Environment &environment,
    const std::optional<FilePath> &workingDirectory, bool reportPid, const QString &marker) const
{
    return m_device->devicePrivate()->processCommandLine(marker, command, environment,
                                                         workingDirectory, reportPid);
}

// A new device has no distribution until setDistribution() is called. It is asked directly and
// never registered, and it has to answer with an error, not with a command line that lacks
// "--distribution".
void tst_WslProcessCommandLine::noDistribution()
{
    const WslDevice::Ptr device = WslDevice::create();
    const Result<CommandLine> result = device->devicePrivate()->processCommandLine(
        pidMarkerTemplate(), CommandLine(FilePath::fromString("wsl:///bin/true")),
        Environment(OsTypeLinux), FilePath(), true);
    QVERIFY(!result);
    QCOMPARE(result.error(), QStringLiteral("The device names no WSL distribution."));
}

void tst_WslProcessCommandLine::workingDirectory_data()
{
    // Tells no directory at all (nullopt) from a directory that is an empty path. Both are
    // expected to leave out "--cd".
    QTest::addColumn<bool>("given");
    QTest::addColumn<FilePath>("directory");
    QTest::addColumn<QString>("cd"); // empty: no "--cd"

    // These paths are only translated, never entered, so they need not exist. The drive becomes a
    // lower-case letter below the automount root.
    QTest::newRow("drive path") << true << FilePath::fromUserInput("C:/x") << "/windir/c/x";
    QTest::newRow("drive path with backslashes and blanks")
        << true << FilePath::fromUserInput("c:\\Work Dir\\a b") << "/windir/c/Work Dir/a b";
    // Already a path inside the distribution: it keeps its form and gets no automount root in
    // front.
    QTest::newRow("device path kept")
        << true << FilePath::fromParts(u"wsl", distributionName, u"/home/user") << "/home/user";
    // The host part "cmdline" has to match the distribution "CmdLine", as names of distributions
    // are compared without regard to case.
    QTest::newRow("device path, host in other case")
        << true << FilePath::fromString("wsl://cmdline/tmp/a b") << "/tmp/a b";
    QTest::newRow("share path of the distribution")
        << true << FilePath::fromUserInput("\\\\wsl.localhost\\CmdLine\\srv") << "/srv";
    QTest::newRow("empty path") << true << FilePath() << QString();
    QTest::newRow("none") << false << FilePath() << QString();
}

void tst_WslProcessCommandLine::workingDirectory()
{
    QFETCH(bool, given);
    QFETCH(FilePath, directory);
    QFETCH(QString, cd);

    const CommandLine command(FilePath::fromParts(u"wsl", distributionName, u"/bin/pwd"));
    const Result<CommandLine> result
        = commandLineFor(command, Environment(OsTypeLinux),
                         given ? std::optional<FilePath>(directory) : std::nullopt, false);
    QVERIFY2(result, qPrintable(result.error()));
    QCOMPARE(result->executable(), wslExecutable());
    const QStringList arguments = wslArguments(*result);
    // The pair that chooses the distribution comes first, before other options.
    QCOMPARE(arguments.mid(0, 2), (QStringList {"--distribution", distributionName}));
    if (cd.isEmpty())
        QVERIFY2(!arguments.contains("--cd"), qPrintable(arguments.join(u' ')));
    else
        QCOMPARE(valueAfter(arguments, "--cd"), std::optional<QString>(cd));
}

void tst_WslProcessCommandLine::unreachableWorkingDirectory_data()
{
    QTest::addColumn<FilePath>("directory");

    QTest::newRow("remote drive") << FilePath::fromUserInput("Z:\\src");
    // "C:build" depends on the current directory of drive C, so it names no fixed place that could
    // be mapped.
    QTest::newRow("drive-relative path") << FilePath::fromUserInput("C:build");
    QTest::newRow("another distribution") << FilePath::fromString("wsl://Other/home/user");
    QTest::newRow("share of another distribution")
        << FilePath::fromUserInput("\\\\wsl.localhost\\Other\\srv");
    // A path without a device belongs to the machine the host runs on. It must not be taken for
    // the same path inside the distribution, even if that exists there.
    QTest::newRow("linux path of this machine") << FilePath::fromString("/usr/src");
}

// A program run somewhere else than asked would do its work in the wrong place.
void tst_WslProcessCommandLine::unreachableWorkingDirectory()
{
    QFETCH(FilePath, directory);

    const CommandLine command(FilePath::fromParts(u"wsl", distributionName, u"/bin/pwd"));
    const Result<CommandLine> result
        = commandLineFor(command, Environment(OsTypeLinux), directory, true);
    // error() may be read only from a failed result and the value only from a good one, so this
    // check stands before the comparison and picks its message by the outcome.
    QVERIFY2(!result, qPrintable(result ? result->toUserOutput() : QString()));
    QCOMPARE(result.error(),
             QStringLiteral("The working directory \"%1\" cannot be reached from the WSL "
                            "distribution \"%2\".")
                 .arg(directory.toUserOutput(), distributionName));
}

void tst_WslProcessCommandLine::marker_data()
{
    QTest::addColumn<bool>("reportPid");
    QTest::addColumn<QString>("markerTemplate");
    QTest::addColumn<bool>("marked");

    QTest::newRow("wanted") << true << pidMarkerTemplate() << true;
    QTest::newRow("not wanted") << false << pidMarkerTemplate() << false;
    // A wanted pid alone is not enough: without a template there is no line to print, and the
    // script has to be the plain one.
    QTest::newRow("wanted, empty template") << true << QString() << false;
}

void tst_WslProcessCommandLine::marker()
{
    QFETCH(bool, reportPid);
    QFETCH(QString, markerTemplate);
    QFETCH(bool, marked);

    const CommandLine command(FilePath::fromParts(u"wsl", distributionName, u"/bin/echo"), {"hi"});
    const Result<CommandLine> result
        = commandLineFor(command, Environment(OsTypeLinux), {}, reportPid, markerTemplate);
    QVERIFY2(result, qPrintable(result.error()));
    // The script is one argument, the last one, for the distribution's shell. It is split once
    // more by the Linux rules to look at its words.
    const QStringList script = ProcessArgs::splitArgs(wslArguments(*result).last(), OsTypeLinux);
    QVERIFY2(!script.isEmpty(), qPrintable(result->arguments()));
    // With a marker the script first asks "type" whether the program exists; without one it goes
    // straight to "exec".
    QCOMPARE(script.first(), marked ? QStringLiteral("type") : QStringLiteral("exec"));
    // contains() compares whole words, so the program "/bin/echo" does not count as the "echo"
    // that prints the marker.
    QCOMPARE(script.contains("echo"), marked);
    QCOMPARE(script.mid(script.size() - 2), (QStringList {"/bin/echo", "hi"}));
    // With the marker the program leads its own process group, through setsid.
    QCOMPARE(script.at(script.size() - 3), marked ? QStringLiteral("$s") : QStringLiteral("exec"));
    QCOMPARE(script.contains("s=setsid;"), marked);
}

void tst_WslProcessCommandLine::user()
{
    const CommandLine command(FilePath::fromParts(u"wsl", distributionName, u"/bin/true"));
    // Builds a new command line on each call, since the user is read from the device then. An
    // error comes back as text, so it shows up in the failed comparison instead of passing for a
    // missing user.
    const auto userArgument = [&]() -> std::optional<QString> {
        const Result<CommandLine> result
            = commandLineFor(command, Environment(OsTypeLinux), {}, false);
        if (!result)
            return QStringLiteral("error: ") + result.error();
        return valueAfter(wslArguments(*result), "--user");
    };
    QCOMPARE(userArgument(), std::nullopt);
    // The blank checks that the name stays a single argument.
    m_device->userName.setValue("build user");
    QCOMPARE(userArgument(), std::optional<QString>("build user"));
    m_device->userName.setValue({});
    QCOMPARE(userArgument(), std::nullopt);
}

void tst_WslProcessCommandLine::endToEnd_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("uid"); // -1: the distribution's default user's
    QTest::addColumn<FilePath>("workingDirectory");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<bool>("reportPid");

    QTest::newRow("drive directory, marker")
        << QString() << -1 << FilePath::fromUserInput(workDirWindows) << workDirInside << true;
    // The same run without the marker: here the output has to begin with the helper's own first
    // item.
    QTest::newRow("drive directory, no marker")
        << QString() << -1 << FilePath::fromUserInput(workDirWindows) << workDirInside << false;
    QTest::newRow("device directory, other user, marker")
        << "builder" << 1234 << FilePath::fromParts(u"wsl", distributionName, u"/tmp") << "/tmp"
        << true;
}

void tst_WslProcessCommandLine::endToEnd()
{
    QFETCH(QString, user);
    QFETCH(int, uid);
    QFETCH(FilePath, workingDirectory);
    QFETCH(QString, cwd);
    QFETCH(bool, reportPid);

    // Each entry breaks if one of the layers on the way, the argument splitting, wsl.exe or the
    // shell, reads it once too often: blanks collapse, "$HOME" expands, "*" becomes file names,
    // the empty string vanishes, or "--exec" is taken for an option.
    const QStringList arguments {
        "plain",
        "with  blanks",
        "it's \"quoted\"",
        "$HOME $(id -u) `id` ${PATH} $$",
        "first line\nsecond line\n",
        "Grüße, 日本, ж",
        QString(),
        "back\\slash\\",
        "*",
        "; exit 3 && false | cat > /tmp/x",
        "--exec",
    };
    // The host quotes the arguments of a device program for the device's shell.
    const CommandLine command(FilePath::fromParts(u"wsl", distributionName, helperPath), arguments);

    Environment environment(OsTypeLinux);
    environment.set("BASE", "/opt/base dir");
    // Refers to BASE, set just before, and has to arrive expanded as "/opt/base dir/sub:/opt/base
    // dir". The values of QUOTES and DOLLAR name no variable and have to arrive unchanged.
    environment.set("DERIVED", "${BASE}/sub:$BASE");
    environment.set("QUOTES", "it's \"q\" `x` $(y)\nline two");
    environment.set("DOLLAR", "100$ and $5");
    environment.set("UNICODE", "ünï 日本");
    // The false switches the variable off; it must not appear inside, not even with an empty
    // value.
    environment.set("OFF", "never seen", false);

    m_device->userName.setValue(user);
    const Result<CommandLine> wsl
        = commandLineFor(command, environment, workingDirectory, reportPid);
    // Cleared before the checks, because a failing check returns at once and would leave the user
    // set for the rows and tests that follow.
    m_device->userName.setValue({});
    QVERIFY2(wsl, qPrintable(wsl.error()));

    Process process;
    // wsl.exe is run here as an ordinary local program, so nobody removes the marker line and
    // parseReport() gets to see it.
    process.setCommand(*wsl);
    process.runBlocking(std::chrono::seconds(30));
    QVERIFY2(process.result() == ProcessResult::FinishedWithSuccess,
             qPrintable(process.exitMessage(FailureMessageFormat::WithAllOutput)));
    QVERIFY2(process.rawStdErr().isEmpty(), process.rawStdErr().constData());

    const Report report = parseReport(process.rawStdOut());
    QVERIFY2(report.error.isEmpty(), qPrintable(report.error));
    QCOMPARE(report.arguments, arguments);
    QCOMPARE(report.cwd, cwd);
    // The uid of the default user is not fixed here, so -1 skips the comparison.
    if (uid >= 0)
        QCOMPARE(report.uid, uid);
    QCOMPARE(report.environment.value("BASE"), QStringLiteral("/opt/base dir"));
    QCOMPARE(report.environment.value("DERIVED"),
             QStringLiteral("/opt/base dir/sub:/opt/base dir"));
    QCOMPARE(report.environment.value("QUOTES"), QStringLiteral("it's \"q\" `x` $(y)\nline two"));
    QCOMPARE(report.environment.value("DOLLAR"), QStringLiteral("100$ and $5"));
    QCOMPARE(report.environment.value("UNICODE"), QStringLiteral("ünï 日本"));
    QVERIFY(!report.environment.contains("OFF"));
    QCOMPARE(report.environment.value("WSL_DISTRO_NAME"), distributionName);

    QCOMPARE(report.hasMarker, reportPid);
    if (reportPid) {
        QVERIFY(report.markerPid > 0);
        // The shell prints its own pid and then becomes the program through exec, which keeps the
        // pid. A program started as a child would report another one.
        QCOMPARE(report.pid, report.markerPid);
    }
}

void tst_WslProcessCommandLine::missingProgram_data()
{
    QTest::addColumn<bool>("reportPid");
    QTest::newRow("marker") << true;
    QTest::newRow("no marker") << false;
}

void tst_WslProcessCommandLine::missingProgram()
{
    QFETCH(bool, reportPid);

    const CommandLine command(
        FilePath::fromParts(u"wsl", distributionName, u"/opt/no such program"), {"x"});
    const Result<CommandLine> wsl
        = commandLineFor(command, Environment(OsTypeLinux), {}, reportPid);
    // Building the command line succeeds, as nothing has looked for the program yet; that it is
    // missing shows only in the run.
    QVERIFY2(wsl, qPrintable(wsl.error()));
    Process process;
    process.setCommand(*wsl);
    process.runBlocking(std::chrono::seconds(30));
    // Not a failed start: wsl.exe, the program this Process knows of, did start. The shell inside
    // then ends with 127, its code for a command not found.
    QCOMPARE(process.result(), ProcessResult::FinishedWithError);
    QCOMPARE(process.exitCode(), 127);
    // Neither the marker nor anything of a program.
    QCOMPARE(process.rawStdOut(), QByteArray());
}

// Makes the settings once and returns the same directory afterwards. An empty string means
// failure, with the cause as a warning where one is known; nothing is kept then, so the next
// caller tries again.
QString tst_WslProcessCommandLine::hostSettings()
{
    if (m_hostSettings)
        return m_hostSettings->path();
    const Result<QStringList> installed = installedDistributions();
    if (!installed) {
        qWarning("%s", qPrintable(installed.error()));
        return {};
    }
    auto settings = std::make_unique<QTemporaryDir>();
    // Hands the list of installed distributions to the settings before the host program first
    // reads them.
    if (!writeKnownDistributions(settings->path(), *installed))
        return {};
    const TarnixRun add = runTarnix(settings->path(), {"wsl-add", distributionName});
    // Two kinds of failure: error tells that the run itself went wrong, the exit code that the
    // command refused.
    if (!add.error.isEmpty() || add.exitCode != 0) {
        qWarning("wsl-add failed: %s%s", qPrintable(add.error), qPrintable(add.err));
        return {};
    }
    // Kept only after each step has succeeded; on an early return the local pointer deletes the
    // directory.
    m_hostSettings = std::move(settings);
    return m_hostSettings->path();
}

void tst_WslProcessCommandLine::hostCommandRefuses_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("error");

    // A bare name is refused here, while tst_WslProcessInterface::barePrograms() runs one through
    // the distribution's PATH.
    QTest::newRow("program without directory")
        << QStringList {"--", "ls", "-l"}
        << "The program \"ls\" is given without its directory; name it as it lies in the "
           "distribution, such as /usr/bin/ls.";
    QTest::newRow("program of another distribution")
        << QStringList {"--", "wsl://Other/bin/ls"}
        << "The path \"wsl://Other/bin/ls\" is not reachable from the WSL distribution "
           "\"CmdLine\".";
    // No drive Q is ever added to the simulated Windows.
    QTest::newRow("working directory on a drive that is not there")
        << QStringList {"--cd", "Q:\\x", "--", "/bin/ls"}
        << "The path \"Q:\\x\" is not reachable from the WSL distribution \"CmdLine\".";
}

void tst_WslProcessCommandLine::hostCommandRefuses()
{
    QFETCH(QStringList, options);
    QFETCH(QString, error);

    const QString settings = hostSettings();
    QVERIFY(!settings.isEmpty());
    const TarnixRun run
        = runTarnix(settings, QStringList {"wsl-commandline", distributionName} + options);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(error), qPrintable(run.err));
    // On a refusal standard output stays empty, so a caller that reads it cannot take a part of a
    // command line for a whole one.
    QVERIFY(run.out.isEmpty());
}

void tst_WslProcessCommandLine::hostCommand()
{
    const QString settings = hostSettings();
    QVERIFY(!settings.isEmpty());

    // B refers to A, set by the option before it, so "${A}2" has to be listed as "B=12". The
    // argument "$x" behind "--" belongs to the program and stays as typed.
    const QStringList request {
        "wsl-commandline", distributionName, "--cd", workDirWindows, "--env", "A=1", "--env",
        "B=${A}2",         "--marker",       "--",   helperPath,     "a b",   "$x"};
    const TarnixRun shown = runTarnix(settings, request);
    QVERIFY2(shown.exitCode == 0, qPrintable(shown.err));
    const QStringList lines = shown.out.split('\n');
    const qsizetype listed = lines.indexOf("Arguments:");
    // -1 would mean that the heading is missing, and 0 that nothing was printed before it.
    QVERIFY2(listed > 0, qPrintable(shown.out));
    const QStringList expectedStart {
        "  [--distribution]", "  [CmdLine]", "  [--cd]", "  [" + workDirInside + "]",
        "  [--exec]",         "  [env]",     "  [--]",   "  [A=1]",  "  [B=12]",
        "  [/bin/sh]",        "  [-c]"};
    QCOMPARE(lines.mid(listed + 1, expectedStart.size()), expectedStart);
    // The eleven expected lines end with "-c"; the next one holds the script. value() gives an
    // empty string if the list is too short, which the check below catches.
    QString script = lines.value(listed + 1 + expectedStart.size());
    QVERIFY2(script.startsWith("  [") && script.endsWith(']'), qPrintable(shown.out));
    // Takes off "  [" in front and "]" behind: of the seven characters "  [abc]", mid(3, 3) leaves
    // "abc".
    script = script.mid(3, script.size() - 4);
    // A missing program ends the script at "exit", before the marker is echoed. The fifth field of
    // /proc/$$/stat is the process group; s becomes "setsid" only if the shell does not lead its
    // group and setsid exists. A group leader running setsid would make it fork, and the program
    // would no longer have the pid in the marker.
    QCOMPARE(ProcessArgs::splitArgs(script, OsTypeLinux),
             (QStringList {"type", helperPath, ">/dev/null", "&&", "echo", "@@tarnix-pid", "$$@@"}
              + QStringList {"||", "exit;", "s=;", "read", "-r", "_", "_", "_", "_", "g", "_",
                             "</proc/$$/stat;", "[", "$g", "=", "$$", "]", "||", "!", "command",
                             "-v", "setsid", ">/dev/null", "||", "s=setsid;", "exec", "$s"}
              + QStringList {helperPath, "a b", "$x"}));
}

// Without wsl.exe the device cannot say how to run anything.
void tst_WslProcessCommandLine::hostCommandWithoutWslExe()
{
    if (hostOsType() == OsTypeWindows)
        QSKIP("Under Wine wsl.exe is the relay of the one shared prefix and is never removed.");
    // Comes before wsl.exe is taken away, because the first call lists the distributions and adds
    // the device, which needs it.
    const QString settings = hostSettings();
    QVERIFY(!settings.isEmpty());
    const QStringList request {"wsl-commandline", distributionName, "--", helperPath};
    QVERIFY(m_windows->removeWslExe());
    const TarnixRun noWsl = runTarnix(settings, request);
    // Put back before the results are checked: a failed comparison returns at once and would leave
    // the simulated Windows without wsl.exe.
    QVERIFY(m_windows->installWslExe());
    QCOMPARE(noWsl.exitCode, 1);
    QVERIFY2(noWsl.err.contains("No wsl.exe was found on this host."), qPrintable(noWsl.err));
    QVERIFY(noWsl.out.isEmpty());
}

QTEST_GUILESS_MAIN(tst_WslProcessCommandLine)

#include "tst_wslprocesscommandline.moc"
