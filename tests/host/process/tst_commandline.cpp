/*
 * Checks how argument text is quoted, joined and split by Linux and by Windows rules, and how a
 * CommandLine builds, nests and prints such text. One table of awkward texts drives several tests:
 * each quotes a text and reads it back with splitArgs, with /bin/sh or with a Windows program.
 * Further tables fix the exact words and the error code that splitArgs gives, with and without an
 * environment. Tests that need an executable of another OS set the osType hook in the shared
 * DeviceFileHooks, which cleanup() empties again. Where /bin/sh is needed, the test is skipped
 * under Windows from that point on, so checks placed before it still run there.
 */
#include <host/process/commandline.h>
#include <host/process/environment.h>
#include <host/process/process.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Tarnix;

using ErrorList = QList<int>;

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// test of the same name, which then runs once per row.
class tst_CommandLine : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, also after a failed one, so a hook set by
    // one test cannot change the quoting rules seen by the next.
    void cleanup() { DeviceFileHooks::instance() = {}; }

    // No test has this name: the _data slots of four tests call it, so a row added here reaches
    // the Linux quoting, the Windows quoting and the nesting of both.
    void hostileTexts_data();
    void shellReadsQuotedArgBack_data() { hostileTexts_data(); }
    void shellReadsQuotedArgBack();
    void shellReadsAllArgsBack();
    void windowsQuotingRoundTrip_data() { hostileTexts_data(); }
    void windowsQuotingRoundTrip();
    void windowsProgramReadsQuotedArgBack_data() { hostileTexts_data(); }
    void windowsProgramReadsQuotedArgBack();
    void windowsCommandInsideLinuxScript_data() { hostileTexts_data(); }
    void windowsCommandInsideLinuxScript();

    void splitUnix_data();
    void splitUnix();
    void splitUnixWithEnvironment_data();
    void splitUnixWithEnvironment();
    void splitWindows_data();
    void splitWindows();

    void argumentsFollowTheExecutablesOs();
    void rawArgumentsAndOutput();
    void andListRunsInShell();
    void missingProgramStopsAndList();
    void singleArgQuotedByOuterRules();
};

// The tests that run /bin/sh are left out under Windows (docs/windows.md).
#ifdef Q_OS_WIN
#define SKIP_WITHOUT_SH() QSKIP("Runs /bin/sh, which a Windows program cannot run.")
#else
// Expands to nothing, so the statements after it run. The Windows form leaves the test function at
// this point.
#define SKIP_WITHOUT_SH()
#endif

// The words that sh makes of args (the argument text of an sh command line).
static QStringList shellWords(const QString &args, int *exitCode = nullptr)
{
    // QProcess hands the script over as one argument, so no other quoting gets in between. The
    // function prints each word followed by NUL, a byte that no argument can hold; blanks,
    // newlines and empty words therefore stay distinguishable. For the args 'a b' '' the output is
    // a b, NUL, NUL: two words.
    QProcess sh;
    // The words come last, so that nothing of the harness follows a trailing backslash.
    sh.start("/bin/sh", {"-c", "f() { for a do printf '%s\\0' \"$a\"; done; }; f " + args});
    // A shell that hangs or does not start gives a list that no test expects, so the caller's
    // comparison fails with a readable reason.
    if (!sh.waitForFinished(10000))
        return {"<sh did not finish>"};
    if (exitCode)
        *exitCode = sh.exitCode();
    // Splitting text that ends in NUL gives one empty piece too many. With no words at all the
    // output is empty and the split still gives one piece, so removeLast() always has something to
    // remove.
    QStringList words = QString::fromUtf8(sh.readAllStandardOutput()).split(QChar(0));
    words.removeLast(); // after the last terminator
    return words;
}

