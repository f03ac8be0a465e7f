/*
 * Turns the platform the program was built for, and the machine names that systems print, into
 * small enums and back into text. The system is settled when compiling, the architecture by
 * matching a string. What osArchToString() gives for a known architecture, osArchFromString()
 * reads back as the same value.
 */
#include "ostype.h"

#include <host/tr.h>

namespace Tarnix {

OsType hostOsType()
{
#if defined(Q_OS_WIN)
    return OsTypeWindows;
#elif defined(Q_OS_LINUX)
    return OsTypeLinux;
#elif defined(Q_OS_MACOS)
    return OsTypeMac;
#elif defined(Q_OS_UNIX)
    // Qt defines Q_OS_UNIX on Linux and macOS too, so this test has to follow theirs.
    return OsTypeOtherUnix;
#else
    return OsTypeOther;
#endif
}

QString osTypeToString(OsType type)
{
    switch (type) {
    case OsTypeWindows:
        return QStringLiteral("Windows");
    case OsTypeLinux:
        return QStringLiteral("Linux");
    case OsTypeMac:
        return QStringLiteral("macOS");
    case OsTypeOtherUnix:
        return Tr::tr("Other Unix");
    case OsTypeOther:
        break;
    }
    return Tr::tr("Other");
}

// Accepts both what "uname -m" prints and the Windows processor names (AMD64, ARM64, x86).
Result<OsArch> osArchFromString(const QString &architecture)
{
    const QString arch = architecture.trimmed().toLower();
    if (arch == u"x86_64" || arch == u"amd64" || arch == u"x64")
        return OsArchAMD64;
    // Matches i386 to i686: in "i586" the length is 4 and the second character lies between 3 and
    // 6. The length is tested first, as at() needs a valid index.
    if (arch == u"x86"
        || (arch.size() == 4 && arch.at(0) == u'i' && arch.at(1) >= u'3' && arch.at(1) <= u'6'
            && arch.endsWith(u"86"))) {
        return OsArchX86;
    }
    // Has to precede the "arm" prefix test, which "arm64" would match too.
    if (arch == u"aarch64" || arch == u"arm64")
        return OsArchArm64;
    // 32-bit ARM in all its spellings: arm, armv7l, armv8l (a 64-bit kernel in 32-bit mode)...
    if (arch.startsWith(u"arm"))
        return OsArchArm;
    if (arch == u"ia64")
        return OsArchItanium;
    if (arch == u"riscv64")
        return OsArchRiscv64;
    return ResultError(Tr::tr("Unknown architecture \"%1\".").arg(architecture));
}

QString osArchToString(OsArch arch)
{
    switch (arch) {
    case OsArchX86:
        return QStringLiteral("i686");
    case OsArchAMD64:
        return QStringLiteral("x86_64");
    case OsArchItanium:
        return QStringLiteral("ia64");
    case OsArchArm:
        return QStringLiteral("armv7l");
    case OsArchArm64:
        return QStringLiteral("aarch64");
    case OsArchRiscv64:
        return QStringLiteral("riscv64");
    case OsArchUnknown:
        break;
    }
    return QStringLiteral("unknown");
}

} // namespace Tarnix
