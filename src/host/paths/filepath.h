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

#include <host/process/ostype.h>
#include <host/tarnixhost_global.h>

#include <QHashFunctions>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <functional>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Tarnix {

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
    bool isEmpty() const;
    bool isRootPath() const;

    bool exists() const;
    bool isExecutableFile() const;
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
    std::function<bool(const FilePath &)> exists;
    std::function<OsType(const FilePath &)> osType;
    std::function<bool(const FilePath &)> isExecutableFile;

    static DeviceFileHooks &instance();
};

} // namespace Tarnix

Q_DECLARE_METATYPE(Tarnix::FilePath)