// Texts that a shell or a Windows command line would cut, expand or drop if they were not quoted.
// Each row is one argument that has to come back unchanged as exactly one word.
void tst_CommandLine::hostileTexts_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("plain") << "abc";
    // Without a pair of quotes an empty argument would vanish from the command line and the words
    // after it would move up.
    QTest::newRow("empty") << "";
    QTest::newRow("blank") << " ";
    QTest::newRow("blanks inside") << "a b  c";
    QTest::newRow("tab") << "a\tb";
    QTest::newRow("newline") << "line1\nline2";
    // The newline belongs to the word. It survives the reading back because words are ended by
    // NUL, not by line ends.
    QTest::newRow("trailing newline") << "x\n";
    QTest::newRow("carriage return") << "a\r\nb";
    QTest::newRow("single quote") << "it's";
    QTest::newRow("only a single quote") << "'";
    QTest::newRow("double quotes") << "say \"hi\"";
    QTest::newRow("dollar") << "$HOME";
    QTest::newRow("dollar braces") << "${HOME:-x}";
    QTest::newRow("command substitution") << "$(echo gotcha)";
    QTest::newRow("backticks") << "`echo gotcha`";
    // The value has a single backslash, a double one and one at the very end, which must not take
    // in the quote or blank that follows it on the command line.
    QTest::newRow("backslashes") << "a\\b\\\\c\\";
    QTest::newRow("backslash quote") << "\\'\\\"";
    QTest::newRow("star") << "*";
    QTest::newRow("glob characters") << "a?b[c]*";
    QTest::newRow("tilde") << "~";
    QTest::newRow("tilde path") << "~/x";
    // Shells expand a tilde after the equals sign of an assignment too, not just at the start of a
    // word.
    QTest::newRow("assignment with tilde") << "a=~/x";
    QTest::newRow("assignment") << "NAME=value";
    QTest::newRow("operators") << "a;b|c&d&&e||f";
    QTest::newRow("redirections") << "<in >out 2>&1";
    QTest::newRow("subshell") << "(exit 3)";
    QTest::newRow("comment") << "#not a comment";
    QTest::newRow("history") << "!!";
    QTest::newRow("braces") << "{a,b}";
    QTest::newRow("leading dash") << "-n";
    QTest::newRow("non-ASCII") << "Grüße 日本語 ☃";
    QTest::newRow("cmd specials") << "%PATH% ^& \"(x)\"";
    QTest::newRow("everything") << "'\"$`\\\n\t *?~#;|&<>()%^!";
}

// Quotes a text for Linux and has it read by two independent readers, splitArgs and a real shell.
// A mistake made alike in addArg and splitArgs would pass the first and show up in the second.
void tst_CommandLine::shellReadsQuotedArgBack()
{
    QFETCH(QString, text);
    QString args;
    ProcessArgs::addArg(&args, text, OsTypeLinux);

    // Starts with a value other than the expected one, so the check also fails if splitArgs does
    // not write the error.
    ProcessArgs::SplitError err = ProcessArgs::FoundMeta;
    QCOMPARE(ProcessArgs::splitArgs(args, OsTypeLinux, false, &err), QStringList {text});
    QCOMPARE(err, ProcessArgs::SplitOk);
    // Quoting leaves nothing for a shell to do.
    QCOMPARE(ProcessArgs::splitArgs(args, OsTypeLinux, true, &err), QStringList {text});
    QCOMPARE(err, ProcessArgs::SplitOk);

    SKIP_WITHOUT_SH();
    QCOMPARE(shellWords(args), QStringList {text});
}

// Shows that quoted words stay apart next to each other: an empty word keeps its place, and one
// ending in a newline or a backslash does not run into its neighbour. addArg, word by word, and
// joinArgs, in one go, must both give text that splits into the same list.
void tst_CommandLine::shellReadsAllArgsBack()
{
    // Most of the table again, all words on one command line.
    const QStringList all = {"abc",
                             "",
                             " ",
                             "a b  c",
                             "a\tb",
                             "line1\nline2",
                             "x\n",
                             "it's",
                             "'",
                             "say \"hi\"",
                             "$HOME",
                             "$(echo gotcha)",
                             "`echo gotcha`",
                             "a\\b\\\\c\\",
                             "*",
                             "~",
                             "a=~/x",
                             "a;b|c&d",
                             "<in >out 2>&1",
                             "#not",
                             "!!",
                             "Grüße 日本語 ☃",
                             "'\"$`\\\n\t *?~#;|&<>()%^!"};
    // The executable has no influence here: the OS is given with each argument, and shellWords()
    // takes the argument text alone.
    CommandLine cmd(FilePath::fromString("/bin/sh"));
    for (const QString &text : all)
        cmd.addArg(text, OsTypeLinux);
    QCOMPARE(ProcessArgs::splitArgs(cmd.arguments(), OsTypeLinux), all);
    QCOMPARE(ProcessArgs::splitArgs(ProcessArgs::joinArgs(all, OsTypeLinux), OsTypeLinux), all);
    SKIP_WITHOUT_SH();
    QCOMPARE(shellWords(cmd.arguments()), all);
}

// The OS is a parameter of both quoting and splitting, so the Windows rules are checked on every
// host.
void tst_CommandLine::windowsQuotingRoundTrip()
{
    QFETCH(QString, text);
    const QString quoted = ProcessArgs::quoteArg(text, OsTypeWindows);
    ProcessArgs::SplitError err = ProcessArgs::FoundMeta;
    // With abortOnMeta false, characters special to cmd, such as the percent signs and the caret
    // in the table, count as text.
    QCOMPARE(ProcessArgs::splitArgs(quoted, OsTypeWindows, false, &err), QStringList {text});
    QCOMPARE(err, ProcessArgs::SplitOk);

    // Next to other words, with backslashes that end up before a closing quote.
    const QStringList words = {"x\\", text, "\\\"", "y z\\"};
    QCOMPARE(ProcessArgs::splitArgs(ProcessArgs::joinArgs(words, OsTypeWindows), OsTypeWindows),
             words);
}

