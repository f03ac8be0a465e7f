// The device's fast file access: the command bridge running inside the distribution, which also
// learns from the device where a Windows path lies in the distribution.
#pragma once

#include <cmdbridge/client/fileaccess.h>

#include <functional>
#include <memory>

namespace Tarnix {
class IDevice;
}

namespace Wsl::Internal {

class WslDevicePrivate;

class WslDeviceFileAccess : public CmdBridge::FileAccess
{
public:
    WslDeviceFileAccess(std::function<void()> exitHandler, WslDevicePrivate *d);
    ~WslDeviceFileAccess() override;

    QString mapToDevicePath(const QString &hostPath) const override;
    // A path on a Windows drive under the automount root is watched on the Windows side, where
    // Windows programs' changes are seen; the distribution's own files through the bridge.
    Tarnix::Result<std::unique_ptr<Tarnix::FilePathWatcher>> watch(
        const Tarnix::FilePath &filePath) const override;

    // Tells this bridge apart from every other one the device started, so that the exit of
    // one the device has let go does not reset the device again.
    quint64 serial() const { return m_serial; }
    void setSerial(quint64 serial) { m_serial = serial; }

    // How it was started: from a path the distribution reaches on the Windows side, or copied in.
    enum class Road { InPlace, Deployed };
    Road road() const { return m_road; }
    void setRoad(Road road, const Tarnix::FilePath &bridgePath);
    Tarnix::FilePath bridgePath() const { return m_bridgePath; }

private:
    WslDevicePrivate *const d;
    // d is the device's; an access that the host still holds after the device went must not
    // reach it.
    std::weak_ptr<const Tarnix::IDevice> m_device;
    quint64 m_serial = 0;
    Road m_road = Road::InPlace;
    Tarnix::FilePath m_bridgePath;
};

} // namespace Wsl::Internal
