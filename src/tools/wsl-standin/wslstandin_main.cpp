// wsl-standin: creates and changes a simulated Windows (drives, distributions, knobs) for the
// wsl.exe stand-in. See docs/wsl-standin.md and "wsl-standin --help".
#include "accounts.h"
#include "fileutil.h"
#include "registry.h"

#include <simwindows/drivepath.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace WslStandin;

namespace {

// Printed word for word by main() for --help. The text starts right behind the opening
// parenthesis, so no blank line comes first. The commands are listed here and dispatched in
// Admin::run(), so a new or renamed command has to be entered in both places.
const char UsageText[] = R"(Usage: wsl-standin [--root DIR] COMMAND [ARGUMENTS]

Creates and changes a simulated Windows for the wsl.exe stand-in. The root directory is
--root, else $TARNIX_SIMULATED_WINDOWS, else ~/.local/share/tarnix/simulated-windows.

Commands:
  init [--fresh] [--no-wsl-exe] [--wine-prefix DIR [--relay FILE]]
                                  create the root with drive C (fixed) and wsl.exe in
                                  C:\Windows\System32; --fresh deletes an existing one first;
                                  --wine-prefix makes drive C the Wine prefix's drive_c and
                                  installs FILE (the Windows wsl.exe relay) as its wsl.exe
  add-distribution NAME [OPTIONS] install a distribution (the first one becomes the default)
  set-distribution NAME OPTIONS   change an installed distribution
      --user USER [--uid N]       default user (created when new; uid 1000 or the next free)
      --add-user USER[:UID]       another user (repeatable)
      --arch ARCH                 what "uname -m" reports inside (empty: the host's)
      --wsl-conf TEXT             the text of /etc/wsl.conf
      --wsl-conf-file FILE        /etc/wsl.conf copied from FILE
      --hostname NAME             the text of /etc/hostname
      --version 1|2               the version shown by "wsl.exe --list --verbose"
      --never-answers yes|no      every program started in it hangs
      --default                   make it the default distribution
  remove-distribution NAME
  set-default NAME
  add-drive LETTER [TYPE]         TYPE: fixed (default), remote, removable, cdrom, ramdisk, missing
  set-drive LETTER TYPE
  remove-drive LETTER             the drive and its files
  set-latency MS                  added to every wsl.exe call
  set-listing ok|fails|hangs|garbage
                                  how "wsl.exe --list" behaves
  set-windows-path TEXT           the Windows PATH that distributions append (";"-separated)
  calls [--reset]                 print (or reset) the number of wsl.exe calls so far
  install-wsl-exe [FILE] | remove-wsl-exe
                                  FILE: another wsl.exe (on Wine's drive C: the relay, needed)
  destroy                         delete the whole simulated Windows (links not followed, so
                                  Wine's drive C stays)
  path root | wsl-exe | drive LETTER | distribution NAME
                                  print where that lives on this machine
  show                            print the whole state
)";

// The error type of the helpers that do not print. They return std::optional<Failure>: an empty
// optional means success, a set one carries the text. The caller can therefore clean up first, as
// addDistribution() does, and print afterwards.
struct Failure
{
    // Without the program name and line end, which fail() adds.
    std::string message;
};

// Ends a command that was understood but could not be carried out. The result is the exit status
// 1, so callers write "return fail(...)" and the number travels through run() to main().
int fail(const std::string &message)
{
    std::fprintf(stderr, "wsl-standin: %s\n", message.c_str());
    return 1;
}

// For a command line that is malformed: exit status 2, so that a script can tell it from a failed
// operation (1), and a pointer to --help.
int usageError(const std::string &message)
{
    std::fprintf(stderr, "wsl-standin: %s\nRun \"wsl-standin --help\" for the commands.\n",
                 message.c_str());
    return 2;
}

// The folder of the running program, found through the Linux link /proc/self/exe, so it does not
// depend on the current directory or on argv[0]. installWslExe() looks there for the wsl.exe to
// install when no file is named.
std::string ownDirectory()
{
    // readlink() does not terminate its result; the string is therefore built from the returned
    // length.
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return ".";
    const std::string path(self, size_t(length));
    // Cuts before the last slash: "/opt/t/wsl-standin" gives "/opt/t". A program directly in "/"
    // gives an empty string, which still works because the caller appends "/wsl.exe".
    return path.substr(0, path.rfind('/'));
}

// Also sets the mode of a directory that exists already. The mode applies to the last component
// alone; parents created on the way keep what makeDirectories() gave them. On false, callers
// report errno, so nothing that could change it may run in between.
bool makeDirectoryWithMode(const std::string &path, mode_t mode)
{
    // chmod after mkdir: the umask must not narrow what the simulated system promises.
    return makeDirectories(path) && chmod(path.c_str(), mode) == 0;
}

// One letter (any script), in lower case as its folder is named.
std::optional<std::string> driveLetter(const std::string &text)
{
    return SimWindows::driveFolderName(text);
}

// The name is used to build directory paths, including one that addDistribution() hands to
// removeTree(), so a slash, "." and ".." must not get through. The listed characters also need no
// escaping in the quoted values of /etc/os-release, where createRootFileSystem() writes the name.
bool isValidDistributionName(const std::string &name)
{
    return !name.empty() && name != "." && name != ".."
        && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789._-")
        == std::string::npos;
}

// A user name becomes a field of /etc/passwd and /etc/group and the last part of the home
// directory. A colon or a line end would break the records, a slash the path. The empty name is
// refused too, which is what "--add-user :1005" would yield.
bool isValidUserName(const std::string &name)
{
    return !name.empty() && name[0] != '-'
        && name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "0123456789._-")
        == std::string::npos;
}

// The login shell for the accounts of a new distribution. "||" binds tighter than "?:", so bash
// found in either place gives "/bin/bash"; without it the answer is "/bin/sh".
std::string hostShell()
{
    return pathExists("/usr/bin/bash") || pathExists("/bin/bash") ? "/bin/bash" : "/bin/sh";
}

// "uname" of a distribution with another machine architecture: everything from the kernel,
// except the machine.
std::string unameScript(const std::string &architecture)
{
    // The architecture is pasted between single quotes, which works because applyOptions() refuses
    // quotes, backslashes and white space in it. The script gathers option letters in "want" and
    // then prints in a fixed order: "uname -ms" gives want=ms and prints the kernel name before
    // the machine. Without arguments it acts as "-s". The letter "a" selects all fields except "p"
    // and "i", which print "unknown" when asked for by themselves.
    return R"(#!/bin/sh
# uname of a simulated distribution whose machine differs from the host's.
machine=')"
        + architecture + R"('
[ $# -eq 0 ] && set -- -s
want=''
for argument do
    case "$argument" in
    --all) want="${want}a" ;;
    --kernel-name) want="${want}s" ;;
    --nodename) want="${want}n" ;;
    --kernel-release) want="${want}r" ;;
    --kernel-version) want="${want}v" ;;
    --machine) want="${want}m" ;;
    --processor) want="${want}p" ;;
    --hardware-platform) want="${want}i" ;;
    --operating-system) want="${want}o" ;;
    --*) echo "uname: unrecognized option '$argument'" >&2; exit 1 ;;
    -*) want="${want}${argument#-}" ;;
    *) echo "uname: extra operand '$argument'" >&2; exit 1 ;;
    esac
