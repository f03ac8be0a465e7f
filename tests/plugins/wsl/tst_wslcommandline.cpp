/*
 * Builds command lines with wslCommandLine() and checks what a program inside a distribution would
 * get from them. arguments(), argumentTextUnchanged() and executable() take the result apart: the
 * wsl.exe arguments are split by the host's rules, and the last of them, the script for /bin/sh
 * -c, is read by Linux rules or compared as text. throughShell() and missingProgramWithMarker()
 * run what follows --exec with this machine's own programs instead, so wsl.exe itself is not
 * started. These two need a POSIX system and are skipped on Windows.
 */
#include "plugins/wsl/wslcommandline.h"

#include "host/process/commandline.h"
#include "host/process/environment.h"
#include "host/paths/filepath.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Tarnix;
using namespace Wsl::Internal;

namespace {

// In arguments() the fetched column of the same name hides this constant, but deviceCommand()
// still puts "Ubuntu" into the program's path. The row for "My Distro" therefore also shows that
// --distribution comes from the parameter and not from that path.
const QString distribution = QStringLiteral("Ubuntu");

// Just a path to build from: the tests compare it or leave it out of what they run, so the file
// need not exist.
FilePath wslExe()
{
    return FilePath::fromUserInput(QStringLiteral("C:/Windows/System32/wsl.exe"));
}

// The program as the host hands it over: a device path and argument text quoted for its shell.
CommandLine deviceCommand(const QString &program, const QString &argumentText)
{
    return CommandLine(FilePath::fromParts(u"wsl", distribution, program), argumentText, Raw);
}

// Quotes by Linux rules on whatever host the test runs, because the text is read by the
// distribution's shell and not by the host.
CommandLine deviceCommand(const QString &program, const QStringList &arguments)
{
    CommandLine command(FilePath::fromParts(u"wsl", distribution, program));
    for (const QString &argument : arguments)
        command.addArg(argument, OsTypeLinux);
    return command;
}

// The arguments wsl.exe receives: the host starts it by the rules of its own OS.
QStringList wslArguments(const CommandLine &commandLine)
{
    // A split error is only logged. The words still go back to the caller, whose comparisons then
    // decide the test.
    ProcessArgs::SplitError error = ProcessArgs::SplitOk;
    const QStringList arguments
        = ProcessArgs::splitArgs(commandLine.arguments(), hostOsType(), false, &error);
    if (error != ProcessArgs::SplitOk)
        qWarning("Cannot split %s", qPrintable(commandLine.arguments()));
    return arguments;
}

// The words /bin/sh sees in the script, without shell expansion.
QStringList scriptWords(const QString &script)
{
    // Quotes are taken off but variables stay as written, so a quoted path with blanks comes back
    // as one word and $$ as two characters.
    return ProcessArgs::splitArgs(script, OsTypeLinux);
}

// Between the marker and the program: the program leads a process group of its own.
const QStringList groupLeaderWords {"||", "exit;", "s=;", "read", "-r", "_", "_", "_", "_", "g", "_",
                                    "</proc/$$/stat;", "[", "$g", "=", "$$", "]", "||", "!",
                                    "command", "-v", "setsid", ">/dev/null", "||", "s=setsid;",
                                    "exec", "$s"};

} // namespace

class tst_WslCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void arguments_data();
    void arguments();
    void argumentTextUnchanged();
    void executable();

    void throughShell_data();
    void throughShell();
    void missingProgramWithMarker();

private:
    // The blanks and the ü end up in the path of the program that throughShell() runs, so that
    // path has to survive quoting and encoding on the way.
    QTemporaryDir m_dir {QDir::tempPath() + QStringLiteral("/tst wsl cmd ü XXXXXX")};
};

