/*
 * Checks how the mount root is read out of the text of a wsl.conf, with a table of small file
 * contents and the root expected for each. parse_data() fills the table, Qt Test runs parse() once
 * per row, and parse() hands the text to parseAutomountRoot() and compares the result exactly. The
 * parser takes a string, so no row needs a file, a distribution or wsl.exe. The rows share no
 * state, so a new parsing rule can be covered by a new row.
 */
#include "plugins/wsl/wslmountrootparser.h"

#include <QTest>

using namespace Wsl::Internal;

class tst_ParseAutomountRoot : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs the two slots by name: the _data suffix makes this one the source of rows for
    // parse(). Renaming one without the other leaves parse() without rows.
    void parse_data();
    void parse();
};

void tst_ParseAutomountRoot::parse_data()
{
    QTest::addColumn<QString>("wslConf");
    QTest::addColumn<QString>("root");

    // With no usable root in the text the answer is /mnt.
    QTest::newRow("empty file") << QString() << "/mnt";
    QTest::newRow("no automount section") << "[network]\nhostname = box\n"
                                          << "/mnt";
    QTest::newRow("plain root") << "[automount]\nroot = /windir/\n"
                                << "/windir";
    QTest::newRow("section and key in other case, quotes, blanks")
        << "  [ AutoMount ]  \n   Root   =   \"/win/\"   \n"
        << "/win";
    // An empty value does not count as the first root, so the search goes on to the next root
    // line.
    QTest::newRow("empty value, then a real one") << "[automount]\nroot =\nroot = /x\n"
                                                  << "/x";
    QTest::newRow("empty quoted value, then a real one") << "[automount]\nroot = \"\"\nroot = /y\n"
                                                         << "/y";
    QTest::newRow("root of another section") << "[network]\nroot = /x\n"
                                             << "/mnt";
    QTest::newRow("root after leaving automount")
        << "[automount]\nenabled = true\n[network]\nroot = /x\n"
        << "/mnt";
    QTest::newRow("root before any section") << "root = /x\n[automount]\n"
                                             << "/mnt";
    QTest::newRow("comment after the value is part of it") << "[automount]\nroot = /x # note\n"
                                                           << "/x # note";
    QTest::newRow("comment lines")
        << "# [automount]\n[automount]\n# root = /a\n; root = /b\nroot = /c\n"
        << "/c";
    QTest::newRow("indented comment line") << "[automount]\n   # root = /a\nroot = /c\n"
                                           << "/c";
    // The text behind the bracket keeps the line from being a header, so the parser is still in
    // [network] and must not take the root there.
    QTest::newRow("header followed by a comment is no header")
        << "[network]\n[automount] # drives\nroot = /x\n"
        << "/mnt";
    QTest::newRow("single quotes stay") << "[automount]\nroot = '/q/'\n"
                                        << "'/q/'";
    // The lone quote is both the first and the last character of the value, so a check of the two
    // ends alone would take it for a pair.
    QTest::newRow("one lone double quote stays") << "[automount]\nroot = \"\n"
                                                 << "\"";
    QTest::newRow("quote only at the start stays") << "[automount]\nroot = \"/x\n"
                                                   << "\"/x";
    QTest::newRow("value keeps its case") << "[automount]\nroot = /Win/Drives\n"
                                          << "/Win/Drives";
    // Trailing slashes go, but the last one left must stay: both "/" and "///" give "/", not an
    // empty root.
    QTest::newRow("slash root") << "[automount]\nroot = /\n"
                                << "/";
    QTest::newRow("only slashes") << "[automount]\nroot = \"///\"\n"
                                  << "/";
    QTest::newRow("split at the first equals sign") << "[automount]\nroot = /a=b\n"
                                                    << "/a=b";
    QTest::newRow("line without equals sign") << "[automount]\nroot /x\nroot=/y\n"
                                              << "/y";
    QTest::newRow("other keys ignored") << "[automount]\nrootfs = /a\noptions = \"metadata\"\n"
                                        << "/mnt";
    QTest::newRow("first root wins") << "[automount]\nroot = /first\nroot = /second\n"
                                     << "/first";
    QTest::newRow("section reopened later") << "[automount]\nenabled = true\n[boot]\n"
                                               "systemd = true\n[automount]\nroot = /late\n"
                                            << "/late";
    // A carriage return left on the line would hide the closing bracket of the header and the
    // trailing slash of /crlf/.
    QTest::newRow("windows line ends")
        << "[automount]\r\nenabled = true\r\nroot = /crlf/\r\n[network]\r\n"
        << "/crlf";
    QTest::newRow("windows line ends with quotes") << "[Automount]\r\nroot = \"/q r/\"\r\n"
                                                   << "/q r";
    QTest::newRow("no line end at the end") << "[automount]\nroot = /last"
                                            << "/last";
    QTest::newRow("tabs around everything") << "\t[automount]\t\n\troot\t=\t/tab/\t\n"
                                            << "/tab";
    QTest::newRow("non-ASCII value") << "[automount]\nroot = /laufwerke/ä/\n"
                                     << "/laufwerke/ä";
}

void tst_ParseAutomountRoot::parse()
{
    QFETCH(QString, wslConf);
    QFETCH(QString, root);
    QCOMPARE(parseAutomountRoot(wslConf), root);
}

QTEST_GUILESS_MAIN(tst_ParseAutomountRoot)

#include "tst_parseautomountroot.moc"