done
case "$want" in *[!asnrvmpio]*) echo "uname: invalid option" >&2; exit 1 ;; esac
read -r kernel < /proc/sys/kernel/ostype
read -r node < /proc/sys/kernel/hostname
read -r release < /proc/sys/kernel/osrelease
read -r version < /proc/sys/kernel/version
out=''
add() { out="${out:+$out }$1"; }
has() { case "$want" in *"$1"*|*a*) return 0 ;; esac; return 1; }
has s && add "$kernel"
has n && add "$node"
has r && add "$release"
has v && add "$version"
has m && add "$machine"
case "$want" in *p*) add unknown ;; esac
case "$want" in *i*) add unknown ;; esac
has o && add GNU/Linux
printf '%s\n' "$out"
)";
}

// One run of the program carries out one command on one simulated Windows. The methods that return
// int are commands or parts of them: they print their own error and return the exit status, 0 for
// success. Those that return std::optional<Failure> print nothing and leave the report to their
// caller. No state is kept between runs except in the files under the root.
class Admin
{
public:
    // The layout is copied into m_layout first and moved into m_registry second. That order comes
    // from the order in which the members are declared, not from this list; with the declarations
    // swapped, m_layout would be copied from a moved-from object.
    explicit Admin(Layout layout) : m_layout(layout), m_registry(std::move(layout)) { }

    int run(const std::vector<std::string> &arguments);

private:
    int init(const std::vector<std::string> &arguments);
    int addDistribution(const std::vector<std::string> &arguments);
    int setDistribution(const std::vector<std::string> &arguments);
    int removeDistribution(const std::vector<std::string> &arguments);
    int setDefault(const std::vector<std::string> &arguments);
    int addDrive(const std::vector<std::string> &arguments);
    int setDrive(const std::vector<std::string> &arguments);
    int removeDrive(const std::vector<std::string> &arguments);
    int setKnob(const std::string &command, const std::vector<std::string> &arguments);
    int calls(const std::vector<std::string> &arguments);
    int installWslExe(const std::vector<std::string> &arguments);
    int removeWslExe();
    int destroy();
    int shareWineDriveC(const std::string &prefix);
    // Drive C is Wine's drive_c: a link that other simulated Windows may share.
    bool isWineDriveC() const { return isSymbolicLink(m_layout.driveFolder("c")); }
    // A path, whether or not a file is there; callers test for the file themselves.
    std::string installedWslExe() const;
    int path(const std::vector<std::string> &arguments);
    int show();

    std::optional<Failure> requireRoot() const;
    // Serves both add-distribution and set-distribution. The caller passes info with the values to
    // start from, and options that are not given leave them as they are.
    std::optional<Failure> applyOptions(DistributionInfo &info,
                                        const std::vector<std::string> &options, bool creating);
    std::optional<Failure> createRootFileSystem(const std::string &name);
    // A uid left empty means the next free one from 1000 upwards.
    std::optional<Failure> ensureUser(const std::string &name, const std::string &user,
                                      std::optional<uid_t> uid);
    std::optional<Failure> placeDriveFolder(const std::string &letter, const std::string &type);

    // Says where things are under the root; m_registry, built from the same layout, reads and
    // writes the lists and settings stored there.
    Layout m_layout;
    Registry m_registry;
};

// Takes the command name off the front and passes the rest on, so each method sees its own
// arguments from index 0. What the method returns is the exit status of the program.
int Admin::run(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return usageError("no command given");
    const std::string &command = arguments.front();
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Handled before the check below, since init is what creates the root that the check asks for.
    if (command == "init")
        return init(rest);
    // "path" is let through without a root, so that a script can ask where something would be
    // before it is created. All other commands from here on may rely on a root that init has set
    // up.
    if (command != "path") {
        if (const std::optional<Failure> failure = requireRoot())
            return fail(failure->message);
    }
    if (command == "add-distribution")
        return addDistribution(rest);
    if (command == "set-distribution")
        return setDistribution(rest);
    if (command == "remove-distribution")
        return removeDistribution(rest);
    if (command == "set-default")
        return setDefault(rest);
    if (command == "add-drive")
        return addDrive(rest);
    if (command == "set-drive")
        return setDrive(rest);
    if (command == "remove-drive")
        return removeDrive(rest);
    // The three knobs share one method, which needs the command name to know which value to
    // change.
    if (command == "set-latency" || command == "set-listing" || command == "set-windows-path")
        return setKnob(command, rest);
    if (command == "calls")
        return calls(rest);
    if (command == "install-wsl-exe")
        return installWslExe(rest);
    if (command == "destroy")
        return destroy();
    if (command == "remove-wsl-exe")
        return removeWslExe();
    if (command == "path")
        return path(rest);
    if (command == "show")
        return show();
    return usageError("unknown command \"" + command + "\"");
}

