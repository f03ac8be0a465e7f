/*
 * Splits path text into scheme, host and path part, derives new paths from those parts, and
 * carries file operations to the access that serves the path. Text comes in through parsePath(),
 * and fromParts() sets the parts in order, also for the paths that withNewPath() derives. Most
 * file operations get their access from accessFor(), usually by way of reading() or changing(),
 * while several tests on local paths go straight to LocalFileAccess. Information about device
 * paths is shared through the cache in FSEngine: filePathInfo() and iterateDirectory() fill it,
 * changing() and a writer's commit() drop entries from it. Work between two devices is built here
 * from streams and directory listings; within one device it is handed to that device's access.
 */
#include "filepath.h"

#include "fsengine.h"
#include <host/devices/devicefileaccess.h>
#include <host/devices/localfileaccess.h>
#include <host/tarnixassert.h>
#include <host/tr.h>
#include "windowsdrives.h"

#include <QDebug>
#include <QFileInfo>

namespace Tarnix {

// Only ASCII letters may come first; digits, "+", "-" and "." are accepted after that. So "a1+b"
// can be a scheme, and "1ab" cannot.
static bool isSchemeChar(QChar c, bool first)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
        return true;
    return !first && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.');
}

// The length of the scheme of "scheme://host/path", or 0. One letter is a drive ("C://x").
static qsizetype schemeLength(QStringView text)
{
    const qsizetype end = text.indexOf(u"://");
    // This covers three cases at once: -1 when there is no "://", 0 when nothing stands before it,
    // and 1 for a drive letter.
    if (end < 2)
        return 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (!isSchemeChar(text.at(i), i == 0))
            return 0;
    }
    return end;
}

// Looks at the first two characters only, so "c:", "c:x" and "C:/x" all count. Callers that mean
// the root of a drive must check the size as well.
static bool startsWithDrive(QStringView path)
{
    return path.size() >= 2 && path.at(0).isLetter() && path.at(1) == u':';
}

// Collapses repeated "/" and drops a trailing one, except for "/" and "X:/".
static QString cleanedSeparators(QStringView path)
{
    QString result;
    result.reserve(path.size());
    for (const QChar c : path) {
        // Compares with the last character written, not the last one read, so a run of any length
        // ends up as a single "/".
        if (c == u'/' && result.endsWith(u'/'))
            continue;
        result.append(c);
    }
    // Without this exception "C:/" would become "C:", which is a different path text. One chop is
    // enough below, because the loop has left at most one "/" at the end.
    const bool isRoot = result == u"/" || (result.size() == 3 && startsWithDrive(result));
    if (result.size() > 1 && result.endsWith(u'/') && !isRoot)
        result.chop(1);
    return result;
}

// The one place that reads the text forms. The scheme form is taken as it is (device paths are
// POSIX, so a backslash there is a file name character); user input may use backslashes in the
// other forms and gets its separators cleaned.
static FilePath parsePath(const QString &text, bool userInput)
{
    if (text.isEmpty())
        return {};
    if (const qsizetype length = schemeLength(text)) {
        const QStringView rest = QStringView(text).mid(length + 3);
        const qsizetype slash = rest.indexOf(u'/');
        if (slash < 0) {
            // "scheme://host:name": a program name that the device looks up itself.
            const qsizetype colon = rest.indexOf(u':');
            if (colon >= 0)
                return FilePath::fromParts(QStringView(text).left(length), rest.left(colon),
                                           rest.mid(colon + 1));
        }
        const QStringView host = slash < 0 ? rest : rest.left(slash);
        const QStringView path = slash < 0 ? QStringView() : rest.mid(slash);
        // The cleaned string is a temporary that the view points into. It lives until the end of
        // this full expression, and fromParts() copies the characters before that; keeping the
        // view in a variable would leave it dangling.
        return FilePath::fromParts(QStringView(text).left(length), host,
                                   userInput ? QStringView(cleanedSeparators(path)) : path);
    }
    // Local text that is not user input is kept character for character, which is what lets
    // toString() and fromString() undo each other for local paths.
    if (!userInput)
        return FilePath::fromParts({}, {}, text);

    QString normalized = text;
    normalized.replace(u'\\', u'/');
    // Must run before separators are collapsed, as cleaning would turn the leading "//" into "/"
    // and lose the server. Example: "\\server\share\x" becomes "//server/share/x", then scheme
    // "unc", host "server" and path "/share/x".
    if (normalized.startsWith(u"//")) {
        const QStringView rest = QStringView(normalized).mid(2);
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView host = slash < 0 ? rest : rest.left(slash);
        // With three or more leading slashes the host is empty: "///x" is then no share and goes
        // on as the local path "/x".
        if (!host.isEmpty()) {
            const QString path = slash < 0 ? QString() : cleanedSeparators(rest.mid(slash));
            return FilePath::fromParts(u"unc", host, path);
        }
    }
    return FilePath::fromParts({}, {}, cleanedSeparators(normalized));
}

