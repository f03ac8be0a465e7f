#include "wslhostcommands.h"

#include "wslcommands.h"
#include "wslconstants.h"
#include "wsldevice.h"
#include "wsldevice_p.h"
#include "wsldevicefactory.h"

#include <host/devices/devicemanager.h>
#include <host/plugins/hostcommands.h>
#include <host/process/process.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <mutex>

using namespace Tarnix;

namespace Wsl::Internal {

static QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

static QTextStream &err()
{
    static QTextStream stream(stderr);
    return stream;
}

static int fail(const QString &message)
{
    err() << message << Qt::endl;
    return 1;
}

static int usageError(const QString &usage)
{
    err() << usage << Qt::endl;
    return 2;
}

// A WSL device by its id or by its distribution's name.
static WslDevice::Ptr findWslDevice(const QString &nameOrId)
{
    WslDevice::Ptr found = std::dynamic_pointer_cast<WslDevice>(
        DeviceManager::instance()->find(Id::fromString(nameOrId)));
    if (found)
        return found;
    DeviceManager::forEachDevice([&](const IDevice::ConstPtr &device) {
        const auto wsl = std::dynamic_pointer_cast<const WslDevice>(device);
        if (!found && wsl && wsl->distribution() == nameOrId)
            found = std::const_pointer_cast<WslDevice>(wsl);
    });
    return found;
}

// Starts the read of the automount root and waits until the device has taken its result.
static void settleMountRoot(WslDevicePrivate *d)
{
    d->mountRoot();
    waitForBackgroundWork();
}

// A path as the user typed it: the Windows forms as they are, a POSIX path as one of the device.
static FilePath pathFromUser(const WslDevice &device, const QString &text)
{
    const FilePath path = FilePath::fromUserInput(text);
    if (path.isLocal() && path.path().startsWith('/'))
        return device.rootPath().withNewPath(path.path());
    return path;
}

// The same, mapped into the distribution; an error when it cannot be reached from there.
static Result<FilePath> devicePathFromUser(const WslDevice &device, const QString &text)
{
    const FilePath path = pathFromUser(device, text);
    if (path.isSameDevice(device.rootPath()))
        return path;
    return device.checkReachable(path).transform([&] { return device.toDistributionPath(path); });
}

static WslDeviceFactory *wslFactory()
{
    return dynamic_cast<WslDeviceFactory *>(IDeviceFactory::find(Constants::WSL_DEVICE_TYPE));
}

static int listDistributions(const QStringList &)
{
    const FilePath wsl = wslExecutable();
    out() << "wsl.exe: " << (wsl.isEmpty() ? QString("(none)") : wsl.toUserOutput()) << Qt::endl;
    const Result<QStringList> installed = installedDistributions();
    if (!installed)
        return fail(installed.error());
    const Result<QStringList> running = runningDistributions();
    waitForBackgroundWork(); // the devices detected at this start
    for (const QString &name : *installed) {
        QString state = running && running->contains(name) ? "running" : "stopped";
        if (isIgnoredDistribution(name))
            state += ", ignored";
        else if (hasDeviceFor(name))
            state += ", has a device";
        out() << name << '\t' << state << Qt::endl;
    }
    return 0;
}

static int addDevice(const QStringList &args)
{
    WslDeviceFactory *factory = wslFactory();
    if (!factory)
        return fail("The WSL device factory is not registered.");
    if (args.size() != 1)
        return usageError("Usage: wsl-add DISTRIBUTION | wsl-add --dialog");
    waitForBackgroundWork();
    IDevice::Ptr device;
    if (args.first() == "--dialog") {
        device = factory->create();
        if (!device)
            return fail("No device was created.");
    } else {
        if (hasDeviceFor(args.first()))
            return fail(QString("The distribution \"%1\" has a device already.").arg(args.first()));
        device = factory->createDeviceFor(args.first());
    }
    DeviceManager::instance()->addDevice(device);
    out() << device->id().toString() << '\t' << device->displayName() << Qt::endl;
    return 0;
}

static int mapPath(const QStringList &args)
{
    if (args.size() != 2)
        return usageError("Usage: wsl-path DEVICE PATH");
    waitForBackgroundWork();
    const WslDevice::Ptr device = findWslDevice(args.at(0));
    if (!device)
        return fail(QString("No WSL device \"%1\".").arg(args.at(0)));
    settleMountRoot(device->devicePrivate());

    const FilePath path = pathFromUser(*device, args.at(1));
    if (path.isSameDevice(device->rootPath())) {
        const Result<FilePath> windowsPath = device->toWindowsPath(path);
        if (!windowsPath)
            return fail(windowsPath.error());
        out() << windowsPath->toUserOutput() << Qt::endl;
        return 0;
    }
    if (const Result<> reachable = device->checkReachable(path); !reachable)
        return fail(reachable.error());
    out() << device->toDistributionPath(path).toUserOutput() << Qt::endl;
    return 0;
}

static int showInfo(const QStringList &args)
{
    if (args.size() != 1)
        return usageError("Usage: wsl-info DEVICE");
    waitForBackgroundWork();
    const WslDevice::Ptr device = findWslDevice(args.at(0));
    if (!device)
        return fail(QString("No WSL device \"%1\".").arg(args.at(0)));
    WslDevicePrivate *d = device->devicePrivate();
    // Both reads at once: a distribution that does not answer costs one time-out, not two.
    const QFuture<Result<OsArch>> arch = asyncRun([d] { return d->architecture(); });
    futureSynchronizer()->addFuture(arch);
    settleMountRoot(d);
    // What was read, without starting another read of the root (which the host would then
    // wait for at exit).
    const Result<QString> root = d->knownMountRoot();
    const Result<OsArch> architecture = arch.result();
    out() << "Device: " << device->displayName() << " (" << device->id().toString() << ")\n";
    out() << "Distribution: " << device->distribution() << '\n';
    out() << "User name: " << device->userName() << '\n';
    out() << "Automount root: " << (root ? *root : "could not be read: " + root.error()) << '\n';
    out() << "Architecture: "
          << (architecture ? osArchToString(*architecture)
                           : "could not be read: " + architecture.error())
          << '\n';
    out() << "State: " << device->deviceStateToString() << Qt::endl;
    return root && architecture ? 0 : 1;
}

// wsl-commandline DEVICE [--cd DIR] [--env NAME=VALUE]... [--marker] -- PROGRAM [ARG]...
static int showCommandLine(const QStringList &args)
{
    const QString usage = "Usage: wsl-commandline DEVICE [--cd DIR] [--env NAME=VALUE]... "
                          "[--marker] -- PROGRAM [ARG]...";
    const qsizetype separator = args.indexOf("--");
    if (args.isEmpty() || separator < 1 || separator + 1 >= args.size())
        return usageError(usage);
    waitForBackgroundWork();
    const WslDevice::Ptr device = findWslDevice(args.at(0));
    if (!device)
        return fail(QString("No WSL device \"%1\".").arg(args.at(0)));

    std::optional<QString> directoryText;
    Environment environment(OsTypeLinux);
    bool marker = false;
    for (qsizetype i = 1; i < separator; ++i) {
        const QString &option = args.at(i);
        if (option == "--cd" && i + 1 < separator) {
            directoryText = args.at(++i);
        } else if (option == "--env" && i + 1 < separator) {
            const QString entry = args.at(++i);
            const qsizetype equals = entry.indexOf('=');
            if (equals < 1)
                return usageError(usage);
            environment.set(entry.left(equals), entry.mid(equals + 1));
        } else if (option == "--marker") {
            marker = true;
        } else {
            return usageError(usage);
        }
    }

    settleMountRoot(device->devicePrivate());
    // The device would run a directory it cannot map nowhere in particular, and a device path
    // has no room for a program name to be looked up: both are refused here.
    std::optional<FilePath> workingDirectory;
    if (directoryText) {
        const Result<FilePath> directory = devicePathFromUser(*device, *directoryText);
        if (!directory)
            return fail(directory.error());
        workingDirectory = *directory;
    }
    const QString programText = args.at(separator + 1);
    const FilePath typedProgram = FilePath::fromUserInput(programText);
    if (typedProgram.isLocal() && !typedProgram.path().startsWith('/')
        && !(typedProgram.path().size() >= 2 && typedProgram.path().at(1) == ':')) {
        return fail(QString("The program \"%1\" is given without its directory; name it as it "
                            "lies in the distribution, such as /usr/bin/%1.")
                        .arg(programText));
    }
    const Result<FilePath> program = devicePathFromUser(*device, programText);
    if (!program)
        return fail(program.error());
    const CommandLine command(*program, args.mid(separator + 2));
    const Result<CommandLine> wslCommand = device->devicePrivate()->processCommandLine(
        pidMarkerTemplate(), command, environment, workingDirectory, marker);
    if (!wslCommand)
        return fail(wslCommand.error());
    out() << wslCommand->toUserOutput() << '\n';
    out() << "Arguments:\n";
    for (const QString &argument : wslCommand->splitArguments())
        out() << "  [" << argument << "]\n";
    out().flush();
    return 0;
}

void registerWslHostCommands()
{
    registerHostCommand("wsl-distributions",
                        "-- Lists the installed distributions, their state and their devices.",
                        listDistributions);
    registerHostCommand("wsl-add",
                        "DISTRIBUTION | --dialog -- Creates a WSL device for a distribution, or "
                        "for the one chosen in the selection dialog.",
                        addDevice);
    registerHostCommand("wsl-path",
                        "DEVICE PATH -- Maps a Windows path into the distribution, or a path of "
                        "the distribution to Windows.",
                        mapPath);
    registerHostCommand("wsl-info",
                        "DEVICE -- Shows the automount root and the architecture of a device.",
                        showInfo);
    registerHostCommand(
        "wsl-commandline",
        "DEVICE [--cd DIR] [--env NAME=VALUE]... [--marker] -- PROGRAM [ARG]... "
        "-- Shows the wsl.exe command line that runs a program on a device. DIR and "
        "PROGRAM are full paths, in the distribution or on Windows.",
        showCommandLine);
}

} // namespace Wsl::Internal
