#include "wslhostcommands.h"

#include "wslcommands.h"
#include "wslconstants.h"
#include "wsldetection.h"
#include "wsldevice.h"
#include "wsldeviceview.h"
#include "wsldevicefactory.h"
#include "wsltr.h"

#include <host/devices/devicemanager.h>
#include <host/plugins/hostcommands.h>
#include <host/process/process.h>
#include <host/process/terminationsignals.h>
#include <host/settings/settingslock.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>
#include <QGuiApplication>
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

// A signal ends the host: what failed from then on failed because of it.
static int fail(const QString &message)
{
    if (!TerminationSignals::isExiting())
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
static void settleMountRoot(const WslDeviceView &device)
{
    device.mountRoot();
    waitForBackgroundWork();
}

// A termination signal ends the host while it waits for the distribution: the reads it ended
// failed for that reason alone, so what they would show is not known.
static bool endedBySignal()
{
    return TerminationSignals::isExiting();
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
    out() << Tr::tr("wsl.exe: %1").arg(wsl.isEmpty() ? Tr::tr("(none)") : wsl.toUserOutput())
          << Qt::endl;
    const Result<QStringList> installed = checkedListing(installedDistributions());
    if (!installed)
        return fail(installed.error());
    // A failing listing of the running ones shows all as stopped; a damaged one is refused.
    const Result<QStringList> runningListing = runningDistributions();
    const Result<QStringList> running = checkedListing(runningListing);
    if (runningListing && !running)
        return fail(running.error());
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

// The selection dialog waits for an answer: offscreen nobody can give one.
static bool hasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.isEmpty() || platform == "offscreen" || platform == "minimal")
        return false;
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
#endif
    return true;
}

static int addDevice(const QStringList &args)
{
    const QString usage
        = Tr::tr("Usage: tarnix wsl-add [--not-installed] DISTRIBUTION | tarnix wsl-add --dialog");
    WslDeviceFactory *factory = wslFactory();
    if (!factory)
        return fail(Tr::tr("The WSL device factory is not registered."));
    QStringList rest = args;
    const bool notInstalled = rest.removeAll("--not-installed") > 0;
    if (rest.size() != 1)
        return usageError(usage);
    const QString name = rest.first();
    if (name == "--dialog") {
        if (notInstalled)
            return usageError(usage);
        if (!hasDisplay()) {
            return fail(Tr::tr("The selection dialog needs a display, and there is none "
                               "(DISPLAY and WAYLAND_DISPLAY are not set, or the program runs "
                               "offscreen). Name the distribution instead: tarnix wsl-add "
                               "DISTRIBUTION."));
        }
    } else if (name.isEmpty()) {
        return usageError(Tr::tr("The distribution name is empty. %1").arg(usage));
    } else if (!isDistributionName(name)) {
        return usageError(Tr::tr("\"%1\" is not a distribution name: it holds control "
                                 "characters or characters that are not text.")
                              .arg(QString(name).replace('\n', "\\n")));
    }
    waitForBackgroundWork();

    IDevice::Ptr device;
    if (name == "--dialog") {
        device = factory->create();
        if (!device)
            return fail(Tr::tr("No device was created."));
    } else {
        const Result<QStringList> installed = checkedListing(installedDistributions());
        if (!installed || !installed->contains(name)) {
            const QString why = installed
                ? Tr::tr("The distribution \"%1\" is not installed.").arg(name)
                : Tr::tr("Whether the distribution \"%1\" is installed is not known: %2")
                      .arg(name, installed.error());
            if (!notInstalled)
                return fail(Tr::tr("%1 Add --not-installed to make its device anyway.").arg(why));
            err() << Tr::tr("%1 Its device is made anyway.").arg(why) << Qt::endl;
        }
    }

    // Another process may add or remove devices at the same time.
    const SettingsLock lock;
    if (!lock.result())
        return fail(lock.result().error());
    DeviceManager::instance()->reload();
    const auto chosen = std::dynamic_pointer_cast<WslDevice>(device);
    const QString distribution = chosen ? chosen->distribution() : name;
    if (hasDeviceFor(distribution))
        return fail(Tr::tr("The distribution \"%1\" has a device already.").arg(distribution));
    if (!device)
        device = factory->createDeviceFor(name);
    DeviceManager::instance()->addDevice(device);
    // The device stays pending: the host says why it could not be saved when it exits.
    if (!DeviceManager::instance()->save())
        return 1;
    out() << device->id().toString() << '\t' << device->displayName() << Qt::endl;
    return 0;
}

static int mapPath(const QStringList &args)
{
    if (args.size() != 2)
        return usageError(Tr::tr("Usage: tarnix wsl-path DEVICE PATH"));
    waitForBackgroundWork();
    const WslDevice::Ptr device = findWslDevice(args.at(0));
    if (!device)
        return fail(Tr::tr("No WSL device \"%1\".").arg(args.at(0)));
    settleMountRoot(device->view());
    if (endedBySignal())
        return 1;

    const FilePath path = pathFromUser(*device, args.at(1));
    QString mapped;
    if (path.isSameDevice(device->rootPath())) {
        const Result<FilePath> windowsPath = device->toWindowsPath(path);
        if (!windowsPath)
            return fail(windowsPath.error());
        mapped = windowsPath->toUserOutput();
    } else {
        if (const Result<> reachable = device->checkReachable(path); !reachable)
            return fail(reachable.error());
        mapped = device->toDistributionPath(path).toUserOutput();
    }
    // The mapping may have read the root again, and a signal ended that read.
    if (endedBySignal())
        return 1;
    out() << mapped << Qt::endl;
    return 0;
}

