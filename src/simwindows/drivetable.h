// The drive table of a simulated Windows: one line "<letter> <type>" per drive.
#pragma once

#include "layout.h"

#include <optional>
#include <string>
#include <vector>

namespace SimWindows {

// The values of GetDriveTypeW.
enum class DriveType {
    Unknown = 0,
    NoRootDir = 1,
    Removable = 2,
    Fixed = 3,
    Remote = 4,
    CdRom = 5,
    RamDisk = 6
};

struct Drive
{
    std::string letter; // the folder name (lower case)
    std::string type; // fixed, remote, removable, cdrom, ramdisk or missing
};

bool isDriveTypeName(const std::string &type);
// "missing" and names that are no type: NoRootDir, as for a drive that is not in the table.
DriveType driveTypeFromName(const std::string &type);

std::vector<Drive> parseDriveTable(const std::string &text);
std::string formatDriveTable(const std::vector<Drive> &drives);
// Read afresh on every call, as Windows answers from the live system. No table: no drives.
std::vector<Drive> readDriveTable(const Layout &layout);
// The type of the drive with that folder name; NoRootDir when there is none.
DriveType driveType(const Layout &layout, const std::string &letter);

} // namespace SimWindows
