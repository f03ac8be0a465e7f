// A path on this machine or on a device: scheme, host and path parts.
//
// Forms:
//  - local paths have no scheme and no host: drive paths "C:/x" (also on Linux, where they
//    name the simulated Windows drives) and native paths "/usr/bin";
//  - device paths: scheme "wsl", host = the distribution, path = a POSIX path on it
//    (any other scheme works the same way);
//  - share paths: scheme "unc", host = the server, path = "/" + share + the path in it.
// A path with a scheme has an absolute (or empty) path part, or a bare program name ("kill"),
// which the device looks up in its PATH; its text form is "scheme://host:name".
#pragma once

#include "filepathinfo.h"
#include <host/process/ostype.h>
#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>
#include <memory>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Tarnix {

class DeviceFileAccess;
class FileFilter;
class FilePath;
class FilePathWatcher;
class FileReader;
class FileWriter;
enum class IterationPolicy;

using IterateDirCallback
    = std::function<IterationPolicy(const FilePath &entry, const FilePathInfo &info)>;

class TARNIX_HOST_EXPORT FilePath
{
public:
    // Which file names searchInPath accepts for "name" on Windows; ignored elsewhere.
    enum MatchScope {
        ExactMatchOnly = 0,
        WithExeSuffix = 1,
        WithBatSuffix = 2,
        WithExeOrBatSuffix = 3,
        WithAnyExeSuffix = 4 // the suffixes of the environment's PATHEXT
    };

    FilePath();

    // A path without scheme drops the host; a path with scheme gets a leading "/" when its
    // path part is relative and has a "/" (a bare name stays as it is).
    static FilePath fromParts(QStringView scheme, QStringView host, QStringView path);
    // The inverse of toString(); no cleaning.
    static FilePath fromString(const QString &text);
    // What a user typed: backslashes, "\\server\share\x", "//server/share/x", "C:\x",
    // "wsl://Ubuntu/x". Repeated separators collapse and a trailing one goes (not after a
    // drive or the root); "c:" stays "c:", "C:/" stays "C:/". Blanks are kept.
    static FilePath fromUserInput(const QString &text);
    static FilePath fromVariant(const QVariant &variant);

    // "wsl://Ubuntu/home/u", "unc://wsl.localhost/Ubuntu/x", "C:/x", "/usr/bin".
    QString toString() const;
    // Device paths as toString(); "C:\x"; "\\server\Ubuntu\x"; native local paths unchanged.
    QString toUserOutput() const;
    QVariant toVariant() const;

    QString scheme() const { return m_scheme; }
    QString host() const { return m_host; }
    QString path() const { return m_path; }

    FilePath withNewPath(const QString &path) const;
    // other as a path of the device of *this: other itself when it is on that device or when
    // *this is local; otherwise the device hooks decide (empty when they cannot map it).
    FilePath withNewMappedPath(const FilePath &other) const;

    FilePath pathAppended(const QString &tail) const;
    // Empty for a root ("/", "C:/", "c:") and for a single relative name.
    FilePath parentDir() const;
    QString fileName() const;

    bool isLocal() const { return m_scheme.isEmpty(); }
    // Local path that starts with a drive letter and a colon ("C:/x", "c:").
    bool startsWithDriveLetter() const;
    // A device path whose path part is a name without "/", found through the device's PATH.
    bool isBareName() const;
    bool isSameDevice(const FilePath &other) const;
    // This path is directory or lies below it: the same device, and the path part goes on
    // after a separator ("/a/bc" is not inside "/a/b").
    bool isSelfOrInside(const FilePath &directory) const;
    bool isEmpty() const;
    bool isRootPath() const;

