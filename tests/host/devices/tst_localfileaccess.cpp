// This machine's file access on a temporary directory, through the common table.
#include <host/devices/localfileaccess.h>

#include "fileaccessconformance.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace Tarnix;

class tst_LocalFileAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void conformance_data();
    void conformance();

private:
    QTemporaryDir m_dir;
    FileAccessConformance::Setup m_setup;
};

void tst_LocalFileAccess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_setup.access = LocalFileAccess::instance().get();
    m_setup.root = FilePath::fromString(m_dir.path());
    m_setup.superUser = ::geteuid() == 0;
    m_setup.userName = QFileInfo(m_dir.path()).owner();
    m_setup.makeHardLink = [](const FilePath &existing, const FilePath &link) {
        return ::link(QFile::encodeName(existing.nativePath()).constData(),
                      QFile::encodeName(link.nativePath()).constData())
            == 0;
    };
}

void tst_LocalFileAccess::conformance_data()
{
    FileAccessConformance::addRows();
}

void tst_LocalFileAccess::conformance()
{
    QFETCH(QString, row);
    FileAccessConformance::check(row, m_setup);
}

QTEST_GUILESS_MAIN(tst_LocalFileAccess)

#include "tst_localfileaccess.moc"
