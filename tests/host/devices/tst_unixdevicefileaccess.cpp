// The shell-command file access run against this machine's /bin/sh: the common table, one
// command per operation, and what it sends to the shell.
#include <host/devices/unixdevicefileaccess.h>

#include "fileaccessconformance.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <unistd.h>

using namespace Tarnix;

namespace {

// Runs each command here, as a device's launcher would run it there; optionally as another
// user (through setpriv), and with the shell's working directory where a stray file would show.
class LocalShellFileAccess : public UnixDeviceFileAccess
{
public:
    // Starts the command as a local process, feeds it the input and waits for its end. A process
    // that ran gives a RunResult whatever its exit code; only a wait that fails gives a
    // ResultError.
    Result<RunResult> runOnDevice(const CommandLine &command, const QByteArray &input) const override
    {
        // Counted before anything can fail, so a command that does not start counts as well.
        ++runs;
        // The arguments come as one quoted string. Splitting by Linux rules gives back the
        // separate words, which QProcess passes on without another shell in between.
        QStringList arguments = ProcessArgs::splitArgs(command.arguments(), OsTypeLinux);
        QString program = command.executable().path();
        if (!asUser.isEmpty()) {
            // With asUser "65534" and /bin/sh this runs "setpriv --reuid=65534 --regid=65534
            // --clear-groups /bin/sh ...". Without --clear-groups the shell would keep root's
            // supplementary groups and could pass permission checks that should fail.
            arguments = QStringList {"--reuid=" + asUser, "--regid=" + asUser, "--clear-groups",
                                     program} + arguments;
            program = "setpriv";
        }
        QProcess process;
        process.setWorkingDirectory(workingDirectory);
        if (!pathPrefix.isEmpty()) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Put in front, so that a tool in this directory wins over the system's tool of the
            // same name. The rest of PATH stays for all other tools.
            environment.insert("PATH", pathPrefix + ':' + environment.value("PATH"));
            process.setProcessEnvironment(environment);
        }
        process.start(program, arguments);
        process.write(input);
        // Gives the command its end of input once the data is written. A command that reads to the
        // end would otherwise wait until the time-out below.
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            return ResultError("the shell did not finish");
        // After a crash exitCode() means nothing, so -1 stands in and cannot pass for success.
        return RunResult {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                          process.readAllStandardOutput(), process.readAllStandardError()};
    }

    using UnixDeviceFileAccess::runInShell;

    QString workingDirectory;
    QString asUser;
    QString pathPrefix;
    // Mutable because runOnDevice() is const; atomic so that the count holds even if commands run
    // on several threads.
    mutable std::atomic<int> runs {0};
};

// Records what it is asked to run and runs nothing.
class RecordingFileAccess : public UnixDeviceFileAccess
{
public:
    // Answers with exit code 1, so the calling operation fails, and "not run" is a text the tests
    // can look for in its error.
    Result<RunResult> runOnDevice(const CommandLine &command, const QByteArray &input) const override
    {
        commands.append(command);
        inputs.append(input);
        return RunResult {1, {}, "not run"};
    }
    // Both lists grow together: the input at an index belongs to the command at the same index.
    mutable QList<CommandLine> commands;
    mutable QList<QByteArray> inputs;
};

// Makes the link by a direct system call and not through the access under test.
bool hardLink(const FilePath &existing, const FilePath &link)
{
    return ::link(QFile::encodeName(existing.path()).constData(),
                  QFile::encodeName(link.path()).constData())
        == 0;
}

} // namespace

// Puts the shared table through three setups of the local shell: as the current user, as an
// ordinary user, and with a find that lacks -printf. The remaining tests count commands, or swap
// the runner for a stub to see what is sent and how bad answers are reported. initTestCase() has
// to run first, as it links each setup to its access and directory.
class tst_UnixDeviceFileAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void conformance_data();
    void conformance();
    void conformanceAsOrdinaryUser_data();
    void conformanceAsOrdinaryUser();
    void conformanceWithoutGnuFind_data();
    void conformanceWithoutGnuFind();
    void oneCommandPerOperation();
    void pathsAndDataNeverInTheScript();
    void refusals();
    void failuresOfTheRunner();
    void damagedAnswers_data();
    void damagedAnswers();
    void manyFailuresStayReadable_data();
    void manyFailuresStayReadable();

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_userDir;
    // The setups hold pointers to these accesses, so they are members and live as long as the rows
    // run.
    LocalShellFileAccess m_access;
    LocalShellFileAccess m_userAccess;
    QTemporaryDir m_busyDir;
    LocalShellFileAccess m_busyAccess;
    FileAccessConformance::Setup m_busySetup;
    FileAccessConformance::Setup m_setup;
    FileAccessConformance::Setup m_userSetup;
};

