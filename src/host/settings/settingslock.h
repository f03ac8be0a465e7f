// Makes a read-modify-write of the settings atomic across the host processes that share the
// settings file: while one is held, no other process writes the file, and what others wrote
// before has been read.
#pragma once

#include <host/result.h>
#include <host/tarnixhost_global.h>

namespace Tarnix {

class TARNIX_HOST_EXPORT SettingsLock
{
public:
    // Waits for the lock on the settings file, then reads what other processes wrote. Locks
    // nest within a process. Main thread only.
    SettingsLock();
    ~SettingsLock();

    SettingsLock(const SettingsLock &) = delete;
    SettingsLock &operator=(const SettingsLock &) = delete;

    // Why the lock could not be taken (another process holds it for too long); the settings
    // are then as read before.
    Result<> result() const { return m_result; }

private:
    Result<> m_result = ResultOk;
    bool m_locked = false;
};

} // namespace Tarnix
