#pragma once

namespace Tarnix::App {

// "run" and "env": programs and environments of any device, through the host's interfaces.
void registerProcessCommands();

} // namespace Tarnix::App
