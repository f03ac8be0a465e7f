/*
 * Reads and writes the text table of simulated drives and answers what type a drive has. driveType
 * goes through readDriveTable and parseDriveTable on each call and turns the type's name into the
 * enum only at the end, so the Drive entries keep the name as it was written.
 */
#include "drivetable.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace SimWindows {

// Accepts "missing" too, which driveTypeFromName handles through its final return like an unknown
// name.
bool isDriveTypeName(const std::string &type)
{
    return type == "fixed" || type == "remote" || type == "removable" || type == "cdrom"
        || type == "ramdisk" || type == "missing";
}

DriveType driveTypeFromName(const std::string &type)
{
    if (type == "fixed")
        return DriveType::Fixed;
    if (type == "remote")
        return DriveType::Remote;
    if (type == "removable")
        return DriveType::Removable;
    if (type == "cdrom")
        return DriveType::CdRom;
    if (type == "ramdisk")
        return DriveType::RamDisk;
    return DriveType::NoRootDir;
}

std::vector<Drive> parseDriveTable(const std::string &text)
{
    std::vector<Drive> drives;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        std::string field;
        // Runs one step past the line's last character, where a space stands in and closes the
        // last field. "\r" separates as well, so "c fixed\r\n" gives "c" and "fixed".
        for (size_t i = start; i <= end; ++i) {
            const char c = i < end ? text[i] : ' ';
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!field.empty())
                    fields.push_back(field);
                field.clear();
            } else {
                field += c;
            }
        }
        // Lines without exactly two fields are skipped, and so is a two-word comment such as "#
        // drives". Fields are never empty, so the first character exists.
        if (fields.size() == 2 && fields[0][0] != '#')
            drives.push_back({fields[0], fields[1]});
        start = end + 1;
    }
    return drives;
}

std::string formatDriveTable(const std::vector<Drive> &drives)
{
    std::string text;
    for (const Drive &drive : drives)
        text += drive.letter + ' ' + drive.type + '\n';
    return text;
}

std::vector<Drive> readDriveTable(const Layout &layout)
{
    const int fd = open(layout.driveTypesFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // A read interrupted by a signal is repeated; otherwise the loop ends at the end of the file
    // or at an error.
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, size_t(n));
    }
    close(fd);
    return parseDriveTable(text);
}

DriveType driveType(const Layout &layout, const std::string &letter)
{
    for (const Drive &drive : readDriveTable(layout)) {
        // The comparison is exact, so letter must already be in lower case; of duplicate entries
        // the first counts.
        if (drive.letter == letter)
            return driveTypeFromName(drive.type);
    }
    return DriveType::NoRootDir;
}

} // namespace SimWindows
