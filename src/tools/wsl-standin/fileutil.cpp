/*
 * Wraps POSIX calls for reading, replacing, copying and deleting files, and adds small string
 * helpers for parsing them. Writers share writeAll(), and copyFile() is readFile() followed by
 * writeFileAtomically(), so a copy passes through memory whole. The functions keep no state
 * between calls.
 */
#include "fileutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace WslStandin {

std::optional<std::string> readFile(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string content;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // close() may change errno, so the read error is kept across it.
            const int error = errno;
            close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0)
            break;
        content.append(buffer, size_t(n));
    }
    close(fd);
    return content;
}

bool writeAll(int fd, const std::string &content)
{
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // A short write only moves the offset, and the next pass sends the rest.
        done += size_t(n);
    }
    return true;
}

bool writeFileAtomically(const std::string &path, const std::string &content, mode_t mode)
{
    // The temporary file sits beside the target because rename() cannot cross file systems; the
    // pid keeps processes from sharing one.
    const std::string temporary = path + ".new-" + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The umask cuts the mode given to open(), and a leftover file keeps its old one, so the mode
    // is set explicitly.
    const bool written = writeAll(fd, content) && fchmod(fd, mode) == 0;
    const int error = errno;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        // Reports the step that failed: errno is still rename()'s here, while an earlier failure
        // was saved before close(). It is set again after unlink(), which may overwrite it.
        const int renameError = written ? errno : error;
        unlink(temporary.c_str());
        errno = renameError;
        return false;
    }
    return true;
}

bool appendToFile(const std::string &path, const std::string &content)
{
    // With O_APPEND each write lands at the current end of the file, even when another process has
    // extended it meanwhile.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, content);
    close(fd);
    return written;
}

bool makeDirectories(const std::string &path, mode_t mode)
{
    if (path.empty())
        return false;
    std::string::size_type position = 0;
    while (position != std::string::npos) {
        // Searching from position + 1 steps over a leading slash: "/a/b" makes "/a", then "/a/b"
        // once find() returns npos.
        position = path.find('/', position + 1);
        const std::string part = path.substr(0, position);
        if (part.empty() || mkdir(part.c_str(), mode) == 0)
            continue;
        if (errno != EEXIST)
            return false;
    }
    // mkdir() also reports EEXIST for a plain file, so the end result is checked; a link to a
    // directory passes.
    if (!isDirectory(path)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

bool removeTree(const std::string &path)
{
    struct stat status;
    // lstat() makes a symbolic link go itself, not what it points to. A path that is already gone
    // counts as removed.
    if (lstat(path.c_str(), &status) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return unlink(path.c_str()) == 0;
    DIR *directory = opendir(path.c_str());
    if (!directory) {
        // A directory without read permission for us: make it readable and try once more.
        if (chmod(path.c_str(), 0700) != 0 || !(directory = opendir(path.c_str())))
            return false;
    }
    bool ok = true;
    while (dirent *entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The recursive call stands before "&& ok", so one failure does not stop the remaining
        // entries from being removed.
        ok = removeTree(path + '/' + name) && ok;
    }
    closedir(directory);
    return rmdir(path.c_str()) == 0 && ok;
}

bool copyFile(const std::string &from, const std::string &to, mode_t mode)
{
    const std::optional<std::string> content = readFile(from);
    return content && writeFileAtomically(to, *content, mode);
}

bool pathExists(const std::string &path)
{
    // Does not follow links, so a dangling symbolic link exists here.
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

bool isDirectory(const std::string &path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool isSymbolicLink(const std::string &path)
{
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    while (start < text.size()) {
        std::string::size_type end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty lines inside the text are kept: "a\r\n\nb" gives "a", "" and "b".
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitFields(const std::string &line)
{
    std::vector<std::string> fields;
    std::string current;
    for (const char c : line) {
        if (c == ' ' || c == '\t') {
            // A run of blanks gives no empty fields, unlike a split at each separator.
            if (!current.empty())
                fields.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty())
        fields.push_back(current);
    return fields;
}

std::string trimmed(const std::string &text)
{
    const char *blanks = " \t\r\n\f\v";
    const std::string::size_type first = text.find_first_not_of(blanks);
    // Text of blanks alone has no first character to keep, and substr() would throw on npos.
    if (first == std::string::npos)
        return {};
    const std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string toLowerAscii(std::string text)
{
    for (char &c : text) {
        // Independent of the locale; bytes outside A to Z, such as those of UTF-8 letters, stay as
        // they are.
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    // compare() stops at the end of a shorter text, which then differs from the prefix; an empty
    // prefix matches everything.
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string errnoText(int error)
{
    return std::strerror(error);
}

} // namespace WslStandin
