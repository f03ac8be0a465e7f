#pragma once

namespace Wsl::Constants {

const char WSL_DEVICE_TYPE[] = "WslDeviceType";
const char WSL_SCHEME[] = "wsl";
const char EXECUTION_TYPE[] = "StdProcessExecutionType";
const char KNOWN_DISTRIBUTIONS_KEY[] = "Wsl/KnownDistributions";

} // namespace Wsl::Constants
