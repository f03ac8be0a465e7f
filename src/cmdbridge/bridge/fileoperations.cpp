/*
 * Carries out single file system operations with direct POSIX calls and keeps no state between
 * them. Operations that can fail hand back errno, saved before a cleaning close() could overwrite
 * it, and fill their out-parameters on success. Questions about a path answer a plain value
 * instead: one that cannot be examined gives a default StatInfo or false. Names of users and
 * groups come from scanning the system's text files.
 */
#include "fileoperations.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace CmdBridge::FileOperations {

using Protocol::MessageType;
using Protocol::StatInfo;

// The access bits stay at their default here, since they need a path; statPath() adds them.
StatInfo statInfo(const struct stat &st)
{
    StatInfo info;
    info.exists = true;
    info.mode = st.st_mode;
    info.uid = st.st_uid;
    info.gid = st.st_gid;
    info.size = std::uint64_t(st.st_size);
    // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
    info.mtimeNs = std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    info.linkCount = st.st_nlink;
    return info;
}

// Asks the kernel for each right separately, so rights that the mode bits do not show, such as
// those of an ACL, count too. A failed check, also for a missing path, just leaves its bit out.
std::uint8_t accessOf(int dirFd, const char *path)
{
    std::uint8_t access = 0;
    if (::faccessat(dirFd, path, R_OK, 0) == 0)
        access |= Protocol::accessRead;
    if (::faccessat(dirFd, path, W_OK, 0) == 0)
        access |= Protocol::accessWrite;
    if (::faccessat(dirFd, path, X_OK, 0) == 0)
        access |= Protocol::accessExecute;
    return access;
}

StatInfo statPath(const std::string &path, bool followLinks)
{
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return StatInfo();
    StatInfo info = statInfo(st);
    // faccessat() follows links even after lstat(): a dangling link exists, with access 0.
    info.access = accessOf(AT_FDCWD, path.c_str());
    return info;
}

bool testPath(MessageType test, const std::string &path)
{
    const char *p = path.c_str();
    struct stat st {};
    // Has to come before stat(), which follows the link and would hide it.
    if (test == MessageType::IsSymLink)
        return ::lstat(p, &st) == 0 && S_ISLNK(st.st_mode);
    if (::stat(p, &st) != 0)
        return false;
    const bool isReg = S_ISREG(st.st_mode);
    const bool isDir = S_ISDIR(st.st_mode);
    switch (test) {
    case MessageType::Exists: return true;
    case MessageType::IsFile: return isReg;
    case MessageType::IsDirectory: return isDir;
    case MessageType::IsExecutableFile: return isReg && ::access(p, X_OK) == 0;
    case MessageType::IsReadableFile: return isReg && ::access(p, R_OK) == 0;
    case MessageType::IsWritableFile: return isReg && ::access(p, W_OK) == 0;
    // A directory needs X_OK as well: without the search permission its entries cannot be reached.
    case MessageType::IsReadableDirectory: return isDir && ::access(p, R_OK | X_OK) == 0;
    case MessageType::IsWritableDirectory: return isDir && ::access(p, W_OK | X_OK) == 0;
    default: return false;
    }
}

int ensureExistingFile(const std::string &path)
{
    // Without O_TRUNC a file that is already there keeps its content.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        // A directory of that name "exists", but it is no file.
        return errno;
    }
    ::close(fd);
    return 0;
}

