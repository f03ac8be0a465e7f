#include "localfileaccess_p.h"

#include <QDir>
#include <QFileInfo>

#include <qt_windows.h>

namespace Tarnix::LocalFilePlatform {

static const wchar_t *wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

// Opened for its attributes only, sharing everything, so that an open file is no obstacle;
// a directory needs backup semantics, a link is looked at itself where asked.
static HANDLE openForInformation(const QString &native, bool followLink = true)
{
    const QString path = QDir::toNativeSeparators(native);
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (!followLink)
        flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return CreateFileW(wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

int linkCount(const QString &native)
{
    const HANDLE file = openForInformation(native);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    BY_HANDLE_FILE_INFORMATION information {};
    const bool ok = GetFileInformationByHandle(file, &information);
    CloseHandle(file);
    return ok && information.nNumberOfLinks > 0 ? int(information.nNumberOfLinks) : 1;
}

std::optional<QString> renameReplacing(const QString &from, const QString &to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    if (MoveFileExW(wide(source), wide(target), MOVEFILE_REPLACE_EXISTING))
        return std::nullopt;
    return qt_error_string(int(GetLastError()));
}

QString readLink(const QString &native, QString *reason)
{
    const QString target = QFileInfo(native).symLinkTarget();
    if (target.isEmpty())
        *reason = qt_error_string(int(GetLastError()));
    return target;
}

QString fileId(const QString &native, bool *missing, QString *reason)
{
    const HANDLE file = openForInformation(native);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        *reason = qt_error_string(int(error));
        return {};
    }
    BY_HANDLE_FILE_INFORMATION information {};
    const bool ok = GetFileInformationByHandle(file, &information);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        *reason = qt_error_string(int(error));
        return {};
    }
    const quint64 index = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return QString("%1:%2").arg(qulonglong(information.dwVolumeSerialNumber)).arg(qulonglong(index));
}

} // namespace Tarnix::LocalFilePlatform