static int showInfo(const QStringList &args)
{
    if (args.size() != 1)
        return usageError(Tr::tr("Usage: tarnix wsl-info DEVICE"));
    waitForBackgroundWork();
    const WslDevice::Ptr device = findWslDevice(args.at(0));
    if (!device)
        return fail(Tr::tr("No WSL device \"%1\".").arg(args.at(0)));
    const WslDeviceView d = device->view();
    // Both reads at once: a distribution that does not answer costs one time-out, not two.
    const QFuture<Result<OsArch>> arch = asyncRun([d] { return d.architecture(); });
    futureSynchronizer()->addFuture(arch);
    settleMountRoot(d);
    // What was read, without starting another read of the root (which the host would then
    // wait for at exit).
    const Result<QString> root = d.knownMountRoot();
    const Result<OsArch> architecture = arch.result();
    if (endedBySignal())
        return 1;
    if (architecture) {
        // A file request off the GUI thread waits for the setup, so what is shown is the access
        // the device settles on, not the fallback it hands out meanwhile. A distribution that
        // did not answer for the architecture is not asked again.
        QFuture<void> access = asyncRun([device] { device->fileAccess(); });
        futureSynchronizer()->addFuture(access);
        access.waitForFinished();
    }
    if (endedBySignal())
        return 1;
    const QString unread = Tr::tr("could not be read: %1");
    out() << Tr::tr("Device: %1 (%2)").arg(device->displayName(), device->id().toString()) << '\n';
    out() << Tr::tr("Distribution: %1").arg(device->distribution()) << '\n';
    out() << Tr::tr("User name: %1").arg(device->userName()) << '\n';
    out() << Tr::tr("Automount root: %1").arg(root ? *root : unread.arg(root.error())) << '\n';
    out() << Tr::tr("Architecture: %1")
                 .arg(architecture ? osArchToString(*architecture)
                                   : unread.arg(architecture.error()))
          << '\n';
    out() << Tr::tr("State: %1").arg(device->deviceStateToString()) << '\n';
    out() << Tr::tr("File access: %1").arg(d.fileAccessDescription()) << Qt::endl;
    return root && architecture ? 0 : 1;
}

// wsl-commandline DEVICE [--cd DIR] [--env NAME=VALUE]... [--marker] -- PROGRAM [ARG]...
static int showCommandLine(const QStringList &args)
{
    const QString usage = Tr::tr("Usage: tarnix wsl-commandline DEVICE [--cd DIR] "
                                 "[--env NAME=VALUE]... [--marker] -- PROGRAM [ARG]...");
    const qsizetype separator = args.indexOf("--");
    if (args.isEmpty() || separator < 1 || separator + 1 >= args.size())
        return usageError(usage);
    waitForBackgroundWork();
    const WslDevice::Ptr device = findWslDevice(args.at(0));
    if (!device)
        return fail(Tr::tr("No WSL device \"%1\".").arg(args.at(0)));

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

    settleMountRoot(device->view());
    if (endedBySignal())
        return 1;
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
        return fail(Tr::tr("The program \"%1\" is given without its directory; name it as it "
                           "lies in the distribution, such as /usr/bin/%1.")
                        .arg(programText));
    }
    const Result<FilePath> program = devicePathFromUser(*device, programText);
    if (!program)
        return fail(program.error());
    const CommandLine command(*program, args.mid(separator + 2));
    const Result<CommandLine> wslCommand = device->view().processCommandLine(
        pidMarkerTemplate(), command, environment, workingDirectory, marker);
    if (!wslCommand)
        return fail(wslCommand.error());
    if (endedBySignal())
        return 1;
    out() << wslCommand->toUserOutput() << '\n';
    out() << Tr::tr("Arguments:") << '\n';
    for (const QString &argument : wslCommand->splitArguments())
        out() << "  [" << argument << "]\n";
    out().flush();
    return 0;
}

void registerWslHostCommands()
{
    registerHostCommand(
        "wsl-distributions",
        Tr::tr("-- Lists the installed distributions, their state and their devices."),
        listDistributions);
    registerHostCommand("wsl-add",
                        Tr::tr("[--not-installed] DISTRIBUTION | --dialog -- Creates a WSL device "
                               "for an installed distribution (or, with --not-installed, for one "
                               "that is not), or for the one chosen in the selection dialog."),
                        addDevice);
    registerHostCommand("wsl-path",
                        Tr::tr("DEVICE PATH -- Maps a Windows path into the distribution, or a "
                               "path of the distribution to Windows."),
                        mapPath);
    registerHostCommand("wsl-info",
                        Tr::tr("DEVICE -- Shows the automount root, the architecture and the file "
                               "access of a device."),
                        showInfo);
    registerHostCommand(
        "wsl-commandline",
        Tr::tr("DEVICE [--cd DIR] [--env NAME=VALUE]... [--marker] -- PROGRAM [ARG]... -- Shows "
               "the wsl.exe command line that runs a program on a device. DIR and PROGRAM are "
               "full paths, in the distribution or on Windows."),
        showCommandLine);
}

} // namespace Wsl::Internal
