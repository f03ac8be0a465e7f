// The drive query on Windows: the real drives.
#include "windowsdrives_p.h"

#ifdef Q_OS_WIN
#include <windows.h>

#include <string>

namespace Tarnix {

namespace Internal {

DriveType platformDriveType(QChar letter)
{
    const std::wstring root = QString(letter).append(QLatin1String(":\\")).toStdWString();
    return DriveType(GetDriveTypeW(root.c_str()));
}

} // namespace Internal

QString simulatedWindowsRoot()
{
    return {};
}

QString hostPathForWindowsPath(const QString &windowsPath)
{
    return windowsPath;
}

} // namespace Tarnix
#endif
