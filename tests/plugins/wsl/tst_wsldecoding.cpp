// How wsl.exe's bytes become text and listings become names.
#include <plugins/wsl/wslcommands.h>

#include "utf16le.h"

#include <QProcess>
#include <QtTest>

using namespace Wsl::Internal;

// Checks how raw wsl.exe output turns into text, how that text is split into names and which names
// count as ignored. Qt Test calls each test slot once for each row of the table that its _data
// partner fills, so a new case is just a new row. The listing test chains decodeWslOutput() and
// nonEmptyLines(), and the last test repeats that chain on bytes from a real cmd.exe process
// instead of bytes written by hand.
class tst_WslDecoding : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
    void listing_data();
    void listing();
    void ignoredNames_data();
    void ignoredNames();
    void realConsoleOutput_data();
    void realConsoleOutput();
};

void tst_WslDecoding::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("utf8") << QByteArray("Ubuntu\r\n") << "Ubuntu\r\n";
    QTest::newRow("utf8-bom") << QByteArray("\xef\xbb\xbfUbuntu") << "Ubuntu";
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "b" of "bian" would become part of \xa9.
    QTest::newRow("utf8-non-ascii") << QByteArray("D\xc3\xa9"
                                                  "bian")
                                    << QString::fromUtf8("Débian");
    QTest::newRow("utf16le") << utf16le("Ubuntu\r\n") << "Ubuntu\r\n";
    QTest::newRow("utf16le-bom") << QByteArray("\xff\xfe") + utf16le("Ubuntu") << "Ubuntu";
    QTest::newRow("utf16le-non-latin")
        << utf16le(QString::fromUtf8("Убунту\r\n")) << QString::fromUtf8("Убунту\r\n");
    // Five bytes: two whole UTF-16 units for "ab" and a lone "c", which must neither show up as a
    // character nor spoil the text before it.
    QTest::newRow("utf16le-odd-byte-dropped") << utf16le("ab") + 'c' << "ab";
    // The explicit length keeps the zero byte; without it the array would end at "a" and the row
    // would test plain UTF-8.
    QTest::newRow("zero-byte-means-utf16") << QByteArray("a\0", 2) << "a";
    QTest::newRow("single-zero-byte") << QByteArray("\0", 1) << "";
    QTest::newRow("bom-only") << QByteArray("\xff\xfe") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_WslDecoding::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeWslOutput(bytes), text);
}

void tst_WslDecoding::listing_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");

    const QString twoNames = "Ubuntu\r\nDebian\r\n";
    QTest::newRow("utf8-crlf") << twoNames.toUtf8() << QStringList {"Ubuntu", "Debian"};
    QTest::newRow("utf16le-crlf") << utf16le(twoNames) << QStringList {"Ubuntu", "Debian"};
    QTest::newRow("utf16le-bom-crlf")
        << QByteArray("\xff\xfe") + utf16le(twoNames) << QStringList {"Ubuntu", "Debian"};
    // A line of only spaces or a tab counts as empty, and a bare LF ends a line just as CR LF
    // does.
    QTest::newRow("blank-lines-and-spaces")
        << QByteArray("\r\n  \r\nUbuntu\r\n\t\r\n\r\nDebian\n\n")
        << QStringList {"Ubuntu", "Debian"};
    QTest::newRow("inner-spaces-kept")
        << QByteArray("  My Distro  \r\n") << QStringList {"My Distro"};
    QTest::newRow("duplicates-kept") << QByteArray("A\r\nA\r\n") << QStringList {"A", "A"};
    QTest::newRow("nothing") << QByteArray() << QStringList();
}

void tst_WslDecoding::listing()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QCOMPARE(nonEmptyLines(decodeWslOutput(bytes)), names);
}

void tst_WslDecoding::ignoredNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("ignored");

    QTest::newRow("docker-desktop") << "docker-desktop" << true;
    QTest::newRow("docker-desktop-data") << "docker-desktop-data" << true;
    QTest::newRow("capitals") << "Docker-Desktop" << true;
    QTest::newRow("all-capitals-data") << "DOCKER-DESKTOP-DATA" << true;
    // The whole name has to match, so a distribution that merely begins with an ignored name is
    // kept.
    QTest::newRow("longer-prefix-match") << "docker-desktop-2" << false;
    QTest::newRow("shorter-part") << "docker-desk" << false;
    QTest::newRow("docker") << "docker" << false;
    QTest::newRow("ordinary") << "Ubuntu" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_WslDecoding::ignoredNames()
{
    QFETCH(QString, name);
    QFETCH(bool, ignored);
    QCOMPARE(isIgnoredDistribution(name), ignored);
}

void tst_WslDecoding::realConsoleOutput_data()
{
    QTest::addColumn<QString>("commands"); // for cmd /c
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("ASCII") << "echo Ubuntu" << QStringList {"Ubuntu"};
    QTest::newRow("Cyrillic") << QString::fromUtf8("echo Убунту")
                              << QStringList {QString::fromUtf8("Убунту")};
    QTest::newRow("accent and blank")
        << QString::fromUtf8("echo Débian Test") << QStringList {QString::fromUtf8("Débian Test")};
    QTest::newRow("CJK") << QString::fromUtf8("echo 日本語")
                         << QStringList {QString::fromUtf8("日本語")};
    // No blank before the "&": echo would print it, and the exact comparison of the text would
    // fail.
    QTest::newRow("two lines") << "echo Ubuntu&echo Debian" << QStringList {"Ubuntu", "Debian"};
}

// What Windows' own console program prints in UTF-16LE (cmd /u), as wsl.exe prints its
// listings: decoded whole, lines ended by CR LF.
void tst_WslDecoding::realConsoleOutput()
{
#ifndef Q_OS_WIN
    QSKIP("Runs Windows' cmd.exe.");
#else
    QFETCH(QString, commands);
    QFETCH(QStringList, lines);
    QProcess cmd;
    cmd.setProgram("cmd.exe");
    // Native arguments reach cmd.exe as written, without QProcess's quoting; they exist on Windows
    // only, hence the #ifndef around this body.
    cmd.setNativeArguments("/u /c " + commands);
    cmd.start();
    QVERIFY2(cmd.waitForFinished(30000), qPrintable(cmd.errorString()));
    QCOMPARE(cmd.exitCode(), 0);
    const QByteArray bytes = cmd.readAllStandardOutput();
    // Proves that the input really is UTF-16LE before decoding it: "Ubuntu" with CR LF gives 8
    // units, so 16 bytes. The length 4 is needed because the pattern contains zero bytes.
    QVERIFY2(bytes.size() % 2 == 0 && bytes.contains(QByteArray("\r\0\n\0", 4)),
             bytes.toHex().constData());
    const QString text = decodeWslOutput(bytes);
    // join() puts CR LF only between lines, so the one that ends the last line is added here.
    QCOMPARE(text, lines.join("\r\n") + "\r\n");
    QCOMPARE(nonEmptyLines(text), lines);
#endif
}

QTEST_GUILESS_MAIN(tst_WslDecoding)

#include "tst_wsldecoding.moc"