// The host's Windows quoting, read back by a real Windows program: its command line split by
// Windows' own rules, next to words whose backslashes end up before a closing quote.
void tst_CommandLine::windowsProgramReadsQuotedArgBack()
{
#ifndef Q_OS_WIN
    QSKIP("Runs a Windows program; Linux programs get their words from sh, tested above.");
#else
    QFETCH(QString, text);
    const QStringList words = {"x\\", text, "\\\"", "y z\\"};
    // argdump.exe is looked for beside the test program. The words are added without an OS, so
    // they are quoted by the rules of the executable, a local one here.
    CommandLine cmd(FilePath::fromString(QCoreApplication::applicationDirPath() + "/argdump.exe"));
    for (const QString &word : words)
        cmd.addArg(word);
    Process process;
    process.setCommand(cmd);
    process.runBlocking(std::chrono::seconds(20));
    // argdump exits with 125 if its command line cannot be split and with 124 if writing fails.
    // Such a run is reported by its exit message instead of as a puzzling difference between word
    // lists.
    QVERIFY2(process.result() == ProcessResult::FinishedWithSuccess,
             qPrintable(process.exitMessage()));
    // argdump starts at argv[1], so its own name is not among the printed words and the list can
    // be compared with words directly.
    QStringList printed = QString::fromUtf8(process.rawStdOut()).split(QChar(0));
    QCOMPARE(printed.takeLast(), QString()); // after the last word's terminator
    QCOMPARE(printed, words);
#endif
}

// A Linux command line handed to a Windows program as one argument (as wsl.exe gets
// "sh -c SCRIPT"), read back by both rule sets.
void tst_CommandLine::windowsCommandInsideLinuxScript()
{
    QFETCH(QString, text);
    // The hook answers from the scheme alone: Windows for win, Linux for any other path it is
    // asked about.
    DeviceFileHooks::instance().osType = [](const FilePath &p) {
        return p.scheme() == "win" ? OsTypeWindows : OsTypeLinux;
    };
    // exec is a local name and would bring in the rules of the host, so the Linux rules are stated
    // for each argument.
    CommandLine inner(FilePath::fromString("exec"));
    inner.addArg("/opt/my tools/prog", OsTypeLinux);
    inner.addArg(text, OsTypeLinux);

    CommandLine outer(FilePath::fromString("win://host/wsl.exe"), {"--exec", "/bin/sh", "-c"});
    // Here the second layer of quoting is added. For the text a b the inner line is exec '/opt/my
    // tools/prog' 'a b', and that whole line becomes one argument in the Windows manner, as the
    // outer executable is a win path.
    outer.addCommandLineAsSingleArg(inner);
    const QStringList outerArgs = outer.splitArguments();
    // A failed QCOMPARE leaves the function, so at(3) below is reached only if there is a fourth
    // argument.
    QCOMPARE(outerArgs.size(), 4);
    QCOMPARE(outerArgs.mid(0, 3), (QStringList {"--exec", "/bin/sh", "-c"}));
    // Splitting by Windows rules above took off the outer layer; splitting the remaining argument
    // by Linux rules takes off the inner one.
    QCOMPARE(ProcessArgs::splitArgs(outerArgs.at(3), OsTypeLinux),
             (QStringList {"exec", "/opt/my tools/prog", text}));
}