// The knobs file is the mark of a simulated Windows. init writes it when it is absent and uses the
// same test before it deletes an existing directory with --fresh.
std::optional<Failure> Admin::requireRoot() const
{
    if (!pathExists(m_layout.knobsFile()))
        return Failure {"no simulated Windows at " + m_layout.root()
                        + " (create one with \"wsl-standin init\")"};
    return std::nullopt;
}

// May be repeated on an existing root: each step adds what is missing and leaves knobs,
// distributions and drives that are there alone. The options are checked completely before the
// first change to the disk, so a wrong command line deletes nothing, even with --fresh.
int Admin::init(const std::vector<std::string> &arguments)
{
    bool fresh = false;
    bool withWslExe = true;
    std::string winePrefix;
    std::string relay;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--fresh") {
            fresh = true;
        } else if (argument == "--no-wsl-exe") {
            withWslExe = false;
        } else if ((argument == "--wine-prefix" || argument == "--relay")
                   && i + 1 < arguments.size()) {
            (argument == "--relay" ? relay : winePrefix) = arguments[++i];
            // The prefix becomes the target of a symbolic link, and a relative target would be
            // looked up from the folder of the link, not from the current directory.
            if (arguments[i].empty() || arguments[i][0] != '/')
                return usageError("init: " + argument + " needs an absolute path");
        } else {
            return usageError("init: unknown option \"" + argument + "\"");
        }
    }
    // Two combinations are refused: a relay without a Wine prefix, and a Wine prefix without a
    // relay unless --no-wsl-exe says that no wsl.exe is wanted.
    if (!relay.empty() && winePrefix.empty())
        return usageError("init: --relay belongs to --wine-prefix");
    if (!winePrefix.empty() && withWslExe && relay.empty())
        return usageError("init: on Wine's drive C, wsl.exe is the relay: give --relay FILE "
                          "(or --no-wsl-exe)");
    const std::string &root = m_layout.root();
    // Without a knobs file, rmdir() is the test: it removes an empty directory and fails on one
    // with content, which is then left untouched. ENOENT is accepted because another process may
    // have removed the directory since isDirectory(). After a successful rmdir() the root is gone,
    // so removeTree() must count an absent path as deleted.
    if (fresh && isDirectory(root)) {
        // Never wipe a directory that is something else.
        if (!pathExists(m_layout.knobsFile()) && rmdir(root.c_str()) != 0 && errno != ENOENT)
            return fail(root + " exists and is no simulated Windows; not deleting it");
        if (!removeTree(root))
            return fail("cannot delete " + root + ": " + errnoText(errno));
    }
    if (!makeDirectories(root) || !makeDirectories(root + "/distributions")
        || !makeDirectories(m_layout.drivesDirectory()))
        return fail("cannot create " + root + ": " + errnoText(errno));
    // Default knobs are written for a new root only; a repeated init keeps latency, listing and
    // PATH as they were set.
    if (!pathExists(m_layout.knobsFile()) && !m_registry.writeKnobs(Knobs()))
        return fail("cannot write " + m_layout.knobsFile() + ": " + errnoText(errno));
    if (!pathExists(m_layout.distributionList()) && !m_registry.writeDistributionNames({}))
        return fail("cannot write " + m_layout.distributionList() + ": " + errnoText(errno));
    // Has to come before the drive C below is made. placeDriveFolder() would otherwise create a
    // real folder, and shareWineDriveC() refuses to replace one; with the link in place it leaves
    // Wine's folders alone.
    if (!winePrefix.empty()) {
        if (const int failed = shareWineDriveC(winePrefix))
            return failed;
    }
    // Depends on the list, not on the folder: once a list exists, init does not add drive C to it
    // again, so a drive C taken away with remove-drive stays off the list.
    if (!pathExists(m_layout.driveTypesFile())) {
        if (!m_registry.writeDrives({{"c", "fixed"}}))
            return fail("cannot write " + m_layout.driveTypesFile() + ": " + errnoText(errno));
        if (const std::optional<Failure> failure = placeDriveFolder("c", "fixed"))
            return fail(failure->message);
    }
    // Parallel tests share Wine's drive C: the relay is put in place every time (unless it is
    // there already), so that one of another build does not stay.
    if (!relay.empty() && withWslExe)
        return installWslExe({relay});
    // Without a relay, a wsl.exe that is in place is kept, whatever it is. If drive C is Wine's
    // from an earlier init and has none, installWslExe() fails here, as it needs a file for that
    // drive.
    if (withWslExe && !pathExists(installedWslExe()))
        return installWslExe({});
    return 0;
}

// drives/c becomes a link to the prefix's drive_c, so that C: of a Windows program under Wine
// and /mnt/c of the distributions are one place.
int Admin::shareWineDriveC(const std::string &prefix)
{
    // The result is compared as text with the target of an existing link, so the prefix is cleaned
    // first and not used as typed.
    const std::string driveC = SimWindows::cleanPath(prefix) + "/drive_c";
    if (!isDirectory(driveC))
        return fail(driveC + " is no folder: make the Wine prefix first (WINEPREFIX=" + prefix
                    + " wineboot)");
    const std::string folder = m_layout.driveFolder("c");
    // Four cases: a link to the same place is left as it is; a link to another prefix is replaced
    // below; a real folder, also one kept aside for a missing drive, is refused because it holds
    // files of its own; with nothing there, the link is created.
    if (isSymbolicLink(folder)) {
        char target[PATH_MAX];
        const ssize_t length = readlink(folder.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, size_t(length)) == driveC)
            return 0;
    } else if (pathExists(folder) || pathExists(m_layout.missingDriveFolder("c"))) {
        return fail("drive C of " + m_layout.root()
                    + " has files of its own; \"init --fresh --wine-prefix\" replaces them");
    }
    // symlink() cannot replace an existing name, but rename() can, and does it in one step:
    // another process sees the old link or the new one and at no moment none. The process id keeps
    // parallel runs apart; the unlink() clears what an earlier process with the same id may have
    // left.
    const std::string temporary = folder + ".new-" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(driveC.c_str(), temporary.c_str()) != 0
        || rename(temporary.c_str(), folder.c_str()) != 0) {
        // Saved first, because the unlink() may change errno before the message is built.
        const int error = errno;
        unlink(temporary.c_str());
        return fail("cannot link " + folder + " to " + driveC + ": " + errnoText(error));
    }
    return 0;
}

