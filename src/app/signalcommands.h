#pragma once

namespace Tarnix::App {

// "ps", "kill" and "terminal": the processes of a device, its signal operation, its terminal.
void registerSignalCommands();

} // namespace Tarnix::App
