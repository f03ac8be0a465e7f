// The process back end of a WSL device: programs start as wsl.exe command lines, control
// signals reach them through the command bridge or a "kill" run in the distribution.
#pragma once

#include <host/process/commandline.h>
#include <host/process/processinterface.h>
#include <host/result.h>

#include <memory>

namespace Tarnix {
class DeviceFileAccess;
class IDevice;
class WrappedProcessInterface;
} // namespace Tarnix

namespace Wsl::Internal {

class WslDevicePrivate;

// The caller owns the result. It ends with "Device is shut down." when the device goes.
Tarnix::WrappedProcessInterface *makeProcessInterface(
    const std::shared_ptr<const Tarnix::IDevice> &device, WslDevicePrivate *devicePrivate);

// A POSIX name: letters, digits and underscores, not starting with a digit.
bool isEnvironmentName(const QString &name);

// Refuses an environment whose names are not all environment names (isEnvironmentName).
Tarnix::Result<Tarnix::CommandLine> commandLineWrapper(WslDevicePrivate *devicePrivate,
                                                       const Tarnix::ProcessSetupData &setup,
                                                       const QString &pidMarkerTemplate);

// Refuses a pid that is not positive without running anything: kill would take 0 and -1 for
// a process group or for every process it may signal.
void controlSignalHandler(const std::weak_ptr<const Tarnix::IDevice> &device,
                          Tarnix::ControlSignal signal, qint64 processId);

// The command that sends signal to the process group that processId leads, or led while any
// of it lives, else to the process alone; to be run without a pid marker. processId > 0.
Tarnix::CommandLine killCommand(const Tarnix::FilePath &deviceRoot, int signal, qint64 processId);

// Whether the file access is the command bridge's, which signals processes itself.
bool signalThroughBridge(Tarnix::DeviceFileAccess *fileAccess, Tarnix::ControlSignal signal,
                         qint64 processId);

} // namespace Wsl::Internal