// The answer follows from what drives/c is at the moment of the call. init() therefore asks only
// after shareWineDriveC() has run.
std::string Admin::installedWslExe() const
{
    // Wine's own folders are lower case; a second "Windows" beside "windows" would confuse it.
    if (isWineDriveC())
        return m_layout.driveFolder("c") + "/windows/system32/wsl.exe";
    return m_layout.installedWslExe();
}

// Makes the folder of a drive match its type. A missing drive keeps its files in a second place,
// so the type can be changed back without loss: "set-drive d missing" moves the folder of D aside,
// "set-drive d fixed" moves it back. A change from fixed to remote moves nothing and sets the mode
// again. Callers write the list of drives themselves, and must have checked the letter and the
// type.
std::optional<Failure> Admin::placeDriveFolder(const std::string &letter, const std::string &type)
{
    const std::string present = m_layout.driveFolder(letter);
    const std::string missing = m_layout.missingDriveFolder(letter);
    // Both are references to the two strings above: "wanted" is where the folder belongs for the
    // new type, "other" where it may be now.
    const std::string &wanted = type == "missing" ? missing : present;
    const std::string &other = type == "missing" ? present : missing;
    // Moved only when the wanted place is free. If neither folder exists, as for a new drive, the
    // wanted one is created further down.
    if (isDirectory(other) && !isDirectory(wanted) && rename(other.c_str(), wanted.c_str()) != 0)
        return Failure {"cannot move " + other + " to " + wanted + ": " + errnoText(errno)};
    // Wine's drive C is Wine's: its modes and folders stay as Wine made them.
    if (isSymbolicLink(wanted))
        return std::nullopt;
    // Every user may write everywhere on a drive, as the distributions see Windows drives.
    if (!makeDirectoryWithMode(wanted, 0777))
        return Failure {"cannot create " + wanted + ": " + errnoText(errno)};
    // Drive C alone gets the folders that a Windows system drive is expected to have;
    // installWslExe() puts its file in the first of them.
    if (letter == "c") {
        for (const char *folder : {"/Windows/System32", "/Users"}) {
            if (!makeDirectoryWithMode(wanted + folder, 0777))
                return Failure {"cannot create " + wanted + folder + ": " + errnoText(errno)};
        }
        // makeDirectoryWithMode() gave its mode to System32 only; the parent Windows was created
        // on the way, subject to the umask, and needs its own chmod.
        chmod((wanted + "/Windows").c_str(), 0777);
    }
    return std::nullopt;
}

// Makes sure that the user exists in the distribution, with an account, a group of the same name
// and number, and a home directory. A user who is there already counts as success and is not
// changed, and a uid given for him is not looked at. createRootFileSystem() must have written
// passwd and group before, since this method appends to them and the other one writes them whole.
std::optional<Failure> Admin::ensureUser(const std::string &name, const std::string &user,
                                         std::optional<uid_t> uid)
{
    if (!isValidUserName(user))
        return Failure {"\"" + user + "\" is no valid user name"};
    const std::string rootfs = m_layout.distributionRoot(name);
    // Built anew for each user, so that the second of two --add-user options sees the account that
    // the first one appended.
    const Accounts accounts(rootfs + "/etc");
    if (const std::optional<Account> existing = accounts.find(user)) {
        // What find() returns is not enough: the entry counts as existing only if its name is
        // exactly the one asked for.
        if (existing->name == user)
            return std::nullopt;
    }
    // With 1000 and 1001 taken, a user without a given uid gets 1002. A given uid is not moved to
    // a free one: if it is taken, the command fails.
    uid_t id = 1000;
    if (uid) {
        id = *uid;
        if (accounts.findByUid(id))
            return Failure {"the uid " + std::to_string(id) + " is taken in " + name};
    } else {
        while (accounts.findByUid(id))
            ++id;
    }
    // The group number is the uid. That is why the group line below is written with the same
    // number.
    const Account account {user, id, gid_t(id), "/home/" + user, hostShell()};
    const std::string home = rootfs + account.home;
    if (!appendToFile(rootfs + "/etc/passwd", Accounts::passwdLine(account))
        || !appendToFile(rootfs + "/etc/group", user + ":x:" + std::to_string(id) + ":\n")
        || !makeDirectoryWithMode(home, 0755))
        return Failure {"cannot add the user \"" + user + "\" to " + name + ": "
                        + errnoText(errno)};
    // As root the distribution's users are real ids, and their homes must be theirs.
    if (geteuid() == 0 && chown(home.c_str(), account.uid, account.gid) != 0)
        return Failure {"cannot give " + home + " to its user: " + errnoText(errno)};
    return std::nullopt;
}

