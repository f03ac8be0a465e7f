/*
 * Hands every question on to WslDevicePrivate, which keeps the caches and their locks. A view
 * holds just a raw pointer, so copies are cheap and see the same state, but none may be used after
 * the device is gone. The methods are const although an answer may fill a cache behind them.
 */
#include "wsldeviceview.h"

#include "wsldevice_p.h"

using namespace Tarnix;

namespace Wsl::Internal {

QString WslDeviceView::mountRoot() const
{
    return d->mountRoot();
}

Result<QString> WslDeviceView::knownMountRoot() const
{
    return d->knownMountRoot();
}

Result<OsArch> WslDeviceView::architecture() const
{
    return d->architecture();
}

QString WslDeviceView::fileAccessDescription() const
{
    return d->fileAccessDescription();
}

QString WslDeviceView::userProblem() const
{
    return d->userProblem();
}

Result<CommandLine> WslDeviceView::processCommandLine(const QString &pidMarkerTemplate,
                                                      const CommandLine &command,
                                                      const std::optional<Environment> &environment,
                                                      const std::optional<FilePath> &workingDirectory,
                                                      bool reportPid) const
{
    return d->processCommandLine(pidMarkerTemplate, command, environment, workingDirectory, reportPid);
}

} // namespace Wsl::Internal
