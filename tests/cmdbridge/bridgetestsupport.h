// What the client tests share: where the built bridges are, and a started bridge access.
#pragma once

#include <cmdbridge/client/fileaccess.h>

#include <host/paths/filepath.h>

#include <QFile>
#include <QSysInfo>

#include <unistd.h>

#include <atomic>
#include <memory>

namespace BridgeTestSupport {

inline Tarnix::FilePath helperDirectory()
{
    return Tarnix::FilePath::fromString(QString::fromLocal8Bit(qgetenv("TARNIX_BUILD_OUT"))
                                        + QStringLiteral("/libexec/tarnix"));
}

inline Tarnix::OsArch hostArch()
{
    return QSysInfo::currentCpuArchitecture() == QLatin1String("arm64") ? Tarnix::OsArchArm64
                                                                      : Tarnix::OsArchAMD64;
}

inline Tarnix::FilePath hostBridge()
{
    return CmdBridge::FileAccess::bridgeExecutable(Tarnix::OsTypeLinux, hostArch(), helperDirectory())
        .value_or(Tarnix::FilePath());
}

// The pid when it is a child of this test process, else 0: tests signal only what they started.
inline pid_t ownChild(qint64 pid)
{
    if (pid <= 0)
        return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // "pid (comm) state ppid ...": the name may hold blanks, so read after its last ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 && fields.at(1).toLongLong() == qint64(::getpid()) ? pid_t(pid) : 0;
}

// A bridge started as a child of this process, counting how often its exit handler ran.
struct LocalBridge
{
    std::shared_ptr<std::atomic_int> exits = std::make_shared<std::atomic_int>(0);
    std::unique_ptr<CmdBridge::FileAccess> access;

    Tarnix::Result<> start()
    {
        auto counter = exits;
        access = std::make_unique<CmdBridge::FileAccess>([counter] { ++*counter; });
        return access->init(hostBridge(), Tarnix::Environment::systemEnvironment(), false);
    }
};

} // namespace BridgeTestSupport
