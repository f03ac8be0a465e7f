#include "idmap.h"

#include "fileutil.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
    const pid_t parent = getpid();
    const long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr,
                               nullptr);
    if (child < 0) {
        *error = "a user namespace for the drives cannot be created (" + errnoText(errno) + ")";
        return -1;
    }
    if (child == 0) {
        // The caller may hold the distribution's start lock: a child that outlived it with a
        // copy of that descriptor would keep every later call waiting.
        close_range(0, ~0U, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Killed before the line above: nobody is left to end this child.
        if (getppid() != parent)
            _exit(0);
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

int makeOwnIdsUserNamespace(uid_t inside, gid_t insideGroup, std::string *error)
{
    const uid_t outside = geteuid();
    const gid_t outsideGroup = getegid();
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        *error = "a socket pair cannot be made (" + errnoText(errno) + ")";
        return -1;
    }
    const pid_t child = fork();
    if (child < 0) {
        *error = "fork failed (" + errnoText(errno) + ")";
        close(channel[0]);
        close(channel[1]);
        return -1;
    }
    if (child == 0) {
        // The child's /proc/self names its namespace whatever /proc this is; the parent's pid
        // of it may be of another PID namespace than that /proc's.
        close(channel[0]);
        std::string failure;
        int ns = -1;
        if (unshare(CLONE_NEWUSER) != 0) {
            failure = "unshare failed (" + errnoText(errno) + ")";
        } else if (mapOwnIds(inside, outside, insideGroup, outsideGroup, &failure)) {
            ns = open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC);
            if (ns < 0)
                failure = "opening its namespace failed (" + errnoText(errno) + ")";
        }
        char byte = 0;
        iovec data {&byte, 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        if (ns >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr *header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &ns, sizeof ns);
        }
        if (sendmsg(channel[1], &message, MSG_NOSIGNAL) == 1 && !failure.empty())
            writeAll(channel[1], failure);
        _exit(0);
    }
    close(channel[1]);
    char byte = 0;
    iovec data {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    while ((received = recvmsg(channel[0], &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) { }
    int ns = -1;
    const cmsghdr *header = received == 1 ? CMSG_FIRSTHDR(&message) : nullptr;
    if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
        && header->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(&ns, CMSG_DATA(header), sizeof ns);
    if (ns < 0) {
        std::string failure;
        char buffer[256];
        ssize_t n;
        while ((n = read(channel[0], buffer, sizeof buffer)) > 0
               || (n < 0 && errno == EINTR)) {
            if (n > 0)
                failure.append(buffer, size_t(n));
        }
        *error = "a user namespace for the user cannot be made ("
            + (failure.empty() ? std::string("its maker ended") : failure) + ")";
    }
    close(channel[0]);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) { }
    return ns;
}

} // namespace WslStandin