void tst_WslCommandLine::arguments_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("workingDirectory");
    // False hands over no environment at all, true hands over one that may still be empty. The
    // command lines differ: with an environment the program runs through "env --", without one
    // /bin/sh follows --exec directly.
    QTest::addColumn<bool>("hasEnvironment");
    QTest::addColumn<QStringList>("enabledEntries"); // name=value
    QTest::addColumn<QStringList>("disabledEntries"); // name=value
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("program");
    // Shell text and not a list: "-j4 all" is two words of the script.
    QTest::addColumn<QString>("argumentText");
    // The wsl.exe arguments without the last one. That one is the script, whose words are in
    // expectedScript.
    QTest::addColumn<QStringList>("expectedBeforeScript");
    QTest::addColumn<QStringList>("expectedScript");

    const QStringList shell {"/bin/sh", "-c"};

    // Disabled entries leave no trace, neither as A=1 nor as an option of env that would unset
    // them.
    QTest::newRow("no user, no directory, all entries disabled, no marker")
        << distribution << QString() << QString() << true << QStringList()
        << QStringList {"A=1", "B=2"} << QString() << "/usr/bin/make"
        << "-j4 all" << QStringList {"--distribution", "Ubuntu", "--exec", "env", "--"} + shell
        << QStringList {"exec", "/usr/bin/make", "-j4", "all"};

    // The marker's %1 becomes $$, the pid of the shell. Then read counts the fields of
    // /proc/$$/stat as pid, name, state, parent and group, so g gets the fifth; the name is the
    // shell's own, without blanks, and does not shift the count. If g equals $$, or setsid is not
    // found, s stays empty and a plain exec runs the program. Otherwise exec runs setsid, which
    // makes the new group. The setsid of util-linux forks if its process already leads a group,
    // and the printed pid would then not be the program's.
    QTest::newRow("user, directory, one of two entries disabled, marker")
        << distribution << "u"
        << "/mnt/c/src" << true << QStringList {"A=1"} << QStringList {"B=2"} << "__PID__%1__"
        << "/usr/bin/make"
        << "all"
        << QStringList {"--distribution", "Ubuntu", "--user", "u",  "--cd",
                        "/mnt/c/src",     "--exec", "env", "--",    "A=1"}
            + shell
        << QStringList {"type", "/usr/bin/make", ">/dev/null", "&&", "echo", "__PID__$$__"}
               + groupLeaderWords + QStringList {"/usr/bin/make", "all"};

    QTest::newRow("environment absent")
        << distribution << QString() << QString() << false << QStringList() << QStringList()
        << QString() << "/usr/bin/make"
        << "all" << QStringList {"--distribution", "Ubuntu", "--exec"} + shell
        << QStringList {"exec", "/usr/bin/make", "all"};

    // Without argument text the script ends at the program, with no empty word after it.
    QTest::newRow("environment without entries")
        << distribution << QString() << QString() << true << QStringList() << QStringList()
        << QString() << "/usr/bin/make" << QString()
        << QStringList {"--distribution", "Ubuntu", "--exec", "env", "--"} + shell
        << QStringList {"exec", "/usr/bin/make"};

    QTest::newRow("names with blanks stay one argument")
        << "My Distro"
        << "John Doe"
        << "/home/John Doe/my src" << true << QStringList() << QStringList() << QString()
        << "/bin/true" << QString()
        << QStringList {"--distribution",        "My Distro", "--user", "John Doe", "--cd",
                        "/home/John Doe/my src", "--exec",    "env", "--"}
            + shell
        << QStringList {"exec", "/bin/true"};

    // The references are resolved before wsl.exe is called, because env takes its values
    // literally. With HOME=/home/u both $HOME/bin and ${HOME}/.local/bin come out below /home/u.
    QTest::newRow("value referring to another variable is expanded")
        << distribution << QString() << QString() << true
        << QStringList {"HOME=/home/u", "PATH=$HOME/bin:${HOME}/.local/bin:/usr/bin"}
        << QStringList() << QString() << "/bin/true" << QString()
        << QStringList {"--distribution", "Ubuntu",
                        "--exec",         "env", "--",
                        "HOME=/home/u",   "PATH=/home/u/bin:/home/u/.local/bin:/usr/bin"}
            + shell
        << QStringList {"exec", "/bin/true"};

    // A disabled variable counts as unset in a reference: neither its value "hidden" nor the text
    // $A may show up in B.
    QTest::newRow("value referring to a disabled variable")
        << distribution << QString() << QString() << true << QStringList {"B=<$A>"}
        << QStringList {"A=hidden"} << QString() << "/bin/true" << QString()
        << QStringList {"--distribution", "Ubuntu", "--exec", "env", "--", "B=<>"} + shell
        << QStringList {"exec", "/bin/true"};

    // The expected order is by name, EMPTY before MSG, although the entries are set the other way
    // round. An empty value is kept as "EMPTY=" and not dropped.
    QTest::newRow("values with blanks, quotes and non-ASCII stay one argument")
        << distribution << QString() << QString() << true
        << QStringList {"MSG=it's a \"test\" ä", "EMPTY="} << QStringList() << QString()
        << "/bin/true" << QString()
        << QStringList {"--distribution",       "Ubuntu", "--exec", "env", "--", "EMPTY=",
                        "MSG=it's a \"test\" ä"}
            + shell
        << QStringList {"exec", "/bin/true"};

    QTest::newRow("program with blanks, no marker")
        << distribution << QString() << QString() << true << QStringList() << QStringList()
        << QString() << "/opt/my tools/run it"
        << "x" << QStringList {"--distribution", "Ubuntu", "--exec", "env", "--"} + shell
        << QStringList {"exec", "/opt/my tools/run it", "x"};

    // The path stands in the script twice, after type and after exec, and has to be quoted in both
    // places. A marker of just %1 leaves $$ alone.
    QTest::newRow("program with blanks and quotes, marker")
        << distribution << QString() << QString() << true << QStringList() << QStringList() << "%1"
        << "/opt/it's my \"tool\""
        << "x" << QStringList {"--distribution", "Ubuntu", "--exec", "env", "--"} + shell
        << QStringList {"type", "/opt/it's my \"tool\"", ">/dev/null", "&&", "echo", "$$"}
               + groupLeaderWords + QStringList {"/opt/it's my \"tool\"", "x"};
}