// Builds the empty skeleton of a distribution: directories, the links and mount points for the
// host's system directories, and a few files in /etc. It expects that nothing is there yet,
// because symlink() fails on an existing name; addDistribution() deletes left-overs before the
// call. Root is the only account so far, and applyOptions() adds the others.
std::optional<Failure> Admin::createRootFileSystem(const std::string &name)
{
    const std::string rootfs = m_layout.distributionRoot(name);
    for (const char *directory : {"/etc/alternatives", "/home", "/usr", "/proc", "/dev", "/sys",
                                  "/mnt", "/run", "/opt", "/var/tmp"}) {
        if (!makeDirectories(rootfs + directory))
            return Failure {"cannot create " + rootfs + directory + ": " + errnoText(errno)};
    }
    // /root is closed to other users. The two temporary directories are open to everyone, with the
    // sticky bit, so that users cannot delete each other's files. /var/tmp was created in the loop
    // above and needs only its mode.
    if (!makeDirectoryWithMode(rootfs + "/root", 0700)
        || !makeDirectoryWithMode(rootfs + "/tmp", 01777)
        || chmod((rootfs + "/var/tmp").c_str(), 01777) != 0)
        return Failure {"cannot create the directories of " + rootfs + ": " + errnoText(errno)};
    // The host's top-level directories as the host has them: merged-/usr links are copied,
    // real directories become mount points.
    for (const char *top : {"bin", "sbin", "lib", "lib32", "lib64", "libx32"}) {
        const std::string host = std::string("/") + top;
        const std::string target = rootfs + '/' + top;
        // Tested before isDirectory(), so that a link to a directory is copied as a link. On a
        // host where /bin points to "usr/bin", the distribution gets the same text, and being
        // relative it leads to the distribution's own /usr/bin. A name the host does not have is
        // skipped.
        if (isSymbolicLink(host)) {
            char link[PATH_MAX];
            const ssize_t length = readlink(host.c_str(), link, sizeof link - 1);
            if (length <= 0
                || symlink(std::string(link, size_t(length)).c_str(), target.c_str()) != 0)
                return Failure {"cannot create " + target + ": " + errnoText(errno)};
        } else if (isDirectory(host) && !makeDirectories(target)) {
            return Failure {"cannot create " + target + ": " + errnoText(errno)};
        }
    }
    // Created empty, and only where the host has such a file; the host's content is not copied.
    if (pathExists("/etc/ld.so.cache") && !writeFileAtomically(rootfs + "/etc/ld.so.cache", {}))
        return Failure {"cannot create " + rootfs + "/etc/ld.so.cache: " + errnoText(errno)};
    const std::string shell = hostShell();
    // The ID in os-release has to be lower case, while the other two values keep the spelling:
    // "Ubuntu-22.04" gives NAME="Ubuntu-22.04" and ID=ubuntu-22.04.
    const std::string lower = toLowerAscii(name);
    if (!writeFileAtomically(rootfs + "/etc/passwd", "root:x:0:0:root:/root:" + shell + '\n')
        || !writeFileAtomically(rootfs + "/etc/group", "root:x:0:\n")
        || !writeFileAtomically(rootfs + "/etc/hostname", "simulated-windows\n")
        || !writeFileAtomically(rootfs + "/etc/hosts",
                                "127.0.0.1\tlocalhost\n127.0.1.1\tsimulated-windows\n")
        || !writeFileAtomically(rootfs + "/etc/wsl.conf", "[automount]\nenabled = true\n")
        || !writeFileAtomically(rootfs + "/etc/os-release",
                                "PRETTY_NAME=\"" + name + " (simulated)\"\nNAME=\"" + name
                                    + "\"\nID=" + lower + "\n"))
        return Failure {"cannot write the files of " + rootfs + "/etc: " + errnoText(errno)};
    return std::nullopt;
}

// Works in two passes. The loop reads the options into local variables and into info; the part
// behind it changes the distribution. An unknown option or a value refused in the loop thus leaves
// the files as they were, although info may have been altered in memory. If an option is repeated,
// the last one counts, except --add-user, which collects.
std::optional<Failure> Admin::applyOptions(DistributionInfo &info,
                                           const std::vector<std::string> &options, bool creating)
{
    const std::string rootfs = m_layout.distributionRoot(info.name);
    std::optional<std::string> user;
    std::optional<uid_t> uid;
    std::vector<std::string> addedUsers;
    std::optional<std::string> wslConf;
    std::optional<std::string> hostname;
    bool makeDefault = false;
    // For a new distribution the uname step runs even without --arch; with an empty architecture
    // it then only makes sure that no script is there.
    bool architectureChanged = creating;
    for (size_t i = 0; i < options.size(); ++i) {
        const std::string &option = options[i];
        if (option == "--default") {
            makeDefault = true;
            continue;
        }
        // "--default" is the one option without a value and has been dealt with above, so the rest
        // can be read in pairs.
        if (i + 1 >= options.size())
            return Failure {option + " needs a value"};
        const std::string &value = options[++i];
        if (option == "--user") {
            user = value;
        } else if (option == "--uid") {
            // Checked by hand because strtoul() would also take leading spaces and a sign: "-1"
            // has to be an error here, not a huge number.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos)
                return Failure {"--uid needs a number"};
            uid = uid_t(std::strtoul(value.c_str(), nullptr, 10));
        } else if (option == "--add-user") {
            addedUsers.push_back(value);
        } else if (option == "--arch") {
            // The characters that would end or garble the quoted word in unameScript(). The empty
            // value passes: it means the machine name of the host.
            if (value.find_first_of(" \t\n'\\") != std::string::npos)
                return Failure {"\"" + value + "\" is no architecture name"};
            info.architecture = value;
            architectureChanged = true;
        } else if (option == "--wsl-conf") {
            wslConf = value;
        } else if (option == "--wsl-conf-file") {
            wslConf = readFile(value);
            if (!wslConf)
                return Failure {"cannot read " + value + ": " + errnoText(errno)};
        } else if (option == "--hostname") {
            // 64 is the longest host name that Linux allows. White space is refused because the
            // name is written as one word into /etc/hosts.
            if (value.empty() || value.size() > 64
                || value.find_first_of(" \t\r\n") != std::string::npos)
                return Failure {"\"" + value + "\" is no host name"};
            hostname = value;
        } else if (option == "--version") {
            if (value != "1" && value != "2")
                return Failure {"--version is 1 or 2"};
            info.version = std::atoi(value.c_str());
        } else if (option == "--never-answers") {
            if (value != "yes" && value != "no")
                return Failure {"--never-answers is yes or no"};
            info.neverAnswers = value == "yes";
        } else {
            return Failure {"unknown option \"" + option + "\""};
        }
    }
    if (uid && !user)
        return Failure {"--uid belongs to --user"};
    // A new distribution gets an ordinary default user even if none was asked for. In an existing
    // one the default user stays, unless --user is given.
    if (creating && !user)
        user = "user";
    if (user) {
        // root was entered by createRootFileSystem() with uid 0, so there is no account to create
        // and a --uid has no effect.
        if (*user != "root") {
            if (const std::optional<Failure> failure = ensureUser(info.name, *user, uid))
                return failure;
        }
        info.defaultUser = *user;
    }
    // Comes after the default user, who thus has the first choice of a free uid: "--add-user bob"
    // on a new distribution gives "user" 1000 and bob 1001. For the same reason "--add-user
    // bob:1000" fails there unless --user with another --uid leaves 1000 free.
    for (const std::string &added : addedUsers) {
        // "bob:1005" is split into the name and the uid. Without a colon, substr(0, npos) below
        // yields the whole text and the uid stays empty. "bob:" is refused, since a colon promises
        // a number.
        const std::string::size_type colon = added.find(':');
        std::optional<uid_t> addedUid;
        if (colon != std::string::npos) {
            const std::string number = added.substr(colon + 1);
            if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
                return Failure {"--add-user takes USER or USER:UID"};
            addedUid = uid_t(std::strtoul(number.c_str(), nullptr, 10));
        }
        if (const std::optional<Failure> failure
            = ensureUser(info.name, added.substr(0, colon), addedUid))
            return failure;
    }
    // The optional tells "not given" from "given but empty": --wsl-conf "" writes an empty file.
    if (wslConf && !writeFileAtomically(rootfs + "/etc/wsl.conf", *wslConf))
        return Failure {"cannot write " + rootfs + "/etc/wsl.conf: " + errnoText(errno)};
    // Both files change together, so that the new host name still resolves inside the
    // distribution.
    if (hostname
        && (!writeFileAtomically(rootfs + "/etc/hostname", *hostname + '\n')
            || !writeFileAtomically(rootfs + "/etc/hosts",
                                    "127.0.0.1\tlocalhost\n127.0.1.1\t" + *hostname + '\n')))
        return Failure {"cannot write " + rootfs + "/etc/hostname: " + errnoText(errno)};
    // The script exists only while the architecture differs from the host's. Going back to the
    // empty value removes it, and ENOENT is fine because there may have been none.
    if (architectureChanged) {
        const std::string script = m_layout.unameOverride(info.name);
        if (info.architecture.empty()) {
            if (unlink(script.c_str()) != 0 && errno != ENOENT)
                return Failure {"cannot remove " + script + ": " + errnoText(errno)};
        } else if (!writeFileAtomically(script, unameScript(info.architecture), 0755)) {
            return Failure {"cannot write " + script + ": " + errnoText(errno)};
        }
    }
    // Written after the accounts, so that the stored default user is one that exists in the
    // distribution by then.
    if (!m_registry.writeDistribution(info))
        return Failure {"cannot write " + m_layout.distributionConfig(info.name) + ": "
                        + errnoText(errno)};
    if (makeDefault && !m_registry.writeDefaultDistribution(info.name))
        return Failure {"cannot write " + m_layout.defaultDistributionFile() + ": "
                        + errnoText(errno)};
    return std::nullopt;
}

