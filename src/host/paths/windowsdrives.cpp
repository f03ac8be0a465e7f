#include "windowsdrives.h"

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QtGlobal>
#endif

namespace Tarnix {

#ifdef Q_OS_WIN

DriveType driveType(QChar letter)
{
    const std::wstring root = QString(letter).append(QLatin1String(":\\")).toStdWString();
    return DriveType(GetDriveTypeW(root.c_str()));
}

QString simulatedWindowsRoot()
{
    return {};
}

QString hostPathForWindowsPath(const QString &windowsPath)
{
    return windowsPath;
}

#else

// A drive-letter path: a letter, ":" and then nothing or a separator. "C:x" (relative to the
// drive's current directory) has no meaning for the host and is left alone.
static bool isDriveLetterPath(const QString &path)
{
    if (path.size() < 2 || !path.at(0).isLetter() || path.at(1) != u':')
        return false;
    return path.size() == 2 || path.at(2) == u'/' || path.at(2) == u'\\';
}

QString simulatedWindowsRoot()
{
    const QString fromEnvironment = qEnvironmentVariable("TARNIX_SIMULATED_WINDOWS");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    // The stand-in wsl.exe computes the same default; keep both in step.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (!dataHome.startsWith(u'/'))
        dataHome = QDir::homePath() + QLatin1String("/.local/share");
    return QDir::cleanPath(dataHome + QLatin1String("/tarnix/simulated-windows"));
}

static QString driveFolderName(QChar letter)
{
    return QString(letter).toLower();
}

static DriveType driveTypeFromName(const QString &name)
{
    if (name == QLatin1String("fixed"))
        return DriveFixed;
    if (name == QLatin1String("remote"))
        return DriveRemote;
    if (name == QLatin1String("removable"))
        return DriveRemovable;
    if (name == QLatin1String("cdrom"))
        return DriveCdRom;
    if (name == QLatin1String("ramdisk"))
        return DriveRamDisk;
    if (name == QLatin1String("missing"))
        return DriveNoRootDir;
    return DriveUnknown;
}

// Read on every call: Windows answers from the live system, and tests change the table between
// calls. The file holds a line "<letter> <type>" per drive.
DriveType driveType(QChar letter)
{
    QFile table(simulatedWindowsRoot() + QLatin1String("/drive-types"));
    if (!table.open(QIODevice::ReadOnly))
        return DriveNoRootDir;
    const QString wanted = driveFolderName(letter);
    const QStringList lines = QString::fromUtf8(table.readAll()).split(u'\n');
    for (const QString &line : lines) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() == 2 && fields.at(0).toLower() == wanted)
            return driveTypeFromName(fields.at(1));
    }
    return DriveNoRootDir;
}

// Pure string work: a missing drive's folder is moved aside by the admin command, so the path
// given here simply does not exist then.
QString hostPathForWindowsPath(const QString &windowsPath)
{
    if (!isDriveLetterPath(windowsPath))
        return windowsPath;
    QString rest = windowsPath.mid(2);
    rest.replace(u'\\', u'/');
    return simulatedWindowsRoot() + QLatin1String("/drives/") + driveFolderName(windowsPath.at(0))
        + rest;
}

#endif

} // namespace Tarnix
