/*
 * Decides whether one directory entry is handed out by running it through a chain of refusals:
 * name and link flags first, then kind, permissions and finally the name patterns. The recursive
 * flag plays no part in the decision; it is only stored for the code that does the listing.
 */
#include "filefilter.h"

#include <QRegularExpression>

namespace Tarnix {

FileFilter::FileFilter(const QStringList &nameFilters, QDir::Filters filters, bool recursive)
    : m_nameFilters(nameFilters), m_filters(filters), m_recursive(recursive)
{}

bool FileFilter::matches(const QString &fileName, const FilePathInfo &info) const
{
    if (fileName == u"." || fileName == u"..")
        return false;
    if (fileName.startsWith(u'.') && !m_filters.testFlag(QDir::Hidden))
        return false;
    if (info.isSymLink && m_filters.testFlag(QDir::NoSymLinks))
        return false;

    const bool isDir = info.isDirectory();
    const bool wantsDirs = m_filters.testFlag(QDir::Dirs) || m_filters.testFlag(QDir::AllDirs);
    const bool wantsFiles = m_filters.testFlag(QDir::Files);
    // With neither Dirs nor Files given, both kinds pass, so a filter of QDir::Hidden alone still
    // lists files and directories.
    const bool anyKind = !wantsDirs && !wantsFiles;
    // Devices, pipes, sockets and dangling links are "system" entries, as in QDir.
    if (isDir ? !(anyKind || wantsDirs)
              : info.isFile() ? !(anyKind || wantsFiles) : !m_filters.testFlag(QDir::System)) {
        return false;
    }

    // A permission is demanded only when its flag is set: without QDir::Writable a read-only entry
    // passes.
    const auto needs = [&](QDir::Filter filter, QFileDevice::Permission permission) {
        return !m_filters.testFlag(filter) || info.permissions.testFlag(permission);
    };
    if (!needs(QDir::Readable, QFileDevice::ReadUser)
        || !needs(QDir::Writable, QFileDevice::WriteUser)
        || !needs(QDir::Executable, QFileDevice::ExeUser)) {
        return false;
    }

    if (m_nameFilters.isEmpty() || (isDir && m_filters.testFlag(QDir::AllDirs)))
        return true;
    const QRegularExpression::PatternOptions options = m_filters.testFlag(QDir::CaseSensitive)
        ? QRegularExpression::NoPatternOption
        : QRegularExpression::CaseInsensitiveOption;
    // One matching pattern is enough. The converted expression is anchored, so "*.h" takes "A.H"
    // when case is ignored, but not "a.hpp".
    for (const QString &pattern : m_nameFilters) {
        const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                    options);
        if (re.match(fileName).hasMatch())
            return true;
    }
    return false;
}

} // namespace Tarnix