FilePath::FilePath() = default;

// Copies the views, so they need to stay valid only during the call. The path part is not cleaned
// here, whatever the scheme; that is up to the caller.
FilePath FilePath::fromParts(QStringView scheme, QStringView host, QStringView path)
{
    FilePath result;
    result.m_scheme = scheme.toString();
    result.m_path = path.toString();
    if (scheme.isEmpty()) {
        TARNIX_CHECK(host.isEmpty());
        return result;
    }
    TARNIX_CHECK(!host.contains(u'/'));
    result.m_host = host.toString();
    // Keeps the rule that isBareName() relies on: with a scheme, a path part without a leading "/"
    // has no "/" at all. "usr/bin" becomes "/usr/bin", "kill" stays a program name, and an empty
    // path stays empty.
    if (!result.m_path.isEmpty() && !result.m_path.startsWith(u'/')
        && result.m_path.contains(u'/')) {
        result.m_path.prepend(u'/');
    }
    return result;
}

FilePath FilePath::fromString(const QString &text)
{
    return parsePath(text, false);
}

FilePath FilePath::fromUserInput(const QString &text)
{
    return parsePath(text, true);
}

// Reads the text that toVariant() stores, so a path in a variant has the same form as toString()
// gives.
FilePath FilePath::fromVariant(const QVariant &variant)
{
    return fromString(variant.toString());
}

QString FilePath::toString() const
{
    if (m_scheme.isEmpty())
        return m_path;
    if (isBareName())
        return m_scheme + QLatin1String("://") + m_host + u':' + m_path;
    return m_scheme + QLatin1String("://") + m_host + m_path;
}

QString FilePath::toUserOutput() const
{
    if (m_scheme == u"unc") {
        QString path = m_path;
        path.replace(u'/', u'\\');
        return QLatin1String("\\\\") + m_host + path;
    }
    if (startsWithDriveLetter()) {
        QString path = m_path;
        path.replace(u'/', u'\\');
        return path;
    }
    return toString();
}

QVariant FilePath::toVariant() const
{
    return toString();
}

// Goes through fromParts(), so on a device a relative path with a "/" in it gets a leading one.
// Scheme and host are kept, and a local path stays local.
FilePath FilePath::withNewPath(const QString &path) const
{
    return fromParts(m_scheme, m_host, path);
}

FilePath FilePath::withNewMappedPath(const FilePath &other) const
{
    if (isLocal() || isSameDevice(other))
        return other;
    // Reached only when *this is on a device and other is somewhere else, locally or on another
    // device.
    const DeviceFileHooks &hooks = DeviceFileHooks::instance();
    if (!hooks.mapToDevicePath)
        return {};
    return hooks.mapToDevicePath(*this, other);
}

FilePath FilePath::pathAppended(const QString &tail) const
{
    if (tail.isEmpty())
        return *this;
    // On a device a lone name would turn into a bare program name, so "bin" is appended to an
    // empty path as "/bin". A local path has no such form, and takes the tail as it is.
    if (m_path.isEmpty())
        return withNewPath(isLocal() || tail.startsWith(u'/') ? tail : u'/' + tail);
    // Slashes at the start of the tail are dropped so that exactly one is added at the joint: "/a"
    // with "//b" gives "/a/b", and "c:" with "x" gives "c:/x". Separators further inside the tail
    // are left alone.
    QStringView rest(tail);
    while (rest.startsWith(u'/'))
        rest = rest.mid(1);
    QString path = m_path;
    if (!path.endsWith(u'/'))
        path.append(u'/');
    return withNewPath(path + rest.toString());
}