// Fixes what splitArgs makes of Linux text without an environment. abortOnMeta decides whether
// something a shell would act on ends the split with FoundMeta or stays in the word as text. On an
// error the expected list is empty and does not hold the words read so far.
void tst_CommandLine::splitUnix_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("abortOnMeta");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("error");

    // Copies as int, because the type of a streamed value has to match the type of its column.
    const int ok = ProcessArgs::SplitOk;
    const int bad = ProcessArgs::BadQuoting;
    const int meta = ProcessArgs::FoundMeta;
    QTest::newRow("words") << "a b\tc" << true << QStringList {"a", "b", "c"} << ok;
    QTest::newRow("outer blanks") << "  a  " << true << QStringList {"a"} << ok;
    QTest::newRow("empty") << "" << true << QStringList {} << ok;
    QTest::newRow("only blanks") << " \t " << true << QStringList {} << ok;
    // Quotes make a word even with nothing between them, whereas blanks alone make none.
    QTest::newRow("empty quotes are words") << "'' \"\"" << true << QStringList {"", ""} << ok;
    // Four pieces, bare, in single quotes, in double quotes and escaped, touch without a blank and
    // so form one word.
    QTest::newRow("quoting joins") << "a'b'\"c\"\\d" << true << QStringList {"abcd"} << ok;
    QTest::newRow("single quotes keep all")
        << "'a \\ $x \"'" << true << QStringList {"a \\ $x \""} << ok;
    // Within double quotes a backslash escapes a dollar, a backtick, a double quote, another
    // backslash or a newline. Before the letter n it stays, so the last piece keeps both
    // characters.
    QTest::newRow("double quote escapes")
        << "\"\\$ \\` \\\" \\\\ \\n\"" << true << QStringList {"$ ` \" \\ \\n"} << ok;
    QTest::newRow("escaped blank") << "a\\ b" << true << QStringList {"a b"} << ok;
    // Backslash and newline vanish together, so a and b join instead of being separated.
    QTest::newRow("line continuation") << "a\\\nb" << true << QStringList {"ab"} << ok;
    QTest::newRow("line continuation in quotes")
        << "\"a\\\nb\"" << true << QStringList {"ab"} << ok;
    QTest::newRow("lone backslash at end") << "a\\" << true << QStringList {"a\\"} << ok;
    // The same text as in the next row: a newline merely separates words while abortOnMeta is
    // false, but it ends a command for a shell and is therefore reported when it is true.
    QTest::newRow("newline separates") << "a\nb" << false << QStringList {"a", "b"} << ok;
    QTest::newRow("newline is meta") << "a\nb" << true << QStringList {} << meta;
    QTest::newRow("unterminated single") << "a 'bc" << false << QStringList {} << bad;
    QTest::newRow("unterminated double") << "a \"bc" << false << QStringList {} << bad;
    // The second quote is escaped and so is text; the opening one has no partner left.
    QTest::newRow("unterminated after escape") << "\"a\\\"" << false << QStringList {} << bad;
    // Only the blank separates here. Without abortOnMeta the operators stay in their words, so b|c
    // is not cut off from a.
    QTest::newRow("meta kept as text") << "a;b|c >d" << false << QStringList {"a;b|c", ">d"} << ok;
    QTest::newRow("semicolon") << "a; b" << true << QStringList {} << meta;
    QTest::newRow("pipe") << "a | b" << true << QStringList {} << meta;
    QTest::newRow("ampersand") << "a &" << true << QStringList {} << meta;
    QTest::newRow("redirection") << "a >b" << true << QStringList {} << meta;
    QTest::newRow("input redirection") << "a<b" << true << QStringList {} << meta;
    QTest::newRow("parenthesis") << "(a)" << true << QStringList {} << meta;
    QTest::newRow("backtick") << "`a`" << true << QStringList {} << meta;
    // Double quotes do not take away the meaning of a backtick or a dollar, so these are reported
    // inside them as well.
    QTest::newRow("backtick in double quotes") << "\"`a`\"" << true << QStringList {} << meta;
    QTest::newRow("command substitution") << "$(a)" << true << QStringList {} << meta;
    QTest::newRow("variable without environment") << "$HOME" << true << QStringList {} << meta;
    QTest::newRow("quoted variable without environment")
        << "\"$HOME\"" << true << QStringList {} << meta;
    QTest::newRow("variable as text") << "$HOME" << false << QStringList {"$HOME"} << ok;
    QTest::newRow("star") << "*.txt" << true << QStringList {} << meta;
    QTest::newRow("question mark") << "a?" << true << QStringList {} << meta;
    QTest::newRow("bracket") << "[ab]" << true << QStringList {} << meta;
    // A hash starts a comment only at the beginning of a word; the next row has one in the middle,
    // where it is text.
    QTest::newRow("comment") << "a #c" << true << QStringList {} << meta;
    QTest::newRow("hash inside a word") << "a#b" << true << QStringList {"a#b"} << ok;
    // A tilde also counts only at the start of a word, as the row after this one shows.
    QTest::newRow("tilde at start") << "~/x" << true << QStringList {} << meta;
    QTest::newRow("tilde inside") << "a~b" << true << QStringList {"a~b"} << ok;
    // Quoted or escaped, the same characters are plain text and do not stop a split with
    // abortOnMeta true.
    QTest::newRow("quoted meta") << "'a;b' \"c|d*\" e\\;f \\~" << true
                                 << QStringList {"a;b", "c|d*", "e;f", "~"} << ok;
    // No name follows these dollars, so there is nothing to expand and they are text to a shell
    // too.
    QTest::newRow("lone dollars") << "a$ $" << true << QStringList {"a$", "$"} << ok;
    QTest::newRow("non-ASCII") << "Grüße '日 本'" << true << QStringList {"Grüße", "日 本"} << ok;
}

