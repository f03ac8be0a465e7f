#include "wslpathmapping.h"

#include "host/paths/filepath.h"
#include "host/paths/windowsdrives.h"

#include <QStringList>

using namespace Tarnix;

namespace Wsl::Internal {

// A letter followed by ":" at the start, as in "C:/x" and "c:".
static bool startsWithDriveLetter(QStringView path)
{
    return path.size() >= 2 && path.at(0).isLetter() && path.at(1) == u':';
}

// The text works as the path it names: "." segments and repeated separators go, and ".." takes
// the segment before it away. Both sides agree that ".." at the root stays there (Windows at a
// drive's or share's root, POSIX at "/"), so nothing above the start of the text is reached. A
// trailing "/" is kept. Purely lexical: a symbolic link before a ".." is not followed, as
// Windows does not either.
QString cleanedPath(const QString &path)
{
    if (path.isEmpty())
        return path;
    QStringList segments;
    for (const QStringView segment : QStringView(path).tokenize(u'/', Qt::SkipEmptyParts)) {
        if (segment == u".")
            continue;
        if (segment == u"..") {
            if (!segments.isEmpty())
                segments.removeLast();
            continue;
        }
        segments.append(segment.toString());
    }
    QString result = path.startsWith(u'/') ? QStringLiteral("/") : QString();
    result += segments.join(u'/');
    if (path.endsWith(u'/') && !segments.isEmpty())
        result += u'/';
    return result;
}

// A distribution path names a file from "/", whether or not the text begins with it.
static QString cleanedDistributionPath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u'/'))
        return cleanedPath(path);
    return cleanedPath(u'/' + path);
}

QString withoutTrailingSlashes(const QString &path)
{
    QString result = path;
    while (result.size() > 1 && result.endsWith(u'/'))
        result.chop(1);
    return result;
}

QString mountRootWithSlash(const QString &mountRoot)
{
    const QString root = withoutTrailingSlashes(cleanedPath(mountRoot));
    if (root.endsWith(u'/'))
        return root;
    return root + u'/';
}

std::optional<QString> driveRelativePath(const QString &mountRoot, const QString &distributionPath)
{
    const QString base = mountRootWithSlash(mountRoot);
    const QString path = cleanedDistributionPath(distributionPath);
    if (!path.startsWith(base, Qt::CaseSensitive))
        return std::nullopt;
    const QString rest = path.mid(base.size());
    if (rest.isEmpty() || !rest.at(0).isLetter())
        return std::nullopt;
    if (rest.size() > 1 && rest.at(1) != u'/')
        return std::nullopt;
    return rest;
}

QString distributionToWindowsPath(const QString &mountRoot, const QString &distribution,
                                  const QString &distributionPath)
{
    if (const std::optional<QString> rest = driveRelativePath(mountRoot, distributionPath)) {
        QString windowsPath(rest->at(0).toUpper());
        windowsPath += u':';
        windowsPath += rest->size() > 1 ? rest->mid(1) : QStringLiteral("/");
        return windowsPath;
    }
    QString sharePath = QStringLiteral("//");
    sharePath += currentShareServer;
    sharePath += u'/';
    sharePath += distribution;
    // Cleaned, so that Windows does not apply its own ".." rule to what the distribution
    // resolves by its own (".." of a drive directory leads to the mount root, not the drive).
    sharePath += cleanedDistributionPath(distributionPath);
    return sharePath;
}

bool isWslSharePath(const FilePath &path)
{
    if (path.scheme() != u"unc")
        return false;
    const QString server = path.host().toLower();
    return server == currentShareServer || server == legacyShareServer;
}

QString sharePathToDistributionPath(const QString &distribution, const QString &path)
{
    const QString prefix = u'/' + distribution;
    const qsizetype n = prefix.size();
    if (path.compare(prefix, Qt::CaseInsensitive) == 0)
        return QStringLiteral("/");
    if (path.size() > n && path.at(n) == u'/'
        && QStringView(path).left(n).compare(prefix, Qt::CaseInsensitive) == 0) {
        // The share is the root: ".." above it stays in it, as Windows reads the share path.
        return cleanedPath(path.mid(n));
    }
    return {};
}

QString drivePathToMountPath(const QString &mountRoot, const QString &path)
{
    if (!startsWithDriveLetter(path))
        return path;
    QString mountPath = mountRootWithSlash(mountRoot);
    mountPath += path.at(0).toLower();
    // The drive's root is the root: ".." above it stays there, so the result never leaves the
    // drive directory for the mount root or the distribution's own files.
    mountPath += cleanedPath(path.mid(2));
    return mountPath;
}

QString windowsToDistributionPath(const QString &mountRoot, const QString &distribution,
                                  const FilePath &path)
{
    if (isWslSharePath(path))
        return sharePathToDistributionPath(distribution, path.path());
    if (!path.isLocal())
        return {};
    const QString pathPart = path.path();
    if (!startsWithDriveLetter(pathPart))
        return {};
    // "C:build" is relative to the current directory of drive C, which the distribution
    // cannot know; read by the text rules it would name /mnt/cbuild, outside drive C.
    if (pathPart.size() > 2 && pathPart.at(2) != u'/')
        return {};
    return drivePathToMountPath(mountRoot, pathPart);
}

bool isFixedDrive(QChar letter)
{
    return driveType(letter) == DriveFixed;
}

QString reachableDistributionPath(const QString &mountRoot, const QString &distribution,
                                  const FilePath &path)
{
    const QString pathPart = path.path();
    if (startsWithDriveLetter(pathPart) && !isFixedDrive(pathPart.at(0)))
        return {};
    return windowsToDistributionPath(mountRoot, distribution, path);
}

QString stringToDistributionPath(const QString &mountRoot, const QString &distribution,
                                 const QString &path)
{
    const QString sharePath = sharePathToDistributionPath(distribution, path);
    if (!sharePath.isEmpty())
        return sharePath;
    return drivePathToMountPath(mountRoot, path);
}

} // namespace Wsl::Internal
