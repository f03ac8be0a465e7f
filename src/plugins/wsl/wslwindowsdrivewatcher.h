// A watch of a distribution path that lies on a Windows drive under the automount root, kept on
// the Windows side: inside the distribution, changes that Windows programs make on such a drive
// never arrive as file events, so a watch through the command bridge would never fire for them.
#pragma once

#include <host/devices/filepathwatcher.h>
#include <host/result.h>

#include <memory>
#include <optional>

namespace Wsl::Internal {

class WslWindowsDriveWatcher final : public Tarnix::FilePathWatcher
{
public:
    // The Windows path ("C:/x") of a distribution path under a drive directory of the mount root.
    static std::optional<QString> windowsDrivePath(const QString &mountRoot,
                                                   const QString &distributionPath);

    // Watches windowsPath on this machine and reports its changes as changes of devicePath.
    static Tarnix::Result<std::unique_ptr<Tarnix::FilePathWatcher>> create(
        const Tarnix::FilePath &devicePath, const QString &windowsPath);

private:
    WslWindowsDriveWatcher(const Tarnix::FilePath &devicePath,
                           std::unique_ptr<Tarnix::FilePathWatcher> local);

    std::unique_ptr<Tarnix::FilePathWatcher> m_local;
};

} // namespace Wsl::Internal
