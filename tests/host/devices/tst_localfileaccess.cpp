// This machine's file access on a temporary directory, through the common table.
#include <host/devices/localfileaccess.h>

#include "fileaccessconformance.h"

#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <unistd.h>
#endif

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
    m_setup.userName = QFileInfo(m_dir.path()).owner();
#ifdef Q_OS_WIN
    m_setup.makeHardLink = [](const FilePath &existing, const FilePath &link) {
        return CreateHardLinkW(reinterpret_cast<const wchar_t *>(link.nativePath().utf16()),
                               reinterpret_cast<const wchar_t *>(existing.nativePath().utf16()),
                               nullptr);
    };
#else
    m_setup.superUser = ::geteuid() == 0;
    m_setup.makeHardLink = [](const FilePath &existing, const FilePath &link) {
        return ::link(QFile::encodeName(existing.nativePath()).constData(),
                      QFile::encodeName(link.nativePath()).constData())
            == 0;
    };
#endif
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
