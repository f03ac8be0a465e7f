// The host program's file commands (ls, stat, cat, put, rm, mkdir, cp, mv, ln, df) on a WSL
// device's paths and on Windows paths, through the stand-in.
#include "simulatedwindows.h"
#include "tarnixprogram.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Tarnix;

// Drives the command line program as a user would, one run per command, and judges it by exit code
// and output. The set-up creates a simulated Windows with one distribution and makes that
// distribution a known device. The table-driven test then works through a story in one directory,
// where files, links and directories made by earlier rows are what later rows read, move or
// delete. What links the runs is the shared settings directory and the files left in the simulated
// system. A last test sends raw bytes in and out to show that content is not altered.
static const QString distribution = QStringLiteral("Store");

using Run = TarnixRawRun;

class tst_WslFileCommands : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot before the others and skips them if a check in it fails, so the
    // tests can rely on the device being there.
    void initTestCase();
    void sequence_data();
    void sequence();
    void binaryThroughPutAndCat();

private:
    // Each run gets the same settings directory, so it works on what initTestCase prepared. The
    // result comes back unjudged, since some callers expect a failure.
    Run tarnix(const QStringList &arguments, const QByteArray &input = {}) const
    {
        return runTarnixRaw(m_settingsDir.path(), arguments, input);
    }

    // Null until initTestCase builds it, where a failed start can be reported with its error text.
    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
};

void tst_WslFileCommands::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    QVERIFY(m_windows->addDistribution(distribution));
    QVERIFY(writeKnownDistributions(m_settingsDir.path(), {distribution}));
    const Run add = tarnix({"wsl-add", distribution});
    QVERIFY2(add.error.isEmpty() && add.exitCode == 0, add.err.constData());
}

