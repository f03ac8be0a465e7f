// The host's drive-type query on Windows against drives of every type. Under Wine the test
// defines them as winecfg does, through Wine's mount manager, on a letter that is free, pointed
// at a temporary folder; GetDriveTypeW then answers from that configuration.
#include <host/paths/filepath.h>
#include <host/paths/windowsdrives.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <qt_windows.h>
#include <winioctl.h>

#include <optional>
#include <vector>

using namespace Tarnix;

Q_DECLARE_METATYPE(Tarnix::DriveType)

namespace {

// Wine's request to define or remove a drive (a letter, its type and the Unix folder it shows).
constexpr DWORD defineUnixDrive
    = CTL_CODE(DWORD('m'), 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);

struct UnixDrive
{
    ULONG size;
    ULONG type;
    ULONG fsType;
    DWORD serial;
    ULONGLONG unixDevice;
    WCHAR letter;
    USHORT mountPointOffset;
    USHORT deviceOffset;
    USHORT labelOffset;
};

using UnixFileName = char *(CDECL *)(LPCWSTR);

UnixFileName wineUnixFileName()
{
    return reinterpret_cast<UnixFileName>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
}

// Defines letter as a drive of type on the Unix folder, or removes it (DRIVE_NO_ROOT_DIR).
QString defineDrive(QChar letter, UINT type, const QByteArray &unixFolder)
{
    const HANDLE manager = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr);
    if (manager == INVALID_HANDLE_VALUE)
        return "the mount manager cannot be opened: " + qt_error_string(int(GetLastError()));
    std::vector<char> request(sizeof(UnixDrive) + size_t(unixFolder.size()) + 1, '\0');
    auto *drive = reinterpret_cast<UnixDrive *>(request.data());
    drive->size = ULONG(request.size());
    drive->type = type;
    drive->letter = WCHAR(letter.toLower().unicode());
    if (!unixFolder.isEmpty()) {
        drive->mountPointOffset = USHORT(sizeof(UnixDrive));
        memcpy(request.data() + sizeof(UnixDrive), unixFolder.constData(), size_t(unixFolder.size()));
    }
    DWORD returned = 0;
    const bool ok = DeviceIoControl(manager, defineUnixDrive, request.data(), DWORD(request.size()),
                                    nullptr, 0, &returned, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(manager);
    return ok ? QString() : "the drive cannot be defined: " + qt_error_string(int(error));
}

} // namespace

class tst_DriveTypes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void driveType_data();
    void driveType();
    void removedDriveHasNoRoot();
    void notALetter();

private:
    QTemporaryDir m_folder;
    QByteArray m_unixFolder;
    std::optional<QChar> m_letter;
    bool m_defined = false;
};

void tst_DriveTypes::initTestCase()
{
    const UnixFileName unixFileName = wineUnixFileName();
    if (!unixFileName)
        QSKIP("Defines drives through Wine's mount manager; this Windows is not Wine.");
    QVERIFY(m_folder.isValid());
    char *name = unixFileName(reinterpret_cast<LPCWSTR>(
        QDir::toNativeSeparators(m_folder.path()).utf16()));
    QVERIFY(name);
    m_unixFolder = name;
    HeapFree(GetProcessHeap(), 0, name);
    QFile marker(m_folder.filePath("marker.txt"));
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("on the test drive");
    marker.close();
    // A letter that no drive has, from the end where Windows assigns none by itself.
    for (char c = 'Y'; c >= 'D' && !m_letter; --c) {
        const wchar_t root[] = {wchar_t(c), L':', L'\\', 0};
        const wchar_t device[] = {wchar_t(c), L':', 0};
        wchar_t target[MAX_PATH];
        if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR && !QueryDosDeviceW(device, target, MAX_PATH))
            m_letter = QChar(c);
    }
    QVERIFY2(m_letter, "no drive letter is free");
}

void tst_DriveTypes::cleanup()
{
    if (m_defined)
        QVERIFY(defineDrive(*m_letter, DRIVE_NO_ROOT_DIR, {}).isEmpty());
    m_defined = false;
}

void tst_DriveTypes::driveType_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<DriveType>("expected");
    QTest::newRow("fixed") << uint(DRIVE_FIXED) << DriveFixed;
    QTest::newRow("removable") << uint(DRIVE_REMOVABLE) << DriveRemovable;
    QTest::newRow("network") << uint(DRIVE_REMOTE) << DriveRemote;
    QTest::newRow("CD-ROM") << uint(DRIVE_CDROM) << DriveCdRom;
    QTest::newRow("RAM disk") << uint(DRIVE_RAMDISK) << DriveRamDisk;
}

// The drive's type as Windows tells it, by either case of its letter, and the drive shows the
// folder it was defined on.
void tst_DriveTypes::driveType()
{
    QFETCH(uint, type);
    QFETCH(DriveType, expected);
    const QString defined = defineDrive(*m_letter, type, m_unixFolder);
    QVERIFY2(defined.isEmpty(), qPrintable(defined));
    m_defined = true;
    QCOMPARE(Tarnix::driveType(*m_letter), expected);
    QCOMPARE(Tarnix::driveType(m_letter->toLower()), expected);
    const FilePath marker = FilePath::fromString(QString(*m_letter) + ":/marker.txt");
    QCOMPARE(marker.fileContents().value_or("?"), QByteArray("on the test drive"));
}

void tst_DriveTypes::removedDriveHasNoRoot()
{
    QVERIFY(defineDrive(*m_letter, DRIVE_REMOVABLE, m_unixFolder).isEmpty());
    m_defined = true;
    QCOMPARE(Tarnix::driveType(*m_letter), DriveRemovable);
    QVERIFY(defineDrive(*m_letter, DRIVE_NO_ROOT_DIR, {}).isEmpty());
    m_defined = false;
    QCOMPARE(Tarnix::driveType(*m_letter), DriveNoRootDir);
    QVERIFY(!FilePath::fromString(QString(*m_letter) + ":/marker.txt").exists());
}

void tst_DriveTypes::notALetter()
{
    QCOMPARE(Tarnix::driveType(QChar('1')), DriveNoRootDir);
    QCOMPARE(Tarnix::driveType(QChar(':')), DriveNoRootDir);
}

QTEST_GUILESS_MAIN(tst_DriveTypes)

#include "tst_drivetypes.moc"
