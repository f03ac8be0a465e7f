// Lets QCOMPARE show the file paths it compares.
#pragma once

#include <host/paths/filepath.h>

#include <QTest>

namespace Tarnix {
inline char *toString(const FilePath &path)
{
    return QTest::toString(path.toString());
}
} // namespace Tarnix
