// The platform half of the drive query: Windows' own, or the simulated Windows elsewhere.
#pragma once

#include "windowsdrives.h"

namespace Tarnix::Internal {

// letter is a letter.
DriveType platformDriveType(QChar letter);

} // namespace Tarnix::Internal
