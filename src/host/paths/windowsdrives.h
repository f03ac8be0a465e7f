// The host's view of the Windows drives: their types and, off Windows, where the simulated
// drives live on this machine.
#pragma once

#include <host/tarnixhost_global.h>

#include <QChar>
#include <QString>

namespace Tarnix {

// The values of GetDriveTypeW.
enum DriveType {
    DriveUnknown = 0,
    DriveNoRootDir = 1,
    DriveRemovable = 2,
    DriveFixed = 3,
    DriveRemote = 4,
    DriveCdRom = 5,
    DriveRamDisk = 6
};

// Windows: GetDriveTypeW of "X:\". Elsewhere: the drive table of the simulated Windows.
TARNIX_HOST_EXPORT DriveType driveType(QChar letter);

// Not on Windows: the directory of the simulated Windows ($TARNIX_SIMULATED_WINDOWS or the default).
TARNIX_HOST_EXPORT QString simulatedWindowsRoot();

// "C:/x/y" or "c:" as a path of this machine: unchanged on Windows, the folder of that drive in
// the simulated Windows elsewhere, with "." and ".." cleaned as Windows does (".." at the drive's
// root stays there), so that a drive path never names anything outside its drive's folder.
// Anything that is not a drive-letter path comes back unchanged.
TARNIX_HOST_EXPORT QString hostPathForWindowsPath(const QString &windowsPath);

} // namespace Tarnix
