// The settings file's lock, shared by ICore and SettingsLock.
#pragma once

#include <host/result.h>

namespace Tarnix::Internal {

// Nests within the process. An error when another process holds the lock for too long.
Result<> lockSettingsFile();
void unlockSettingsFile();
// Reads what others wrote and writes what changed here; the lock must be held.
Result<> syncSettingsFile();

} // namespace Tarnix::Internal
