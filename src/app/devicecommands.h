#pragma once

namespace Tarnix::App {

// "devices", "device-set", "device-remove": the host's device registry from the command line.
void registerDeviceCommands();

// One line per registered device: id, type, name and state.
void printDevices();

} // namespace Tarnix::App
