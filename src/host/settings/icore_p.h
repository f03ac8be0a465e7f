// The settings file's lock, shared by ICore and SettingsLock, and what ICore does differently
// on each platform.
#pragma once

#include <host/result.h>

#include <QString>

namespace Tarnix::Internal {

// Nests within the process. An error when another process holds the lock for too long.
Result<> lockSettingsFile();
void unlockSettingsFile();
// Reads what others wrote and writes what changed here; the lock must be held.
Result<> syncSettingsFile();

// Where the platform keeps a program's settings: ~/.config/tarnix, %APPDATA%\Tarnix.
QString platformSettingsDirectory();
// An absolute path of this machine as the Windows host names it. Off Windows a host installed
// on a drive of the simulated Windows sees its files as that drive's ("C:/..." for a path in
// the drive's folder), so that a distribution finds them under its automount root; on Windows
// a path is the host's already.
QString asWindowsHostPath(const QString &localPath);

} // namespace Tarnix::Internal
