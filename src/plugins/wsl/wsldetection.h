// Gives every installed distribution that was never seen before a device, once in the life of
// the user's settings.
#pragma once

#include <QStringList>

namespace Wsl::Internal {

// Blocking; runs on a pool thread. Empty when there is no wsl.exe or the listing fails.
QStringList detectDistributions();

// GUI thread, with what detectDistributions() answered.
void createDetectedDevices(const QStringList &distributions);

} // namespace Wsl::Internal
