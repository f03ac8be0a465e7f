/*
 * Checks how process lists are read and which shell and terminal are picked. Canned text goes
 * through the parser first; then the local list and the output of the list script, run here by
 * /bin/sh, are searched for this very process, whose id, path and group Qt and POSIX calls can
 * confirm. The shell tests take the user database as their reference, and the terminal test plants
 * an executable in PATH.
 */
#include <host/process/processinfo.h>
#include <host/process/process.h>
#include <host/process/terminal.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

using namespace Tarnix;

Q_DECLARE_METATYPE(QList<Tarnix::ProcessInfo>)

class tst_ProcessInfo : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void localListHasThisProcess();
    void scriptAgreesWithLocalList();
    void localShell();
    void loginShellScript();
    void terminalCommand();
};

// Group 0 means that no usable group is known, which is what rows without a G line expect.
static ProcessInfo info(qint64 pid, const QString &name, const QString &exe, qint64 group = 0)
{
    ProcessInfo p;
    p.processId = pid;
    p.commandLine = name;
    p.executable = exe;
    p.processGroupId = group;
    return p;
}

void tst_ProcessInfo::parse_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QList<ProcessInfo>>("expected");

    // The pid comes from the path before the arrow and the executable from the text after it.
    // Process 42 is listed before 1 in the output, yet 1 is expected first.
    const QByteArray exe1 = "lrwxrwxrwx 1 root root 0 Dec 25 20:00 /proc/1/exe -> /sbin/init\n";
    QTest::newRow("names and executables, ordered by id")
        << QByteArray("P 42 sleep\nP 1 init\n") + exe1
               + "lrwxrwxrwx 1 me me 0 Dec 25 20:00 /proc/42/exe -> /usr/bin/sleep\n"
        << QList<ProcessInfo>{info(1, "init", "/sbin/init"), info(42, "sleep", "/usr/bin/sleep")};
    // Splitting at every blank would cut both values short, giving "my" instead of "my prog".
    QTest::newRow("blanks in the name and the path")
        << QByteArray("P 7 my prog\nlrwxrwxrwx 1 a b 0 Jan  1 00:00 /proc/7/exe -> /opt/my dir/my prog\n")
        << QList<ProcessInfo>{info(7, "my prog", "/opt/my dir/my prog")};
    // Linux appends " (deleted)" to the link target once the file is unlinked; the mark is not
    // part of the path.
    QTest::newRow("a replaced executable")
        << QByteArray("P 9 tool\nlrwxrwxrwx 1 a b 0 Jan  1 00:00 /proc/9/exe -> /usr/bin/tool (deleted)\n")
        << QList<ProcessInfo>{info(9, "tool", "/usr/bin/tool")};
    QTest::newRow("a kernel thread has no executable")
        << QByteArray("P 2 kthreadd\n") << QList<ProcessInfo>{info(2, "kthreadd", "")};
    // Only a P line creates an entry, so an executable line for an unlisted pid adds nothing.
    QTest::newRow("a process that ended between the reads")
        << QByteArray("lrwxrwxrwx 1 a b 0 Jan  1 00:00 /proc/5/exe -> /bin/x\n") << QList<ProcessInfo>{};
    // Ids must be positive numbers. The valid line comes last to show that bad lines don't stop
    // the parsing.
    QTest::newRow("garbage and bad ids are skipped")
        << QByteArray("P x y\nP -3 neg\nP 0 zero\nnonsense\n/proc/ -> \nP 4 ok\n")
        << QList<ProcessInfo>{info(4, "ok", "")};
    QTest::newRow("process groups")
        << QByteArray("P 42 make\nG 42 42\nP 43 cc\nG 43 42\n")
        << QList<ProcessInfo>{info(42, "make", "", 42), info(43, "cc", "", 42)};
    // Each bad G line leaves its process listed with group 0, and the one for pid 9 creates no
    // process.
    QTest::newRow("a group outside the pid space, bad groups and unknown pids")
        << QByteArray("P 5 sh\nG 5 0\nP 6 x\nG 6 -4\nG 6 1 2\nG 9 9\nP 7 y\nG 7 z\n")
        << QList<ProcessInfo>{info(5, "sh", ""), info(6, "x", ""), info(7, "y", "")};
    QTest::newRow("nothing") << QByteArray() << QList<ProcessInfo>{};
}