// Rows run in order, each a command with its input, exit code and what its output holds.
void tst_WslFileCommands::sequence_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outputHas"); // standard output, or error for exit code 1

    const QString d = "wsl://" + distribution + "/home/user/work dir";
    // Must come before the -p row: it needs /a to be still missing, so that /b has no parent.
    QTest::newRow("mkdir without -p: missing parent")
        << QStringList {"mkdir", d + "/a/b"} << QByteArray() << 1 << "is not a directory";
    QTest::newRow("mkdir -p") << QStringList {"mkdir", "-p", d + "/a/b"} << QByteArray() << 0 << "";
    QTest::newRow("mkdir existing")
        << QStringList {"mkdir", d + "/a"} << QByteArray() << 1 << "exists already";
    // The name holds a space-separated directory, both kinds of quote and $(x), so it would come
    // out changed if a shell ever read it unquoted.
    QTest::newRow("put") << QStringList {"put", d + "/it's \"$(x)\".txt"}
                         << QByteArray("one\ntwo\n") << 0 << "";
    QTest::newRow("cat") << QStringList {"cat", d + "/it's \"$(x)\".txt"} << QByteArray() << 0
                         << "one\ntwo\n";
    // The name is expected plain although it has a quote in it. In the $'...' form the quote would
    // appear as \' and the text would not match.
    QTest::newRow("ls") << QStringList {"ls", d} << QByteArray() << 0 << "it's \"$(x)\".txt";
    QTest::newRow("ls -l") << QStringList {"ls", "-l", d} << QByteArray() << 0 << "-rw-r--r--";
    // The target is an existing directory, so the copy lands inside it under its old name, where
    // the next row reads it.
    QTest::newRow("cp") << QStringList {"cp", d + "/it's \"$(x)\".txt", d + "/a"} << QByteArray()
                        << 0 << "";
    QTest::newRow("cat the copy") << QStringList {"cat", d + "/a/it's \"$(x)\".txt"}
                                  << QByteArray() << 0 << "one\ntwo\n";
    QTest::newRow("mv") << QStringList {"mv", d + "/a/it's \"$(x)\".txt", d + "/moved"}
                        << QByteArray() << 0 << "";
    // The target is relative and is read from the link's own directory: "moved" in the link at
    // d/link is reported by stat as d/moved.
    QTest::newRow("ln -s") << QStringList {"ln", "-s", "moved", d + "/link"} << QByteArray() << 0
                           << "";
    QTest::newRow("stat of the link") << QStringList {"stat", d + "/link"} << QByteArray() << 0
                                      << "Link target: " + d + "/moved";
    QTest::newRow("cat through the link") << QStringList {"cat", d + "/link"} << QByteArray() << 0
                                          << "one\ntwo\n";
    QTest::newRow("stat") << QStringList {"stat", d + "/moved"} << QByteArray() << 0
                          << "Owner: user (1000)";
    QTest::newRow("df") << QStringList {"df", d} << QByteArray() << 0 << "bytes available";
    // A line break in a name cannot pass for two names; the name as it is still reaches it.
    const QString broken = d + "/line\nbreak";
    QTest::newRow("put a name with a line break") << QStringList {"put", broken}
                                                  << QByteArray("broken\n") << 0 << "";
    // The leading and trailing line feeds make the match a whole line, so the escaped name must
    // not be the first entry listed. Entries from earlier rows sort it out only while at least one
    // of them is printed before it.
    QTest::newRow("ls shows the line break escaped")
        << QStringList {"ls", d} << QByteArray() << 0 << "\n$'line\\nbreak'\n";
    QTest::newRow("ls -l shows the line break escaped")
        << QStringList {"ls", "-l", d} << QByteArray() << 0 << "Z $'line\\nbreak'\n";
    QTest::newRow("ls of the file shows its path escaped")
        << QStringList {"ls", broken} << QByteArray() << 0 << "$'" + d + "/line\\nbreak'\n";
    QTest::newRow("cat a name with a line break") << QStringList {"cat", broken} << QByteArray()
                                                  << 0 << "broken\n";
    QTest::newRow("stat a name with a line break")
        << QStringList {"stat", broken} << QByteArray() << 0
        << "Path: $'" + d + "/line\\nbreak'\nType: file\n";
    QTest::newRow("a tab and a quote escaped")
        << QStringList {"put", d + "/tab\tand'quote"} << QByteArray("x") << 0 << "";
    // The tab brings on the escaped form, and within it the quote needs a backslash too: tab,
    // quote become \t and \'.
    QTest::newRow("ls shows the tab and the quote escaped")
        << QStringList {"ls", d} << QByteArray() << 0 << "\n$'tab\\tand\\'quote'\n";
    // A link keeps its target as text read on its own device: a POSIX path as written, a
    // Windows path as the distribution reaches it.
    QTest::newRow("ln -s to a path of the device")
        << QStringList {"ln", "-s", "/etc", d + "/etc link"} << QByteArray() << 0 << "";
    QTest::newRow("stat of a link to a path of the device")
        << QStringList {"stat", d + "/etc link"} << QByteArray() << 0
        << "Type: directory (through a link)\nLink target: wsl://" + distribution + "/etc\n";
    QTest::newRow("ls -l of a link to a directory shows the link")
        << QStringList {"ls", "-l", d + "/etc link"} << QByteArray() << 0
        << "Z " + d + "/etc link -> wsl://" + distribution + "/etc\n";
    QTest::newRow("ls of a link to a directory lists the directory")
        << QStringList {"ls", d + "/etc link"} << QByteArray() << 0 << "\npasswd\n";
    // The drive path is turned into the distribution's view of it: C:\Users is stored so that stat
    // reports /mnt/c/Users on the device.
    QTest::newRow("ln -s to a Windows path")
        << QStringList {"ln", "-s", "C:\\Users", d + "/users link"} << QByteArray() << 0 << "";
    QTest::newRow("stat of a link to a Windows path")
        << QStringList {"stat", d + "/users link"} << QByteArray() << 0
        << "Link target: wsl://" + distribution + "/mnt/c/Users\n";
    QTest::newRow("ln -s to a drive the distribution does not reach")
        << QStringList {"ln", "-s", "Q:\\x", d + "/q link"} << QByteArray() << 1
        << "\"Q:\\x\" cannot be reached from";
    // Uses the same link name as the row before, which works because neither command is expected
    // to create it.
    QTest::newRow("ln -s to a path of another device")
        << QStringList {"ln", "-s", "wsl://Nowhere/x", d + "/q link"} << QByteArray() << 1
        << "\"wsl://Nowhere/x\" cannot be reached from";
    // The file commands and the path mapping say the same of an empty path.
    QTest::newRow("cat an empty path") << QStringList {"cat", ""} << QByteArray() << 1
                                       << "Path is empty.\n";
    QTest::newRow("wsl-path of an empty path")
        << QStringList {"wsl-path", distribution, ""} << QByteArray() << 1 << "Path is empty.\n";
    QTest::newRow("cat a directory") << QStringList {"cat", d} << QByteArray() << 1
                                     << "\"" + d + "\" is a directory.";
    QTest::newRow("cat a missing file") << QStringList {"cat", d + "/nothing"} << QByteArray() << 1
                                        << "\"" + d + "/nothing\" does not exist.";
    // The directory still holds b from the mkdir -p row, and the refusal must leave it in place
    // for rm -r to remove.
    QTest::newRow("rm a directory") << QStringList {"rm", d + "/a"} << QByteArray() << 1
                                    << "is a directory";
    QTest::newRow("rm -r") << QStringList {"rm", "-r", d + "/a"} << QByteArray() << 0 << "";
    QTest::newRow("ls after rm") << QStringList {"ls", d + "/a"} << QByteArray() << 1
                                 << "does not exist";
    QTest::newRow("put on drive C") << QStringList {"put", "C:\\Users\\notes.txt"}
                                    << QByteArray("on C") << 0 << "";
    QTest::newRow("cat from drive C") << QStringList {"cat", "C:\\Users\\notes.txt"}
                                      << QByteArray() << 0 << "on C";
    QTest::newRow("cp from drive C to the device")
        << QStringList {"cp", "C:\\Users\\notes.txt", d} << QByteArray() << 0 << "";
    QTest::newRow("cat what came from C") << QStringList {"cat", d + "/notes.txt"}
                                          << QByteArray() << 0 << "on C";
    QTest::newRow("no such device") << QStringList {"ls", "wsl://Nowhere/tmp"} << QByteArray()
                                    << 1 << "No device gives access to";
    // Without -s the command is a usage error with exit code 2. The empty text matches any output,
    // so the exit code alone is checked here.
    QTest::newRow("bad arguments") << QStringList {"ln", "a", "b"} << QByteArray() << 2 << "";
}

