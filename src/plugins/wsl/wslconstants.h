/*
 * String constants for the WSL device type, its path scheme and its settings key.
 */
#pragma once

namespace Wsl::Constants {

const char WSL_DEVICE_TYPE[] = "WslDeviceType";
const char16_t WSL_SCHEME[] = u"wsl";
const char EXECUTION_TYPE[] = "StdProcessExecutionType";
const char KNOWN_DISTRIBUTIONS_KEY[] = "Wsl/KnownDistributions";

} // namespace Wsl::Constants
