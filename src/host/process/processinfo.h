// The processes of a device or of this machine.
#pragma once

#include <host/paths/filepath.h>
#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QList>
#include <QString>

namespace Tarnix {

class TARNIX_HOST_EXPORT ProcessInfo
{
public:
    qint64 processId = 0;
    // The process's name as the kernel keeps it (at most 15 bytes on Linux).
    QString commandLine;
    // The full path of its executable; empty where it cannot be read (kernel threads, another
    // user's processes).
    QString executable;
    // The process group it belongs to (0 where it cannot be read, or the group lies outside
    // the device's pid space): the group a device signals for a program it started.
    qint64 processGroupId = 0;

    bool operator==(const ProcessInfo &other) const
    {
        return processId == other.processId && commandLine == other.commandLine
               && executable == other.executable && processGroupId == other.processGroupId;
    }

    // Ordered by process id. For a device root, one program run on the device reads its /proc;
    // for a local root, this machine's /proc is read.
    static Result<QList<ProcessInfo>> processInfoList(const FilePath &root = {});

    // What the device program prints; exposed for tests.
    static QList<ProcessInfo> parseProcessList(const QByteArray &output);
    // The shell script that prints it.
    static QString processListScript();
};

} // namespace Tarnix
