/*
 * Decides where a simulated Windows lives and builds the paths of its drives and distributions.
 * The static functions choose a root from the environment, the running program's own location or
 * the user's data directory; a Layout then derives its paths from that root by joining strings,
 * without creating or checking anything on disk.
 */
#include "layout.h"

#include "drivepath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace SimWindows {

namespace {

// Only A to Z change; the bytes of other UTF-8 characters stay as they are.
std::string toLowerAscii(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return text;
}

// The home of this process's user in /etc/passwd (not through NSS: the stand-in is static).
std::string homeFromPasswd()
{
    const int fd = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buffer, size_t(n));
    }
    close(fd);
    // The real user id, compared as text with the third field.
    const std::string uid = std::to_string(getuid());
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // name:password:uid:gid:gecos:home:shell
        std::string fields[7];
        size_t field = 0;
        for (size_t i = start; i < end && field < 7; ++i) {
            if (text[i] == ':')
                ++field;
            else
                fields[field] += text[i];
        }
        // Exactly six colons make a valid entry: a shorter line stops below 6, and a seventh colon
        // takes the count to 7.
        if (field == 6 && fields[2] == uid)
            return fields[5];
        start = end + 1;
    }
    return {};
}

} // namespace

Layout::Layout(std::string root) : m_root(cleanPath(root)) { }

std::string Layout::rootFromEnvironment()
{
    const char *fromEnvironment = getenv("TARNIX_SIMULATED_WINDOWS");
    // A variable that is set but empty counts as not set.
    if (fromEnvironment && *fromEnvironment)
        return cleanPath(fromEnvironment);
    return defaultRoot();
}

std::string Layout::rootForInstalledProgram()
{
    const char *fromEnvironment = getenv("TARNIX_SIMULATED_WINDOWS");
    if (fromEnvironment && *fromEnvironment)
        return cleanPath(fromEnvironment);
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string path(self, size_t(length));
        // The same path that installedWslExe builds below the root, so the two must change
        // together. A program at "/srv/sim/drives/c/Windows/System32/wsl.exe" gets the root
        // "/srv/sim".
        const std::string suffix = "/drives/c/Windows/System32/wsl.exe";
        if (path.size() > suffix.size()
            && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            return path.substr(0, path.size() - suffix.size());
    }
    return defaultRoot();
}

std::string Layout::defaultRoot()
{
    const char *dataHome = getenv("XDG_DATA_HOME");
    // A relative value is ignored, as the root would then depend on the current directory.
    if (dataHome && dataHome[0] == '/')
        return cleanPath(std::string(dataHome) + "/tarnix/simulated-windows");
    std::string home;
    if (const char *fromEnvironment = getenv("HOME"))
        home = fromEnvironment;
    // Reached when HOME is unset or empty.
    if (home.empty())
        home = homeFromPasswd();
    return cleanPath(home + "/.local/share/tarnix/simulated-windows");
}

std::string Layout::driveFolder(const std::string &letter) const
{
    // The letter is used as given, so it must already be a folder name as driveFolderName returns
    // it.
    return drivesDirectory() + '/' + letter;
}

// A missing drive keeps its files aside so that making it present again brings them back.
std::string Layout::missingDriveFolder(const std::string &letter) const
{
    // Drive folders are named by a single letter, so this name cannot clash with one.
    return drivesDirectory() + "/.missing-" + letter;
}

std::string Layout::installedWslExe() const
{
    return driveFolder("c") + "/Windows/System32/wsl.exe";
}

std::string Layout::distributionDirectory(const std::string &name) const
{
    // Names that differ only in ASCII case share a directory: "Ubuntu" and "UBUNTU" both lead to
    // "distributions/ubuntu".
    return m_root + "/distributions/" + toLowerAscii(name);
}

std::string Layout::distributionConfig(const std::string &name) const
{
    return distributionDirectory(name) + "/distribution.conf";
}

std::string Layout::distributionRoot(const std::string &name) const
{
    // The configuration and the lock files lie beside this directory, not in it, so they are no
    // part of the distribution's own tree.
    return distributionDirectory(name) + "/rootfs";
}

std::string Layout::unameOverride(const std::string &name) const
{
    return distributionDirectory(name) + "/uname";
}

std::string Layout::runningLock(const std::string &name) const
{
    return distributionDirectory(name) + "/running.lock";
}

std::string Layout::startLock(const std::string &name) const
{
    return distributionDirectory(name) + "/start.lock";
}

std::string Layout::initLock(const std::string &name) const
{
    return distributionDirectory(name) + "/init.lock";
}

} // namespace SimWindows