// Builds the whole distribution first and enters it in the list last, so a listed distribution has
// been completed. On a failure before that, the half-built directory is deleted again and the list
// is unchanged.
int Admin::addDistribution(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return usageError("add-distribution: no name given");
    const std::string &name = arguments.front();
    if (!isValidDistributionName(name))
        return fail("\"" + name
                    + "\" is no valid distribution name (letters, digits, \".\", \"_\" and \"-\")");
    // The message shows the name that findDistribution() returned, which is the installed one and
    // not necessarily the spelling typed.
    if (const std::optional<std::string> installed = m_registry.findDistribution(name))
        return fail("the distribution \"" + *installed + "\" is installed already");
    const std::string directory = m_layout.distributionDirectory(name);
    // Left-overs of a failed earlier attempt.
    if (!removeTree(directory))
        return fail("cannot delete " + directory + ": " + errnoText(errno));
    DistributionInfo info;
    info.name = name;
    // Either of the two steps may fail; the second runs only if the first succeeded, and both
    // share the clean-up below.
    std::optional<Failure> failure = createRootFileSystem(name);
    if (!failure)
        failure = applyOptions(info, {arguments.begin() + 1, arguments.end()}, true);
    if (failure) {
        removeTree(directory);
        return fail(failure->message);
    }
    std::vector<std::string> names = m_registry.distributionNames();
    const bool first = names.empty();
    names.push_back(name);
    if (!m_registry.writeDistributionNames(names)) {
        removeTree(directory);
        return fail("cannot write " + m_layout.distributionList() + ": " + errnoText(errno));
    }
    // The first distribution becomes the default by itself. If --default was given, applyOptions()
    // has written the file already and there is nothing left to do.
    if (first && !pathExists(m_layout.defaultDistributionFile()))
        m_registry.writeDefaultDistribution(name);
    return 0;
}

// Starts from the stored settings, so that applyOptions() changes just what the options name and
// writes the rest back as it was.
int Admin::setDistribution(const std::vector<std::string> &arguments)
{
    if (arguments.empty())
        return usageError("set-distribution: no name given");
    const std::optional<std::string> installed = m_registry.findDistribution(arguments.front());
    // Stays empty in two cases, which get the same message: the name is not in the list, or it is
    // listed but its settings cannot be loaded.
    std::optional<DistributionInfo> info;
    if (installed)
        info = m_registry.distribution(*installed);
    if (!info)
        return fail("no distribution \"" + arguments.front() + "\" is installed");
    if (const std::optional<Failure> failure
        = applyOptions(*info, {arguments.begin() + 1, arguments.end()}, false))
        return fail(failure->message);
    return 0;
}

// The list is shortened before the files are deleted. If the deletion breaks off, what remains is
// an unlisted directory, which a later add-distribution of that name clears away.
int Admin::removeDistribution(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 1)
        return usageError("remove-distribution: give one name");
    const std::optional<std::string> installed = m_registry.findDistribution(arguments.front());
    if (!installed)
        return fail("no distribution \"" + arguments.front() + "\" is installed");
    std::vector<std::string> names = m_registry.distributionNames();
    names.erase(std::remove(names.begin(), names.end(), *installed), names.end());
    if (!m_registry.writeDistributionNames(names))
        return fail("cannot write " + m_layout.distributionList() + ": " + errnoText(errno));
    if (!removeTree(m_layout.distributionDirectory(*installed)))
        return fail("cannot delete " + m_layout.distributionDirectory(*installed) + ": "
                    + errnoText(errno));
    return 0;
}

