#pragma once

namespace Tarnix::App {

// "gui": the device settings window.
void registerGuiCommand();

} // namespace Tarnix::App