void tst_WslCommandLine::arguments()
{
    QFETCH(QString, distribution);
    QFETCH(QString, user);
    QFETCH(QString, workingDirectory);
    QFETCH(bool, hasEnvironment);
    QFETCH(QStringList, enabledEntries);
    QFETCH(QStringList, disabledEntries);
    QFETCH(QString, marker);
    QFETCH(QString, program);
    QFETCH(QString, argumentText);
    QFETCH(QStringList, expectedBeforeScript);
    QFETCH(QStringList, expectedScript);

    // Left empty for rows without an environment, which is not the same as an Environment with no
    // entries.
    std::optional<Environment> environment;
    if (hasEnvironment) {
        environment.emplace(OsTypeLinux);
        const auto add = [&](const QStringList &entries, bool enabled) {
            for (const QString &entry : entries) {
                // Splits at the first equals sign: "EMPTY=" gives the name EMPTY and an empty
                // value.
                const qsizetype equals = entry.indexOf(u'=');
                environment->set(entry.left(equals), entry.mid(equals + 1), enabled);
            }
        };
        add(enabledEntries, true);
        add(disabledEntries, false);
    }

    const CommandLine result
        = wslCommandLine(wslExe(), distribution, user, workingDirectory,
                         deviceCommand(program, argumentText), environment, marker);

    const QStringList arguments = wslArguments(result);
    // The size goes first: a failed comparison leaves the function, so last() below is not reached
    // with an empty list. The one extra argument is the script.
    QCOMPARE(arguments.size(), expectedBeforeScript.size() + 1);
    QCOMPARE(arguments.mid(0, expectedBeforeScript.size()), expectedBeforeScript);
    QCOMPARE(scriptWords(arguments.last()), expectedScript);
}

void tst_WslCommandLine::argumentTextUnchanged()
{
    // Already quoted for the distribution's shell by whoever built it; quoting it again
    // would hand the program the quotes.
    const QString argumentText = QStringLiteral("'a b' \"$HOME\" c\\ d *.txt");
    // The script is built differently with and without a marker, but both forms must end in the
    // program and its untouched text. The raw script is compared, since splitting it into words
    // would take off the quotes in question.
    for (const QString &marker : {QString(), QStringLiteral("PID %1")}) {
        const CommandLine result
            = wslCommandLine(wslExe(), distribution, {}, {}, deviceCommand("/bin/ls", argumentText),
                             std::nullopt, marker);
        const QString script = wslArguments(result).last();
        QVERIFY2(script.endsWith(QStringLiteral("/bin/ls ") + argumentText), qPrintable(script));
    }
}

void tst_WslCommandLine::executable()
{
    const CommandLine result = wslCommandLine(
        wslExe(), distribution, {}, {}, deviceCommand("/bin/true", QString()), std::nullopt, {});
    QCOMPARE(result.executable(), wslExe());
}

// What the distribution's side does with the arguments after "--exec": run them as a program.
// Here that is this machine's env and /bin/sh, so the script meets a real POSIX shell.
void tst_WslCommandLine::throughShell_data()
{
    QTest::addColumn<QString>("marker");
    QTest::newRow("with marker") << "__TARNIX_PID__%1__";
    QTest::newRow("without marker") << QString();
}

