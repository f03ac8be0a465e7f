// The host program's own subcommands and the texts it prints about its state.
#pragma once

#include <QString>

namespace Tarnix {
class PluginManager;
}

namespace Tarnix::App {

// Writes text and a line break (see textoutput.h for the encoding).
void printOut(const QString &text);
void printErr(const QString &text);

// The directories the host was started with, for "state".
struct HostDirectories
{
    QString pluginDirectory;
    QString libexecDirectory;
};

void setHostDirectories(const HostDirectories &directories);

// "help", "plugins", "state", "settings-get", "settings-set".
void registerBuiltInCommands();

// What was skipped, and why, and with verbose also what was loaded (to stderr).
void printLoadReport(const PluginManager &manager, bool verbose);
void printState();

} // namespace Tarnix::App
