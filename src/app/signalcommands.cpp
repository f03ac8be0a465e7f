/*
 * Lists and signals the processes of a device and opens a terminal on it. Each command checks its
 * arguments, resolves the device by its id through one shared lookup, and hands the work to the
 * device or to the process list for its root path. Usage errors return 2, failures return 1 after
 * a message. Opening a terminal is the asynchronous case: the result comes through a callback, and
 * the command handles events until it is there or time runs out.
 */
#include "signalcommands.h"

#include "builtincommands.h"
#include "processcommands.h"

#include <host/devices/devicemanager.h>
#include <host/plugins/hostcommands.h>
#include <host/process/processinfo.h>
#include <host/tr.h>

#include <QDeadlineTimer>
#include <QEventLoop>

namespace Tarnix::App {

// Prints the message itself when the id is unknown, so callers only test for null and return 1.
static IDevice::Ptr deviceFromArgument(const QString &id)
{
    waitForBackgroundWork(); // devices detected at this start
    const IDevice::Ptr device = DeviceManager::instance()->find(Id::fromString(id));
    if (!device)
        printErr(Tr::tr("There is no device with the id \"%1\".").arg(id));
    return device;
}

static int psCommand(const QStringList &args)
{
    if (args.size() != 1) {
        printErr(Tr::tr("Usage: tarnix ps DEVICE-ID"));
        return 2;
    }
    const IDevice::Ptr device = deviceFromArgument(args.first());
    if (!device)
        return 1;
    const Result<QList<ProcessInfo>> processes = ProcessInfo::processInfoList(device->rootPath());
    if (!processes) {
        printErr(processes.error());
        return 1;
    }
    // The group is the one Interrupt and Kill reach for a program the device started.
    printOut(QStringLiteral("%1\t%2\t%3\t%4")
                 .arg(Tr::tr("PID"), Tr::tr("GROUP"), Tr::tr("NAME"), Tr::tr("EXECUTABLE")));
    // The numbers are filled in first and the two texts together in one call: a "%1" inside a
    // command line is then left as it is and not taken for a place to fill.
    for (const ProcessInfo &process : *processes)
        printOut(QStringLiteral("%1\t%2\t%3\t%4")
                     .arg(process.processId)
                     .arg(process.processGroupId)
                     .arg(process.commandLine, process.executable));
    return 0;
}

// Collects the options into one request and sends it only when exactly one target was given.
// Options may come in any order after the device id; a repeated --pid or --path replaces the
// earlier value.
static int killCommand(const QStringList &args)
{
    const QString usage = Tr::tr("Usage: tarnix kill DEVICE-ID (--pid N [--interrupt] | --path PATH)");
    // The shortest valid form is the device id, an option and its value.
    if (args.size() < 3) {
        printErr(usage);
        return 2;
    }
    SignalOperationData data;
    bool interrupt = false;
    bool byId = false;
    bool byPath = false;
    for (int i = 1; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == "--pid" && i + 1 < args.size()) {
            bool ok = false;
            data.processId = args.at(++i).toLongLong(&ok);
            // Zero and negative numbers are refused because POSIX kill takes them as process
            // groups, not as a single process.
            if (!ok || data.processId <= 0) {
                printErr(Tr::tr("\"%1\" is not a process id.").arg(args.at(i)));
                return 2;
            }
            byId = true;
        } else if (arg == "--path" && i + 1 < args.size()) {
            data.filePath = FilePath::fromUserInput(args.at(++i));
            byPath = true;
        } else if (arg == "--interrupt") {
            interrupt = true;
        } else {
            printErr(usage);
            return 2;
        }
    }
    // The two flags are equal when both targets or neither were given. An interrupt exists only
    // for a process id, so it is refused together with a path.
    if (byId == byPath || (interrupt && byPath)) {
        printErr(usage);
        return 2;
    }
    data.kind = byPath ? SignalOperationData::KillByPath
                       : interrupt ? SignalOperationData::InterruptById
                                   : SignalOperationData::KillById;
    // Looked up last, so that a mistake in the options is reported without waiting for the device
    // detection.
    const IDevice::Ptr device = deviceFromArgument(args.first());
    if (!device)
        return 1;
    if (const Result<> done = device->signalOperation(data); !done) {
        printErr(done.error());
        return 1;
    }
    return 0;
}

static int terminalCommand(const QStringList &args)
{
    if (args.size() != 1 && !(args.size() == 3 && args.at(1) == "--cd")) {
        printErr(Tr::tr("Usage: tarnix terminal DEVICE-ID [--cd DIR]"));
        return 2;
    }
    const IDevice::Ptr device = deviceFromArgument(args.first());
    if (!device)
        return 1;
    // Stays empty without --cd, and the device is then given no directory to start in.
    FilePath directory;
    if (args.size() == 3) {
        const Result<FilePath> checked = workingDirectoryFromUser(args.at(2), device->rootPath());
        if (!checked) {
            printErr(Tr::tr("tarnix terminal: %1").arg(checked.error()));
            return 1;
        }
        directory = *checked;
    }
    // Two levels: an empty optional means no answer yet, and a filled one holds either success or
    // the error.
    std::optional<Result<>> outcome;
    device->openTerminal({}, directory, [&outcome](const Result<> &result) { outcome = result; });
    // Until the terminal program has started or failed to; a device that does not answer
    // keeps the shell's lookup to its own time-out.
    waitForBackgroundWork();
    // The 30 seconds begin only after the background work above has ended or been waited for.
    QDeadlineTimer deadline(std::chrono::seconds(30));
    // The callback may depend on the event loop, so events are handled here in short rounds, with
    // the outcome and the deadline checked after each.
    while (!outcome && !deadline.hasExpired())
        QEventLoop().processEvents(QEventLoop::WaitForMoreEvents, 50);
    if (!outcome) {
        printErr(Tr::tr("The terminal did not start."));
        return 1;
    }
    if (!*outcome) {
        printErr(outcome->error());
        return 1;
    }
    return 0;
}

void registerSignalCommands()
{
    registerHostCommand(QStringLiteral("ps"),
                        Tr::tr("DEVICE-ID -- Lists the processes of a device: id, name, executable."),
                        psCommand);
    registerHostCommand(QStringLiteral("kill"),
                        Tr::tr("DEVICE-ID (--pid N [--interrupt] | --path PATH) -- Kills (or "
                               "interrupts) a process of a device, given by its id or by the path "
                               "of its executable."),
                        killCommand);
    registerHostCommand(QStringLiteral("terminal"),
                        Tr::tr("DEVICE-ID [--cd DIR] -- Opens a terminal with the login shell of "
                               "the device's user, in DIR (a Windows or a device path)."),
                        terminalCommand);
}

} // namespace Tarnix::App
