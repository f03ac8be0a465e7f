#pragma once

#include <QLoggingCategory>

namespace Wsl::Internal {

// "tarnix.wsl.device", warnings and above unless a logging rule enables more.
Q_DECLARE_LOGGING_CATEGORY(wslDeviceLog)

} // namespace Wsl::Internal
