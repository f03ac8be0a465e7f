// The host side of the command bridge: a file access that forwards every operation to a bridge
// program running in the device, over that program's standard input and output.
//
// Set it up once with init() or deployAndInit(), before handing it to other threads; then every
// operation may be called from any thread at once (requests share the one channel, pipelined).
// When the bridge ends by itself (it exits, crashes, is killed, or sends a damaged frame), every
// operation in flight fails at once and the exit handler runs, once; destroying the access ends
// the bridge without running it. The exit handler runs on the channel's own thread: it posts its
// work elsewhere and never destroys the access there.
#pragma once

#include <cmdbridge/protocol/cmdbridgeprotocol.h>
#include <host/devices/devicefileaccess.h>
#include <host/process/ostype.h>
#include <host/process/processinterface.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace CmdBridge {

class BridgeChannel;

class FileAccess : public Tarnix::DeviceFileAccess
{
public:
    // Makes the back end that runs a bridge at a device path; a local path runs locally.
    using ProcessFactory
        = std::function<std::unique_ptr<Tarnix::ProcessInterface>(const Tarnix::FilePath &executable)>;

    // Without a factory the device that owns the path is looked up in the device manager.
    explicit FileAccess(std::function<void()> exitHandler, ProcessFactory processFactory = {});
    ~FileAccess() override;

    // The host's bridge executable for the system and architecture in the helper-executable
    // directory (cmdbridge-<machine>), or why there is none.
    static Tarnix::Result<Tarnix::FilePath> bridgeExecutable(Tarnix::OsType osType, Tarnix::OsArch osArch,
                                                             const Tarnix::FilePath &helperDirectory);

    // This bridge starts no programs, so it never prints the marker; kept for a bridge that will.
    void setPidMarker(const QString &pidMarker);
    QString pidMarker() const { return m_pidMarker; }

    // How long init() waits for the bridge's handshake (default 30 s): a launcher that hangs
    // fails the start instead of holding the caller.
    void setStartTimeout(std::chrono::milliseconds timeout);
    // How long a request may go unanswered before the bridge counts as ended (default 10 s, or
    // TARNIX_BRIDGE_CALL_TIMEOUT_MS): the call fails, the bridge is killed and the exit handler
    // runs. Removing a tree and copying a file may take longer; a transfer counts from the
    // bridge's last sign of life.
    void setCallTimeout(std::chrono::milliseconds timeout);

    // Starts the bridge at bridgePath (a local path or a device path the device can run) with
    // the environment, and checks the handshake. With removeWhenStarted, the bridge file is
    // removed once it runs (for a copy made for this one session).
    Tarnix::Result<> init(const Tarnix::FilePath &bridgePath, const Tarnix::Environment &environment,
                          bool removeWhenStarted);
    // Copies the host's bridge for the device's architecture from the helper directory into the
    // device (below the user's home, ~/.cache/tarnix/), reusing an identical copy, and starts it.
    // The copy is written under a temporary name and renamed, so that a half-written bridge is
    // never run. The architecture is read in the device (one more program run) unless the
    // caller knows it.
    Tarnix::Result<> deployAndInit(const Tarnix::FilePath &helperDirectory, const Tarnix::FilePath &deviceRoot,
                                   const Tarnix::Environment &environment,
                                   std::optional<Tarnix::OsArch> osArch = std::nullopt);

    bool isRunning() const;
    // The bridge's own process id (in the device's pid space) and machine ("x86_64"), from the
    // handshake.
    qint64 bridgePid() const;
    // The pid of the program this host started for the bridge (a launcher that became it, on a
    // device reached through one); 0 when none was started.
    qint64 processId() const;
    QString bridgeMachine() const;

    // kill(2) in the device; a process id that is not positive is refused.
    Tarnix::Result<> signalProcess(int pid, Tarnix::ControlSignal signal) const;

    Tarnix::Result<Tarnix::Environment> deviceEnvironment() const override;

    bool isExecutableFile(const Tarnix::FilePath &filePath) const override;
    bool isReadableFile(const Tarnix::FilePath &filePath) const override;
    bool isWritableFile(const Tarnix::FilePath &filePath) const override;
    bool isReadableDirectory(const Tarnix::FilePath &filePath) const override;
    bool isWritableDirectory(const Tarnix::FilePath &filePath) const override;
    bool isFile(const Tarnix::FilePath &filePath) const override;
    bool isDirectory(const Tarnix::FilePath &filePath) const override;
    bool isSymLink(const Tarnix::FilePath &filePath) const override;
    bool hasHardLinks(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<> ensureExistingFile(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<> createDirectory(const Tarnix::FilePath &filePath) const override;
    bool exists(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<> removeFile(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<> removeRecursively(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<> copyFile(const Tarnix::FilePath &source, const Tarnix::FilePath &target) const override;
    Tarnix::Result<> createSymLink(const Tarnix::FilePath &target,
                                   const Tarnix::FilePath &symLink) const override;
    Tarnix::Result<> renameFile(const Tarnix::FilePath &source, const Tarnix::FilePath &target) const override;
    Tarnix::Result<Tarnix::FilePath> symLinkTarget(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<Tarnix::FilePathInfo> filePathInfo(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<QDateTime> lastModified(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<QFile::Permissions> permissions(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<> setPermissions(const Tarnix::FilePath &filePath,
                                    QFile::Permissions permissions) const override;
    Tarnix::Result<qint64> fileSize(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<QString> owner(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<uint> ownerId(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<QString> group(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<uint> groupId(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<qint64> bytesAvailable(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<QString> fileId(const Tarnix::FilePath &filePath) const override;
    bool isSameFile(const Tarnix::FilePath &filePath, const Tarnix::FilePath &other) const override;
    Tarnix::Result<> iterateDirectory(const Tarnix::FilePath &dirPath,
                                      const Tarnix::IterateDirCallback &callBack,
                                      const Tarnix::FileFilter &filter) const override;
    Tarnix::Result<QByteArray> fileContents(const Tarnix::FilePath &filePath, qint64 limit,
                                            qint64 offset) const override;
    Tarnix::Result<qint64> writeFileContents(const Tarnix::FilePath &filePath,
                                             const QByteArray &data) const override;
    Tarnix::Result<std::unique_ptr<Tarnix::FileReader>> openForReading(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<std::unique_ptr<Tarnix::FileWriter>> openForReplacing(const Tarnix::FilePath &filePath) const override;
    Tarnix::Result<Tarnix::FilePath> createTempFile(const Tarnix::FilePath &templatePath) const override;
    Tarnix::Result<Tarnix::FilePath> createTempDir(const Tarnix::FilePath &templatePath) const override;
    Tarnix::Result<std::unique_ptr<Tarnix::FilePathWatcher>> watch(const Tarnix::FilePath &filePath) const override;

    // As watch(), and hands each event with its kind to events as well, on the channel's thread.
    using WatchEventHandler = std::function<void(Protocol::WatchEventKind kind, const Tarnix::FilePath &changed)>;
    Tarnix::Result<std::unique_ptr<Tarnix::FilePathWatcher>> watchWithEvents(const Tarnix::FilePath &filePath,
                                                                              const WatchEventHandler &events) const;

private:
    std::shared_ptr<BridgeChannel> m_channel;
    QString m_pidMarker;
};

} // namespace CmdBridge
