/*
 * Builds paths below the root of the simulated Windows by joining strings, without creating or
 * checking what they name. The root is either handed to the constructor or found by
 * rootFromEnvironment(), which falls back to defaultRoot(). Both strip trailing slashes, so the
 * other methods can append "/..." directly. The per-distribution paths go through
 * distributionDirectory(), which settles the casing of the name for them.
 */
#include "layout.h"

#include "accounts.h"
#include "fileutil.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace WslStandin {

static std::string withoutTrailingSlashes(std::string path)
{
    // The size check leaves "/" as it is and keeps back() from being called on an empty string.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

Layout::Layout(std::string root) : m_root(withoutTrailingSlashes(std::move(root))) { }

std::string Layout::rootFromEnvironment()
{
    // An empty variable counts as unset.
    const char *fromEnvironment = getenv("TARNIX_SIMULATED_WINDOWS");
    if (fromEnvironment && *fromEnvironment)
        return withoutTrailingSlashes(fromEnvironment);

    char self[PATH_MAX];
    // readlink() writes no terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        const std::string path(self, size_t(length));
        const std::string suffix = "/drives/c/Windows/System32/wsl.exe";
        // A program run from /sim/drives/c/Windows/System32/wsl.exe gets /sim as its root. The
        // path must be longer than the suffix, so the result is never empty.
        if (path.size() > suffix.size()
            && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            return path.substr(0, path.size() - suffix.size());
    }
    return defaultRoot();
}

std::string Layout::defaultRoot()
{
    const char *dataHome = getenv("XDG_DATA_HOME");
    // A relative or empty XDG_DATA_HOME is ignored, since the root would otherwise depend on the
    // working directory.
    if (dataHome && dataHome[0] == '/')
        return withoutTrailingSlashes(dataHome) + "/tarnix/simulated-windows";
    std::string home;
    if (const char *fromEnvironment = getenv("HOME"))
        home = fromEnvironment;
    // HOME unset and HOME empty both lead to the account entry of the real user id.
    if (home.empty()) {
        if (const std::optional<Account> account = Accounts("/etc").findByUid(getuid()))
            home = account->home;
    }
    return withoutTrailingSlashes(home) + "/.local/share/tarnix/simulated-windows";
}

std::string Layout::driveFolder(const std::string &letter) const
{
    return drivesDirectory() + '/' + letter;
}

// A missing drive keeps its files aside so that making it present again brings them back.
std::string Layout::missingDriveFolder(const std::string &letter) const
{
    return drivesDirectory() + "/.missing-" + letter;
}

std::string Layout::installedWslExe() const
{
    return driveFolder("c") + "/Windows/System32/wsl.exe";
}

std::string Layout::distributionDirectory(const std::string &name) const
{
    // Lowercased so that "Debian" and "debian" share one directory. Code that reaches these files
    // by another way must lowercase too.
    return m_root + "/distributions/" + toLowerAscii(name);
}

std::string Layout::distributionConfig(const std::string &name) const
{
    return distributionDirectory(name) + "/distribution.conf";
}

std::string Layout::distributionRoot(const std::string &name) const
{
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

} // namespace WslStandin