void tst_UnixDeviceFileAccess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_access.workingDirectory = m_dir.path();
    m_setup.access = &m_access;
    m_setup.root = FilePath::fromString(m_dir.path());
    m_setup.superUser = ::geteuid() == 0;
    m_setup.userName = QFileInfo(m_dir.path()).owner();
    m_setup.makeHardLink = hardLink;

    // As root the table's permission rows need an ordinary user: "nobody" (65534), through
    // setpriv.
    m_userAccess.asUser = "65534";
    m_userAccess.workingDirectory = m_userDir.path();
    // Copied once m_setup is complete, then changed where the user matters. makeHardLink stays the
    // same and still runs as the user of the test process, not as "nobody".
    m_userSetup = m_setup;
    m_userSetup.access = &m_userAccess;
    m_userSetup.root = FilePath::fromString(m_userDir.path());
    m_userSetup.superUser = false;
    m_userSetup.userName = "nobody";

    // A find without -printf, as BusyBox has it, first on the shell's PATH.
    QVERIFY(m_busyDir.isValid());
    // The script lives in "bin" and the rows work in "root", so the script does not turn up in
    // their listings.
    QDir(m_busyDir.path()).mkdir("bin");
    // The loop goes through the script's own arguments and fails with exit code 1 as soon as one
    // is exactly -printf. All other calls go on to the real find, by absolute path: looked up
    // through PATH, the script would find itself again.
    QFile find(m_busyDir.filePath("bin/find"));
    QVERIFY(find.open(QIODevice::WriteOnly));
    find.write(R"sh(#!/bin/sh
for a do [ "$a" = -printf ] && { echo 'find: unrecognized: -printf' >&2; exit 1; }; done
exec /usr/bin/find "$@"
)sh");
    // Writes out the buffered text. Linux also refuses to execute a file that is still open for
    // writing.
    find.close();
    // Execute permission alone is not enough for a script, because the interpreter has to read it.
    find.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    m_busyAccess.pathPrefix = m_busyDir.filePath("bin");
    m_busyAccess.workingDirectory = m_busyDir.path();
    QDir(m_busyDir.path()).mkdir("root");
    m_busySetup = m_setup;
    m_busySetup.access = &m_busyAccess;
    m_busySetup.root = FilePath::fromString(m_busyDir.filePath("root"));
}

void tst_UnixDeviceFileAccess::conformance_data()
{
    FileAccessConformance::addRows();
}

void tst_UnixDeviceFileAccess::conformance()
{
    QFETCH(QString, row);
    FileAccessConformance::check(row, m_setup);
}

void tst_UnixDeviceFileAccess::conformanceAsOrdinaryUser_data()
{
    FileAccessConformance::addRows();
}

void tst_UnixDeviceFileAccess::conformanceAsOrdinaryUser()
{
    // Only root may switch to another user this way, so the rows are skipped elsewhere.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        QSKIP("needs root and setpriv to run the shell as another user");
    QFETCH(QString, row);
    // The temporary directory is root's; nobody gets it to work in.
    QVERIFY(QProcess::execute("chown", {"nobody", m_userDir.path()}) == 0);
    FileAccessConformance::check(row, m_userSetup);
}

void tst_UnixDeviceFileAccess::conformanceWithoutGnuFind_data()
{
    FileAccessConformance::addRows();
}

// The same rows with the substitute find first on PATH: the answers must not depend on -printf.
void tst_UnixDeviceFileAccess::conformanceWithoutGnuFind()
{
    QFETCH(QString, row);
    FileAccessConformance::check(row, m_busySetup);
}

void tst_UnixDeviceFileAccess::oneCommandPerOperation()
{
    const FilePath dir = FilePath::fromString(m_dir.path()).pathAppended("counted");
    QVERIFY(m_access.createDirectory(dir));
    for (int i = 0; i < 50; ++i)
        QVERIFY(m_access.writeFileContents(dir.pathAppended(QString("f%1").arg(i)), "x"));

    // Gives the difference of the counter around one operation, so the preparations above do not
    // count. A QVERIFY that fails inside the operation leaves only the lambda, but the test is
    // still marked as failed.
    const auto runsOf = [this](const std::function<void()> &operation) {
        const int before = m_access.runs;
        operation();
        return m_access.runs - before;
    };
    const FilePath f = dir.pathAppended("f1");
    QCOMPARE(runsOf([&] { QVERIFY(m_access.exists(f)); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(m_access.filePathInfo(f)); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(m_access.fileContents(f, 4096, 0)); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(m_access.writeFileContents(f, "y")); }), 1);
    QCOMPARE(runsOf([&] { QVERIFY(m_access.fileSize(f)); }), 1);
    // Adds "g" to the directory, which the number of entries below relies on.
    QCOMPARE(runsOf([&] { QVERIFY(m_access.copyFile(f, dir.pathAppended("g"))); }), 1);
    int entries = 0;
    const auto count = [&entries](const FilePath &, const FilePathInfo &info) {
        entries += info.isFile() ? 1 : 0;
        return IterationPolicy::Continue;
    };
    // The whole listing with every entry's information, the first one included (it also finds
    // out which lister to use), is one command.
    QCOMPARE(runsOf([&] { QVERIFY(m_access.iterateDirectory(dir, count, FileFilter())); }), 1);
    // The 50 files f0 to f49 and the copy "g"; writing f1 again added none.
    QCOMPARE(entries, 51);
    QCOMPARE(runsOf([&] { QVERIFY(m_access.iterateDirectory(dir, count, FileFilter({}, QDir::Files, true))); }), 1);
}