// Called once per row. Qt goes on to the next row after a failure, so one broken early row can
// make later ones fail; look at the first failure first. For the same reason a row picked out
// alone may lack the files it needs.
void tst_WslFileCommands::sequence()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, outputHas);
    const Run run = tarnix(arguments, input);
    // Must be empty even in rows that expect exit code 1, whose message is read from err instead.
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    const QString output = QString::fromUtf8(withLineFeeds(exitCode == 1 ? run.err : run.out));
    QVERIFY2(output.contains(outputHas), qPrintable(output));
    if (exitCode == 1) {
        // One clear line, beside the device's diagnostics (a host run from its build tree says
        // that the distribution cannot reach its command bridge).
        QStringList lines = QString::fromUtf8(withLineFeeds(run.err)).split(u'\n', Qt::SkipEmptyParts);
        // Skipping empty parts above keeps the final line feed from counting: "Path is empty.\n"
        // splits into one line, not two.
        lines.removeIf([](const QString &line) { return line.startsWith("tarnix.wsl.device: "); });
        QVERIFY2(lines.size() == 1, run.err.constData());
    }
}

void tst_WslFileCommands::binaryThroughPutAndCat()
{
    // Holds each byte value once, including zero, carriage return and line feed, which text
    // handling would cut short or convert.
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    const QString path = "wsl://" + distribution + "/tmp/bytes";
    const Run put = tarnix({"put", path}, bytes);
    QVERIFY2(put.exitCode == 0, put.err.constData());
    const Run cat = tarnix({"cat", path});
    QCOMPARE(cat.exitCode, 0);
    // The output is compared as it came, without withLineFeeds, because any change to line endings
    // is what must be caught here.
    QCOMPARE(cat.out, bytes);
}

// Runs the tests with a core application only, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_WslFileCommands)

#include "tst_wslfilecommands.moc"
