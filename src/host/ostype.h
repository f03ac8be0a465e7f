// Operating systems and machine architectures the host tells apart.
#pragma once

#include "result.h"

#include <QString>

namespace Tarnix {

enum OsType { OsTypeWindows = 0, OsTypeLinux = 1, OsTypeMac = 2, OsTypeOtherUnix = 3, OsTypeOther = 4 };

enum OsArch { OsArchUnknown, OsArchX86, OsArchAMD64, OsArchItanium, OsArchArm, OsArchArm64, OsArchRiscv64 };

// The system the host runs on (Windows on Windows; Linux here, even when simulating Windows).
OsType hostOsType();

QString osTypeToString(OsType type);

// Parses what "uname -m" or a Windows processor name prints: "x86_64", "aarch64", "i686", ...
Result<OsArch> osArchFromString(const QString &architecture);
QString osArchToString(OsArch arch);

} // namespace Tarnix
