// The lock that makes a read-modify-write of the settings atomic across host processes.

#include <host/settings/icore.h>
#include <host/settings/tarnixsettings.h>

#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Tarnix;

class tst_SettingsLock : public QObject
{
    Q_OBJECT

private slots:
    void liveHolderKeepsLockPastStaleTime();
};

static QByteArray fileContent(const QString &fileName)
{
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A holder that stalls on a loaded machine is still writing: taking its lock over by the lock
// file's age would let two processes write the file at once, and one's changes would be lost.
// The lock is stale by age after a while, but its live holder keeps it locked natively.
void tst_SettingsLock::liveHolderKeepsLockPastStaleTime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    ICore::setSettingsDirectory(dir.path());
    const QString fileName = ICore::settingsFileName();

    QLockFile holder(fileName + ".update-lock");
    QVERIFY(holder.tryLock(0));
    // Looks as if taken a minute ago and held since, as by a holder that stalled.
    {
        QFile lockFile(fileName + ".update-lock");
        QVERIFY(lockFile.open(QIODevice::ReadOnly));
        QVERIFY(lockFile.setFileTime(QDateTime::currentDateTime().addSecs(-60),
                                     QFileDevice::FileModificationTime));
    }

    ICore::settings()->setValue("Stalled/Key", "written while another held the lock");
    const Result<> whileHeld = ICore::saveSettings();
    QVERIFY2(!whileHeld, "the lock of a live holder was taken over");
    QVERIFY2(whileHeld.error().contains("is locked by another process"),
             qPrintable(whileHeld.error()));
    // Read as bytes: a QSettings of this process would share the pending change.
    QVERIFY(!fileContent(fileName).contains("Key=written while"));

    // Once the holder is done, the pending change is written.
    holder.unlock();
    QVERIFY(ICore::saveSettings());
    // QSettings ends the lines of its files as the platform's text files do.
#ifdef Q_OS_WIN
    const QByteArray written = "[Stalled]\r\nKey=written while another held the lock\r\n";
#else
    const QByteArray written = "[Stalled]\nKey=written while another held the lock\n";
#endif
    QVERIFY2(fileContent(fileName).contains(written), fileContent(fileName).constData());
}

QTEST_GUILESS_MAIN(tst_SettingsLock)
#include "tst_settingslock.moc"