// Passes neither environment nor working directory, so a variable cannot be filled in and counts
// as a metacharacter.
void tst_CommandLine::splitUnix()
{
    QFETCH(QString, input);
    QFETCH(bool, abortOnMeta);
    QFETCH(QStringList, expected);
    QFETCH(int, error);

    ProcessArgs::SplitError err = ProcessArgs::SplitOk;
    QCOMPARE(ProcessArgs::splitArgs(input, OsTypeLinux, abortOnMeta, &err), expected);
    QCOMPARE(int(err), error);
    // Only input accepted under abortOnMeta means the same words to a shell. Other rows hold
    // operators, expansions or open quotes, which sh would carry out or reject instead of passing
    // on.
    if (error == ProcessArgs::SplitOk && abortOnMeta) {
        SKIP_WITHOUT_SH();
        QCOMPARE(shellWords(input), expected); // sh agrees
    }
}

// With an environment, $NAME and ${NAME} are replaced instead of being reported. As in a shell, a
// value is split at its blanks unless it stands in double quotes. The values are set in
// splitUnixWithEnvironment().
void tst_CommandLine::splitUnixWithEnvironment_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("error");

    const int ok = ProcessArgs::SplitOk;
    const int meta = ProcessArgs::FoundMeta;
    QTest::newRow("name") << "$HOME/x" << QStringList {"/home/u/x"} << ok;
    QTest::newRow("braces") << "${HOME}x" << QStringList {"/home/ux"} << ok;
    QTest::newRow("quoted value keeps blanks") << "\"$LIST\"" << QStringList {" a  b "} << ok;
    QTest::newRow("unquoted value splits") << "$LIST" << QStringList {"a", "b"} << ok;
    // LIST begins and ends with a blank, so its value cuts off the x before it and the y after it:
    // four words.
    QTest::newRow("split at outer blanks too")
        << "x${LIST}y" << QStringList {"x", "a", "b", "y"} << ok;
    // TWO is a b without outer blanks, so x joins the a and y joins the b: two words.
    QTest::newRow("split joins neighbours") << "x${TWO}y" << QStringList {"xa", "by"} << ok;
    // An empty value outside quotes leaves no word behind; the next row shows that quotes keep it
    // as an empty one.
    QTest::newRow("empty value is no word") << "$EMPTY a" << QStringList {"a"} << ok;
    QTest::newRow("quoted empty value is a word") << "\"$EMPTY\"" << QStringList {""} << ok;
    QTest::newRow("unknown is empty") << "$NOPE${NOPE}b" << QStringList {"b"} << ok;
    // The directory comes from the pwd argument, which wins over the PWD entry of the environment,
    // and its blank is kept by the quotes.
    QTest::newRow("pwd") << "\"$PWD\"/x" << QStringList {"/work dir/x"} << ok;
    QTest::newRow("single quotes") << "'$HOME'" << QStringList {"$HOME"} << ok;
    QTest::newRow("escaped dollar") << "\\$HOME" << QStringList {"$HOME"} << ok;
    // Quotes and dollars that come out of a value are text and are not expanded in a second pass.
    QTest::newRow("value not read again") << "\"$TRICKY\"" << QStringList {"'$HOME'"} << ok;
    QTest::newRow("command substitution") << "$(id)" << QStringList {} << meta;
    // Just a bare name is replaced between braces; an operator after it is work for a shell and
    // gives FoundMeta.
    QTest::newRow("operator in braces") << "${HOME:-x}" << QStringList {} << meta;
    // Parameters such as $1 and $$ belong to a running shell, so an environment does not help with
    // them.
    QTest::newRow("positional") << "$1" << QStringList {} << meta;
    QTest::newRow("pid") << "\"$$\"" << QStringList {} << meta;
}

// Runs with abortOnMeta true throughout, so whatever the environment cannot settle appears as
// FoundMeta.
void tst_CommandLine::splitUnixWithEnvironment()
{
    QFETCH(QString, input);
    QFETCH(QStringList, expected);
    QFETCH(int, error);

    Environment env(OsTypeLinux);
    env.set("HOME", "/home/u");
    env.set("LIST", " a  b ");
    env.set("TWO", "a b");
    env.set("EMPTY", "");
    env.set("TRICKY", "'$HOME'");
    // Deliberately different from pwd below, so the pwd row tells which of the two is used.
    env.set("PWD", "/not used");
    const QString pwd = "/work dir";
    ProcessArgs::SplitError err = ProcessArgs::SplitOk;
    QCOMPARE(ProcessArgs::splitArgs(input, OsTypeLinux, true, &err, &env, &pwd), expected);
    QCOMPARE(int(err), error);
}