int Admin::setDefault(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 1)
        return usageError("set-default: give one name");
    // What is stored is the name from the list, not the argument as typed.
    const std::optional<std::string> installed = m_registry.findDistribution(arguments.front());
    if (!installed)
        return fail("no distribution \"" + arguments.front() + "\" is installed");
    if (!m_registry.writeDefaultDistribution(*installed))
        return fail("cannot write " + m_layout.defaultDistributionFile() + ": " + errnoText(errno));
    return 0;
}

// The folder is made before the drive is listed, so that a listed drive has its folder. If that
// fails, the list is left unchanged.
int Admin::addDrive(const std::vector<std::string> &arguments)
{
    if (arguments.empty() || arguments.size() > 2)
        return usageError("add-drive: give a letter and optionally a type");
    const std::optional<std::string> letter = driveLetter(arguments[0]);
    if (!letter)
        return fail("\"" + arguments[0] + "\" is no drive letter");
    const std::string type = arguments.size() == 2 ? arguments[1] : "fixed";
    if (!SimWindows::isDriveTypeName(type))
        return fail("\"" + type + "\" is no drive type");
    std::vector<Drive> drives = m_registry.drives();
    // The letter is compared in the form driveLetter() returns, so "D" and "d" are the same drive,
    // while the messages repeat what was typed.
    for (const Drive &drive : drives) {
        if (drive.letter == *letter)
            return fail("the drive " + arguments[0] + " exists already");
    }
    if (const std::optional<Failure> failure = placeDriveFolder(*letter, type))
        return fail(failure->message);
    drives.push_back({*letter, type});
    if (!m_registry.writeDrives(drives))
        return fail("cannot write " + m_layout.driveTypesFile() + ": " + errnoText(errno));
    return 0;
}

// As in addDrive(), the folder comes first and the list second. The files of the drive are kept,
// also on a change to or from "missing", where placeDriveFolder() moves them.
int Admin::setDrive(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 2)
        return usageError("set-drive: give a letter and a type");
    const std::optional<std::string> letter = driveLetter(arguments[0]);
    if (!letter)
        return fail("\"" + arguments[0] + "\" is no drive letter");
    if (!SimWindows::isDriveTypeName(arguments[1]))
        return fail("\"" + arguments[1] + "\" is no drive type");
    std::vector<Drive> drives = m_registry.drives();
    // Points into the local copy of the list. The new type set through it takes effect when the
    // whole list is written back.
    const auto drive = std::find_if(drives.begin(), drives.end(),
                                    [&](const Drive &d) { return d.letter == *letter; });
    if (drive == drives.end())
        return fail("there is no drive " + arguments[0]);
    if (const std::optional<Failure> failure = placeDriveFolder(*letter, arguments[1]))
        return fail(failure->message);
    drive->type = arguments[1];
    if (!m_registry.writeDrives(drives))
        return fail("cannot write " + m_layout.driveTypesFile() + ": " + errnoText(errno));
    return 0;
}

int Admin::removeDrive(const std::vector<std::string> &arguments)
{
    if (arguments.size() != 1)
        return usageError("remove-drive: give a letter");
    const std::optional<std::string> letter = driveLetter(arguments[0]);
    if (!letter)
        return fail("\"" + arguments[0] + "\" is no drive letter");
    std::vector<Drive> drives = m_registry.drives();
    // remove_if() moves the other drives to the front and returns the new end. If that is still
    // the old end, no drive had the letter.
    const auto end = std::remove_if(drives.begin(), drives.end(),
                                    [&](const Drive &d) { return d.letter == *letter; });
    if (end == drives.end())
        return fail("there is no drive " + arguments[0]);
    drives.erase(end, drives.end());
    if (!m_registry.writeDrives(drives))
        return fail("cannot write " + m_layout.driveTypesFile() + ": " + errnoText(errno));
    // A drive has its files in one of two places, depending on its type. Both are cleared, so the
    // type need not be looked up and nothing turns up again when the letter is added anew.
    if (!removeTree(m_layout.driveFolder(*letter))
        || !removeTree(m_layout.missingDriveFolder(*letter)))
        return fail("cannot delete the files of drive " + arguments[0] + ": " + errnoText(errno));
    return 0;
}

// Reads all knobs, changes one and writes them all back, so the others keep their values. A
// refused value returns before anything is written.
int Admin::setKnob(const std::string &command, const std::vector<std::string> &arguments)
{
    if (arguments.size() != 1)
        return usageError(command + ": give one value");
    const std::string &value = arguments.front();
    Knobs knobs = m_registry.knobs();
    if (command == "set-latency") {
        // Seven digits at most, so that atoi() cannot overflow an int: the highest value is
        // 9999999. Signs, spaces and units such as "10ms" are refused.
        if (value.empty() || value.size() > 7
            || value.find_first_not_of("0123456789") != std::string::npos)
            return fail("set-latency needs milliseconds (0 to 9999999)");
        knobs.latencyMs = std::atoi(value.c_str());
    } else if (command == "set-listing") {
        const std::optional<ListingKnob> listing = Registry::listingKnobFromName(value);
        if (!listing)
            return fail("set-listing takes ok, fails, hangs or garbage");
        knobs.listing = *listing;
    } else {
        // This branch is set-windows-path, the last of the three names that run() sends here. An
        // empty text is accepted.
        if (value.find_first_of("\r\n") != std::string::npos)
            return fail("the Windows PATH is one line");
        knobs.windowsPath = value;
    }
    if (!m_registry.writeKnobs(knobs))
        return fail("cannot write " + m_layout.knobsFile() + ": " + errnoText(errno));
    return 0;
}

// The log holds one line for each call, so the count is the number of line ends in it. A log that
// cannot be read, for example because there has been no call yet, counts as 0.
int Admin::calls(const std::vector<std::string> &arguments)
{
    if (arguments.size() == 1 && arguments.front() == "--reset") {
        // Replaced by an empty file. The mode 0666 is asked for so that calls made by other users
        // can be logged as well.
        if (!writeFileAtomically(m_layout.callLog(), {}, 0666))
            return fail("cannot reset " + m_layout.callLog() + ": " + errnoText(errno));
        return 0;
    }
    if (!arguments.empty())
        return usageError("calls: only --reset is known");
    const std::string log = readFile(m_layout.callLog()).value_or("");
    std::printf("%zu\n", size_t(std::count(log.begin(), log.end(), '\n')));
    return 0;
}

