/*
 * Runs programs on this machine or on a device and shows a device's environment. For "run", the
 * arguments become a command, a working directory and extra variables on a Process; its signals
 * then copy output and error to the host's own streams, while an InputForwarder feeds it standard
 * input once it has started. A local event loop carries all of this until the process reports that
 * it is done, and its result becomes the exit code. For "env", a device is looked up from free
 * text and its file access is asked first, the device's own "env" program second. The check of
 * working directories is shared with other commands.
 */
#include "processcommands.h"

#include "builtincommands.h"
#include "inputforwarder.h"
#include "textoutput.h"

#include <host/devices/devicefileaccess.h>
#include <host/devices/devicemanager.h>
#include <host/plugins/hostcommands.h>
#include <host/process/process.h>
#include <host/process/terminationsignals.h>
#include <host/tr.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include <atomic>
#include <cstdio>


namespace Tarnix::App {

static const char runUsage[]
    = "Usage: tarnix run [--cd DIR] [--env NAME=VALUE]... [--no-marker] -- PROGRAM [ARGS...]";

// The program's bytes pass through as they are.
static void writeAll(FILE *stream, const QByteArray &data)
{
    if (data.isEmpty())
        return;
    writeBytes(stream, data);
}

Result<FilePath> workingDirectoryFromUser(const QString &text, const FilePath &onDevice)
{
    FilePath directory = FilePath::fromUserInput(text);
    if (onDevice.isLocal())
        return directory;
    if (directory.isLocal() && directory.path().startsWith(u'/'))
        directory = onDevice.withNewPath(directory.path());
    // wsl.exe would start the program in the home directory instead, and only warn. A
    // relative Windows path is left to the device, which says it cannot reach it.
    const QString path = directory.path();
    // True for "C:/src" and "C:\src". "C:src" depends on a current directory, counts as relative
    // and goes through without the check below.
    const bool windowsAbsolute = path.size() >= 3 && path.at(1) == u':'
        && (path.at(2) == u'/' || path.at(2) == u'\\');
    if ((!directory.isLocal() || windowsAbsolute) && !directory.isDir())
        return ResultError(Tr::tr("\"%1\" is not a directory.").arg(directory.toUserOutput()));
    return directory;
}

// The program's exit code; 128 + N for a death by signal N, as shells report it.
static int exitCodeOf(const Process &process)
{
    switch (process.result()) {
    case ProcessResult::FinishedWithSuccess:
    case ProcessResult::FinishedWithError:
        return process.exitCode();
    case ProcessResult::TerminatedAbnormally:
        // The exit code holds the signal number here: 9 gives 137. Zero or a number from 128 up
        // cannot be reported this way and gives 1.
        return process.exitCode() > 0 && process.exitCode() < 128 ? 128 + process.exitCode() : 1;
    case ProcessResult::StartFailed:
        // Shells use the same code for a command they cannot find.
        return 127;
    case ProcessResult::Hang:
        return 1;
    }
    return 1;
}

// Checks all options before it waits for devices, then sets up the process completely before
// starting it. Usage errors give 2, an unknown device or a bad directory gives 1, and otherwise
// the result of the process decides.
static int runCommand(const QStringList &args)
{
    // The first "--" ends the host's options; a later one belongs to the program's own arguments.
    // Nothing after it means there is no program to run.
    const qsizetype separator = args.indexOf(QStringLiteral("--"));
    if (separator < 0 || separator + 1 >= args.size()) {
        printErr(QString::fromLatin1(runUsage));
        return 2;
    }
    std::optional<QString> directoryText;
    QList<QPair<QString, QString>> entries;
    bool marker = true;
    for (qsizetype i = 0; i < separator; ++i) {
        const QString &option = args.at(i);
        // The value must lie before the separator, so "--cd -- make" is a usage error and does not
        // take "--" as the directory.
        if (option == QLatin1String("--cd") && i + 1 < separator) {
            directoryText = args.at(++i);
        } else if (option == QLatin1String("--env") && i + 1 < separator) {
            const QString entry = args.at(++i);
            const qsizetype equals = entry.indexOf(u'=');
            // Refuses an entry without "=" (-1) and one with an empty name (0). Only the first "="
            // splits: "A=b=c" sets A to "b=c", and "A=" sets it to an empty value.
            if (equals < 1) {
                printErr(Tr::tr("tarnix run: \"%1\" is not NAME=VALUE.").arg(entry));
                return 2;
            }
            entries.append({entry.left(equals), entry.mid(equals + 1)});
        } else if (option == QLatin1String("--no-marker")) {
            marker = false;
        } else {
            printErr(QString::fromLatin1(runUsage));
            return 2;
        }
    }
    waitForBackgroundWork(); // the devices detected at this start

    const FilePath program = FilePath::fromUserInput(args.at(separator + 1));
    // Stays null for a program of this machine, which later selects the system environment as the
    // base for --env.
    IDevice::Ptr device;
    if (!program.isLocal()) {
        device = DeviceManager::instance()->deviceForPath(program);
        if (!device) {
            printErr(Tr::tr("tarnix run: no device handles \"%1\".").arg(program.toUserOutput()));
            return 1;
        }
    }

    Process process;
    process.setCommand(CommandLine(program, args.mid(separator + 2)));
    // The forwarder writes to the program after the start, so its input has to be open for
    // writing.
    process.setProcessMode(ProcessMode::Writer);
    if (directoryText) {
        const Result<FilePath> directory = workingDirectoryFromUser(*directoryText, program);
        if (!directory) {
            printErr(Tr::tr("tarnix run: %1").arg(directory.error()));
            return 1;
        }
        process.setWorkingDirectory(*directory);
    }
    if (!entries.isEmpty()) {
        // A device program gets these on top of the device's environment.
        Environment environment = device ? Environment(device->osType())
                                         : Environment::systemEnvironment();
        for (const auto &entry : std::as_const(entries))
            environment.set(entry.first, entry.second);
        process.setEnvironment(environment);
    }
    if (!marker)
        process.setExtraData(QStringLiteral("Process.TargetReportsPid"), true);

    QObject::connect(&process, &Process::readyReadStandardOutput, &process,
                     [&process] { writeAll(stdout, process.readAllRawStandardOutput()); });
    QObject::connect(&process, &Process::readyReadStandardError, &process,
                     [&process] { writeAll(stderr, process.readAllRawStandardError()); });

    // Ctrl-C interrupts the program where it runs, a second one kills it; SIGTERM and SIGHUP
    // terminate it. The program's end then ends this command. Before the program has started
    // there is nothing to pass a signal to: it ends the host as it ends any other command,
    // which ends the launcher too and reports no failure to start.
    std::atomic<int> interrupts {0};
    std::atomic<bool> started {false};
    const QPointer<Process> target(&process);
    // The return value tells whether the signal was taken over: false leaves it to the host's
    // normal handling. The hook itself touches only atomics and posts the real work to the thread
    // of the process.
    const TerminationSignals::ScopedHook hook([&interrupts, &started, target](int signalNumber) {
        if (!started.load())
            return false;
        ControlSignal signal = ControlSignal::Terminate;
        // Only interrupts are counted, so a SIGTERM between two Ctrl-C does not change what the
        // second one does. A third Ctrl-C kills again.
        if (signalNumber == TerminationSignals::InterruptSignal)
            signal = ++interrupts == 1 ? ControlSignal::Interrupt : ControlSignal::Kill;
        QMetaObject::invokeMethod(
            target.data(),
            [target, signal] {
                // The process may have been destroyed between the posting of this call and its
                // delivery.
                if (!target)
                    return;
                if (signal == ControlSignal::Interrupt)
                    target->interrupt();
                else if (signal == ControlSignal::Kill)
                    target->kill();
                else
                    target->terminate();
            },
            Qt::QueuedConnection);
        return true;
    });

    QEventLoop loop;
    // The process may be done before start() returns. Quitting a loop that is not yet running has
    // no effect, so without this flag exec() would then wait for a signal that has already passed.
    bool finished = false;
    QObject::connect(&process, &Process::done, &loop, [&] {
        finished = true;
        loop.quit();
    });
    std::unique_ptr<InputForwarder> input;
    // Standard input stays unread until there is a program to take it; a failed start consumes
    // none of it.
    QObject::connect(&process, &Process::started, &process, [&] {
        started.store(true);
        input = std::make_unique<InputForwarder>(&process);
    });
    process.start();
    if (!finished)
        loop.exec();
    // The forwarder keeps a plain pointer to the process, so it has to go before the process does.
    // Nothing is left to read the input now anyway.
    input.reset();

    // Picks up output that arrived without a ready signal being handled before the end. Bytes
    // already passed on were taken out by the earlier reads, so nothing is written twice.
    writeAll(stdout, process.readAllRawStandardOutput());
    writeAll(stderr, process.readAllRawStandardError());
    const ProcessResult result = process.result();
    // A program that ran and returned an error code gets no message here: its own output and the
    // exit code tell the user.
    if (result == ProcessResult::StartFailed || result == ProcessResult::TerminatedAbnormally)
        printErr(Tr::tr("tarnix run: %1").arg(process.exitMessage()));
    return exitCodeOf(process);
}

// A device by id, display name, the host part of its paths, or one of its paths.
static IDevice::Ptr findDevice(const QString &text)
{
    if (IDevice::Ptr byId = DeviceManager::instance()->find(Id::fromString(text)))
        return byId;
    // An id wins over a name, and a name over a path. Among these devices the first match is
    // taken: the display name must match exactly, while "ubuntu" also finds the host part
    // "Ubuntu".
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices()) {
        // Its name, or the host part of its paths (a WSL device's distribution).
        if (device->displayName() == text
            || (!device->rootPath().isLocal()
                && device->rootPath().host().compare(text, Qt::CaseInsensitive) == 0)) {
            return device;
        }
    }
    const FilePath path = FilePath::fromUserInput(text);
    // A local path names no device here, so the caller gets null and reports the text as unknown.
    return path.isLocal() ? IDevice::Ptr() : DeviceManager::instance()->deviceForPath(path);
}