void tst_UnixDeviceFileAccess::pathsAndDataNeverInTheScript()
{
    RecordingFileAccess access;
    // Holds a command substitution and both kinds of quotes, so it would break out of a script
    // that had it pasted in, whichever way it was quoted.
    const FilePath hostile = FilePath::fromParts(u"dev", u"box", u"/tmp/$(reboot)'\"x");
    (void)access.writeFileContents(hostile, "secret data $(reboot)");
    QCOMPARE(access.commands.size(), 1);
    // The expected words are -c, the script, "sh" as the script's $0 and the path as its $1. The
    // shell does not parse the value of a parameter again as code, so $(reboot) stays text.
    const QStringList args = ProcessArgs::splitArgs(access.commands.first().arguments(), OsTypeLinux);
    QCOMPARE(access.commands.first().executable().path(), QString("/bin/sh"));
    QCOMPARE(args.value(0), QString("-c"));
    QVERIFY(!args.value(1).contains("reboot"));
    QVERIFY(!args.value(1).contains("secret"));
    QCOMPARE(args.value(2), QString("sh"));
    QCOMPARE(args.value(3), hostile.path());
    // The data goes to standard input, unchanged, and appears in no argument.
    QCOMPARE(access.inputs.first(), QByteArray("secret data $(reboot)"));
    // The error of a run names the path and tells what the shell said.
    const Result<QByteArray> read = access.fileContents(hostile);
    QVERIFY(!read);
    QVERIFY2(read.error().contains(hostile.toUserOutput()) && read.error().contains("not run"),
             qPrintable(read.error()));
}

void tst_UnixDeviceFileAccess::refusals()
{
    // Should a refusal fail to happen, the command is only recorded and nothing is removed from
    // this machine.
    RecordingFileAccess access;
    const Result<> root = access.removeRecursively(FilePath::fromParts(u"dev", u"box", u"/"));
    QVERIFY(!root);
    QVERIFY2(root.error().contains("root directory"), qPrintable(root.error()));
    const Result<QByteArray> relative = access.fileContents(FilePath::fromString("relative/x"));
    QVERIFY(relative.error().contains("not an absolute path"));
    // Not absolute either, and a tool would take it for options.
    QVERIFY(!access.exists(FilePath::fromString("-rf")));
    // The refusals come before the runner is asked, not from a command that failed.
    QVERIFY(access.commands.isEmpty());
}

void tst_UnixDeviceFileAccess::failuresOfTheRunner()
{
    // A runner that reports a failed start or a time-out as a value: the operation fails with
    // the runner's words, naming the path.
    class Failing : public UnixDeviceFileAccess
    {
    public:
        Result<RunResult> runOnDevice(const CommandLine &, const QByteArray &) const override
        {
            // The failure arrives as a RunResult with exit code -1 and the reason in the error
            // output, not as a ResultError.
            return RunResult {-1, {}, "The program \"wsl.exe\" did not finish within 10 "
                                      "seconds and was killed."};
        }
    } access;
    const FilePath f = FilePath::fromParts(u"dev", u"box", u"/tmp/f");
    const Result<QByteArray> read = access.fileContents(f);
    QVERIFY(read.error().contains(f.toUserOutput()) && read.error().contains("10 seconds"));
    QVERIFY(!access.exists(f));
    QVERIFY(!access.filePathInfo(f));
    // Accepts whatever it gets, so the failure can only show in the result of iterateDirectory().
    const auto ignore = [](const FilePath &, const FilePathInfo &) { return IterationPolicy::Continue; };
    QVERIFY(access.iterateDirectory(f, ignore, FileFilter()).error().contains("10 seconds"));
}

