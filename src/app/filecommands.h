#pragma once

namespace Tarnix::App {

// "ls", "stat", "cat", "put", "rm", "mkdir", "cp", "mv", "ln", "df": files of this machine or
// of any device, through FilePath and the device's file access.
void registerFileCommands();

} // namespace Tarnix::App
