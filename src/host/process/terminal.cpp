/*
 * Finds the shell of a device's user and the terminal program that the host opens commands in. For
 * a local root the shell comes straight from the system; for another device a script runs there
 * through /bin/sh and its output becomes a path on that device. The terminal is the configured
 * command or else the first candidate found on this machine.
 */
#include "terminal.h"

#include "commandline.h"
#include "environment.h"
#include "process.h"
#include <host/settings/icore.h>
#include <host/settings/tarnixsettings.h>
#include <host/tr.h>

#include <QCoreApplication>
#include <QStandardPaths>
#include <QThread>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

namespace Tarnix {

// The shell is the seventh passwd field: "ann:x:1000:1000::/home/ann:/bin/zsh" prints /bin/zsh,
// with no newline after it.
QString Terminal::loginShellScript()
{
    // getent is missing from some small systems; /etc/passwd then answers.
    return QStringLiteral(
        "u=$(id -un) || exit 1;"
        " s=$(getent passwd \"$u\" 2>/dev/null | cut -d: -f7);"
        " [ -n \"$s\" ] || s=$(awk -F: -v u=\"$u\" '$1 == u { print $7; exit }' /etc/passwd);"
        " printf '%s' \"$s\"");
}

static FilePath localShell()
{
#ifdef Q_OS_WIN
    const QString comSpec = qEnvironmentVariable("ComSpec");
    return FilePath::fromUserInput(comSpec.isEmpty() ? QString("cmd.exe") : comSpec);
#else
    // A user id without an entry gives null, and an entry's shell field may be empty; both cases
    // end at /bin/sh.
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_shell && *entry->pw_shell)
        return FilePath::fromString(QString::fromLocal8Bit(entry->pw_shell));
    return FilePath::fromString("/bin/sh");
#endif
}

Result<FilePath> Terminal::defaultShellForDevice(const FilePath &deviceRoot)
{
    if (deviceRoot.isLocal())
        return localShell();

    Process process;
    process.setCommand(
        CommandLine(deviceRoot.withNewPath("/bin/sh"), {"-c", loginShellScript()}));
    process.runBlocking(std::chrono::seconds(10));
    if (process.result() != ProcessResult::FinishedWithSuccess)
        return ResultError(Tr::tr("Could not find the shell of the user on \"%1\": %2")
                               .arg(deviceRoot.toUserOutput(),
                                    process.exitMessage(FailureMessageFormat::WithStdErr)));
    // A user without a shell gives empty output, which has no leading slash either and so becomes
    // /bin/sh.
    const QString shell = process.cleanedStdOut().trimmed();
    // Only an absolute path is taken: anything else is not a shell we could start.
    return deviceRoot.withNewPath(shell.startsWith('/') ? shell : QString("/bin/sh"));
}

QStringList Terminal::terminalCandidates()
{
    QStringList candidates;
    if (const QString fromEnvironment = qEnvironmentVariable("TERMINAL"); !fromEnvironment.isEmpty())
        candidates << fromEnvironment;
    return candidates << "x-terminal-emulator" << "xterm";
}

QStringList Terminal::terminalCommand()
{
    QString configured;
    // The setting is read on the main thread only; other threads go straight to the candidates.
    // The instance check comes first because qApp is null without an application.
    if (QCoreApplication::instance() && QThread::currentThread() == qApp->thread())
        configured = ICore::settings()->value(Key("Terminal/Command")).toString().trimmed();
    if (!configured.isEmpty())
        return ProcessArgs::splitArgs(configured, hostOsType());

    const QStringList candidates = terminalCandidates();
    for (const QString &candidate : candidates) {
        const QString found = QStandardPaths::findExecutable(candidate);
        if (!found.isEmpty())
            return {found, "-e"};
    }
    return {};
}

} // namespace Tarnix
