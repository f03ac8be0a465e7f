#include "wslprocessinterface.h"

#include "wsldevice_p.h"
#include "wsldevicefileaccess.h"
#include "wsllogging.h"
#include "wsltr.h"

#include <host/devices/devicefileaccess.h>
#include <host/devices/idevice.h>
#include <host/process/process.h>
#include <host/process/wrappedprocessinterface.h>
#include <host/tarnixassert.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <limits>

using namespace Tarnix;
using namespace std::chrono_literals;

namespace Wsl::Internal {

bool isEnvironmentName(const QString &name)
{
    if (name.isEmpty() || name.at(0).isDigit())
        return false;
    return std::all_of(name.cbegin(), name.cend(), [](QChar c) {
        return c == u'_' || (c.unicode() < 128 && c.isLetterOrNumber());
    });
}

Result<CommandLine> commandLineWrapper(WslDevicePrivate *devicePrivate,
                                       const ProcessSetupData &setup,
                                       const QString &pidMarkerTemplate)
{
    TARNIX_ASSERT(devicePrivate, return ResultError(Tr::tr("The WSL device is not initialized.")));
    // A name that env cannot take as one would be an option, or part of the command.
    QString badName;
    Environment(setup.m_environment).forEachEntry([&badName](const QString &name, const QString &, bool enabled) {
        if (enabled && badName.isEmpty() && !isEnvironmentName(name))
            badName = name;
    });
    if (!badName.isEmpty()) {
        return ResultError(Tr::tr("\"%1\" is no environment variable name: a name holds letters, "
                                  "digits and underscores and does not start with a digit.")
                               .arg(badName));
    }
    const bool reportPid = setup.m_terminalMode == TerminalMode::Off
        && !setup.m_extraData.value(QStringLiteral("Process.TargetReportsPid")).toBool();
    return devicePrivate->processCommandLine(pidMarkerTemplate, setup.m_commandLine,
                                             Environment(setup.m_environment),
                                             setup.rawWorkingDirectory(), reportPid);
}

// The bridge signals the process itself, so no kill program has to start in the distribution.
bool signalThroughBridge(DeviceFileAccess *fileAccess, ControlSignal signal, qint64 processId)
{
    const auto bridge = dynamic_cast<const WslDeviceFileAccess *>(fileAccess);
    if (!bridge || processId <= 0 || processId > std::numeric_limits<int>::max())
        return false;
    const Result<> sent = bridge->signalProcess(int(processId), signal);
    if (!sent) {
        // The kill road is tried next; it reaches a process the bridge could not.
        qCWarning(wslDeviceLog).noquote()
            << "Could not signal process" << processId << "through the command bridge:"
            << sent.error();
    }
    return bool(sent);
}

CommandLine killCommand(const FilePath &deviceRoot, int signal, qint64 processId)
{
    // The program leads its process group (see wslCommandLine): the group is signalled while
    // any of it lives, else the process alone. A bare "kill" is the shell's own.
    return CommandLine(deviceRoot.withNewPath(QStringLiteral("/bin/sh")),
                       {QStringLiteral("-c"), QStringLiteral("kill -$1 -$2 2>/dev/null || kill -$1 $2"),
                        QStringLiteral("sh"), QString::number(signal), QString::number(processId)});
}

// The signal as the GUI thread's caller asked for it, delivered where waiting is allowed.
static void deliverControlSignal(const std::shared_ptr<const IDevice> &device, ControlSignal signal,
                                 qint64 processId)
{
    // The access in use, without the factory: a signal must not start a setup of its own (nor
    // wait for one on a distribution that does not answer).
    std::shared_ptr<DeviceFileAccess> fileAccess;
    if (const auto wsl = std::dynamic_pointer_cast<const WslDevice>(device))
        fileAccess = wsl->devicePrivate()->currentFileAccess();
    if (signalThroughBridge(fileAccess.get(), signal, processId))
        return;

    // A distribution that does not answer keeps the kill to its time-out; its own kill then
    // ends only the local wsl.exe.
    Process kill;
    kill.setCommand(killCommand(device->rootPath(), ProcessInterface::controlSignalToInt(signal),
                                processId));
    kill.setExtraData(QStringLiteral("Process.TargetReportsPid"), true);
    kill.runBlocking(10s);
}

void controlSignalHandler(const std::weak_ptr<const IDevice> &device, ControlSignal signal,
                          qint64 processId)
{
    if (processId <= 0)
        return;
    // Closing standard input is the launcher's business; "kill -0" would do nothing anyway.
    if (signal == ControlSignal::CloseWriteChannel)
        return;
    const std::shared_ptr<const IDevice> locked = device.lock();
    if (!locked)
        return;
    const QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        deliverControlSignal(locked, signal, processId);
        return;
    }
    // The GUI thread asks and goes on: a kill costs a wsl.exe run, a bridge that stopped
    // answering its time-out. What the caller sees is the program's end, as always.
    const std::weak_ptr<const IDevice> weak = device;
    const QFuture<void> future = asyncRun([weak, signal, processId] {
        if (const std::shared_ptr<const IDevice> held = weak.lock())
            deliverControlSignal(held, signal, processId);
    });
    futureSynchronizer()->addFuture(future);
}

WrappedProcessInterface *makeProcessInterface(const std::shared_ptr<const IDevice> &device,
                                              WslDevicePrivate *devicePrivate)
{
    const std::weak_ptr<const IDevice> weakDevice = device;
    auto iface = new WrappedProcessInterface(
        [devicePrivate](const ProcessSetupData &setup, const QString &pidMarkerTemplate,
                        const QString &) {
            return commandLineWrapper(devicePrivate, setup, pidMarkerTemplate);
        },
        [weakDevice](ControlSignal signal, qint64 processId) {
            controlSignalHandler(weakDevice, signal, processId);
        },
        false);
    // wsl.exe's own messages on the program's output then read as UTF-8.
    Environment launcher = Environment::systemEnvironment();
    launcher.set(QStringLiteral("WSL_UTF8"), QStringLiteral("1"));
    iface->setLauncherEnvironment(launcher);

    QObject::connect(device.get(), &QObject::destroyed, iface, [iface] {
        ProcessResultData result;
        result.exitCode = -1;
        result.exitStatus = QProcess::CrashExit;
        result.error = QProcess::UnknownError;
        result.errorString = Tr::tr("Device is shut down.");
        iface->finish(result);
    });
    return iface;
}

} // namespace Wsl::Internal
