// Where each part of a simulated Windows lives below its root directory, and where that root is.
// docs/wsl-standin.md describes the same layout for people; keep both in step.
#pragma once

#include <string>

namespace SimWindows {

class Layout
{
public:
    explicit Layout(std::string root); // cleaned lexically

    // $TARNIX_SIMULATED_WINDOWS, else the default below: the root the host uses.
    static std::string rootFromEnvironment();
    // As rootFromEnvironment(), but before the default: the simulated Windows this program is
    // installed in, when it runs as <root>/drives/c/Windows/System32/wsl.exe.
    static std::string rootForInstalledProgram();
    // $XDG_DATA_HOME/tarnix/simulated-windows (an absolute XDG_DATA_HOME only), else
    // ~/.local/share/tarnix/simulated-windows.
    static std::string defaultRoot();

    const std::string &root() const { return m_root; }

    std::string knobsFile() const { return m_root + "/knobs"; }
    std::string callLog() const { return m_root + "/calls.log"; }
    std::string driveTypesFile() const { return m_root + "/drive-types"; }
    std::string drivesDirectory() const { return m_root + "/drives"; }
    // By the drive's folder name (see driveFolderName()).
    std::string driveFolder(const std::string &letter) const;
    std::string missingDriveFolder(const std::string &letter) const;
    std::string installedWslExe() const;

    std::string distributionList() const { return m_root + "/distributions.list"; }
    std::string defaultDistributionFile() const { return m_root + "/default-distribution"; }
    std::string distributionDirectory(const std::string &name) const;
    std::string distributionConfig(const std::string &name) const;
    std::string distributionRoot(const std::string &name) const;
    std::string unameOverride(const std::string &name) const;
    std::string runningLock(const std::string &name) const;
    std::string startLock(const std::string &name) const;
    std::string initLock(const std::string &name) const;

private:
    std::string m_root;
};

} // namespace SimWindows
