/*
 * Answers the same platform questions with Win32 calls on native paths. linkCount() and fileId()
 * open a handle through openForInformation() and read both answers from the same kind of
 * information block, while the other functions work on path names. GetLastError() holds only the
 * latest failure of the thread, so its value is taken before any clean-up call. Handles, find
 * handles and security descriptors are released in the function that obtained them.
 */
#include "localfileaccess_p.h"

#include <QDir>
#include <QFileInfo>

#include <qt_windows.h>

#include <aclapi.h>

namespace Tarnix::LocalFilePlatform {

static const wchar_t *wide(const QString &text)
{
    // The pointer leads into the string's own buffer, so the QString must stay alive and unchanged
    // while it is used. Callers therefore keep the converted path in a named variable instead of
    // passing a temporary from an earlier statement.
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
    // A failed query or a count of zero becomes 1, the answer for "cannot be told".
    return ok && information.nNumberOfLinks > 0 ? int(information.nNumberOfLinks) : 1;
}

std::optional<QString> renameReplacing(const QString &from, const QString &to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    // MOVEFILE_COPY_ALLOWED is left out, so a move to another volume fails instead of turning into
    // a copy and a delete, which would not be one step.
    if (!MoveFileExW(wide(source), wide(target), MOVEFILE_REPLACE_EXISTING))
        return qt_error_string(int(GetLastError()));
    // Some file systems (and Wine) keep the old name when the new one differs in case only:
    // then the file takes the new name by way of a name of its own.
    WIN32_FIND_DATAW found;
    // Finding the target by name gives the spelling the file system stored, which may differ in
    // case from the one asked for.
    const HANDLE find = FindFirstFileW(wide(target), &found);
    // The move itself succeeded, so a failed look-up still counts as done.
    if (find == INVALID_HANDLE_VALUE)
        return std::nullopt;
    FindClose(find);
    const QString wanted = QFileInfo(to).fileName();
    const QString kept = QString::fromWCharArray(found.cFileName);
    // Only a difference in case goes on: asked for "A.txt" and found "a.txt", the detour is taken.
    // An equal name needs nothing more, and a wholly different one is left alone.
    if (kept == wanted || kept.compare(wanted, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // The process id keeps two processes that rename the same file from choosing the same
    // intermediate name.
    const QString step = target + QLatin1String(".renaming-")
        + QString::number(GetCurrentProcessId());
    if (!MoveFileExW(wide(target), wide(step), 0))
        return qt_error_string(int(GetLastError()));
    if (!MoveFileExW(wide(step), wide(target), 0)) {
        // The reason is fetched first, because the move back to the source name below would
        // replace the last error.
        const QString reason = qt_error_string(int(GetLastError()));
        MoveFileExW(wide(step), wide(source), 0);
        return reason;
    }
    return std::nullopt;
}

QString readLink(const QString &native, QString *reason)
{
    const QString target = QFileInfo(native).symLinkTarget();
    if (target.isEmpty())
        *reason = qt_error_string(int(GetLastError()));
    return target;
}

// Without the privilege (or developer mode) Windows refuses, and says so; Wine 8 answers
// success and makes nothing, so the link is looked for afterwards.
std::optional<QString> createSymbolicLink(const QString &target, const QString &link)
{
    const QString nativeLink = QDir::toNativeSeparators(link);
    const QString nativeTarget = QDir::toNativeSeparators(target);
    // A relative target counts from the directory of the link, not from the current one. For link
    // C:/a/l and target b, C:/a/b is looked at.
    const QFileInfo targetInfo(QDir::isAbsolutePath(target)
                                   ? target
                                   : QFileInfo(link).absolutePath() + u'/' + target);
    DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    // Windows fixes at creation whether a link is for a directory or a file, so the target's kind
    // must be known here. A target that does not exist gets a file link.
    if (targetInfo.isDir())
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    if (!CreateSymbolicLinkW(wide(nativeLink), wide(nativeTarget), flags))
        return qt_error_string(int(GetLastError()));
    const DWORD attributes = GetFileAttributesW(wide(nativeLink));
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (attributes != INVALID_FILE_ATTRIBUTES)
            RemoveDirectoryW(wide(nativeLink)), DeleteFileW(wide(nativeLink));
        return QStringLiteral("this system makes no symbolic links");
    }
    return std::nullopt;
}

bool fileAccount(const QString &native, Account which, QString *name, uint *id)
{
    const SECURITY_INFORMATION information
        = which == Account::Owner ? OWNER_SECURITY_INFORMATION : GROUP_SECURITY_INFORMATION;
    PSID owner = nullptr;
    PSID group = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const QString path = QDir::toNativeSeparators(native);
    if (GetNamedSecurityInfoW(wide(path), SE_FILE_OBJECT, information,
                              which == Account::Owner ? &owner : nullptr,
                              which == Account::Group ? &group : nullptr, nullptr, nullptr,
                              &descriptor)
        != ERROR_SUCCESS) {
        return false;
    }
    // The sid points into the descriptor and is not freed by itself; it is valid only until
    // LocalFree() below.
    const PSID sid = which == Account::Owner ? owner : group;
    bool ok = sid && IsValidSid(sid);
    if (ok) {
        // The number is the last sub-authority: S-1-5-32-544 gives 544.
        const UCHAR parts = *GetSidSubAuthorityCount(sid);
        *id = parts > 0 ? uint(*GetSidSubAuthority(sid, parts - 1)) : 0;
        wchar_t account[256];
        wchar_t domain[256];
        DWORD accountSize = 256;
        DWORD domainSize = 256;
        SID_NAME_USE use;
        name->clear();
        // On success accountSize is the length without the terminating NUL. A sid without a name
        // leaves *name empty, and the function still returns true with the number.
        if (LookupAccountSidW(nullptr, sid, account, &accountSize, domain, &domainSize, &use))
            *name = QString::fromWCharArray(account, int(accountSize));
    }
    LocalFree(descriptor);
    return ok;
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
    // Saved before CloseHandle(), which could change the last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) {
        *reason = qt_error_string(int(error));
        return {};
    }
    // The index comes in two 32-bit halves: high 1 and low 2 give 4294967298. The volume's serial
    // number goes in front because an index is unique only within its volume.
    const quint64 index = (quint64(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return QString("%1:%2").arg(qulonglong(information.dwVolumeSerialNumber)).arg(qulonglong(index));
}

} // namespace Tarnix::LocalFilePlatform