bool FilePath::isRootPath() const
{
    if (m_path == u"/")
        return true;
    // Both "C:" and "C:/" are roots, but "C:x" is not. Drive forms count for local paths only; on
    // a device the root is "/" alone.
    return startsWithDriveLetter()
        && (m_path.size() == 2 || (m_path.size() == 3 && m_path.at(2) == u'/'));
}

FilePath FilePath::parentDir() const
{
    if (m_path.isEmpty() || isRootPath())
        return {};
    QStringView path(m_path);
    // A trailing separator must go first, or the parent of "/a/b/" would come out as "/a/b". The
    // size check keeps at least one character.
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    // The separator itself is the parent here: cutting before it would leave an empty path for
    // "/usr" instead of "/".
    if (slash == 0)
        return withNewPath(QStringLiteral("/"));
    // For "C:/x" the last separator is at 2, and the parent keeps it: "C:/", not "C:".
    if (slash == 2 && startsWithDriveLetter())
        return withNewPath(path.left(3).toString());
    return withNewPath(path.left(slash).toString());
}

QString FilePath::fileName() const
{
    if (isRootPath())
        return {};
    // With no separator the index is -1, so mid(0) below returns the whole path. A path that ends
    // in "/" has an empty file name, since nothing is trimmed here as it is in parentDir().
    const qsizetype slash = m_path.lastIndexOf(u'/');
    // "c:x" has no separator, but the drive is not part of the name: the result is "x".
    if (slash < 0 && startsWithDriveLetter())
        return m_path.mid(2);
    return m_path.mid(slash + 1);
}

bool FilePath::startsWithDriveLetter() const
{
    return isLocal() && startsWithDrive(m_path);
}

bool FilePath::isBareName() const
{
    return !isLocal() && !m_path.isEmpty() && !m_path.startsWith(u'/');
}

// Two local paths are on the same device, and a local path never shares one with a device path.
// The scheme must match exactly, while the host may differ in case.
bool FilePath::isSameDevice(const FilePath &other) const
{
    if (isLocal() || other.isLocal())
        return isLocal() && other.isLocal();
    return m_scheme == other.m_scheme && m_host.compare(other.m_host, Qt::CaseInsensitive) == 0;
}

bool FilePath::isSelfOrInside(const FilePath &directory) const
{
    if (!isSameDevice(directory))
        return false;
    const QString &dir = directory.m_path;
    if (m_path == dir)
        return true;
    // Reading at dir.size() stays in range: the path starts with dir and is not equal to it, so it
    // is longer. The endsWith() test is needed for roots: for dir "/" and path "/usr" the
    // character at 1 is "u", not a separator.
    return m_path.startsWith(dir) && (dir.endsWith(u'/') || m_path.at(dir.size()) == u'/');
}

bool FilePath::isEmpty() const
{
    return m_scheme.isEmpty() && m_host.isEmpty() && m_path.isEmpty();
}

QString FilePath::nativePath() const
{
    if (isLocal())
        return startsWithDriveLetter() ? hostPathForWindowsPath(m_path) : m_path;
#ifdef Q_OS_WIN
    // Share paths can be opened directly only on Windows; elsewhere they fall through to the empty
    // result like device paths.
    if (m_scheme == u"unc")
        return QLatin1String("//") + m_host + m_path;
#endif
    return {};
}

OsType FilePath::osType() const
{
    // Share paths are files of Windows itself, reached over the network.
    if (isLocal() || m_scheme == u"unc")
        return hostOsType();
    const DeviceFileHooks &hooks = DeviceFileHooks::instance();
    return hooks.osType ? hooks.osType(*this) : OsTypeOther;
}

bool operator==(const FilePath &a, const FilePath &b)
{
    return a.m_scheme == b.m_scheme && a.m_path == b.m_path
        && a.m_host.compare(b.m_host, Qt::CaseInsensitive) == 0;
}

