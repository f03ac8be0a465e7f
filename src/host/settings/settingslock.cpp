/*
 * Holds the settings file's lock for the object's lifetime, syncing the settings once it is taken.
 */
#include "settingslock.h"

#include "icore.h"
#include "icore_p.h"

namespace Tarnix {

SettingsLock::SettingsLock()
{
    // The sync does nothing without a settings object, so that is made first.
    ICore::settings();
    m_result = Internal::lockSettingsFile();
    m_locked = m_result.has_value();
    if (m_locked)
        (void) Internal::syncSettingsFile();
}

SettingsLock::~SettingsLock()
{
    if (m_locked)
        Internal::unlockSettingsFile();
}

} // namespace Tarnix
