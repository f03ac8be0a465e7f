/*
 * Places settings under the user's generic configuration directory, and turns paths below the
 * simulated Windows' drives folder into drive paths by matching prefixes as text.
 */
#include "icore_p.h"

#include <host/paths/windowsdrives.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace Tarnix::Internal {

QString platformSettingsDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/tarnix");
}

QString asWindowsHostPath(const QString &localPath)
{
    QString drives = QDir::cleanPath(simulatedWindowsRoot() + QLatin1String("/drives"));
    if (!localPath.startsWith(drives + u'/')) {
        // A path with its symbolic links resolved matches only the resolved folder; that is empty
        // when the folder does not exist.
        drives = QFileInfo(drives).canonicalFilePath();
        if (drives.isEmpty() || !localPath.startsWith(drives + u'/'))
            return localPath;
    }
    const QString rest = localPath.mid(drives.size() + 1);
    const qsizetype slash = rest.indexOf(u'/');
    // Without a slash, left(-1) takes all of rest.
    const QString folder = rest.left(slash);
    if (folder.size() != 1 || folder.at(0) < u'a' || folder.at(0) > u'z')
        return localPath;
    const QString tail = slash < 0 ? QString() : rest.mid(slash);
    // "c/tools/x" gives "C:/tools/x"; "c" gives "C:/", as a bare "C:" is not absolute.
    return folder.toUpper() + u':' + (tail.isEmpty() ? QStringLiteral("/") : tail);
}

} // namespace Tarnix::Internal
