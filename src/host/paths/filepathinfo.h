// What is known of one file at one moment: enough to answer the tests of FilePath (exists, is a
// file, a directory, a link, readable...) and its size, time and permissions, so that one
// directory listing can fill the file-system engine's cache for every entry it names.
#pragma once

#include <host/tarnixhost_global.h>

#include <QDateTime>
#include <QFileDevice>

namespace Tarnix {

struct TARNIX_HOST_EXPORT FilePathInfo
{
    // What the path leads to, symbolic links followed: a dangling link is Missing.
    enum Type { Missing = 0, File = 1, Directory = 2, Other = 3 };

    Type type = Missing;
    // The path itself is a symbolic link (also when it dangles).
    bool isSymLink = false;
    // Of what the path leads to.
    qint64 size = 0;
    QDateTime lastModified;
    // Owner, group and other bits from the mode; the User bits tell what the user through
    // whom the file is reached may do with it.
    QFileDevice::Permissions permissions;
    // Hard links to the file (the directory entries that name it); 0 when not known.
    int linkCount = 0;

    bool exists() const { return type != Missing; }
    bool isFile() const { return type == File; }
    bool isDirectory() const { return type == Directory; }

    friend bool operator==(const FilePathInfo &a, const FilePathInfo &b)
    {
        return a.type == b.type && a.isSymLink == b.isSymLink && a.size == b.size
            && a.lastModified == b.lastModified && a.permissions == b.permissions
            && a.linkCount == b.linkCount;
    }
    friend bool operator!=(const FilePathInfo &a, const FilePathInfo &b) { return !(a == b); }
};

} // namespace Tarnix
