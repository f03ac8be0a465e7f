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

// Makes a symbolic link holding target as given. Empty when done, else the system's reason.
std::optional<QString> createSymbolicLink(const QString &target, const QString &link);

// The user or group that owns the file: its name (empty where it has none) and its number
// (Windows: the last part of the account's security id). False when it cannot be read.
enum class Account { Owner, Group };
bool fileAccount(const QString &native, Account which, QString *name, uint *id);

// Names the file itself (device and file number), so two names of one file give one id. Empty
// with *missing or the reason set when it cannot be told.
QString fileId(const QString &native, bool *missing, QString *reason);

} // namespace Tarnix::LocalFilePlatform