// By Windows rules only double quotes quote, and backslashes matter only directly before one: an
// even number gives half as many and the quote opens or closes, an odd number gives half, rounded
// down, and a quote as text. A percent sign on both sides marks a variable. withEnvironment
// switches environment and working directory on together.
void tst_CommandLine::splitWindows_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("abortOnMeta");
    QTest::addColumn<bool>("withEnvironment");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("error");

    const int ok = ProcessArgs::SplitOk;
    const int bad = ProcessArgs::BadQuoting;
    const int meta = ProcessArgs::FoundMeta;
    // Raw strings: the rules are about backslashes.
    QTest::newRow("words") << R"(a b	c)" << true << false << QStringList {"a", "b", "c"} << ok;
    QTest::newRow("quoted blank") << R"("a b" c)" << true << false << QStringList {"a b", "c"}
                                  << ok;
    QTest::newRow("backslashes are text")
        << R"(C:\dir\x\)" << true << false << QStringList {R"(C:\dir\x\)"} << ok;
    // Two backslashes give one, and the quote after them opens. It therefore protects the blank
    // between b and c, and d is a word of its own.
    QTest::newRow("even backslashes before a quote")
        << R"(a\\"b c" d)" << true << false << QStringList {R"(a\b c)", "d"} << ok;
    QTest::newRow("odd backslashes before a quote")
        << R"(a\"b)" << true << false << QStringList {R"(a"b)"} << ok;
    // The first two backslashes give one, the third turns the quote into text.
    QTest::newRow("three backslashes")
        << R"(a\\\"b)" << true << false << QStringList {R"(a\"b)"} << ok;
    // The doubled quote gives one as text and the quoting goes on. If it ended there, the last
    // quote would open a new part and the result would be BadQuoting.
    QTest::newRow("doubled quote in quotes")
        << R"("a""b")" << true << false << QStringList {R"(a"b)"} << ok;
    QTest::newRow("empty quotes") << R"("" x)" << true << false << QStringList {"", "x"} << ok;
    QTest::newRow("quotes join") << R"(a"b c"d)" << true << false << QStringList {"ab cd"} << ok;
    // Differs from the Linux rules, where a newline separates words or counts as a metacharacter.
    QTest::newRow("newline is no separator")
        << "a\nb" << true << false << QStringList {"a\nb"} << ok;
    QTest::newRow("unterminated") << R"(a "bc)" << false << false << QStringList {} << bad;
    QTest::newRow("meta as text") << "a&b" << false << false << QStringList {"a&b"} << ok;
    QTest::newRow("ampersand") << "a & b" << true << false << QStringList {} << meta;
    QTest::newRow("pipe") << "a|b" << true << false << QStringList {} << meta;
    QTest::newRow("caret") << "a^b" << true << false << QStringList {} << meta;
    QTest::newRow("redirection") << "a >b" << true << false << QStringList {} << meta;
    QTest::newRow("quoted meta") << R"("a & b|c")" << true << false << QStringList {"a & b|c"}
                                 << ok;
    QTest::newRow("variable without environment")
        << "%PATH%" << true << false << QStringList {} << meta;
    // A single percent sign encloses no name, so it is text and not reported.
    QTest::newRow("lone percent") << "50%" << true << false << QStringList {"50%"} << ok;
    QTest::newRow("variable, any case")
        << R"(%path%\x)" << true << true << QStringList {R"(C:\bin\x)"} << ok;
    QTest::newRow("variable in quotes")
        << R"("%Path%")" << true << true << QStringList {R"(C:\bin)"} << ok;
    // Unlike under Linux, where an unknown name gives nothing, the text stays as written, percent
    // signs included.
    QTest::newRow("unknown variable stays")
        << "%NOPE%" << true << true << QStringList {"%NOPE%"} << ok;
    // CD is answered from the pwd argument. Its value is put in before the words are separated, so
    // the blank in C:/work dir makes two words.
    QTest::newRow("value is split like text")
        << "%CD%" << true << true << QStringList {"C:/work", "dir"} << ok;
    QTest::newRow("quoted value") << R"("%CD%")" << true << true << QStringList {"C:/work dir"}
                                  << ok;
    // The value a|b is examined like typed text, so its pipe is reported. On Linux, special
    // characters from a value stay text.
    QTest::newRow("meta from a value") << "%PIPE%" << true << true << QStringList {} << meta;
}

// Without withEnvironment both pointers are null, which makes %PATH% a metacharacter instead of a
// name to look up.
void tst_CommandLine::splitWindows()
{
    QFETCH(QString, input);
    QFETCH(bool, abortOnMeta);
    QFETCH(bool, withEnvironment);
    QFETCH(QStringList, expected);
    QFETCH(int, error);

    Environment env(OsTypeWindows);
    // Stored under the spelling Path while the rows ask for %path% and %Path%, so the lookup has
    // to ignore case.
    env.set("Path", R"(C:\bin)");
    env.set("PIPE", "a|b");
    const QString pwd = "C:/work dir";
    ProcessArgs::SplitError err = ProcessArgs::SplitOk;
    const QStringList result = ProcessArgs::splitArgs(input, OsTypeWindows, abortOnMeta, &err,
                                                      withEnvironment ? &env : nullptr,
                                                      withEnvironment ? &pwd : nullptr);
    QCOMPARE(result, expected);
    QCOMPARE(int(err), error);
}