// Puts a wsl.exe on drive C, at the place that installedWslExe() gives for this kind of drive.
// Used by the command and by init().
int Admin::installWslExe(const std::vector<std::string> &arguments)
{
    if (arguments.size() > 1)
        return usageError("install-wsl-exe: give at most one file");
    // The wsl.exe beside this program is for a drive C of its own. Wine needs a Windows program,
    // so there the file must be named.
    if (arguments.empty() && isWineDriveC())
        return fail("drive C is Wine's: install-wsl-exe needs the file of the Windows relay");
    const std::string source = arguments.empty() ? ownDirectory() + "/wsl.exe" : arguments[0];
    const std::string target = installedWslExe();
    const std::optional<std::string> content = readFile(source);
    if (!content)
        return fail("cannot read " + source + ": " + errnoText(errno));
    // Other simulated Windows may be running the one in place: leave an equal file alone.
    if (readFile(target) == content)
        return 0;
    if (!makeDirectories(target.substr(0, target.rfind('/'))))
        return fail("cannot create the folder of " + target + ": " + errnoText(errno));
    if (!writeFileAtomically(target, *content, 0755))
        return fail("cannot copy " + source + " to " + target + ": " + errnoText(errno));
    return 0;
}

// run() has called requireRoot() before, so a directory without a knobs file does not get this
// far.
int Admin::destroy()
{
    const std::string &root = m_layout.root();
    if (!removeTree(root))
        return fail("cannot delete " + root + ": " + errnoText(errno));
    return 0;
}

int Admin::removeWslExe()
{
    if (isWineDriveC())
        return fail("drive C is Wine's, shared with other simulated Windows: its wsl.exe stays");
    const std::string target = m_layout.installedWslExe();
    // Nothing to delete is success as well, so the command can be repeated.
    if (unlink(target.c_str()) != 0 && errno != ENOENT)
        return fail("cannot delete " + target + ": " + errnoText(errno));
    return 0;
}

// Prints one bare line on stdout, fit for use in a script; errors go to stderr. It may run before
// init, see run().
int Admin::path(const std::vector<std::string> &arguments)
{
    if (arguments.size() == 1 && arguments[0] == "root") {
        std::printf("%s\n", m_layout.root().c_str());
    } else if (arguments.size() == 1 && arguments[0] == "wsl-exe") {
        std::printf("%s\n", installedWslExe().c_str());
    } else if (arguments.size() == 2 && arguments[0] == "drive") {
        const std::optional<std::string> letter = driveLetter(arguments[1]);
        if (!letter)
            return fail("\"" + arguments[1] + "\" is no drive letter");
        // The place follows from the letter alone. Whether the drive is listed is not checked, and
        // for a missing drive this is the folder it would have when present.
        std::printf("%s\n", m_layout.driveFolder(*letter).c_str());
    } else if (arguments.size() == 2 && arguments[0] == "distribution") {
        const std::optional<std::string> installed = m_registry.findDistribution(arguments[1]);
        if (!installed)
            return fail("no distribution \"" + arguments[1] + "\" is installed");
        std::printf("%s\n", m_layout.distributionRoot(*installed).c_str());
    } else {
        return usageError("path: root, wsl-exe, drive LETTER or distribution NAME");
    }
    return 0;
}

int Admin::show()
{
    const Knobs knobs = m_registry.knobs();
    // The strings returned by installedWslExe() and listingKnobName() are temporaries, but they
    // live until the end of the whole statement, so their c_str() is valid during the printf().
    std::printf("root: %s\nwsl.exe: %s\nlatency: %d ms\nlisting: %s\nWindows PATH: %s\n",
                m_layout.root().c_str(),
                pathExists(installedWslExe()) ? installedWslExe().c_str() : "(none)",
                knobs.latencyMs, Registry::listingKnobName(knobs.listing).c_str(),
                knobs.windowsPath.c_str());
    std::printf("drives:\n");
    for (const Drive &drive : m_registry.drives())
        std::printf("  %s: %s\n", drive.letter.c_str(), drive.type.c_str());
    const std::string defaultName = m_registry.defaultDistribution();
    std::printf("distributions:\n");
    for (const std::string &name : m_registry.distributionNames()) {
        const std::optional<DistributionInfo> info = m_registry.distribution(name);
        // A name can be in the list without settings that can be loaded. It is shown as such, and
        // the loop goes on with the others.
        if (!info) {
            std::printf("  %s (its directory is missing)\n", name.c_str());
            continue;
        }
        std::printf("  %s%s: user %s, architecture %s, version %d%s%s\n", name.c_str(),
                    name == defaultName ? " (default)" : "", info->defaultUser.c_str(),
                    info->architecture.empty() ? "of the host" : info->architecture.c_str(),
                    info->version, info->neverAnswers ? ", never answers" : "",
                    m_registry.isRunning(name) ? ", running" : "");
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Set to UTF-8 whatever the caller's environment says, since a drive letter may be one of any
    // script and then takes more than one byte.
    std::setlocale(LC_CTYPE, "C.UTF-8");
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string root;
    // Answered before the root is looked at, so help is available without a usable root.
    if (!arguments.empty() && (arguments.front() == "--help" || arguments.front() == "-h")) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    // Recognised in front of the command only. Both words are taken out, so that run() finds the
    // command first.
    if (arguments.size() >= 2 && arguments.front() == "--root") {
        root = arguments[1];
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    // Also reached with --root "", which thus counts as not given.
    if (root.empty())
        root = Layout::rootFromEnvironment();
    // A relative root would mean another place whenever the program is started from another
    // directory.
    if (root.empty() || root[0] != '/')
        return usageError("the root of the simulated Windows must be an absolute path");
    // The braces matter: with parentheses, "Admin admin(Layout(root))" would declare a function
    // with a parameter named root.
    Admin admin {Layout(root)};
    return admin.run(arguments);
}