// Orders by scheme, then host, then path. The host ignores case here as in operator==, so that two
// paths of which neither is less are also equal, which sorted containers depend on.
bool operator<(const FilePath &a, const FilePath &b)
{
    if (const int c = a.m_scheme.compare(b.m_scheme))
        return c < 0;
    if (const int c = a.m_host.compare(b.m_host, Qt::CaseInsensitive))
        return c < 0;
    return a.m_path < b.m_path;
}

size_t qHash(const FilePath &path, size_t seed)
{
    return qHashMulti(seed, path.m_scheme, path.m_host.toCaseFolded(), path.m_path);
}

QDebug operator<<(QDebug debug, const FilePath &path)
{
    // Restores the caller's spacing on return; otherwise nospace() would stay in force for
    // whatever is streamed afterwards.
    QDebugStateSaver saver(debug);
    debug.nospace() << "FilePath(" << path.toString() << ')';
    return debug;
}

// Hands out a reference that can be written to, so installing a hook means assigning to a member.
// The static is created on first use.
DeviceFileHooks &DeviceFileHooks::instance()
{
    static DeviceFileHooks hooks;
    return hooks;
}

// ---- File operations -------------------------------------------------------------------------

std::shared_ptr<DeviceFileAccess> FilePath::fileAccess() const
{
    return FSEngine::fileAccess(*this);
}

namespace {

// The access for a path, or the error that tells why there is none.
Result<std::shared_ptr<DeviceFileAccess>> accessFor(const FilePath &path)
{
    // An empty path and a bare name are refused before a device is asked, so operations that go
    // through here need not check for them.
    if (path.path().isEmpty())
        return ResultError(Tr::tr("Path is empty."));
    if (path.isBareName()) {
        return ResultError(
            Tr::tr("\"%1\" names no file: it is a program name.").arg(path.toUserOutput()));
    }
    if (std::shared_ptr<DeviceFileAccess> access = path.fileAccess())
        return access;
    return ResultError(Tr::tr("No device gives access to \"%1\".").arg(path.toUserOutput()));
}

// What a test reads: the cached information of a device path, or the access's answer (kept when
// the file exists: a missing file may appear at any time, so it is asked for again).
FilePathInfo testInfo(const FilePath &path)
{
    // The error is dropped on purpose: tests and simple getters have no way to report it, and
    // answer from a default FilePathInfo instead.
    const Result<FilePathInfo> info = path.filePathInfo();
    return info ? *info : FilePathInfo();
}

// Runs op on the path's access and drops what the engine knew of the paths it changes.
template<typename T, typename Op>
Result<T> changing(const FilePath &path, const QList<FilePath> &changed, Op op)
{
    const Result<std::shared_ptr<DeviceFileAccess>> access = accessFor(path);
    if (!access)
        return ResultError(access.error());
    Result<T> result = op(**access);
    // Runs after op, so that information cached while it was running goes too, and also when op
    // failed, since it may have done part of its work. Local paths are skipped because
    // filePathInfo() does not cache them.
    for (const FilePath &p : changed) {
        if (!p.isLocal())
            FSEngine::invalidateFileInfoCache(p);
    }
    return result;
}

// The counterpart of changing() for operations that alter nothing: it finds the access, passes on
// the error if there is none, and leaves the cache alone.
template<typename T, typename Op>
Result<T> reading(const FilePath &path, Op op)
{
    const Result<std::shared_ptr<DeviceFileAccess>> access = accessFor(path);
    if (!access)
        return ResultError(access.error());
    return op(**access);
}

// Local paths are asked with the narrow test and get a fresh answer; device paths are answered
// from their FilePathInfo, which may save a round trip. An empty local path takes the second way
// too, where accessFor() refuses it and the answer is false.
template<typename Test>
bool testing(const FilePath &path, Test localTest, bool (FilePathInfo::*fromInfo)() const)
{
    if (path.isLocal() && !path.path().isEmpty())
        return localTest(*LocalFileAccess::instance());
    return (testInfo(path).*fromInfo)();
}

} // namespace

