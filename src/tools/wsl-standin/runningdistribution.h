// A running simulated distribution: its own PID, mount and host-name namespaces with a small
// init, made by the first call and joined by every later one while any process of the
// distribution lives, so that a pid printed by one call is the pid that "kill" sees in another,
// every call sees the same mounts (and the same /proc/PID/exe paths), and no call reaches a
// process of the host. The distribution runs exactly while its init lives.
//
// Files below the distribution's directory (see SimWindows::Layout):
//   start.lock    taken exclusively while a call joins or starts the distribution, and by the
//                 init while it decides to end, so that two first calls end in one namespace
//   init.lock     held exclusively by the init for its life; holds "<pid> root|user <root>",
//                 the init's pid on this machine, how its namespaces were made and the
//                 automount root its mounts were made with
//   running.lock  held shared by every process of the distribution (inherited descriptor); the
//                 init ends when nobody holds it any more
//   user-namespaces/<uid>-<gid>
//                 on an ordinary user's road, the user namespace of that user (bound onto the
//                 file in the distribution's mount namespace only); the directory is the lock
//                 under which the first of the user's calls makes it
#pragma once

#include <simwindows/layout.h>

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace WslStandin {

class RunningDistribution
{
public:
    // Above what programs use for their own files, inherited by everything the program starts.
    static constexpr int RunningLockFd = 100;

    RunningDistribution(const SimWindows::Layout &layout, std::string name);
    ~RunningDistribution();
    RunningDistribution(const RunningDistribution &) = delete;
    RunningDistribution &operator=(const RunningDistribution &) = delete;

    enum class Result { Entered, NamespacesRefused, Failed };

    // How a starting distribution gets its mounts: prepare() runs in this process before the
    // init exists (what it makes belongs to no process of the distribution); setUp() runs in
    // the init, in its fresh namespaces, before any call joins, and returns an error text or
    // nothing. mountRoot is recorded for the calls that join later.
    struct Start
    {
        std::function<void()> prepare;
        std::function<std::string(bool userRoad)> setUp;
        std::string mountRoot;
    };

    // Joins the distribution's namespaces, starting its init when it does not run, and keeps
    // the running lock open at RunningLockFd for the program. Afterwards this process is in
    // the distribution's mount and host-name namespaces (its root and working directory are
    // the host's /) and the children it forks live in its PID namespace. As an ordinary user
    // (or as root without the capability) this process is then root of the distribution's
    // user namespace, which maps the caller to root.
    Result enter(const Start &start, std::string *error);
    bool inUserNamespace() const { return m_userRoad; }
    // On the user road, in the program's process before chroot: moves this process into the
    // user namespace shared by every call of the user with these ids (made by the first of
    // them), which maps them to the distribution's root. So the user's programs of one call
    // may look at (/proc/PID/exe) and signal those of another, as on one system.
    bool enterUserNamespace(uid_t uid, gid_t gid, std::string *error);
    // The automount root the running distribution was started with.
    const std::string &mountRoot() const { return m_mountRoot; }

    // In the parent once the program's process is forked: passes the forwarded signals on to
    // it, waits for it, waits for the init to end when it was the last process of the
    // distribution, and ends as the program ended (the same exit code, or the same signal).
    [[noreturn]] void superviseAndExit(pid_t program, const sigset_t &previousMask);

    // The signals that the caller of wsl.exe may send to end or tell the program something.
    static void blockForwardedSignals(sigset_t *previous);

    // Whether the distribution's init lives.
    static bool isRunning(const SimWindows::Layout &layout, const std::string &name);

private:
    Result join(std::string *error, const Start *mayStart); // may start: how
    Result start(const Start &how, std::string *error);

    const SimWindows::Layout &m_layout;
    std::string m_name;
    int m_startLock = -1;
    int m_initLock = -1;
    int m_initPidFd = -1;
    bool m_userRoad = false;
    std::string m_mountRoot;
};

} // namespace WslStandin
