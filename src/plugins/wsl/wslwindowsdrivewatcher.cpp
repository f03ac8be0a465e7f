#include "wslwindowsdrivewatcher.h"

#include "wslpathmapping.h"

#include <host/paths/windowsdrives.h>

using namespace Tarnix;

namespace Wsl::Internal {

std::optional<QString> WslWindowsDriveWatcher::windowsDrivePath(const QString &mountRoot,
                                                                const QString &distributionPath)
{
    if (!driveRelativePath(mountRoot, distributionPath))
        return std::nullopt;
    return distributionToWindowsPath(mountRoot, QString(), distributionPath);
}

Result<std::unique_ptr<FilePathWatcher>> WslWindowsDriveWatcher::create(const FilePath &devicePath,
                                                                         const QString &windowsPath)
{
    const FilePath local = FilePath::fromUserInput(hostPathForWindowsPath(windowsPath));
    Result<std::unique_ptr<FilePathWatcher>> watcher = local.watch();
    if (!watcher)
        return ResultError(watcher.error());
    return std::unique_ptr<FilePathWatcher>(
        new WslWindowsDriveWatcher(devicePath, std::move(*watcher)));
}

WslWindowsDriveWatcher::WslWindowsDriveWatcher(const FilePath &devicePath,
                                               std::unique_ptr<FilePathWatcher> local)
    : FilePathWatcher(devicePath), m_local(std::move(local))
{
    const FilePath localRoot = m_local->path();
    connect(m_local.get(), &FilePathWatcher::pathChanged, this, [this, localRoot](const FilePath &changed) {
        const QString relative = changed.path().mid(localRoot.path().size());
        emit pathChanged(relative.isEmpty() ? path() : path().pathAppended(relative));
    });
}

} // namespace Wsl::Internal