Result<FilePathInfo> FilePath::filePathInfo() const
{
    // The cache is asked before an access is looked up, so a hit needs no contact with the device.
    if (!isLocal()) {
        if (const std::optional<FilePathInfo> cached = FSEngine::cachedFileInfo(*this))
            return *cached;
    }
    const Result<FilePathInfo> info
        = reading<FilePathInfo>(*this, [this](DeviceFileAccess &a) { return a.filePathInfo(*this); });
    if (info && info->exists() && !isLocal())
        FSEngine::cacheFileInfo(*this, *info);
    return info;
}

bool FilePath::exists() const
{
    return testing(*this, [this](DeviceFileAccess &a) { return a.exists(*this); },
                   &FilePathInfo::exists);
}

bool FilePath::isFile() const
{
    return testing(*this, [this](DeviceFileAccess &a) { return a.isFile(*this); },
                   &FilePathInfo::isFile);
}

bool FilePath::isDir() const
{
    return testing(*this, [this](DeviceFileAccess &a) { return a.isDirectory(*this); },
                   &FilePathInfo::isDirectory);
}

// Type and permission must both match, because the same permission bit means something else on a
// directory: there the execute bit allows entering it.
static bool hasUserPermission(const FilePath &path, FilePathInfo::Type type,
                              QFileDevice::Permission permission)
{
    const FilePathInfo info = testInfo(path);
    return info.type == type && info.permissions.testFlag(permission);
}

bool FilePath::isExecutableFile() const
{
    // The empty path is checked here because this branch does not go through accessFor(). The four
    // tests that follow do the same.
    if (isLocal())
        return !m_path.isEmpty() && LocalFileAccess::instance()->isExecutableFile(*this);
    return hasUserPermission(*this, FilePathInfo::File, QFileDevice::ExeUser);
}

bool FilePath::isReadableFile() const
{
    if (isLocal())
        return !m_path.isEmpty() && LocalFileAccess::instance()->isReadableFile(*this);
    return hasUserPermission(*this, FilePathInfo::File, QFileDevice::ReadUser);
}

bool FilePath::isWritableFile() const
{
    if (isLocal())
        return !m_path.isEmpty() && LocalFileAccess::instance()->isWritableFile(*this);
    return hasUserPermission(*this, FilePathInfo::File, QFileDevice::WriteUser);
}

bool FilePath::isReadableDir() const
{
    if (isLocal())
        return !m_path.isEmpty() && LocalFileAccess::instance()->isReadableDirectory(*this);
    return hasUserPermission(*this, FilePathInfo::Directory, QFileDevice::ReadUser);
}

bool FilePath::isWritableDir() const
{
    if (isLocal())
        return !m_path.isEmpty() && LocalFileAccess::instance()->isWritableDirectory(*this);
    return hasUserPermission(*this, FilePathInfo::Directory, QFileDevice::WriteUser);
}

bool FilePath::isSymLink() const
{
    const FilePathInfo info = testInfo(*this);
    return info.isSymLink;
}

bool FilePath::hasHardLinks() const
{
    const FilePathInfo info = testInfo(*this);
    // Directories are left out because their link count commonly exceeds 1 on POSIX systems
    // without there being another name for them.
    return info.isFile() && info.linkCount > 1;
}

qint64 FilePath::fileSize() const
{
    const FilePathInfo info = testInfo(*this);
    return info.exists() ? info.size : 0;
}

QDateTime FilePath::lastModified() const
{
    return testInfo(*this).lastModified;
}

QFileDevice::Permissions FilePath::permissions() const
{
    return testInfo(*this).permissions;
}

Result<> FilePath::setPermissions(QFileDevice::Permissions permissions) const
{
    return changing<void>(*this, {*this}, [&](DeviceFileAccess &a) {
        return a.setPermissions(*this, permissions);
    });
}

Result<QString> FilePath::owner() const
{
    return reading<QString>(*this, [this](DeviceFileAccess &a) { return a.owner(*this); });
}

Result<uint> FilePath::ownerId() const
{
    return reading<uint>(*this, [this](DeviceFileAccess &a) { return a.ownerId(*this); });
}

Result<QString> FilePath::group() const
{
    return reading<QString>(*this, [this](DeviceFileAccess &a) { return a.group(*this); });
}

