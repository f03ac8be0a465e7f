/*
 * Reads a distribution's variables by running env in its shell, parses the text and, unless the
 * device keeps the Windows path, takes the drive directories out of PATH.
 * WslDevicePrivate::environment() drives these steps anew on each call and does not store the
 * variables. What it does store is the user problem, a text derived from the outcome of the read,
 * guarded by its own mutex and announced to the device manager when it changes.
 */
#include "wslenvironment.h"

#include "wslcommands.h"
#include "wsldevice_p.h"
#include "wslpathmapping.h"
#include "wsltr.h"

#include <host/devices/devicemanager.h>

using namespace Tarnix;

namespace Wsl::Internal {

Result<Environment> readEnvironment(const QString &distribution, const QString &userName)
{
    // env's output is the program's own, UTF-8: no variable can hold the zero byte that would
    // make the decoding read it as wsl.exe's UTF-16LE.
    const Result<QString> output
        = runShellInDistribution(distribution, userName, QStringLiteral("exec env"));
    if (!output)
        return ResultError(output.error());
    return parseEnvironment(*output);
}

Environment parseEnvironment(const QString &output)
{
    Environment environment(OsTypeLinux);
    QString text = output;
    // Without this, split() would give an empty last line, and the last value would gain a line
    // break: "A=1\n" must give "1", while "A=1\n\n" gives "1\n".
    if (text.endsWith(u'\n')) {
        text.chop(1);
        if (text.endsWith(u'\r'))
            text.chop(1);
    }

    QString pendingName;
    QString pendingValue;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const qsizetype equals = line.indexOf(u'=');
        // A variable is stored only once the next one starts, as its value may go on: "A=1", "b",
        // "C=2" give A the value "1\nb". A line that starts with '=' has no name and continues the
        // value too.
        if (equals > 0) {
            if (!pendingName.isEmpty())
                environment.set(pendingName, pendingValue, true);
            pendingName = line.left(equals);
            pendingValue = line.mid(equals + 1);
        } else if (!pendingName.isEmpty()) {
            pendingValue += u'\n';
            pendingValue += line;
        }
    }
    if (!pendingName.isEmpty())
        environment.set(pendingName, pendingValue, true);
    return environment;
}

Environment withoutWindowsPath(const Environment &environment, const QString &mountRoot)
{
    const QString prefix = mountRootWithSlash(mountRoot);
    QStringList kept;
    const QStringList entries
        = environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts);
    for (const QString &entry : entries) {
        if (entry.startsWith(prefix, Qt::CaseSensitive)) {
            const QStringView rest = QStringView(entry).mid(prefix.size());
            // With the prefix "/mnt/", "/mnt/c" and "/mnt/c/Windows" go, but "/mnt/data/bin"
            // stays.
            if (!rest.isEmpty() && rest.at(0).isLetter() && (rest.size() == 1 || rest.at(1) == u'/'))
                continue;
        }
        kept << entry;
    }
    Environment result = environment;
    result.set(QStringLiteral("PATH"), kept.join(u':'), true);
    return result;
}

Result<Environment> WslDevicePrivate::environment()
{
    const QString user = device->userName();
    const QString name = device->distribution();
    const Result<Environment> read = readEnvironment(name, user);
    // wsl.exe's own words for a user that the distribution does not have.
    const bool noSuchUser = !read && !user.isEmpty()
                            && read.error().contains(QStringLiteral("getpwnam(%1) failed").arg(user));
    // Comes before the error return, so that a failed read still records the missing user; any
    // other outcome clears the earlier text.
    setUserProblem(noSuchUser ? Tr::tr("The user \"%1\" does not exist in %2.").arg(user, name)
                              : QString());
    if (!read) {
        return ResultError(
            Tr::tr("Could not read the environment of \"%1\": %2").arg(name, read.error()));
    }
    if (device->appendWindowsPath())
        return read;
    return withoutWindowsPath(*read, mountRoot());
}

QString WslDevicePrivate::userProblem() const
{
    std::lock_guard lock(m_userProblemMutex);
    return m_userProblem;
}

void WslDevicePrivate::setUserProblem(const QString &problem)
{
    {
        std::lock_guard lock(m_userProblemMutex);
        // Each read ends up here, so an unchanged text must not notify again.
        if (m_userProblem == problem)
            return;
        m_userProblem = problem;
    }
    // Shown as the device's state: the device list and the page ask again.
    QMetaObject::invokeMethod(this, [this] {
        // Runs later from the event loop, with the mutex released, so a listener may call
        // userProblem().
        if (DeviceManager::instance())
            DeviceManager::instance()->notifyDeviceStateChanged(device);
    }, Qt::QueuedConnection);
}

} // namespace Wsl::Internal
