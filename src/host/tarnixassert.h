// Reports a broken internal expectation with its source location and lets the caller go on.
#pragma once

#include "tarnixhost_global.h"

namespace Tarnix {

// Writes "SOFT ASSERT: \"condition\" in plugins/wsl/wsldevice.cpp:123" to the warning log.
TARNIX_HOST_EXPORT void writeAssertLocation(const char *condition, const char *file, int line);

// The source file as given by the compiler, relative to src/ when it lies below it.
TARNIX_HOST_EXPORT const char *sourceRelativePath(const char *file);

} // namespace Tarnix

#define TARNIX_ASSERT_STRING(cond) ::Tarnix::writeAssertLocation(cond, __FILE__, __LINE__)

// TARNIX_ASSERT(cond, action): reports and runs action (usually "return ...") when cond is false.
#define TARNIX_ASSERT(cond, action) \
    if (Q_LIKELY(cond)) { \
    } else { \
        TARNIX_ASSERT_STRING(#cond); \
        action; \
    } \
    do { \
    } while (0)

// TARNIX_CHECK(cond): reports when cond is false and goes on.
#define TARNIX_CHECK(cond) \
    if (Q_LIKELY(cond)) { \
    } else { \
        TARNIX_ASSERT_STRING(#cond); \
    } \
    do { \
    } while (0)