// Creates each prefix of the path in turn: "/a/b" gives "" (skipped), "/a", then "/a/b".
int createDirectory(const std::string &path)
{
    std::string partial;
    partial.reserve(path.size());
    std::size_t pos = 0;
    while (pos <= path.size()) {
        const std::size_t slash = path.find('/', pos);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        partial = path.substr(0, end);
        pos = end + 1;
        if (partial.empty() || partial == "." || partial == "..")
            continue;
        // EEXIST also comes for a plain file of that name; the next mkdir() or the stat() at the
        // end finds that out.
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int removeFile(const std::string &path)
{
    // lstat(), so that a link to a directory is removed as a link and not refused as a directory.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EISDIR;
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// Called by nftw() for each entry; a nonzero result stops the walk and becomes its return value.
// An entry that has vanished meanwhile counts as removed.
static int removeOne(const char *path, const struct stat *, int flag, struct FTW *)
{
    const int rc = flag == FTW_DP ? ::rmdir(path) : ::unlink(path);
    return rc == 0 || errno == ENOENT ? 0 : errno;
}

int removeRecursively(const std::string &path)
{
    // Whatever names the root: "/", "//", "/./.." all end up there.
    char *resolved = ::realpath(path.c_str(), nullptr);
    // A path that does not resolve, such as a dangling link, gives null here and is left to
    // lstat().
    if (resolved) {
        const bool isRoot = std::string(resolved) == "/";
        std::free(resolved);
        if (isRoot)
            return EPERM;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.c_str()) == 0 ? 0 : errno;
    // FTW_DEPTH reports a directory after its content, when rmdir() can succeed; FTW_PHYS keeps
    // the walk from following links out of the tree. 32 limits the directories held open at once.
    const int rc = ::nftw(path.c_str(), removeOne, 32, FTW_DEPTH | FTW_PHYS);
    return rc == -1 ? errno : rc;
}

// write() may take fewer bytes than asked, so the rest is offered again. On failure errno is left
// for the caller.
static bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

int copyFile(const std::string &source, const std::string &target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || S_ISDIR(st.st_mode)) {
        // st starts zeroed, so a failed fstat() does not look like a directory and errno is
        // reported.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(in);
        return error;
    }
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    std::vector<char> buffer(1 << 20);
    int error = 0;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (n > 0 && !writeAll(out, buffer.data(), std::size_t(n)))) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
    }
    // open() applies the umask and ignores the mode for an existing target: 0666 under umask 022
    // would end up as 0644.
    if (!error && ::fchmod(out, st.st_mode & 07777) != 0)
        error = errno;
    // close() can be the first to report a failed write, but must not replace an earlier error.
    if (::close(out) != 0 && !error)
        error = errno;
    ::close(in);
    return error;
}

int symLinkTarget(const std::string &path, std::string *target)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            // No link at all answers an empty target, as QFileInfo does.
            if (errno == EINVAL || errno == ENOENT) {
                target->clear();
                return 0;
            }
            return errno;
        }
        // readlink() cuts off silently, so a completely filled buffer may hold only part of the
        // target: 4096 bytes lead to another try with 8192.
        if (std::size_t(n) < buffer.size()) {
            target->assign(buffer.data(), std::size_t(n));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Counts the blocks open to unprivileged users, in units of the fragment size.
int bytesAvailable(const std::string &path, std::int64_t *bytes)
{
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        return errno;
    *bytes = std::int64_t(vfs.f_bavail) * std::int64_t(vfs.f_frsize);
    return 0;
}

// "/tmp/x" becomes "/tmp/x.XXXXXX" before the call fills in the letters. The file or directory is
// left in place for the caller.
int createTemp(const std::string &pathTemplate, bool directory, std::string *created)
{
    std::string name = pathTemplate;
    if (name.size() < 6 || name.compare(name.size() - 6, 6, "XXXXXX") != 0)
        name += ".XXXXXX";
    // The call rewrites its argument, so it needs a writable, terminated copy.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (directory) {
        if (!::mkdtemp(buffer.data()))
            return errno;
    } else {
        const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
        if (fd < 0)
            return errno;
        ::close(fd);
    }
    created->assign(buffer.data());
    return 0;
}

// Field 0 is the name, field 2 the id, in both files.
static std::string lookUpName(const char *file, std::uint32_t id)
{
    std::ifstream in(file);
    std::string line;
    const std::string idText = std::to_string(id);
    while (std::getline(in, line)) {
        const std::size_t first = line.find(':');
        if (first == std::string::npos)
            continue;
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::size_t third = line.find(':', second + 1);
        if (third == std::string::npos)
            continue;
        // Compares the whole field: id 100 does not match "1000". In "root:x:0:0:" the colons at
        // 4, 6 and 8 enclose the "0" at 7.
        if (line.compare(second + 1, third - second - 1, idText) == 0)
            return line.substr(0, first);
    }
    // Also reached when the file cannot be opened, as the loop then reads nothing.
    return idText;
}

std::string userName(std::uint32_t uid)
{
    return lookUpName("/etc/passwd", uid);
}

std::string groupName(std::uint32_t gid)
{
    return lookUpName("/etc/group", gid);
}

} // namespace CmdBridge::FileOperations
