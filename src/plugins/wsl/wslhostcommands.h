#pragma once

namespace Wsl::Internal {

// The host program's "wsl-..." commands: listings, devices, path mapping, command lines.
void registerWslHostCommands();

} // namespace Wsl::Internal
