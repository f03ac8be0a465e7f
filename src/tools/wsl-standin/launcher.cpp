#include "launcher.h"

#include "accounts.h"
#include "fileutil.h"
#include "idmap.h"
#include "runningdistribution.h"
#include "wslconf.h"

#include <simwindows/drivepath.h>

#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace WslStandin {

namespace {

struct MountedDrive
{
    std::string letter;
    std::string hostFolder;
};

std::string joinUnder(const std::string &root, const std::string &tail)
{
    if (root == "/")
        return tail.empty() ? std::string("/") : (tail[0] == '/' ? tail : '/' + tail);
    return tail.empty() ? root : root + (tail[0] == '/' ? tail : '/' + tail);
}

// "C:\Users\u" -> "/mnt/c/Users/u", cleaned as Windows cleans it ("C:\.." is "C:\"); empty
// when it is no drive path.
std::string windowsToDistributionPath(const std::string &mountRoot, const std::string &path)
{
    const std::optional<SimWindows::DrivePath> drivePath = SimWindows::parseDrivePath(path);
    if (!drivePath)
        return {};
    return joinUnder(mountRoot, drivePath->letter + drivePath->tail());
}

// Lexically: absolute, no "." or ".." parts, no trailing slash. Keeps a bad wsl.conf from
// mounting the drives outside the distribution.
std::optional<std::string> normalizedMountRoot(const std::string &root)
{
    std::string normalized;
    std::string::size_type start = 0;
    const std::string absolute = root.empty() || root[0] != '/' ? '/' + root : root;
    while (start < absolute.size()) {
        std::string::size_type end = absolute.find('/', start);
        if (end == std::string::npos)
            end = absolute.size();
        const std::string part = absolute.substr(start, end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            normalized += '/' + part;
        start = end + 1;
    }
    return normalized.empty() ? std::string("/") : normalized;
}

std::string hostMachine()
{
    utsname names;
    return uname(&names) == 0 ? std::string(names.machine) : std::string("x86_64");
}

unsigned long lockedMountFlags(const std::string &path)
{
    struct statvfs status;
    if (statvfs(path.c_str(), &status) != 0)
        return 0;
    unsigned long flags = 0;
    if (status.f_flag & ST_NOSUID)
        flags |= MS_NOSUID;
    if (status.f_flag & ST_NODEV)
        flags |= MS_NODEV;
    if (status.f_flag & ST_NOEXEC)
        flags |= MS_NOEXEC;
    if (status.f_flag & ST_NOATIME)
        flags |= MS_NOATIME;
    if (status.f_flag & ST_NODIRATIME)
        flags |= MS_NODIRATIME;
    if (status.f_flag & ST_RELATIME)
        flags |= MS_RELATIME;
    return flags;
}

bool bindMount(const std::string &from, const std::string &to, bool readOnly, std::string *error)
{
    if (mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        *error = "binding " + from + " to " + to + " failed (" + errnoText(errno) + ")";
        return false;
    }
    // A user namespace may not drop the flags the host mount has, so repeat them.
    if (readOnly
        && mount(nullptr, to.c_str(), nullptr,
                 MS_BIND | MS_REMOUNT | MS_RDONLY | lockedMountFlags(to), nullptr)
            != 0) {
        *error = "making " + to + " read-only failed (" + errnoText(errno) + ")";
        return false;
    }
    return true;
}

// A bind mount whose files show with the ids of the user namespace idmap (see
// makeSwappingUserNamespace). False when the kernel or the file system cannot idmap.
bool bindIdmapped(const std::string &from, const std::string &to, int idmap)
{
    const int tree = open_tree(AT_FDCWD, from.c_str(), OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC
                                   | AT_RECURSIVE);
    if (tree < 0)
        return false;
    mount_attr attributes {};
    attributes.attr_set = MOUNT_ATTR_IDMAP;
    attributes.userns_fd = uint64_t(idmap);
    const bool mounted
        = mount_setattr(tree, "", AT_EMPTY_PATH | AT_RECURSIVE, &attributes, sizeof attributes)
            == 0
        && move_mount(tree, "", AT_FDCWD, to.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0;
    close(tree);
    return mounted;
}

// "c/Users" for a caller whose working directory is <root>/drives/c/Users (under the automount
// root inside). Each drive by its real path: drive C may be a link to Wine's drive_c.
std::string callerDirectoryOnDrive(const std::vector<MountedDrive> &drives)
{
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return {};
    const std::string directory = cwd;
    for (const MountedDrive &drive : drives) {
        char folder[PATH_MAX];
        if (!realpath(drive.hostFolder.c_str(), folder))
            continue;
        const std::string prefix = folder;
        if (directory == prefix || startsWith(directory, prefix + '/'))
            return drive.letter + directory.substr(prefix.size());
    }
    return {};
}

std::string wslStyleError(const std::string &where, const std::string &what)
{
    return "<3>WSL (" + std::to_string(getpid()) + ") ERROR: " + where + ": " + what;
}

void printToStandardError(const std::string &line)
{
    const std::string text = line + '\n';
    if (write(STDERR_FILENO, text.data(), text.size()) < 0) {
        // Nothing sensible is left to tell anyone.
    }
}

} // namespace

Launcher::Launcher(const Registry &registry, DistributionInfo distribution)
    : m_registry(registry), m_distribution(std::move(distribution))
{ }

LaunchFailure Launcher::run(const LaunchRequest &request)
{
    const Layout &layout = m_registry.layout();
    const std::string &name = m_distribution.name;
    const std::string rootfs = layout.distributionRoot(name);
    auto failure = [&name](const std::string &reason) {
        return LaunchFailure {
            "The distribution \"" + name + "\" cannot be started: " + reason + ".", 255};
    };
    if (!isDirectory(rootfs))
        return failure("its files are missing (" + rootfs + ")");

    const WslConf conf = WslConf::parse(readFile(rootfs + "/etc/wsl.conf").value_or(""));
    const Accounts accounts(rootfs + "/etc");
    std::string userName = request.user;
    if (userName.empty())
        userName = conf.defaultUser.empty() ? m_distribution.defaultUser : conf.defaultUser;
    const std::optional<Account> account = accounts.find(userName);
    if (!account) {
        return {
            wslStyleError("CreateProcessParseCommon:711", "getpwnam(" + userName + ") failed 0"),
            255};
    }
    const std::optional<std::string> ownMountRoot = normalizedMountRoot(conf.automountRoot);
    if (!ownMountRoot)
        return failure("the automount root \"" + conf.automountRoot + "\" leaves the distribution");

    // Windows mounts its fixed drives only; the others need an explicit mount.
    std::vector<MountedDrive> drives;
    if (conf.automountEnabled) {
        for (const Drive &drive : m_registry.drives()) {
            const std::string folder = layout.driveFolder(drive.letter);
            if (drive.type == "fixed" && isDirectory(folder))
                drives.push_back({drive.letter, folder});
        }
    }

    std::string hostname;
    if (const std::optional<std::string> text = readFile(rootfs + "/etc/hostname")) {
        const std::vector<std::string> lines = splitLines(*text);
        if (!lines.empty())
            hostname = trimmed(lines.front());
    }
    // Read now: joining the distribution's mount namespace moves this process to its /.
    const std::string callerOnDrive = callerDirectoryOnDrive(drives);

    // The distribution's PID, mount and host-name namespaces (and, as an ordinary user, its
    // user namespace): joined when it runs, else started with its init, which makes the mounts
    // once; what this call read of wsl.conf and the drives only counts when it starts it.
    const uid_t callerUid = geteuid();
    const gid_t callerGid = getegid();
    // As on WSL, a drive's files belong inside to the distribution's default user, and what it
    // creates there belongs to the Windows user (here: the caller). As root that takes
    // idmapped drive mounts; as an ordinary user the user namespaces map the caller to the
    // default user already. The idmap is made before joining the distribution, so that the
    // process that holds its namespace for a moment is none of the distribution's.
    int drivesIdmap = -1;
    RunningDistribution::Start starting;
    starting.mountRoot = *ownMountRoot;
    starting.prepare = [&] {
        if (callerUid == 0 && !drives.empty()) {
            const std::string defaultUser
                = conf.defaultUser.empty() ? m_distribution.defaultUser : conf.defaultUser;
            const std::optional<Account> owner = accounts.find(defaultUser);
            std::string idmapError; // without the map, the drives are plain bind mounts
            if (owner && (owner->uid != callerUid || owner->gid != callerGid))
                drivesIdmap = makeSwappingUserNamespace(callerUid, owner->uid, callerGid,
                                                        owner->gid, &idmapError);
        }
    };
    starting.setUp = [&](bool userRoad) -> std::string {
        std::string error;
        // Nothing mounted from here on may reach the host's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "making / private failed (" + errnoText(errno) + ")";

        if (!makeDirectories(rootfs + "/usr") || !bindMount("/usr", rootfs + "/usr", true, &error))
            return error.empty() ? std::string("its /usr is missing") : error;
        // Hosts without a merged /usr have real directories here; the admin made empty ones.
        for (const char *top : {"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"}) {
            const std::string target = rootfs + top;
            if (!isSymbolicLink(target) && isDirectory(target) && !isSymbolicLink(top)
                && isDirectory(top) && !bindMount(top, target, true, &error))
                return error;
        }
        // The host's toolchain needs the host's alternatives and library cache next to its /usr.
        for (const char *file : {"/etc/alternatives", "/etc/ld.so.cache"}) {
            const std::string target = rootfs + file;
            if (pathExists(target) && pathExists(file) && !bindMount(file, target, true, &error))
                return error;
        }
        // A /proc of the distribution's PID namespace: only its own processes. Where the kernel
        // refuses a new one (a /proc partly hidden by a container), the host's.
        const std::string proc = rootfs + "/proc";
        if (!makeDirectories(proc))
            return proc + " cannot be created";
        if (mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0
            && !bindMount("/proc", proc, false, &error))
            return error;
        for (const char *system : {"/dev", "/sys"}) {
            const std::string target = rootfs + system;
            if (!makeDirectories(target) || !bindMount(system, target, false, &error))
                return error.empty() ? target + " cannot be created" : error;
        }
        const std::string unameOverride = layout.unameOverride(name);
        if (!m_distribution.architecture.empty() && pathExists(unameOverride)
            && !bindMount(unameOverride, rootfs + "/usr/bin/uname", true, &error))
            return error;
        for (const MountedDrive &drive : drives) {
            const std::string target = rootfs + joinUnder(*ownMountRoot, drive.letter);
            if (!makeDirectories(target, 0777))
                return target + " cannot be created";
            // As an ordinary user the user namespaces map the ids already.
            if (!userRoad && drivesIdmap >= 0
                && bindIdmapped(drive.hostFolder, target, drivesIdmap))
                continue;
            if (!bindMount(drive.hostFolder, target, false, &error))
                return error;
        }
        if (!hostname.empty() && sethostname(hostname.data(), hostname.size()) != 0)
            return "setting the host name \"" + hostname + "\" failed (" + errnoText(errno)
                + ")";

        return {};
    };
    std::string error;
    RunningDistribution running(layout, name);
    switch (running.enter(starting, &error)) {
    case RunningDistribution::Result::NamespacesRefused:
        return {"The simulated distributions need a mount namespace of their own, and neither "
                "a mount namespace nor a user namespace could be created here ("
                    + error
                    + "). Run wsl.exe as root or allow unprivileged user namespaces "
                      "(sysctl kernel.unprivileged_userns_clone=1, "
                      "user.max_user_namespaces > 0).",
                255};
    case RunningDistribution::Result::Failed:
        return failure(error);
    case RunningDistribution::Result::Entered:
        break;
    }
    if (drivesIdmap >= 0)
        close(drivesIdmap); // the init has its mounts
    const bool inUserNamespace = running.inUserNamespace();
    const std::string mountRoot = running.mountRoot();

    // The directory to start in, as the distribution names it.
    std::string home = account->home.empty() ? std::string("/") : account->home;
    std::string directory;
    const bool directoryRequested = request.workingDirectory.has_value();
    if (directoryRequested) {
        const std::string &wanted = *request.workingDirectory;
        if (wanted == "~" || wanted.empty())
            directory = home;
        else if (startsWith(wanted, "~/"))
            directory = joinUnder(home, wanted.substr(2));
        else if (SimWindows::parseDrivePath(wanted))
            directory = windowsToDistributionPath(mountRoot, wanted);
        else
            directory = wanted;
    } else {
        directory = callerOnDrive.empty() ? std::string() : joinUnder(mountRoot, callerOnDrive);
        if (directory.empty())
            directory = home;
    }

    // A fresh environment as the distribution's init builds it; the caller's variables only
    // come in through WSLENV.
    const Knobs knobs = m_registry.knobs();
    std::string path = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/games:"
                       "/usr/local/games:/usr/lib/wsl/lib";
    if (conf.appendWindowsPath) {
        std::string::size_type start = 0;
        const std::string &windowsPath = knobs.windowsPath;
        while (start <= windowsPath.size()) {
            std::string::size_type end = windowsPath.find(';', start);
            if (end == std::string::npos)
                end = windowsPath.size();
            const std::string entry
                = windowsToDistributionPath(mountRoot, windowsPath.substr(start, end - start));
            if (!entry.empty())
                path += ':' + entry;
            start = end + 1;
        }
    }
    std::vector<std::string> environment;
    auto setVariable = [&environment](const std::string &variable, const std::string &value) {
        const std::string prefix = variable + '=';
        for (std::string &entry : environment) {
            if (startsWith(entry, prefix)) {
                entry = prefix + value;
                return;
            }
        }
        environment.push_back(prefix + value);
    };
    const char *term = getenv("TERM");
    setVariable("SHELL", account->shell.empty() ? "/bin/sh" : account->shell);
    setVariable("WSL_DISTRO_NAME", name);
    setVariable("NAME", hostname.empty() ? name : hostname);
    setVariable("PWD", directory);
    setVariable("LOGNAME", account->name);
    setVariable("HOME", home);
    setVariable("LANG", "C.UTF-8");
    setVariable("TERM", term && *term ? term : "xterm-256color");
    setVariable("USER", account->name);
    setVariable("HOSTTYPE",
                m_distribution.architecture.empty() ? hostMachine() : m_distribution.architecture);
    setVariable("PATH", path);
    if (const char *wslenv = getenv("WSLENV")) {
        setVariable("WSLENV", wslenv);
        const std::string list = wslenv;
        std::string::size_type start = 0;
        while (start < list.size()) {
            std::string::size_type end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string item = list.substr(start, end - start);
            const std::string variable = item.substr(0, item.find('/'));
            const std::string flags = item.find('/') == std::string::npos
                ? std::string()
                : item.substr(item.find('/') + 1);
            const char *value = variable.empty() ? nullptr : getenv(variable.c_str());
            if (value && flags.find('w') == std::string::npos) {
                std::string translated = value;
                if (flags.find('p') != std::string::npos) {
                    const std::string mapped = windowsToDistributionPath(mountRoot, value);
                    if (!mapped.empty())
                        translated = mapped;
                }
                setVariable(variable, translated);
            }
            start = end + 1;
        }
    }


    // The program runs in a child, the first process of this call in the distribution's PID
    // namespace; this process passes signals on to it and ends as it ends.
    sigset_t previousMask;
    RunningDistribution::blockForwardedSignals(&previousMask);
    const pid_t programProcess = fork();
    if (programProcess < 0) {
        sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        return failure("fork failed (" + errnoText(errno) + ")");
    }
    if (programProcess > 0)
        running.superviseAndExit(programProcess, previousMask);
    sigprocmask(SIG_SETMASK, &previousMask, nullptr);

    // The kernel refuses new user namespaces after chroot, so the user's one comes first.
    if (inUserNamespace && account->uid != 0
        && !running.enterUserNamespace(account->uid, account->gid, &error))
        return failure("the user \"" + account->name + "\" cannot be entered: " + error);
    if (chroot(rootfs.c_str()) != 0 || chdir("/") != 0)
        return failure("chroot failed (" + errnoText(errno) + ")");
    if (!inUserNamespace && account->uid != 0) {
        const std::vector<gid_t> groups = accounts.supplementaryGroups(*account);
        if (setgroups(groups.size(), groups.data()) != 0 || setgid(account->gid) != 0
            || setuid(account->uid) != 0)
            return failure("switching to the user \"" + account->name + "\" failed ("
                           + errnoText(errno) + ")");
    }

    // The real wsl.exe runs the command anyway when --cd names no directory.
    if (chdir(directory.c_str()) != 0) {
        printToStandardError(
            wslStyleError("CreateProcessEntryCommon:505",
                          "chdir(" + directory + ") failed " + std::to_string(errno)));
        directory = chdir(home.c_str()) == 0 ? home : std::string("/");
        if (directory == "/" && chdir("/") != 0)
            return failure("no working directory is accessible");
        setVariable("PWD", directory);
    }

    std::vector<std::string> arguments;
    std::string program;
    const std::string shell = account->shell.empty() ? std::string("/bin/sh") : account->shell;
    if (request.command.empty()) {
        program = shell;
        arguments.push_back('-' + shell.substr(shell.rfind('/') + 1));
    } else if (request.throughShell) {
        std::string line;
        for (const std::string &word : request.command)
            line += (line.empty() ? "" : " ") + word;
        program = shell;
        arguments = {shell, "-c", line};
    } else {
        program = request.command.front();
        arguments = request.command;
    }
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (std::string &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Killing this call's wsl.exe outright ends the program, as it did when both were one.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    environ = envp.data(); // execvp searches the PATH of the distribution
    execvp(program.c_str(), argv.data());
    const int execError = errno;
    printToStandardError(wslStyleError("CreateProcessCommon:559",
                                       "execvpe(" + program + ") failed: " + errnoText(execError)));
    return {{}, 1};
}

} // namespace WslStandin
