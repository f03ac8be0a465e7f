// Drive paths ("C:\Users\u", "d:/x", "E:") and the letters that name drives.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace SimWindows {

// A drive path, cleaned as Windows cleans it: no "." parts, and ".." removes the part before it
// but stays at the drive's root, so nothing outside the drive can be named.
struct DrivePath
{
    std::string letter; // the drive's folder name: the letter in lower case (UTF-8)
    std::vector<std::string> parts; // below the drive's root; never ".", ".." or empty
    // "/part/part..." (empty for the drive's root).
    std::string tail() const;
};

// One letter of any script (UTF-8), optionally followed by ":", as the lower-case folder name
// of its drive. Independent of the process's locale.
std::optional<std::string> driveFolderName(const std::string &letter);

// A letter, ":" and then nothing or a separator ("/" or "\"). "C:x" (relative to the drive's
// current directory) is no drive path: it names no fixed place.
std::optional<DrivePath> parseDrivePath(const std::string &path);

// "/a/./b//../c/" -> "/a/c"; ".." at the root stays at the root; a relative path keeps leading
// ".." parts; "" stays "".
std::string cleanPath(const std::string &path);

} // namespace SimWindows
