// The device's slow file access, always at hand: every file operation is one shell command in
// the distribution, started through the device's process back end (one wsl.exe run each).
#pragma once

#include <host/devices/unixdevicefileaccess.h>
#include <host/paths/filepath.h>

#include <memory>

namespace Tarnix {
class IDevice;
}

namespace Wsl::Internal {

class WslDevicePrivate;

class WslFallbackFileAccess : public Tarnix::UnixDeviceFileAccess
{
public:
    WslFallbackFileAccess(WslDevicePrivate *d, const Tarnix::FilePath &rootPath);
    ~WslFallbackFileAccess() override;

    // Read anew on every call.
    Tarnix::Result<Tarnix::Environment> deviceEnvironment() const override;
    // Runs the command's program inside this device's distribution, whatever device the
    // command line names, for at most 10 seconds.
    Tarnix::Result<Tarnix::RunResult> runOnDevice(const Tarnix::CommandLine &command,
                                                  const QByteArray &input) const override;

private:
    WslDevicePrivate *const d;
    // d is the device's; an access that the host still holds after the device went must not
    // reach it.
    const std::weak_ptr<const Tarnix::IDevice> m_device;
    const Tarnix::FilePath deviceRoot;
};

} // namespace Wsl::Internal