Result<uint> FilePath::groupId() const
{
    return reading<uint>(*this, [this](DeviceFileAccess &a) { return a.groupId(*this); });
}

Result<QString> FilePath::fileId() const
{
    return reading<QString>(*this, [this](DeviceFileAccess &a) { return a.fileId(*this); });
}

bool FilePath::isSameFile(const FilePath &other) const
{
    // Equal paths name the same file only if there is one, so two equal paths to a missing file
    // give false.
    if (*this == other)
        return exists();
    if (!isSameDevice(other))
        return false;
    // Different path texts on one device may still lead to one file, which only the access can
    // tell. Having no access counts as "not the same".
    const Result<std::shared_ptr<DeviceFileAccess>> access = accessFor(*this);
    return access && (*access)->isSameFile(*this, other);
}

Result<qint64> FilePath::bytesAvailable() const
{
    return reading<qint64>(*this, [this](DeviceFileAccess &a) { return a.bytesAvailable(*this); });
}

Result<QByteArray> FilePath::fileContents(qint64 limit, qint64 offset) const
{
    return reading<QByteArray>(*this, [&](DeviceFileAccess &a) {
        return a.fileContents(*this, limit, offset);
    });
}

Result<qint64> FilePath::writeFileContents(const QByteArray &data) const
{
    return changing<qint64>(*this, {*this}, [&](DeviceFileAccess &a) {
        return a.writeFileContents(*this, data);
    });
}

namespace {

// The streams of a device hold its access, which a reset may drop meanwhile.
class KeptReader : public FileReader
{
public:
    KeptReader(std::shared_ptr<DeviceFileAccess> access, std::unique_ptr<FileReader> inner)
        : m_access(std::move(access)), m_inner(std::move(inner))
    {}
    // The stream goes first, while the access it may still use is held by m_access. The order of
    // the members gives the same result, and this keeps it from depending on them.
    ~KeptReader() override { m_inner.reset(); }
    Result<QByteArray> read(qint64 maxSize) override { return m_inner->read(maxSize); }

private:
    std::shared_ptr<DeviceFileAccess> m_access;
    std::unique_ptr<FileReader> m_inner;
};

// Holds the access as KeptReader does, and also remembers the path, because the change takes
// effect long after openForReplacing() has returned and changing() could not cover it.
class KeptWriter : public FileWriter
{
public:
    KeptWriter(std::shared_ptr<DeviceFileAccess> access, std::unique_ptr<FileWriter> inner,
               const FilePath &filePath)
        : m_access(std::move(access)), m_inner(std::move(inner)), m_filePath(filePath)
    {}
    ~KeptWriter() override { m_inner.reset(); }
    Result<> write(const QByteArray &data) override { return m_inner->write(data); }
    Result<qint64> commit() override
    {
        Result<qint64> result = m_inner->commit();
        // Drops the cached information whether or not the commit succeeded. write() and abort()
        // leave it in place.
        if (!m_filePath.isLocal())
            FSEngine::invalidateFileInfoCache(m_filePath);
        return result;
    }
    void abort() override { m_inner->abort(); }

private:
    std::shared_ptr<DeviceFileAccess> m_access;
    std::unique_ptr<FileWriter> m_inner;
    FilePath m_filePath;
};

} // namespace

// Uses accessFor() directly instead of reading(), since the wrapper needs the shared pointer
// itself and not just a reference to the access. An error from the access is passed on unchanged.
Result<std::unique_ptr<FileReader>> FilePath::openForReading() const
{
    const Result<std::shared_ptr<DeviceFileAccess>> access = accessFor(*this);
    if (!access)
        return ResultError(access.error());
    Result<std::unique_ptr<FileReader>> inner = (*access)->openForReading(*this);
    if (!inner)
        return ResultError(inner.error());
    return std::unique_ptr<FileReader>(std::make_unique<KeptReader>(*access, std::move(*inner)));
}

Result<std::unique_ptr<FileWriter>> FilePath::openForReplacing() const
{
    const Result<std::shared_ptr<DeviceFileAccess>> access = accessFor(*this);
    if (!access)
        return ResultError(access.error());
    Result<std::unique_ptr<FileWriter>> inner = (*access)->openForReplacing(*this);
    if (!inner)
        return ResultError(inner.error());
    return std::unique_ptr<FileWriter>(
        std::make_unique<KeptWriter>(*access, std::move(*inner), *this));
}

