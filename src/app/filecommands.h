#pragma once

namespace Tarnix::App {

// "ls", "stat", "cat", "put", "rm", "mkdir", "cp", "mv", "ln", "df": files of this machine or
// of any device, through FilePath and the device's file access.
void registerFileCommands();
// First thing in main(): whether standard input was closed at the start, before any file the
// program opens could take its place.
void noteStandardInput();

} // namespace Tarnix::App
