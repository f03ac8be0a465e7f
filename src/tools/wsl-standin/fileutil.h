// Small file and text helpers shared by wsl.exe and the admin command. Plain POSIX, no
// exceptions: failures come back as false or an empty optional with errno set.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace WslStandin {

std::optional<std::string> readFile(const std::string &path);
// Writes through a temporary file and rename, so that a concurrent wsl.exe never reads half a file.
bool writeFileAtomically(const std::string &path, const std::string &content, mode_t mode = 0644);
bool appendToFile(const std::string &path, const std::string &content);
bool writeAll(int fd, const std::string &content); // retries short and interrupted writes
bool makeDirectories(const std::string &path, mode_t mode = 0755);
bool removeTree(const std::string &path);
bool copyFile(const std::string &from, const std::string &to, mode_t mode);

bool pathExists(const std::string &path);
bool isDirectory(const std::string &path); // follows symbolic links
bool isSymbolicLink(const std::string &path);

std::vector<std::string> splitLines(const std::string &text); // "\n" or "\r\n"; no empty last line
std::vector<std::string> splitFields(const std::string &line); // at blanks and tabs
std::string trimmed(const std::string &text);
std::string toLowerAscii(std::string text);
bool startsWith(const std::string &text, const std::string &prefix);
std::string errnoText(int error);

} // namespace WslStandin