Result<> FilePath::iterateDirectory(const IterateDirCallback &callBack,
                                    const FileFilter &filter) const
{
    if (isLocal()) {
        return reading<void>(*this, [&](DeviceFileAccess &a) {
            return a.iterateDirectory(*this, callBack, filter);
        });
    }
    // One listing tells about every entry: what it told is answered for them from then on.
    const IterateDirCallback caching = [&callBack](const FilePath &entry, const FilePathInfo &info) {
        // Cached before the callback runs, so that tests the callback makes on the entry are
        // already answered from the listing.
        FSEngine::cacheFileInfo(entry, info);
        return callBack(entry, info);
    };
    return reading<void>(*this, [&](DeviceFileAccess &a) {
        return a.iterateDirectory(*this, caching, filter);
    });
}

// Collects the entries without stopping. When the listing fails partway, the entries found so far
// are discarded and only the error is returned.
Result<QList<FilePath>> FilePath::dirEntries(const FileFilter &filter) const
{
    QList<FilePath> entries;
    const Result<> listed = iterateDirectory(
        [&entries](const FilePath &entry, const FilePathInfo &) {
            entries.append(entry);
            return IterationPolicy::Continue;
        },
        filter);
    if (!listed)
        return ResultError(listed.error());
    return entries;
}

Result<> FilePath::createDir() const
{
    return changing<void>(*this, {*this}, [this](DeviceFileAccess &a) {
        return a.createDirectory(*this);
    });
}

Result<> FilePath::ensureWritableDir() const
{
    return changing<void>(*this, {*this}, [this](DeviceFileAccess &a) {
        return a.ensureWritableDirectory(*this);
    });
}

Result<> FilePath::ensureExistingFile() const
{
    return changing<void>(*this, {*this}, [this](DeviceFileAccess &a) {
        return a.ensureExistingFile(*this);
    });
}

// Between two file systems: contents through the host in pieces, permissions after them.
static Result<> copyFileAcross(const FilePath &source, const FilePath &target,
                               const std::function<bool()> &cancelled = {})
{
    // The source is checked before the target is opened, so a missing source or a directory ends
    // the copy without touching the target. The same information supplies the permissions at the
    // end.
    const Result<FilePathInfo> info = source.filePathInfo();
    if (!info)
        return ResultError(info.error());
    if (!info->exists())
        return ResultError(Tr::tr("\"%1\" does not exist.").arg(source.toUserOutput()));
    if (info->isDirectory())
        return ResultError(Tr::tr("\"%1\" is a directory.").arg(source.toUserOutput()));
    const Result<std::unique_ptr<FileReader>> reader = source.openForReading();
    if (!reader)
        return ResultError(reader.error());
    const Result<std::unique_ptr<FileWriter>> writer = target.openForReplacing();
    if (!writer)
        return ResultError(writer.error());
    const Result<qint64> copied
        = DeviceFileAccess::copyStream(**reader, **writer, source, target, cancelled);
    if (!copied)
        return ResultError(copied.error());
    // An error here is returned although the contents have already been copied.
    return target.setPermissions(info->permissions);
}

Result<> FilePath::copyFile(const FilePath &target, const std::function<bool()> &cancelled) const
{
    // Within one device the device copies by itself, atomically; only the host's part stops.
    if (!isSameDevice(target))
        return copyFileAcross(*this, target, cancelled);
    return copyFile(target);
}

Result<> FilePath::copyFile(const FilePath &target) const
{
    if (!isSameDevice(target))
        return copyFileAcross(*this, target);
    // Only the target is listed as changed: copying leaves the source as it was.
    return changing<void>(*this, {target}, [&](DeviceFileAccess &a) {
        return a.copyFile(*this, target);
    });
}

