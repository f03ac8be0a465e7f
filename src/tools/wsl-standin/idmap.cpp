#include "idmap.h"

#include "fileutil.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace WslStandin {

namespace {

bool writeProcFile(const std::string &path, const std::string &text)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

// "inside outside count" lines: a and b trade places, every other id maps to itself.
std::string swappingMap(uint32_t a, uint32_t b)
{
    constexpr uint64_t End = 4294967295u; // (uid_t)-1 is no id
    if (a > b)
        std::swap(a, b);
    if (a == b)
        return "0 0 " + std::to_string(End) + '\n';
    std::string map;
    auto line = [&map](uint64_t inside, uint64_t outside, uint64_t count) {
        if (count > 0)
            map += std::to_string(inside) + ' ' + std::to_string(outside) + ' '
                + std::to_string(count) + '\n';
    };
    line(0, 0, a);
    line(a, b, 1);
    line(uint64_t(a) + 1, uint64_t(a) + 1, uint64_t(b) - a - 1);
    line(b, a, 1);
    line(uint64_t(b) + 1, uint64_t(b) + 1, End - b - 1);
    return map;
}

} // namespace

bool mapOwnIds(uid_t inside, uid_t outside, gid_t insideGroup, gid_t outsideGroup,
               std::string *error)
{
    writeProcFile("/proc/self/setgroups", "deny"); // already "deny" in a nested namespace
    if (!writeProcFile("/proc/self/uid_map",
                       std::to_string(inside) + ' ' + std::to_string(outside) + " 1\n")
        || !writeProcFile("/proc/self/gid_map",
                          std::to_string(insideGroup) + ' ' + std::to_string(outsideGroup)
                              + " 1\n")) {
        *error = "writing the id map of a user namespace failed (" + errnoText(errno) + ")";
        return false;
    }
    return true;
}

int makeSwappingUserNamespace(uid_t hostUid, uid_t shownUid, gid_t hostGid, gid_t shownGid,
                              std::string *error)
{
    // A child that only holds the new namespace until its maps are written and it is opened.
    const long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr,
                               nullptr);
    if (child < 0) {
        *error = "a user namespace for the drives cannot be created (" + errnoText(errno) + ")";
        return -1;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;)
            pause();
    }
    const std::string proc = "/proc/" + std::to_string(child);
    int fd = -1;
    if (!writeProcFile(proc + "/uid_map", swappingMap(hostUid, shownUid))
        || !writeProcFile(proc + "/gid_map", swappingMap(hostGid, shownGid))) {
        *error = "writing the id map of the drives failed (" + errnoText(errno) + ")";
    } else if ((fd = open((proc + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC)) < 0) {
        *error = "opening the user namespace of the drives failed (" + errnoText(errno) + ")";
    }
    // Our own child, a positive pid. Not waited for here: its namespace's teardown is slow,
    // and nothing waits for it to be reaped.
    kill(pid_t(child), SIGKILL);
    return fd;
}

} // namespace WslStandin