// Writes a small program, runs the part of the command line after --exec on it and compares what
// the program received with what was handed over. With a marker, the first line of the output is
// checked and cut off before the rest is read.
void tst_WslCommandLine::throughShell()
{
#ifdef Q_OS_WIN
    QSKIP("Needs a POSIX shell");
#endif
    QFETCH(QString, marker);
    QVERIFY(m_dir.isValid());

    // Prints its pid, its process group, one variable and its arguments, each ended by a NUL
    // byte.
    const QString program = m_dir.path() + QStringLiteral("/bin dir/print argv ü");
    QVERIFY(QDir().mkpath(m_dir.path() + QStringLiteral("/bin dir")));
    {
        // For a stat of "123 (print argv ü) S 1 123 ...", removing everything up to the last ") "
        // leaves "S 1 123 ...". Dropping two more fields and cutting at the next blank gives the
        // group, 123.
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Its name holds blanks: the fields of its stat are counted from after the name.
        file.write("#!/bin/sh\ns=$(cat /proc/$$/stat); s=${s##*) }; g=${s#* * }; g=${g%% *}\n"
                   "printf '%s\\0' \"$$\" \"$g\" \"$GREETING\" \"$@\"\n");
        // Closed before it is run: Linux refuses to execute a file that is still open for writing.
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // Among these are an empty argument, a line break and texts that a shell would expand, split
    // or drop. The line break is why the program separates its output with NUL bytes, which no
    // argument can contain.
    const QStringList programArguments {
        "plain",
        "with blank",
        "  leading and trailing  ",
        "",
        "it's",
        "\"double\"",
        "'single'",
        "$HOME",
        "${HOME}",
        "$$",
        "`id`",
        "$(id)",
        "line\nbreak",
        "tab\there",
        "ä ö ü ß 漢字 😀",
        "back\\slash",
        "*",
        "; && || | > < &",
        "#not a comment",
        "~",
        "!bang",
    };

    Environment environment(OsTypeLinux);
    environment.set("NAME", "the distribution");
    // $NAME ends at the apostrophe, so the program should see: hello from the distribution's
    // "shell".
    environment.set("GREETING", "hello from $NAME's \"shell\"");

    const CommandLine result
        = wslCommandLine(wslExe(), distribution, {}, {}, deviceCommand(program, programArguments),
                         environment, marker);

    const QStringList arguments = wslArguments(result);
    const qsizetype exec = arguments.indexOf("--exec");
    QVERIFY(exec >= 0);
    QVERIFY(exec + 1 < arguments.size());

    QProcess process;
    // An environment is given, so this is env, found through PATH. The arguments go to it as a
    // list, with no shell in between that could change them.
    process.setProgram(arguments.at(exec + 1));
    process.setArguments(arguments.mid(exec + 2));
    process.start();
    QVERIFY2(process.waitForFinished(10000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());

    QByteArray output = process.readAllStandardOutput();
    QString markerPid;
    if (!marker.isEmpty()) {
        const qsizetype lineEnd = output.indexOf('\n');
        QVERIFY(lineEnd > 0);
        const QString markerLine = QString::fromUtf8(output.left(lineEnd));
        output = output.mid(lineEnd + 1);
        // "__TARNIX_PID__%1__" gives the prefix "__TARNIX_PID__" and the suffix "__". From a line
        // "__TARNIX_PID__4711__" of 20 characters, 14 and 2 are taken off and 4711 remains.
        const QString prefix = marker.section("%1", 0, 0);
        const QString suffix = marker.section("%1", 1);
        QVERIFY2(markerLine.startsWith(prefix) && markerLine.endsWith(suffix),
                 qPrintable(markerLine));
        markerPid
            = markerLine.mid(prefix.size(), markerLine.size() - prefix.size() - suffix.size());
        // toLongLong() gives 0 for text that is not a number, so this also refuses a $$ that was
        // not expanded.
        QVERIFY2(markerPid.toLongLong() > 0, qPrintable(markerLine));
    }

    QVERIFY(output.endsWith('\0'));
    // The last NUL ends a field and does not separate two. Left in, it would make split() return
    // an extra empty field, which looks just like an empty argument.
    output.chop(1);
    QStringList received;
    for (const QByteArray &field : output.split('\0'))
        received.append(QString::fromUtf8(field));
    // The three extra fields in front are the pid, the process group and GREETING.
    QCOMPARE(received.size(), programArguments.size() + 3);
    if (!marker.isEmpty()) {
        // exec keeps the pid that the marker printed, and the program leads its own group.
        QCOMPARE(received.at(0), markerPid);
        QCOMPARE(received.at(1), markerPid);
    }
    QCOMPARE(received.at(2), QStringLiteral("hello from the distribution's \"shell\""));
    QCOMPARE(received.mid(3), programArguments);
}

// type finds no program, so the echo of the marker is passed over and the script reaches its exit.
// Without a number, exit keeps the status of the failed type, which is why the exit code is not
// zero.
void tst_WslCommandLine::missingProgramWithMarker()
{
#ifdef Q_OS_WIN
    QSKIP("Needs a POSIX shell");
#endif
    const CommandLine result = wslCommandLine(wslExe(), distribution, {}, {},
                                              deviceCommand("/no such/program", QStringList {"x"}),
                                              std::nullopt, "__TARNIX_PID__%1__");
    const QStringList arguments = wslArguments(result);
    const qsizetype exec = arguments.indexOf("--exec");
    QVERIFY(exec >= 0);

    QProcess process;
    // No environment is given here, so this is /bin/sh and not env.
    process.setProgram(arguments.at(exec + 1));
    process.setArguments(arguments.mid(exec + 2));
    process.start();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QVERIFY(process.exitCode() != 0);
    // Neither a pid for a program that never runs nor anything of its own.
    QCOMPARE(process.readAllStandardOutput(), QByteArray());
}

QTEST_GUILESS_MAIN(tst_WslCommandLine)

#include "tst_wslcommandline.moc"
