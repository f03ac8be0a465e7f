// The drive query off Windows: the simulated Windows, through the layout that its wsl.exe
// stand-in and admin command use too.
#include "windowsdrives_p.h"

#include <simwindows/drivepath.h>
#include <simwindows/drivetable.h>
#include <simwindows/layout.h>

#include <optional>

namespace Tarnix {

static SimWindows::Layout layout()
{
    return SimWindows::Layout(SimWindows::Layout::rootFromEnvironment());
}

namespace Internal {

DriveType platformDriveType(QChar letter)
{
    const std::optional<std::string> folder
        = SimWindows::driveFolderName(QString(letter).toStdString());
    if (!folder)
        return DriveNoRootDir;
    return DriveType(int(SimWindows::driveType(layout(), *folder)));
}

} // namespace Internal

QString simulatedWindowsRoot()
{
    return QString::fromStdString(layout().root());
}

// Pure string work: a missing drive's folder is moved aside by the admin command, so the path
// given here simply does not exist then.
QString hostPathForWindowsPath(const QString &windowsPath)
{
    const std::optional<SimWindows::DrivePath> drivePath
        = SimWindows::parseDrivePath(windowsPath.toStdString());
    if (!drivePath)
        return windowsPath;
    return QString::fromStdString(layout().driveFolder(drivePath->letter) + drivePath->tail());
}

} // namespace Tarnix