// Gives 2 for wrong usage and 1 when the device is unknown or neither way yields an environment.
static int envCommand(const QStringList &args)
{
    if (args.size() != 1) {
        printErr(Tr::tr("Usage: tarnix env DEVICE"));
        return 2;
    }
    waitForBackgroundWork();
    const IDevice::Ptr device = findDevice(args.first());
    if (!device) {
        printErr(Tr::tr("tarnix env: no device \"%1\".").arg(args.first()));
        return 1;
    }
    const std::shared_ptr<DeviceFileAccess> access = device->fileAccess();
    if (access) {
        // An error here is not reported: control falls through to running "env" on the device,
        // whose failure is the one the user sees.
        const Result<Environment> environment = access->deviceEnvironment();
        if (environment) {
            for (const QString &entry : environment->toStringList())
                printOut(entry);
            return 0;
        }
    }
    // Without a file access that knows it, the device's "env" tells.
    Process process;
    process.setCommand(CommandLine(device->rootPath().withNewPath(QStringLiteral("env"))));
    // Blocks for at most two minutes, so a device that does not answer cannot hold the command
    // forever.
    process.runBlocking(std::chrono::seconds(120));
    if (process.result() != ProcessResult::FinishedWithSuccess) {
        printErr(Tr::tr("tarnix env: %1")
                     .arg(process.exitMessage(FailureMessageFormat::WithStdErr)));
        return 1;
    }
    // Passes the bytes on undecoded, unlike the entries above, which are printed as text line by
    // line.
    writeAll(stdout, process.rawStdOut());
    return 0;
}

void registerProcessCommands()
{
    registerHostCommand(
        QStringLiteral("run"),
        Tr::tr("[--cd DIR] [--env NAME=VALUE]... [--no-marker] -- PROGRAM [ARGS...] -- Runs a "
               "program of this machine or of a device (PROGRAM as a device path, such as "
               "wsl://Ubuntu/usr/bin/make or wsl://Ubuntu:make for the one its PATH finds), "
               "passing standard input, output and error through, and exits with its exit "
               "code. DIR is a Windows path or a path of the program's device. Ctrl-C "
               "interrupts the program, a second Ctrl-C kills it."),
        runCommand);
    registerHostCommand(QStringLiteral("env"),
                        Tr::tr("DEVICE -- Shows the environment that programs of a device "
                               "start with (DEVICE: its id, its name, the host part of its paths such as a WSL "
                               "distribution's name, or a path of it)."),
                        envCommand);
}

} // namespace Tarnix::App
