// The file operations the bridge serves, on POSIX calls. Each returns 0 or an errno value.
#pragma once

#include <cmdbridge/protocol/cmdbridgeprotocol.h>

#include <string>

#include <sys/stat.h>

namespace CmdBridge::FileOperations {

Protocol::StatInfo statInfo(const struct stat &st);
// What the bridge's user may do with the path (links followed), relative to dirFd.
std::uint8_t accessOf(int dirFd, const char *path);
Protocol::StatInfo statPath(const std::string &path, bool followLinks);
bool testPath(Protocol::MessageType test, const std::string &path);

int ensureExistingFile(const std::string &path);
int createDirectory(const std::string &path);
int removeFile(const std::string &path);
int removeRecursively(const std::string &path);
int copyFile(const std::string &source, const std::string &target);
int symLinkTarget(const std::string &path, std::string *target);
int bytesAvailable(const std::string &path, std::int64_t *bytes);
// The template's trailing "XXXXXX" is replaced; one is appended when it has none.
int createTemp(const std::string &pathTemplate, bool directory, std::string *created);

// A file that takes the place of another only once it is whole (WriteMode::Replace): opened
// beside the target, renamed over it by commitReplacement(); dropReplacement() leaves the target
// as it was. A link is followed, so that it stays a link to the new contents; a file with more
// than one name is replaced under this name only (the others keep the old contents). Where no
// file can be made beside the target (its directory is not writable, or it is no regular file)
// the target itself is written (inPlace), which a failure then leaves incomplete.
struct Replacement
{
    int fd = -1;
    std::string target; // where the contents go, links resolved
    std::string tempPath; // the named file beside it; empty for an unnamed one (O_TMPFILE)
    bool inPlace = false;
};
int openReplacement(const std::string &path, Replacement *replacement);
int commitReplacement(Replacement *replacement);
void dropReplacement(Replacement *replacement);
bool writeAll(int fd, const char *data, std::size_t size);

// The name of a user or group of this system (its /etc/passwd, /etc/group), or the id as text.
std::string userName(std::uint32_t uid);
std::string groupName(std::uint32_t gid);

} // namespace CmdBridge::FileOperations
