// A host that is killed (no handler runs: SIGKILL, or TerminateProcess on Windows) leaves no
// child of its own behind: on Linux by the death signal of its children, on Windows by the job
// that every child of the host is in.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "localprocesses.h"

using namespace std::chrono_literals;

class tst_HostChildren : public QObject
{
    Q_OBJECT

private slots:
    void killedHostLeavesNoChild()
    {
        const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
        QVERIFY2(!out.isEmpty(), "TARNIX_BUILD_OUT is not set; run the test through ctest.");
        QTemporaryDir settings;
        QVERIFY(settings.isValid());
        QProcess host;
        host.start(QDir::cleanPath(out + "/bin/tarnix"),
                   {"--settings-dir", settings.path(), "run", "--",
                    QDir::toNativeSeparators(QStringLiteral(TESTCHILD_PATH)), "sleep", "60"});
        QVERIFY2(host.waitForStarted(10000), qPrintable(host.errorString()));
        QByteArray line;
        while (!line.contains('\n') && host.waitForReadyRead(20000))
            line += host.readAllStandardOutput();
        bool ok = false;
        const qint64 child = line.trimmed().toLongLong(&ok);
        QVERIFY2(ok && child > 0, line.constData());
        QVERIFY(isLocalProcessRunning(child));

        host.kill();
        QVERIFY(host.waitForFinished(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!isLocalProcessRunning(child), 10000);
    }
};

QTEST_GUILESS_MAIN(tst_HostChildren)

#include "tst_hostchildren.moc"