    // File operations. A local path goes to this machine's file access, a device path to the
    // file access of the device that handles it (none: the tests answer false, the rest an
    // error). Information about device paths is cached by the file-system engine: filled by
    // filePathInfo() and directory iteration, dropped by every change made through FilePath.
    bool exists() const;
    bool isFile() const;
    bool isDir() const;
    bool isExecutableFile() const;
    bool isReadableFile() const;
    bool isWritableFile() const;
    bool isReadableDir() const;
    bool isWritableDir() const;
    bool isSymLink() const;
    bool hasHardLinks() const;
    Result<FilePathInfo> filePathInfo() const;
    // 0, an invalid time and no permissions when they cannot be had.
    qint64 fileSize() const;
    QDateTime lastModified() const;
    QFileDevice::Permissions permissions() const;
    Result<> setPermissions(QFileDevice::Permissions permissions) const;
    Result<QString> owner() const;
    Result<uint> ownerId() const;
    Result<QString> group() const;
    Result<uint> groupId() const;
    Result<QString> fileId() const;
    bool isSameFile(const FilePath &other) const;
    Result<qint64> bytesAvailable() const;
    // At most limit bytes (all when negative) from offset on.
    Result<QByteArray> fileContents(qint64 limit = -1, qint64 offset = 0) const;
    // Replaces the file whole: see DeviceFileAccess::openForReplacing().
    Result<qint64> writeFileContents(const QByteArray &data) const;
    // Streams (devicefileaccess.h); each keeps its file access alive while it lives.
    Result<std::unique_ptr<FileReader>> openForReading() const;
    Result<std::unique_ptr<FileWriter>> openForReplacing() const;
    // As copyFile(), and asks cancelled() between pieces whether to stop (the target is then
    // left as it was).
    Result<> copyFile(const FilePath &target, const std::function<bool()> &cancelled) const;
    Result<> iterateDirectory(const IterateDirCallback &callBack, const FileFilter &filter) const;
    Result<QList<FilePath>> dirEntries(const FileFilter &filter) const;
    // With missing parents; an existing directory is success.
    Result<> createDir() const;
    Result<> ensureWritableDir() const;
    Result<> ensureExistingFile() const;
    // Between devices the contents are read and written; renaming then removes the source.
    Result<> copyFile(const FilePath &target) const;
    Result<> copyRecursively(const FilePath &target) const;
    Result<> renameFile(const FilePath &target) const;
    Result<> removeFile() const;
    Result<> removeRecursively() const;
    // *this becomes a symbolic link to target (a path of the same device, or a relative one).
    Result<> createSymLink(const FilePath &target) const;
    Result<FilePath> symLinkTarget() const;
    // *this is the template (see DeviceFileAccess::createTempFile).
    Result<FilePath> createTempFile() const;
    Result<FilePath> createTempDir() const;
    // The home directory of the user on the device of *this (local: this machine's).
    Result<FilePath> homeDirectory() const;
    Result<std::unique_ptr<FilePathWatcher>> watch() const;
    // The file access FilePath routes this path to; empty for a device path no device handles.
    std::shared_ptr<DeviceFileAccess> fileAccess() const;
    // Local: the path of this machine for QFile/QProcess (drive paths mapped to the simulated
    // Windows when not on Windows). Share paths on Windows: "//server/share/x". Otherwise empty,
    // so that a device path never touches a local file by accident.
    QString nativePath() const;
    // Local and share paths: hostOsType(). Device paths: the device hooks (OsTypeOther if none).
    OsType osType() const;

    // Scheme and path compare exactly, the host ignoring case.
    friend TARNIX_HOST_EXPORT bool operator==(const FilePath &a, const FilePath &b);
    friend bool operator!=(const FilePath &a, const FilePath &b) { return !(a == b); }
    friend TARNIX_HOST_EXPORT bool operator<(const FilePath &a, const FilePath &b);
    friend TARNIX_HOST_EXPORT size_t qHash(const FilePath &path, size_t seed);
    friend size_t qHash(const FilePath &path) { return qHash(path, 0); }

private:
    QString m_scheme;
    QString m_host;
    QString m_path;
};

using FilePaths = QList<FilePath>;
using FilePathPredicate = std::function<bool(const FilePath &)>;

TARNIX_HOST_EXPORT QDebug operator<<(QDebug debug, const FilePath &path);

// How FilePath asks the devices about paths that are not local. The device manager installs
// these once at start-up, before other threads use paths; unset members answer "no".
struct TARNIX_HOST_EXPORT DeviceFileHooks
{
    std::function<FilePath(const FilePath &onDevice, const FilePath &other)> mapToDevicePath;
    std::function<OsType(const FilePath &)> osType;
    // The file access of the device that handles the path.
    std::function<std::shared_ptr<DeviceFileAccess>(const FilePath &)> fileAccess;

    static DeviceFileHooks &instance();
};

} // namespace Tarnix

Q_DECLARE_METATYPE(Tarnix::FilePath)
