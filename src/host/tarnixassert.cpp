/*
 * Logs failed soft asserts as warnings, with the source path shortened when the build defines
 * TARNIX_SOURCE_PREFIX_LENGTH.
 */
#include "tarnixassert.h"

#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(tarnixAssertLog, "tarnix.assert", QtWarningMsg)

namespace Tarnix {

const char *sourceRelativePath(const char *file)
{
#ifdef TARNIX_SOURCE_PREFIX_LENGTH
    // The length includes the closing "/src/": with 7, "/a/src/host/x.cpp" gives "host/x.cpp".
    // Null and paths no longer than the prefix are returned unchanged.
    if (file && std::strlen(file) > TARNIX_SOURCE_PREFIX_LENGTH) {
        const char *rest = file + TARNIX_SOURCE_PREFIX_LENGTH;
        // Only strip when the file really lies below src/ of this tree.
        if (std::strncmp(rest - 5, "/src/", 5) == 0 || std::strncmp(rest - 5, "\\src\\", 5) == 0)
            return rest;
    }
#endif
    return file;
}

void writeAssertLocation(const char *condition, const char *file, int line)
{
    qCWarning(tarnixAssertLog).noquote().nospace()
        << "SOFT ASSERT: \"" << condition << "\" in " << sourceRelativePath(file) << ':' << line;
}

} // namespace Tarnix