Result<> FilePath::copyRecursively(const FilePath &target) const
{
    if (isSameDevice(target)) {
        return changing<void>(*this, {target}, [&](DeviceFileAccess &a) {
            return a.copyRecursively(*this, target);
        });
    }
    const Result<FilePathInfo> info = filePathInfo();
    if (!info)
        return ResultError(info.error());
    if (!info->isDirectory())
        return copyFileAcross(*this, target);
    if (const Result<> created = target.createDir(); !created)
        return created;
    // The callback can only say whether to go on, so the error of a failed entry is kept out here
    // and returned after the listing.
    Result<> result = ResultOk;
    const Result<> listed = iterateDirectory(
        [&](const FilePath &entry, const FilePathInfo &) {
            result = entry.copyRecursively(target.pathAppended(entry.fileName()));
            return result ? IterationPolicy::Continue : IterationPolicy::Stop;
        },
        FileFilter({}, QDir::AllEntries | QDir::Hidden));
    if (!listed)
        return listed;
    return result;
}

Result<> FilePath::renameFile(const FilePath &target) const
{
    // Between devices the source is removed only once the whole copy has succeeded. If the removal
    // then fails, its error is returned and the target stays.
    if (!isSameDevice(target)) {
        if (const Result<> copied = copyRecursively(target); !copied)
            return copied;
        return removeRecursively();
    }
    // Both names change: one file disappears and the other appears or is replaced.
    return changing<void>(*this, {*this, target}, [&](DeviceFileAccess &a) {
        return a.renameFile(*this, target);
    });
}

Result<> FilePath::removeFile() const
{
    return changing<void>(*this, {*this}, [this](DeviceFileAccess &a) {
        return a.removeFile(*this);
    });
}

Result<> FilePath::removeRecursively() const
{
    return changing<void>(*this, {*this}, [this](DeviceFileAccess &a) {
        return a.removeRecursively(*this);
    });
}

Result<> FilePath::createSymLink(const FilePath &target) const
{
    // A target without a scheme passes even when the link is on a device, because that is how a
    // relative target is written.
    if (!target.isLocal() && !target.isSameDevice(*this)) {
        return ResultError(Tr::tr("\"%1\" cannot link to \"%2\" on another device.")
                               .arg(toUserOutput(), target.toUserOutput()));
    }
    // The access is that of the link, not of the target, and only the link's information is
    // dropped. Note the order of the arguments: target first, then the link.
    return changing<void>(*this, {*this}, [&](DeviceFileAccess &a) {
        return a.createSymLink(target, *this);
    });
}

Result<FilePath> FilePath::symLinkTarget() const
{
    const Result<FilePath> target
        = reading<FilePath>(*this, [this](DeviceFileAccess &a) { return a.symLinkTarget(*this); });
    if (!target || isLocal())
        return target;
    // Only the path part of the answer is used; scheme and host come from the link, so that the
    // result can be used for further operations on the same device.
    return withNewPath(target->path());
}

// A path on the device of onDevice for what the access answered.
static Result<FilePath> onDeviceOf(const FilePath &onDevice, const Result<FilePath> &answer)
{
    if (!answer || onDevice.isLocal())
        return answer;
    return onDevice.withNewPath(answer->path());
}

Result<FilePath> FilePath::createTempFile() const
{
    // The list of changed paths is empty because *this is only the template; the path really
    // created is known from the answer alone.
    return onDeviceOf(*this, changing<FilePath>(*this, {}, [this](DeviceFileAccess &a) {
                          return a.createTempFile(*this);
                      }));
}

Result<FilePath> FilePath::createTempDir() const
{
    return onDeviceOf(*this, changing<FilePath>(*this, {}, [this](DeviceFileAccess &a) {
                          return a.createTempDir(*this);
                      }));
}

Result<FilePath> FilePath::homeDirectory() const
{
    if (isLocal())
        return LocalFileAccess::instance()->homeDirectory();
    const FilePath root = withNewPath(QStringLiteral("/"));
    return onDeviceOf(root, reading<FilePath>(root, [](DeviceFileAccess &a) {
                          return a.homeDirectory();
                      }));
}

Result<std::unique_ptr<FilePathWatcher>> FilePath::watch() const
{
    const Result<std::shared_ptr<DeviceFileAccess>> access = accessFor(*this);
    if (!access)
        return ResultError(access.error());
    return (*access)->watch(*this);
}

} // namespace Tarnix
