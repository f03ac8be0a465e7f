// Operating systems and machine architectures the host tells apart.
#pragma once

#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QString>

namespace Tarnix {

enum OsType { OsTypeWindows = 0, OsTypeLinux = 1, OsTypeMac = 2, OsTypeOtherUnix = 3, OsTypeOther = 4 };

enum OsArch { OsArchUnknown, OsArchX86, OsArchAMD64, OsArchItanium, OsArchArm, OsArchArm64, OsArchRiscv64 };

// The system the host runs on (Windows on Windows; Linux here, even when simulating Windows).
TARNIX_HOST_EXPORT OsType hostOsType();

TARNIX_HOST_EXPORT QString osTypeToString(OsType type);

// Parses what "uname -m" or a Windows processor name prints: "x86_64", "aarch64", "i686", ...
TARNIX_HOST_EXPORT Result<OsArch> osArchFromString(const QString &architecture);
TARNIX_HOST_EXPORT QString osArchToString(OsArch arch);

} // namespace Tarnix