// Without an OS given, arguments are quoted by the rules of the executable. The text keeps the
// quoting each argument was added with, so one command line can hold both styles, as the check
// after the explicit Linux argument shows.
void tst_CommandLine::argumentsFollowTheExecutablesOs()
{
    DeviceFileHooks::instance().osType = [](const FilePath &p) {
        return p.scheme() == "win" ? OsTypeWindows : OsTypeLinux;
    };
    CommandLine windows(FilePath::fromString("win://pc/C:/x.exe"), {"a b", "c"});
    QCOMPARE(windows.arguments(), QString("\"a b\" c"));
    CommandLine linux(FilePath::fromString("wsl://Ubuntu/bin/ls"), {"a b", "c"});
    QCOMPARE(linux.arguments(), QString("'a b' c"));
    // A local path follows the host, so the expected text is computed for hostOsType() instead of
    // being written out.
    CommandLine local(FilePath::fromString("/bin/ls"));
    local.addArg("it's");
    QCOMPARE(local.arguments(), ProcessArgs::quoteArg("it's", hostOsType()));
    // Explicit rules win over the executable's.
    windows.addArg("d e", OsTypeLinux);
    QCOMPARE(windows.arguments(), QString("\"a b\" c 'd e'"));
    QCOMPARE(linux.splitArguments(), (QStringList {"a b", "c"}));
}

// Raw text is appended as it stands, with one blank between the parts. Redirections and $X
// therefore remain active for a shell.
void tst_CommandLine::rawArgumentsAndOutput()
{
    CommandLine cmd;
    QVERIFY(cmd.isEmpty());
    // An empty raw text adds nothing, whereas an empty argument would add a pair of quotes.
    cmd.addArgs("", Raw);
    QVERIFY(cmd.isEmpty());
    cmd.addArgs(">/dev/null", Raw);
    cmd.addArgs("2>&1 $X", Raw);
    QCOMPARE(cmd.arguments(), QString(">/dev/null 2>&1 $X"));
    QVERIFY(!cmd.isEmpty());
    QCOMPARE(cmd.toUserOutput(), QString(">/dev/null 2>&1 $X"));

    const CommandLine raw(FilePath::fromString("/usr/bin/my tool"), "'a b' c", Raw);
    QCOMPARE(raw.arguments(), QString("'a b' c"));
    // A local program is quoted by the host's rules, the raw arguments stay as they are.
    QCOMPARE(raw.toUserOutput(),
             ProcessArgs::quoteArg("/usr/bin/my tool", hostOsType()) + " 'a b' c");
    QCOMPARE(CommandLine(FilePath::fromString("/bin/true")).toUserOutput(), QString("/bin/true"));
    // A path with a drive letter is shown with backslashes on any host, while the quotes round it
    // still follow the host.
    QCOMPARE(CommandLine(FilePath::fromString("C:/Program Files/x.exe"), {"y"}).toUserOutput(),
             ProcessArgs::quoteArg("C:\\Program Files\\x.exe", hostOsType()) + " y");

    // Executable and arguments set one after the other must equal the command line built at once.
    // The word a needs no quotes, so both hold the same argument text.
    CommandLine set;
    set.setExecutable(FilePath::fromString("/bin/echo"));
    set.setArguments("a");
    QCOMPARE(set, CommandLine(FilePath::fromString("/bin/echo"), {"a"}));
}

