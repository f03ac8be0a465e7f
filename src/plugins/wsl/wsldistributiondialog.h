#pragma once

#include <QString>

namespace Wsl::Internal {

// Asks the user, in a modal dialog, for an installed distribution that has no device yet.
// Answers the name, or an empty string when the user cancels.
QString chooseDistribution();

} // namespace Wsl::Internal
