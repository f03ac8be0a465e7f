#include "wslfallbackfileaccess.h"

#include "wsldevice_p.h"
#include "wsltr.h"

#include <host/process/process.h>

using namespace Tarnix;

namespace Wsl::Internal {

WslFallbackFileAccess::WslFallbackFileAccess(WslDevicePrivate *d, const FilePath &rootPath)
    : d(d), m_device(d->device->weak_from_this()), deviceRoot(rootPath)
{}

WslFallbackFileAccess::~WslFallbackFileAccess() = default;

Result<Environment> WslFallbackFileAccess::deviceEnvironment() const
{
    // Held for the read, so that the device cannot go while it runs.
    const std::shared_ptr<const IDevice> device = m_device.lock();
    if (!device) {
        return ResultError(Tr::tr("Could not read the environment of \"%1\": %2")
                               .arg(deviceRoot.host(), Tr::tr("Device is shut down.")));
    }
    return d->environment();
}

Result<RunResult> WslFallbackFileAccess::runOnDevice(const CommandLine &command,
                                                     const QByteArray &input) const
{
    Process process;
    process.setWriteData(input);
    const FilePath executable = deviceRoot.withNewPath(command.executable().path());
    const QStringList arguments
        = ProcessArgs::splitArgs(command.arguments(), OsTypeLinux, false, nullptr, nullptr, nullptr);
    process.setCommand(CommandLine(executable, arguments));
    process.runBlocking(std::chrono::seconds(10));

    RunResult result {process.resultData().exitCode, process.rawStdOut(), process.rawStdErr()};
    // A run that did not end by itself (no start, a time-out, a crash) must not read as a
    // success, and says why after what the program printed.
    const ProcessResult how = process.result();
    if (how != ProcessResult::FinishedWithSuccess && how != ProcessResult::FinishedWithError) {
        if (result.exitCode == 0)
            result.exitCode = -1;
        if (!result.stdErr.isEmpty() && !result.stdErr.endsWith('\n'))
            result.stdErr.append('\n');
        result.stdErr.append(process.exitMessage().toUtf8());
    }
    return result;
}

} // namespace Wsl::Internal
