// What reading and changing local files does differently on each platform; the shared code
// words the errors.
#pragma once

#include <QString>

#include <optional>

namespace Tarnix::LocalFilePlatform {

// The number of names the file has (1 where it cannot be told).
int linkCount(const QString &native);

// Renames, replacing an existing target in one step. Empty when done, else the system's reason.
std::optional<QString> renameReplacing(const QString &from, const QString &to);

// What a symbolic link holds, as written. Empty with the reason set when it cannot be read.
QString readLink(const QString &native, QString *reason);

// Names the file itself (device and file number), so two names of one file give one id. Empty
// with *missing or the reason set when it cannot be told.
QString fileId(const QString &native, bool *missing, QString *reason);

} // namespace Tarnix::LocalFilePlatform
