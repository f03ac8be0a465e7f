// The subcommands of the host program: "tarnix [options] NAME [ARGS...]".
//
// The host program registers its own ("help", "plugins", "state", "settings-get",
// "settings-set") and plug-ins add theirs in initialize(). A command writes its output to
// stdout and its errors to stderr and returns the exit code of the program: 0 for success,
// 1 for a failure, 2 for bad arguments. It runs on the main thread after every plug-in is
// initialized; work it started in the background it waits for with waitForBackgroundWork().
#pragma once

#include <host/tarnixhost_global.h>

#include <chrono>

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace Tarnix {

using CommandFunction = std::function<int(const QStringList &args)>;

struct TARNIX_HOST_EXPORT HostCommand
{
    QString name;
    // Shown by "help" after the name: the arguments, then " -- " and what the command does,
    // e.g. "KEY VALUE -- Stores VALUE under KEY in the settings."
    QString usage;
    CommandFunction function;
};

// A name is taken once; a second registration of it is refused with a warning.
TARNIX_HOST_EXPORT void registerHostCommand(const QString &name, const QString &usage,
                                            const CommandFunction &function);
TARNIX_HOST_EXPORT void unregisterHostCommand(const QString &name);
// Sorted by name.
TARNIX_HOST_EXPORT QList<HostCommand> hostCommands();
TARNIX_HOST_EXPORT bool hasHostCommand(const QString &name);
// The command's exit code; an unknown name prints an error and gives 2.
TARNIX_HOST_EXPORT int runHostCommand(const QString &name, const QStringList &args);

// Runs the event loop until no future of futureSynchronizer() is running, so that the
// continuations of background work get to run before a command returns.
TARNIX_HOST_EXPORT void waitForBackgroundWork();
// The same for at most limit; false when some of the work still runs then. For a command that
// shows what has answered by then, and leaves the rest to the shutdown, which ends what still
// waits for a device.
TARNIX_HOST_EXPORT bool waitForBackgroundWork(std::chrono::milliseconds limit);

} // namespace Tarnix