// The and-list and the single-argument form, run by a real shell as wsl.exe's would be.
void tst_CommandLine::andListRunsInShell()
{
    SKIP_WITHOUT_SH();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath("it's a dir")));
    // A quote, blanks and a dollar in the path itself: the program is found only if its own name
    // is quoted correctly too.
    const QString program = dir.filePath("it's a dir/print $args");
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Prints its arguments, each ended by NUL; the quoted $@ passes them on without splitting them
    // again.
    file.write("#!/bin/sh\nprintf '%s\\0' \"$@\"\n");
    // Closing writes out the buffered text, and Linux refuses to run a file that is still open for
    // writing.
    file.close();
    QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));

    const QStringList args = {"a b", "$HOME", "`x`", "'", "\n", "", "日本"};
    CommandLine exec(FilePath::fromString("exec"));
    exec.addArg(program, OsTypeLinux);
    // joinArgs has already quoted these words. Raw keeps them from being quoted a second time.
    exec.addArgs(ProcessArgs::joinArgs(args, OsTypeLinux), Raw);
    // type fails if the program cannot be found, which stops the and-list before anything else
    // runs. Its redirection has to be Raw, as a quoted one would be just another word.
    CommandLine type(FilePath::fromString("type"));
    type.addArg(program, OsTypeLinux);
    type.addArgs(">/dev/null", Raw);
    CommandLine echo(FilePath::fromString("echo"));
    // Raw again, so that the shell replaces $$ by its own process id.
    echo.addArgs("MARK $$", Raw);

    CommandLine script;
    script.addCommandLineWithAnd(type); // empty: becomes type
    QCOMPARE(script, type);
    // exec is joined to echo first and the pair is then joined to type. The result is flat: type,
    // then echo, then exec, with && between them.
    echo.addCommandLineWithAnd(exec);
    script.addCommandLineWithAnd(echo);
    QVERIFY(script.arguments().contains(" && echo MARK $$ && exec "));

    CommandLine sh(FilePath::fromString("/bin/sh"), {"-c"});
    // The shell takes its script as the one argument after -c, so the whole list is quoted once
    // more and the command line has exactly two arguments.
    sh.addCommandLineAsSingleArg(script);
    QCOMPARE(sh.splitArguments().size(), 2);

    QProcess process;
    process.start(sh.executable().nativePath(), sh.splitArguments());
    QVERIFY(process.waitForStarted(10000));
    // Read while the process is running, since QProcess gives 0 once it has finished.
    const qint64 pid = process.processId();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitCode(), 0);
    const QByteArray out = process.readAllStandardOutput();
    // The first newline ends the marker line; a later one belongs to an argument. MARK and its
    // blank take 5 bytes, so for MARK 42 the newline is at index 7 and the two bytes from index 5
    // are the process id.
    const qsizetype newline = out.indexOf('\n');
    QVERIFY(out.startsWith("MARK "));
    // exec keeps the shell's process id, the one the marker printed.
    QCOMPARE(out.mid(5, newline - 5).toLongLong(), pid);
    QStringList printed = QString::fromUtf8(out.mid(newline + 1)).split(QChar(0));
    printed.removeLast();
    QCOMPARE(printed, args);
}

// The same form of and-list, but type cannot find its program: the shell must stop there, so echo
// prints no marker and the exit code is not 0.
void tst_CommandLine::missingProgramStopsAndList()
{
    SKIP_WITHOUT_SH();
    CommandLine type(FilePath::fromString("type"), {"/no/such dir/prog"});
    type.addArgs(">/dev/null", Raw);
    CommandLine echo(FilePath::fromString("echo"), "MARK", Raw);
    type.addCommandLineWithAnd(echo);
    CommandLine sh(FilePath::fromString("/bin/sh"), {"-c"});
    sh.addCommandLineAsSingleArg(type);

    QProcess process;
    process.start(sh.executable().nativePath(), sh.splitArguments());
    QVERIFY(process.waitForFinished(10000));
    // Shells differ in the code that type returns for a missing program, so no exact value is
    // asked for.
    QVERIFY(process.exitCode() != 0);
    QVERIFY(!process.readAllStandardOutput().contains("MARK"));
}

// Makes both layers visible in literal text: single quotes by the Linux rules inside, double
// quotes by the Windows rules round the whole. The scheme and host of the inner executable do not
// appear, just its path on the device.
void tst_CommandLine::singleArgQuotedByOuterRules()
{
    DeviceFileHooks::instance().osType = [](const FilePath &p) {
        return p.scheme() == "win" ? OsTypeWindows : OsTypeLinux;
    };
    // The inner executable is quoted by its own OS, the whole text by the outer one.
    CommandLine inner(FilePath::fromString("wsl://Ubuntu/opt/my app/run"), {"x y"});
    CommandLine outer(FilePath::fromString("win://pc/wsl.exe"));
    outer.addCommandLineAsSingleArg(inner);
    QCOMPARE(outer.arguments(), QString("\"'/opt/my app/run' 'x y'\""));

    CommandLine linuxOuter(FilePath::fromString("/bin/sh"), {"-c"});
    // FOO=bar is a local path. Its expected quoting depends on the host although the hook answers
    // Linux for it, so the OS of a local path does not come from the hook.
    linuxOuter.addCommandLineAsSingleArg(CommandLine(FilePath::fromString("FOO=bar"), {"a"}));
    const QStringList linuxArgs = linuxOuter.splitArguments();
    QCOMPARE(linuxArgs.size(), 2);
    // A local executable follows the host's rules; on Linux one with "=" must not turn into an
    // assignment, for Windows "=" is plain text.
    QCOMPARE(linuxArgs.at(1), hostOsType() == OsTypeWindows ? QString("FOO=bar a")
                                                            : QString("'FOO=bar' a"));
    // With or without quotes, the Linux splitter must arrive at the same two words.
    QCOMPARE(ProcessArgs::splitArgs(linuxArgs.at(1), OsTypeLinux), (QStringList {"FOO=bar", "a"}));
}

// Starts the tests with a QCoreApplication, which needs no display. The moc output is included
// below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(tst_CommandLine)

#include "tst_commandline.moc"
