/*
 * Represents one WSL distribution as a host device. The constructor sets up the settings and
 * installs the terminal and file access callbacks, while the path queries translate between
 * Windows and distribution paths with the automount root that WslDevicePrivate supplies. File
 * operations go through the factory callback, which reuses the current access or has the private
 * object create one. Applied settings or a changed automount root lead back into the private
 * object, which drops what was learned under the old values. Its groups of cached state have
 * separate mutexes, and the code here never holds two of them at once.
 */
#include "wsldevice.h"
#include "wsldevice_p.h"
#include "wsldeviceview.h"
#include "wsldevicewidget.h"
#include "wsldevicefileaccess.h"
#include "wslfallbackfileaccess.h"

#include "wslcommandline.h"
#include "wslcommands.h"
#include "wslconstants.h"
#include "wsllogging.h"
#include "wslpathmapping.h"
#include "wslprocessinterface.h"
#include "wsltr.h"

#include <host/devices/devicefileaccess.h>
#include <host/paths/fsengine.h>
#include <host/process/wrappedprocessinterface.h>

#include <QUrl>

#include <mutex>

using namespace Tarnix;

namespace Wsl {

namespace Internal {
Q_LOGGING_CATEGORY(wslDeviceLog, "tarnix.wsl.device", QtWarningMsg)
}

using namespace Internal;

static QString displayNameFor(const QString &distribution)
{
    return Tr::tr("WSL (%1)").arg(distribution);
}

WslDevice::WslDevice()
{
    registerAspect(&distribution);
    registerAspect(&userName);
    registerAspect(&mountRootSetting);
    registerAspect(&appendWindowsPath);

    // The private object receives the signal connected below, so it has to exist first. Qt drops
    // the connection when it is destroyed.
    d = std::make_unique<WslDevicePrivate>(this);
    connect(this, &AspectContainer::applied, d.get(), &WslDevicePrivate::onSettingsApplied);

    distribution.setSettingsKey("WslDeviceDistribution");
    distribution.setLabelText(Tr::tr("Distribution:"));
    distribution.setReadOnly(true);

    userName.setSettingsKey("WslDeviceUserName");
    userName.setLabelText(Tr::tr("User name:"));
    userName.setDisplayStyle(StringAspect::LineEditDisplay);
    userName.setToolTip(Tr::tr("The user to run commands as. Leave empty to use the default user "
                               "of the distribution."));

    mountRootSetting.setSettingsKey("WslDeviceMountRoot");
    mountRootSetting.setLabelText(Tr::tr("Automount root:"));
    mountRootSetting.setDisplayStyle(StringAspect::LineEditDisplay);
    mountRootSetting.setPlaceHolderText("/mnt");
    mountRootSetting.setToolTip(
        Tr::tr("Where the distribution mounts the Windows drives, as the \"root\" entry in the "
               "\"automount\" section of /etc/wsl.conf sets it. Leave empty to read it from the "
               "distribution."));

    appendWindowsPath.setSettingsKey("WslDeviceAppendWindowsPath");
    appendWindowsPath.setLabelText(Tr::tr("Keep the Windows PATH:"));
    appendWindowsPath.setDefaultValue(false);
    appendWindowsPath.setLabelPlacement(BoolAspect::LabelPlacement::InExtraLabel);
    appendWindowsPath.setToolTip(
        Tr::tr("WSL appends the host's PATH to the one inside the distribution, so that it can run "
               "Windows programs. Keeping it also makes Tarnix find the host's own compilers and "
               "Qt installations through the automount root and offer them as the "
               "distribution's."));

    freePortsAspect.setDefaultValue(PortList::fromString("10000-10100"));
    allowEmptyCommand.setValue(true, Announcement::DoEmit);

    setDisplayType(Tr::tr("WSL"));
    setOsType(OsTypeLinux);
    setupId(IDevice::ManuallyAdded, Id());
    setType(Constants::WSL_DEVICE_TYPE);
    setMachineType(IDevice::Hardware);
    offerKitCreation();
    setOpenTerminal([this](const Environment &env, const FilePath &workingDir,
                           const Continuation<> &continuation) {
        startTerminal(env, workingDir, continuation);
    });

    // Called for every file operation: the fast path is a shared lock and a pointer copy.
    setFileAccessFactory([this]() -> std::shared_ptr<DeviceFileAccess> {
        // A null answer from the fast path sends the call on to createFileAccess. Only an access
        // obtained there marks the device ready and clears the cached file information; if that is
        // null too, the factory returns null without touching either.
        if (std::shared_ptr<DeviceFileAccess> current = d->fileAccessFast())
            return current;
        std::shared_ptr<DeviceFileAccess> access = d->createFileAccess();
        if (!access)
            return {};
        setDeviceState(IDevice::DeviceReadyToUse);
        // What was known of the files came through an access that is gone.
        FSEngine::invalidateFileInfoCache(FilePath());
        return access;
    });
}

WslDeviceView WslDevice::view() const
{
    return WslDeviceView(d.get());
}

WslDevice::Ptr WslDevice::create()
{
    return adopt(new WslDevice);
}

WslDevice::~WslDevice() = default;

void WslDevice::fromMap(const Store &map)
{
    // The base has to read the map first, because distribution() is needed right after. A display
    // name equal to the default counts as not chosen by the user, so a device for "Ubuntu" becomes
    // "WSL (Ubuntu)" while a name of the user's own stays.
    IDevice::fromMap(map);
    if (displayName() == defaultDisplayName())
        setDefaultDisplayName(displayNameFor(distribution()));
}

Result<> WslDevice::validate() const
{
    // Every path mapping puts the root in front of a drive letter: a relative root, "." or
    // ".." in it, or a control character would make paths name other files than they say.
    const QString root = mountRootSetting.volatileValue();
    // Empty is a valid setting: the root is then read from the distribution.
    if (root.isEmpty())
        return ResultOk;
    const bool hasControl = std::any_of(root.cbegin(), root.cend(),
                                        [](QChar c) { return c.category() == QChar::Other_Control; });
    // Whole segments are compared, so "/mnt/../c" is refused for its ".." segment, while
    // "/mnt/a..b" passes because the dots are only part of a name.
    const QStringList segments = root.split(u'/');
    const bool hasDots = segments.contains(QLatin1String(".")) || segments.contains(QLatin1String(".."));
    if (!root.startsWith(u'/') || hasControl || hasDots) {
        // Control characters are spelled out so that the message shows what is wrong with the
        // text: a tab appears as "\x09".
        QString shown;
        for (const QChar c : root) {
            shown += c.category() == QChar::Other_Control
                ? QString("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                : QString(c);
        }
        return ResultError(Tr::tr("The automount root \"%1\" is not an absolute path such as "
                                  "\"/mnt\"; leave it empty to read it from the distribution.")
                               .arg(shown));
    }
    return ResultOk;
}

QString WslDevice::deviceStateToString() const
{
    // A known user problem outranks the connection state, since no program can run on the device
    // while it lasts.
    if (const QString problem = d->userProblem(); !problem.isEmpty())
        return problem;
    // resetFileAccess leaves the device in this state until a file operation makes a new access,
    // so it is described as waiting rather than as disconnected.
    if (deviceState() == IDevice::DeviceDisconnected)
        return Tr::tr("Ready (waiting for access to the distribution...)");
    return IDevice::deviceStateToString();
}

bool WslDevice::canCreateProcessModel() const
{
    return true;
}

bool WslDevice::hasDeviceTester() const
{
    return false;
}

QUrl WslDevice::localServiceUrl() const
{
    // Services in the distribution are addressed through the host's own localhost. No port is set
    // in the URL.
    QUrl url;
    url.setScheme("tcp");
    url.setHost("localhost", QUrl::DecodedMode);
    return url;
}

FilePath WslDevice::rootPath() const
{
    return FilePath::fromParts(Constants::WSL_SCHEME, distribution(), u"/");
}

Result<> WslDevice::handlesFile(const FilePath &filePath) const
{
    // The distribution name is compared without regard to case, so a path with host "ubuntu"
    // belongs to the device for "Ubuntu". Other paths are left to the base class to judge.
    if (filePath.scheme() == QStringView(Constants::WSL_SCHEME)
        && filePath.host().compare(distribution(), Qt::CaseInsensitive) == 0) {
        return ResultOk;
    }
    return IDevice::handlesFile(filePath);
}

// Both may be called while the device is going: its last reference dropped, its deletion queued.
ProcessInterface *WslDevice::createProcessInterface() const
{
    // Locking the weak reference gives null once the last owner has let go, and the caller then
    // gets a null interface. Otherwise self keeps the device, and with it d, alive while the
    // interface is made.
    const std::shared_ptr<const IDevice> self = weak_from_this().lock();
    return self ? makeProcessInterface(self, d.get()) : nullptr;
}

Result<> WslDevice::checkReachable(const FilePath &filePath) const
{
    if (filePath.isEmpty())
        return ResultError(Tr::tr("Path is empty."));
    // The distribution's own paths need no mapping. For others, an empty result of the mapping
    // below means that the distribution has no way to the file.
    if (filePath.isSameDevice(rootPath()))
        return ResultOk;
    const QString name = distribution();
    if (reachableDistributionPath(d->mountRoot(), name, filePath).isEmpty()) {
        return ResultError(Tr::tr("The path \"%1\" is not reachable from the WSL distribution "
                                  "\"%2\".")
                               .arg(filePath.toUserOutput(), name));
    }
    return ResultOk;
}

Result<FilePath> WslDevice::toWindowsPath(const FilePath &filePath) const
{
    if (!filePath.isSameDevice(rootPath())) {
        return ResultError(
            Tr::tr("\"%1\" is not a path in \"%2\".").arg(filePath.toUserOutput(), displayName()));
    }
    const QString path = filePath.path();
    const QString name = distribution();
    // The result depends on the root known at this moment. On the GUI thread that can still be the
    // provisional "/mnt", so the same path may map differently once the background read has
    // finished.
    return FilePath::fromUserInput(distributionToWindowsPath(d->mountRoot(), name, path));
}

FilePath WslDevice::toDistributionPath(const FilePath &windowsPath) const
{
    const QString path = reachableDistributionPath(d->mountRoot(), distribution(), windowsPath);
    // An empty FilePath tells the caller that the distribution cannot reach the Windows path;
    // without this check the result would name the device but no file.
    if (path.isEmpty())
        return {};
    return rootPath().withNewPath(path);
}

bool WslDevice::supportsQtTargetDeviceType(const IdSet &targetDeviceTypes) const
{
    // A distribution runs ordinary Linux desktop programs, so Qt versions for the desktop fit it
    // in addition to those the base class accepts.
    if (targetDeviceTypes.contains(Id("Desktop")))
        return true;
    return IDevice::supportsQtTargetDeviceType(targetDeviceTypes);
}

Result<> WslDevice::checkAccessible(const FilePath &filePath) const
{
    // Paths that name this distribution pass at once; anything else has to be reachable through a
    // mapping.
    if (WslDevice::handlesFile(filePath))
        return ResultOk;
    return WslDevice::checkReachable(filePath);
}

IDeviceWidget *WslDevice::createSettingsWidget()
{
    // The page needs shared ownership of the device, so there is none for a device whose last
    // reference is already gone.
    const IDevice::Ptr self = weak_from_this().lock();
    return self ? new WslDeviceWidget(self) : nullptr;
}

CommandLine WslDevice::displayCommandLine() const
{
    // The volatile values hold edits that are not applied yet. With distribution "Ubuntu" and user
    // "dev" the arguments are "--distribution Ubuntu --user dev"; with no user the option is left
    // out and WSL picks the distribution's default user.
    CommandLine command(wslExecutable(), {"--distribution", distribution.volatileValue()});
    const QString user = userName.volatileValue();
    if (!user.isEmpty())
        command.addArgs({"--user", user});
    return command;
}

void WslDevice::resetCaches()
{
    d->onSettingsApplied();
}

namespace Internal {

void setDistribution(const WslDevice::Ptr &device, const QString &name)
{
    device->distribution.setValue(name, Announcement::DoEmit);
    device->setDefaultDisplayName(displayNameFor(name));

    // Paths that begin with "/" and the distribution's name are read as its network share.
    static const QStringList rootDirectories {"bin",   "boot", "dev", "etc",  "home", "lib",
                                              "media", "mnt",  "opt", "proc", "root", "run",
                                              "sbin",  "srv",  "sys", "tmp",  "usr",  "var"};
    // The check ignores case, so a distribution called "Home" is caught as well. It only warns:
    // the name has been set by then and stays in use.
    if (rootDirectories.contains(name, Qt::CaseInsensitive)) {
        qCWarning(wslDeviceLog).noquote()
            << "The WSL distribution" << name
            << "is named after a directory at the root of its own file system. Paths under"
            << "/" + name << "are taken for its network share instead.";
    }
}

WslDevicePrivate::WslDevicePrivate(WslDevice *device) : device(device) { }

WslDevicePrivate::~WslDevicePrivate()
{
    // Declared outside the inner block so that the reference is dropped after the mutex has been
    // released. An access that someone else still holds lives on past the device's private object.
    std::shared_ptr<DeviceFileAccess> released;
    {
        std::unique_lock lock(fileAccessMutex);
        released = std::move(fileAccess);
    }
}

// Clears each cache in a block of its own, so that one lock is released before the next is taken.
// resetFileAccess has to stay outside these blocks: it locks fileAccessMutex itself, and a
// std::shared_mutex must not be locked twice by the same thread.
void WslDevicePrivate::onSettingsApplied()
{
    {
        std::unique_lock lock(archMutex);
        arch.reset();
    }
    {
        std::unique_lock lock(mountRootMutex);
        // A fresh record means an unread root with three attempts left, even if the attempts under
        // the old settings were used up.
        mountRootState = MountRootState();
    }
    {
        std::unique_lock lock(fileAccessMutex);
        // Failures counted under the old settings say nothing about the new ones.
        retryBridge = false;
        bridgeFailures = 0;
    }
    // The user may be another now; the next read of the environment tells.
    setUserProblem(QString());
    resetFileAccess();
}

void WslDevicePrivate::resetFileAccess()
{
    std::shared_ptr<DeviceFileAccess> released;
    {
        // The pointer and the generation change under one lock, so no other holder of the mutex
        // can see a cleared access with the old generation number.
        std::unique_lock lock(fileAccessMutex);
        released = std::move(fileAccess);
        fileAccess.reset();
        ++fileAccessGeneration;
    }
    // A file access may take a lock of its own while it goes; it is let go with no lock held.
    released.reset();
    // Both calls run after the mutex has been released, so whatever they set off may ask for a
    // file access again.
    device->invalidateSystemEnvironment();
    device->setDeviceState(IDevice::DeviceDisconnected);
}

void WslDevicePrivate::onMountRootChanged(quint64 change)
{
    bool keep = false;
    {
        // Reading under a shared lock is enough to decide. The lock has to be gone before
        // resetFileAccess, which takes the same mutex exclusively.
        std::shared_lock lock(fileAccessMutex);
        // A bridge recorded with root change 2 is kept for change 1 or 2 but not for 3, and change
        // 0 always resets. The cast gives null for a fallback access or when there is none, so
        // these cases reset too.
        keep = change > 0 && dynamic_cast<const WslDeviceFileAccess *>(fileAccess.get())
               && fileAccessRootChanges >= change;
    }
    if (keep)
        device->invalidateSystemEnvironment();
    else
        resetFileAccess();
    // File information is dropped even when the bridge is kept, because it may have been gathered
    // through the old root.
    FSEngine::invalidateFileInfoCache(FilePath());
}

Result<CommandLine> WslDevicePrivate::processCommandLine(
    const QString &pidMarkerTemplate, const CommandLine &command,
    const std::optional<Environment> &environment, const std::optional<FilePath> &workingDirectory,
    bool reportPid) const
{
    const FilePath wsl = wslExecutable();
    if (wsl.isEmpty())
        return ResultError(noWslExecutableText());
    const QString name = device->distribution();
    if (name.isEmpty())
        return ResultError(Tr::tr("The device names no WSL distribution."));

    QString directory;
    // A missing or empty working directory is no error and leaves the directory empty. Only one
    // that was asked for and cannot be mapped makes the call fail.
    if (workingDirectory && !workingDirectory->isEmpty()) {
        directory = device->rootPath().withNewMappedPath(*workingDirectory).path();
        // Without "--cd" the program would run in the home directory, and a "make clean"
        // meant for the build directory would run there.
        if (directory.isEmpty()) {
            return ResultError(Tr::tr("The working directory \"%1\" cannot be reached from the "
                                      "WSL distribution \"%2\".")
                                   .arg(workingDirectory->toUserOutput(), name));
        }
    }
    // An empty marker stands for a caller that does not want the process id reported.
    const QString marker = reportPid ? pidMarkerTemplate : QString();
    return wslCommandLine(wsl, name, device->userName(), directory, command, environment, marker);
}

} // namespace Internal
} // namespace Wsl
