#include "filepath.h"

#include <host/tarnixassert.h>
#include "windowsdrives.h"

#include <QDebug>
#include <QFileInfo>

namespace Tarnix {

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
    if (end < 2)
        return 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (!isSchemeChar(text.at(i), i == 0))
            return 0;
    }
    return end;
}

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
        if (c == u'/' && result.endsWith(u'/'))
            continue;
        result.append(c);
    }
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
        return FilePath::fromParts(QStringView(text).left(length), host,
                                   userInput ? QStringView(cleanedSeparators(path)) : path);
    }
    if (!userInput)
        return FilePath::fromParts({}, {}, text);

    QString normalized = text;
    normalized.replace(u'\\', u'/');
    if (normalized.startsWith(u"//")) {
        const QStringView rest = QStringView(normalized).mid(2);
        const qsizetype slash = rest.indexOf(u'/');
        const QStringView host = slash < 0 ? rest : rest.left(slash);
        if (!host.isEmpty()) {
            const QString path = slash < 0 ? QString() : cleanedSeparators(rest.mid(slash));
            return FilePath::fromParts(u"unc", host, path);
        }
    }
    return FilePath::fromParts({}, {}, cleanedSeparators(normalized));
}

FilePath::FilePath() = default;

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

FilePath FilePath::withNewPath(const QString &path) const
{
    return fromParts(m_scheme, m_host, path);
}

FilePath FilePath::withNewMappedPath(const FilePath &other) const
{
    if (isLocal() || isSameDevice(other))
        return other;
    const DeviceFileHooks &hooks = DeviceFileHooks::instance();
    if (!hooks.mapToDevicePath)
        return {};
    return hooks.mapToDevicePath(*this, other);
}

FilePath FilePath::pathAppended(const QString &tail) const
{
    if (tail.isEmpty())
        return *this;
    if (m_path.isEmpty())
        return withNewPath(isLocal() || tail.startsWith(u'/') ? tail : u'/' + tail);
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
    return startsWithDriveLetter()
        && (m_path.size() == 2 || (m_path.size() == 3 && m_path.at(2) == u'/'));
}

FilePath FilePath::parentDir() const
{
    if (m_path.isEmpty() || isRootPath())
        return {};
    QStringView path(m_path);
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return withNewPath(QStringLiteral("/"));
    if (slash == 2 && startsWithDriveLetter())
        return withNewPath(path.left(3).toString());
    return withNewPath(path.left(slash).toString());
}

QString FilePath::fileName() const
{
    if (isRootPath())
        return {};
    const qsizetype slash = m_path.lastIndexOf(u'/');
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

bool FilePath::isSameDevice(const FilePath &other) const
{
    if (isLocal() || other.isLocal())
        return isLocal() && other.isLocal();
    return m_scheme == other.m_scheme && m_host.compare(other.m_host, Qt::CaseInsensitive) == 0;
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
    if (m_scheme == u"unc")
        return QLatin1String("//") + m_host + m_path;
#endif
    return {};
}

bool FilePath::exists() const
{
    if (m_path.isEmpty())
        return false;
    const QString native = nativePath();
    if (!native.isEmpty())
        return QFileInfo::exists(native);
    const DeviceFileHooks &hooks = DeviceFileHooks::instance();
    return hooks.exists && hooks.exists(*this);
}

bool FilePath::isExecutableFile() const
{
    if (m_path.isEmpty())
        return false;
    const QString native = nativePath();
    if (!native.isEmpty()) {
        const QFileInfo info(native);
        return info.isFile() && info.isExecutable();
    }
    const DeviceFileHooks &hooks = DeviceFileHooks::instance();
    return hooks.isExecutableFile && hooks.isExecutableFile(*this);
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
    QDebugStateSaver saver(debug);
    debug.nospace() << "FilePath(" << path.toString() << ')';
    return debug;
}

DeviceFileHooks &DeviceFileHooks::instance()
{
    static DeviceFileHooks hooks;
    return hooks;
}

} // namespace Tarnix
