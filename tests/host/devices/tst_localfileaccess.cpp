// This machine's file access on a temporary directory, through the common table.
#include <host/devices/localfileaccess.h>

#include "fileaccessconformance.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <unistd.h>
#endif

using namespace Tarnix;

// Checks the local file access twice over: row by row through the shared conformance table, and
// for the exact wording of two failures in English and German. Qt Test calls initTestCase() before
// the rows, and both test functions rely on the m_setup it fills.
class tst_LocalFileAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void conformance_data();
    void conformance();
    void failuresReadAsWholeSentences_data();
    void failuresReadAsWholeSentences();

private:
    // The destructor deletes the directory with its contents, so rows may leave files behind.
    QTemporaryDir m_dir;
    FileAccessConformance::Setup m_setup;
};

void tst_LocalFileAccess::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_setup.access = LocalFileAccess::instance().get();
    m_setup.root = FilePath::fromString(m_dir.path());
#ifndef Q_OS_WIN
    // Read back from the directory just created, so the expected name is the one the file system
    // itself reports.
    m_setup.userName = QFileInfo(m_dir.path()).owner();
#endif
#ifdef Q_OS_WIN
    m_setup.posixModes = false;
    m_setup.windowsPaths = true;
    m_setup.replaceOpenFiles = false;
    wchar_t user[256];
    DWORD userSize = 256;
    // On return userSize counts the closing null character too, hence the - 1 below: a name of 6
    // letters gives 7.
    QVERIFY(GetUserNameW(user, &userSize));
    m_setup.userName = QString::fromWCharArray(user, int(userSize) - 1);
    // What this Windows allows, asked of Windows itself, not of the access under test.
    const auto native = [this](const QString &name) {
        return QDir::toNativeSeparators(m_dir.filePath(name)).toStdWString();
    };
    // The read-only attribute does not bind the handle that creates the file, only later opens for
    // writing.
    const HANDLE probe = CreateFileW(native("probe").c_str(), GENERIC_WRITE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_READONLY, nullptr);
    QVERIFY(probe != INVALID_HANDLE_VALUE);
    // The probe was opened with share mode 0. Left open, it would make the next open fail for
    // sharing, and superUser would be false for the wrong reason.
    CloseHandle(probe);
    const HANDLE written = CreateFileW(native("probe").c_str(), GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    // Wine run by root writes read-only files, as root does on Linux.
    m_setup.superUser = written != INVALID_HANDLE_VALUE;
    if (written != INVALID_HANDLE_VALUE)
        CloseHandle(written);
    // DeleteFileW refuses a file that is still marked read-only, so the attribute goes first.
    SetFileAttributesW(native("probe").c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(native("probe").c_str());
    // "target" is not created here. The link may dangle, because GetFileAttributesW looks at the
    // link itself; the second call confirms that the reported success left something on disk.
    m_setup.symbolicLinks
        = CreateSymbolicLinkW(native("probe link").c_str(), native("target").c_str(),
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
        && GetFileAttributesW(native("probe link").c_str()) != INVALID_FILE_ATTRIBUTES;
    DeleteFileW(native("probe link").c_str());
    if (!m_setup.symbolicLinks)
        qInfo("This Windows makes no symbolic links: the rows leave them out.");
    // CreateHardLinkW takes the new name first and the existing file second, the reverse of this
    // lambda and of link() below.
    m_setup.makeHardLink = [](const FilePath &existing, const FilePath &link) {
        return CreateHardLinkW(reinterpret_cast<const wchar_t *>(link.nativePath().utf16()),
                               reinterpret_cast<const wchar_t *>(existing.nativePath().utf16()),
                               nullptr);
    };
#else
    // The effective user counts, since that is what the kernel checks permissions against.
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

void tst_LocalFileAccess::failuresReadAsWholeSentences_data()
{
    // Empty for the source texts, with no translator installed.
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("failure"); // "link" over an existing file, "write" to a full device
    QTest::addColumn<QString>("expected"); // %1 the path

    QTest::newRow("link, English")
        << "" << "link" << "Cannot create the link \"%1\": it exists already";
    QTest::newRow("link, German")
        << "de" << "link" << "Der Link „%1“ lässt sich nicht anlegen: es existiert bereits";
    // A device cannot be replaced: it is written in place, and the message says so.
    QTest::newRow("write, English")
        << "" << "write"
        << "Cannot write \"%1\": No space left on device. The file was written in place and "
           "may now be incomplete.";
    // Only the sentence around it is translated; the system's own reason stays English.
    QTest::newRow("write, German")
        << "de" << "write"
        << "„%1“ lässt sich nicht schreiben: No space left on device. Die Datei wurde an Ort "
           "und Stelle geschrieben und ist nun womöglich unvollständig.";
}

// A translator sees each failure as one sentence, and the path goes where the sentence puts it.
void tst_LocalFileAccess::failuresReadAsWholeSentences()
{
    QFETCH(QString, language);
    QFETCH(QString, failure);
    QFETCH(QString, expected);

    QTranslator translator;
    if (!language.isEmpty()) {
        const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
        if (out.isEmpty())
            QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
        QVERIFY(translator.load("tarnix_host_" + language, out + "/share/tarnix/translations"));
        QVERIFY(QCoreApplication::installTranslator(&translator));
    }
    // Runs on each later return, failed checks included, so that German does not leak into the
    // next row. Declared after the translator, it also runs before the translator is destroyed.
    const auto removeTranslator
        = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });

    const LocalFileAccess &access = *LocalFileAccess::instance();
    QString error;
    FilePath path;
    if (failure == "link") {
        // The name has to be taken beforehand, as the expected failure is about a file that exists
        // already.
        path = m_setup.root.pathAppended("taken");
        QVERIFY(access.writeFileContents(path, "x"));
        error = access.createSymLink(m_setup.root, path).error();
    } else {
#ifdef Q_OS_LINUX
        // Linux lets this device be opened for writing and then fails each write with ENOSPC, so
        // no real disk has to be filled.
        path = FilePath::fromString("/dev/full");
        error = access.writeFileContents(path, QByteArray(8192, 'x')).error();
#else
        QSKIP("Needs a device that is always full.");
#endif
    }
    QCOMPARE(error, expected.arg(path.toUserOutput()));
}

void tst_LocalFileAccess::conformance()
{
    QFETCH(QString, row);
    FileAccessConformance::check(row, m_setup);
}

QTEST_GUILESS_MAIN(tst_LocalFileAccess)

#include "tst_localfileaccess.moc"
