// Which entries a directory iteration hands out: name patterns, kinds and access as in QDir, and
// whether it descends into subdirectories. Every file access applies it through matches(), so
// that the local, the shell and the bridge access answer the same entries for the same filter.
#pragma once

#include "filepathinfo.h"
#include <host/tarnixhost_global.h>

#include <QDir>
#include <QStringList>

namespace Tarnix {

class TARNIX_HOST_EXPORT FileFilter
{
public:
    // Dirs, Files, AllDirs (directories whatever the name patterns), NoSymLinks, Hidden
    // (names starting with "."), Readable, Writable, Executable and CaseSensitive are honoured;
    // "." and ".." are never listed. No kind given means files and directories.
    explicit FileFilter(const QStringList &nameFilters = {},
                        QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot,
                        bool recursive = false);

    QStringList nameFilters() const { return m_nameFilters; }
    QDir::Filters filters() const { return m_filters; }
    // Directories below are listed too (symbolic links to directories are not descended into).
    bool isRecursive() const { return m_recursive; }

    // Whether an entry of this name and kind is handed out.
    bool matches(const QString &fileName, const FilePathInfo &info) const;

private:
    QStringList m_nameFilters;
    QDir::Filters m_filters;
    bool m_recursive = false;
};

} // namespace Tarnix