// Output read from the device is outside input: what cannot be right is an error, never a
// plausible answer.
void tst_UnixDeviceFileAccess::damagedAnswers_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("value"); // empty: an error is expected
    // Blocks times block size: 7 * 4096 = 28672.
    QTest::newRow("free space") << "df" << QByteArray("7 4096\n") << "28672";
    // 2^52 blocks of 2^12 bytes are 2^64 bytes. Cut to 64 bits the product would be 0, which reads
    // like a full disk.
    QTest::newRow("free space over 2^63 bytes")
        << "df" << QByteArray("4503599627370496 4096\n") << QString();
    QTest::newRow("free space, a negative count") << "df" << QByteArray("-7 2\n") << QString();
    // Multiplied out this would also give a believable 0 bytes.
    QTest::newRow("free space, a block size of 0") << "df" << QByteArray("7 0\n") << QString();
    // The length of 8 is given because the constructor would otherwise stop at the NUL and keep
    // only "7".
    QTest::newRow("free space cut at a NUL") << "df" << QByteArray("7\0 4096\n", 8) << QString();
    QTest::newRow("free space, empty") << "df" << QByteArray() << QString();
    QTest::newRow("temporary file") << "mktemp" << QByteArray("/tmp/f.abcdef\n") << "/tmp/f.abcdef";
    QTest::newRow("temporary file, empty answer") << "mktemp" << QByteArray() << QString();
    QTest::newRow("temporary file, relative answer") << "mktemp" << QByteArray("f.abcdef\n") << QString();
}

void tst_UnixDeviceFileAccess::damagedAnswers()
{
    QFETCH(QString, operation);
    QFETCH(QByteArray, output);
    QFETCH(QString, value);
    class Answering : public UnixDeviceFileAccess
    {
    public:
        QByteArray output;
        Result<RunResult> runOnDevice(const CommandLine &, const QByteArray &) const override
        {
            // Exit code 0 leaves the output as the only sign that something is wrong.
            return RunResult {0, output, {}};
        }
    } access;
    access.output = output;
    const FilePath f = FilePath::fromParts(u"dev", u"box", u"/tmp/f");
    QString got;
    QString error;
    // Either branch fills just one of got and error, so that a single check below serves both
    // operations.
    if (operation == "df") {
        const Result<qint64> free = access.bytesAvailable(f);
        got = free ? QString::number(*free) : QString();
        error = free ? QString() : free.error();
    } else {
        const Result<FilePath> created = access.createTempFile(f);
        got = created ? created->path() : QString();
        error = created ? QString() : created.error();
    }
    // An error alone is not enough, it has to name the path. If the damaged output was accepted,
    // the message shows the value made of it.
    if (value.isEmpty())
        QVERIFY2(!error.isEmpty() && error.contains(f.toUserOutput()), qPrintable("answered " + got));
    else
        QCOMPARE(got, value);
}

void tst_UnixDeviceFileAccess::manyFailuresStayReadable_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<QString>("expected"); // after "Cannot remove ...: "
    QTest::newRow("one") << 1 << "rm: cannot remove '/d/f0': Read-only file system";
    // Up to this many the lines are shown in full, joined by spaces; the shortened form uses
    // semicolons. The rows do not fix the number at which one changes to the other.
    QTest::newRow("four, all shown")
        << 4
        << "rm: cannot remove '/d/f0': Read-only file system rm: cannot remove '/d/f1': Read-only "
           "file system rm: cannot remove '/d/f2': Read-only file system rm: cannot remove "
           "'/d/f3': Read-only file system";
    QTest::newRow("twenty thousand")
        << 20000
        << "20000 failures, the first 3: rm: cannot remove '/d/f0': Read-only file system; rm: "
           "cannot remove '/d/f1': Read-only file system; rm: cannot remove '/d/f2': Read-only "
           "file system";
}

// A recursive remove that fails on every file reports the count and the first few, not a
// line for each.
void tst_UnixDeviceFileAccess::manyFailuresStayReadable()
{
    QFETCH(int, lines);
    QFETCH(QString, expected);
    class Failing : public UnixDeviceFileAccess
    {
    public:
        Result<RunResult> runOnDevice(const CommandLine &, const QByteArray &) const override
        {
            QByteArray err;
            // Numbered from 0, so the first three failures are f0, f1 and f2. The last line ends
            // in a line break too, which must not show in the message.
            for (int i = 0; i < lines; ++i)
                err += "rm: cannot remove '/d/f" + QByteArray::number(i) + "': Read-only file system\n";
            return RunResult {1, {}, err};
        }
        int lines = 0;
    } access;
    access.lines = lines;
    // Not the root directory, which would be refused before the runner is asked. Nothing is
    // removed, since the runner ignores its command.
    const FilePath d = FilePath::fromParts(u"dev", u"box", u"/d");
    const Result<> removed = access.removeRecursively(d);
    QVERIFY(!removed);
    // The arg() with two values fills both places in one pass, so a percent sign in the path is
    // not taken for a place to fill.
    QCOMPARE(removed.error(), QString("Cannot remove \"%1\": %2").arg(d.toUserOutput(), expected));
}

// Creates a QCoreApplication and needs no display.
QTEST_GUILESS_MAIN(tst_UnixDeviceFileAccess)

#include "tst_unixdevicefileaccess.moc"