void tst_ProcessInfo::parse()
{
    QFETCH(QByteArray, output);
    QFETCH(QList<ProcessInfo>, expected);
    const QList<ProcessInfo> actual = ProcessInfo::parseProcessList(output);
    // A failed QCOMPARE returns from the test, so the loop can't index past the shorter list.
    QCOMPARE(actual.size(), expected.size());
    for (int i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual.at(i).processId, expected.at(i).processId);
        QCOMPARE(actual.at(i).commandLine, expected.at(i).commandLine);
        QCOMPARE(actual.at(i).executable, expected.at(i).executable);
        QCOMPARE(actual.at(i).processGroupId, expected.at(i).processGroupId);
    }
}

static ProcessInfo findSelf(const QList<ProcessInfo> &list)
{
    for (const ProcessInfo &p : list) {
        if (p.processId == QCoreApplication::applicationPid())
            return p;
    }
    // A missing process yields a default entry, which the callers notice in their comparisons.
    return {};
}

void tst_ProcessInfo::localListHasThisProcess()
{
    const Result<QList<ProcessInfo>> list = ProcessInfo::processInfoList();
    QVERIFY(list);
    const ProcessInfo self = findSelf(*list);
    QCOMPARE(self.processId, QCoreApplication::applicationPid());
    QCOMPARE(self.executable, QCoreApplication::applicationFilePath());
    // The name is expected without its directory. It has exactly 15 characters, the most Linux
    // keeps as a process's comm name, so a longer binary name may not compare equal.
    QCOMPARE(self.commandLine, QString("tst_processinfo"));
    // The group is inherited from whatever started the test, so it need not equal the pid.
    QCOMPARE(self.processGroupId, qint64(::getpgrp()));
}

void tst_ProcessInfo::scriptAgreesWithLocalList()
{
    // The script that a device runs, run here: it must see this process as /proc does.
    Process process;
    process.setCommand(CommandLine(FilePath::fromString("/bin/sh"), {"-c", ProcessInfo::processListScript()}));
    process.runBlocking();
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    const ProcessInfo self = findSelf(ProcessInfo::parseProcessList(process.rawStdOut()));
    QCOMPARE(self.executable, QCoreApplication::applicationFilePath());
    QCOMPARE(self.commandLine, QString("tst_processinfo"));
    QCOMPARE(self.processGroupId, qint64(::getpgrp()));
}

void tst_ProcessInfo::localShell()
{
    const Result<FilePath> shell = Terminal::defaultShellForDevice(FilePath());
    QVERIFY(shell);
    const passwd *entry = getpwuid(getuid());
    // getpwuid gives null when the user id has no entry, as can happen in containers.
    QVERIFY(entry);
    // An empty shell field in the user database means /bin/sh.
    const QString expected = *entry->pw_shell ? QString::fromLocal8Bit(entry->pw_shell) : "/bin/sh";
    QCOMPARE(shell->toString(), expected);
}

void tst_ProcessInfo::loginShellScript()
{
    const passwd *entry = getpwuid(getuid());
    QVERIFY(entry);
    Process process;
    process.setCommand(CommandLine(FilePath::fromString("/bin/sh"), {"-c", Terminal::loginShellScript()}));
    process.runBlocking();
    QCOMPARE(process.result(), ProcessResult::FinishedWithSuccess);
    QCOMPARE(process.cleanedStdOut(), QString::fromLocal8Bit(entry->pw_shell));
}

void tst_ProcessInfo::terminalCommand()
{
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    // The file only has to be found and be executable; the test does not run it.
    QFile fake(bin.filePath("my-terminal"));
    QVERIFY(fake.open(QIODevice::WriteOnly));
    fake.write("#!/bin/sh\n");
    fake.close();
    QVERIFY(fake.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray oldPath = qgetenv("PATH");
    // Put in front, the temporary directory is searched before the real ones.
    qputenv("PATH", bin.path().toLocal8Bit() + ":" + oldPath);
    qputenv("TERMINAL", "my-terminal");
    const QStringList command = Terminal::terminalCommand();
    // The environment is reset before the comparison, because a failing QCOMPARE returns at once
    // and would leave the changed PATH behind.
    qunsetenv("TERMINAL");
    qputenv("PATH", oldPath);
    QCOMPARE(command, (QStringList{bin.filePath("my-terminal"), "-e"}));
}

QTEST_GUILESS_MAIN(tst_ProcessInfo)

#include "tst_processinfo.moc"
