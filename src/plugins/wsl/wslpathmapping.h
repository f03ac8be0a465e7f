// Conversions between the Windows view and the distribution's view of the same files. Pure
// string work on the parts of the host's paths: the automount root and the distribution's name
// are arguments, so these run on any thread and need no device.
#pragma once

#include <QLatin1String>
#include <QString>

#include <optional>

namespace Tarnix {
class FilePath;
}

namespace Wsl::Internal {

// The servers through which Windows shares each distribution's files, in lower case.
inline constexpr QLatin1String currentShareServer {"wsl.localhost"};
inline constexpr QLatin1String legacyShareServer {"wsl$"};

// Repeated "/" and "." segments dropped, ".." resolved against the segment before it and
// kept at the root ("/a/../../b" gives "/b"); a trailing "/" stays. Every mapping below cleans
// the path it maps first, so that both sides name the same file.
QString cleanedPath(const QString &path);

// "/" stays "/", "/mnt//" becomes "/mnt", "" stays "".
QString withoutTrailingSlashes(const QString &path);

// The mount root with exactly one trailing "/": "/mnt", "/mnt/" and "/mnt//" give "/mnt/";
// "/" and "" give "/".
QString mountRootWithSlash(const QString &mountRoot);

// The part of a distribution path below the mount root when it names a drive directory:
// a letter, optionally followed by "/" and more. Nothing for any other path.
std::optional<QString> driveRelativePath(const QString &mountRoot, const QString &distributionPath);

// "C:/x" for a path under a drive directory, else the share path "//wsl.localhost/<name><path>".
QString distributionToWindowsPath(const QString &mountRoot, const QString &distribution,
                                  const QString &distributionPath);

// Scheme "unc" and one of the two share servers, in any case.
bool isWslSharePath(const Tarnix::FilePath &path);

// The path inside the distribution for a share path part "/<name>/x" (name in any case);
// empty when the path belongs to another distribution or to none.
QString sharePathToDistributionPath(const QString &distribution, const QString &path);

// "C:/x" -> "<root>/c/x", "C:" -> "<root>/c", "C:/.." -> "<root>/c/"; anything else unchanged.
QString drivePathToMountPath(const QString &mountRoot, const QString &path);

// The distribution path of a share path of this distribution or of a local drive path;
// empty for anything else, a drive-relative path such as "C:x" included.
QString windowsToDistributionPath(const QString &mountRoot, const QString &distribution,
                                  const Tarnix::FilePath &path);

// Only fixed drives are mounted in the distribution; network, removable and missing drives
// are not.
bool isFixedDrive(QChar letter);

// As windowsToDistributionPath, but empty for drive paths on drives that are not fixed.
QString reachableDistributionPath(const QString &mountRoot, const QString &distribution,
                                  const Tarnix::FilePath &path);

// For path strings handed to the distribution: a share path part of this distribution first,
// then a drive path; any other string unchanged.
QString stringToDistributionPath(const QString &mountRoot, const QString &distribution,
                                 const QString &path);

} // namespace Wsl::Internal
