// "tarnix run" of a program of this machine: the program's bytes pass through the host program
// as they are, both ways, and its exit code is the host's.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Drives the built host program from outside: initTestCase() finds it, run() starts it around the
// test child and returns what came out, and the tests compare that with what went in.
class tst_LocalRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void bytesPassThrough_data();
    void bytesPassThrough();
    void exitCodeIsTheHosts();

private:
    QByteArray run(const QStringList &arguments, const QByteArray &input, int *exitCode);

    QString m_program;
    QTemporaryDir m_settings;
    QTemporaryDir m_plugins;
};

void tst_LocalRun::initTestCase()
{
    const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
    // A skip in initTestCase() makes Qt Test skip the test functions too, so run() is not reached
    // with an empty m_program.
    if (out.isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    m_program = out + "/bin/tarnix";
#ifdef Q_OS_WIN
    m_program += ".exe";
#endif
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    QVERIFY(m_settings.isValid() && m_plugins.isValid());
}

QByteArray tst_LocalRun::run(const QStringList &arguments, const QByteArray &input, int *exitCode)
{
    QProcess tarnix;
    tarnix.start(m_program, QStringList {"--settings-dir", m_settings.path(), "--plugin-dir",
                                         m_plugins.path(), "run", "--no-marker", "--",
                                         TESTCHILD_PATH}
                                + arguments);
    // The early returns leave *exitCode as the caller set it, so the caller's -2 fails its
    // comparison with the expected code.
    if (!tarnix.waitForStarted(30000))
        return "<did not start>";
    tarnix.write(input);
    // End of input is what lets "cat" finish; with the channel left open, the wait below would use
    // up its 60 seconds.
    tarnix.closeWriteChannel();
    if (!tarnix.waitForFinished(60000)) {
        tarnix.kill();
        tarnix.waitForFinished();
        return "<did not finish>";
    }
    *exitCode = tarnix.exitStatus() == QProcess::NormalExit ? tarnix.exitCode() : -1;
    return tarnix.readAllStandardOutput();
}

void tst_LocalRun::bytesPassThrough_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("line ends of both kinds") << QByteArray("a\nb\r\nc\rd\n\n");
    // The explicit length keeps the inner NUL. It counts the seven bytes written here and the
    // literal's closing NUL, so the data ends in a NUL as well.
    QTest::newRow("a NUL and high bytes") << QByteArray("x\0y\xff\xfe\x80\n", 8);
    QTest::newRow("a line without its end") << QByteArray("no end");
    QByteArray big;
    // 7 and 256 share no factor, so any 256 bytes in a row hold each byte value once.
    for (int i = 0; i < 200000; ++i)
        big.append(char(i * 7 % 256));
    QTest::newRow("every byte value, 200 KB") << big;
}

void tst_LocalRun::bytesPassThrough()
{
    QFETCH(QByteArray, bytes);
    int exitCode = -2;
    const QByteArray out = run({"cat"}, bytes, &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(out.size(), bytes.size());
    QCOMPARE(out, bytes);
}

void tst_LocalRun::exitCodeIsTheHosts()
{
    int exitCode = -2;
    run({"exit", "42"}, {}, &exitCode);
    QCOMPARE(exitCode, 42);
}

QTEST_GUILESS_MAIN(tst_LocalRun)

#include "tst_localrun.moc"
