#include "wslcommandline.h"

#include "host/process/ostype.h"

using namespace Tarnix;

namespace Wsl::Internal {

// "exec", "type", "echo": words for the distribution's shell, not programs of this machine.
static CommandLine shellWord(const QString &word)
{
    return CommandLine(FilePath::fromParts({}, {}, word));
}

CommandLine wslCommandLine(const FilePath &wslExe, const QString &distribution, const QString &user,
                           const QString &workingDirectory, const CommandLine &command,
                           const std::optional<Environment> &environment,
                           const QString &pidMarkerTemplate)
{
    CommandLine result(wslExe, {QStringLiteral("--distribution"), distribution});
    if (!user.isEmpty())
        result.addArgs(QStringList {QStringLiteral("--user"), user});
    if (!workingDirectory.isEmpty())
        result.addArgs(QStringList {QStringLiteral("--cd"), workingDirectory});
    result.addArg(QStringLiteral("--exec"));

    if (environment) {
        // "--": a name is never taken for an option of env (the names are checked before).
        result.addArgs(QStringList {QStringLiteral("env"), QStringLiteral("--")});
        environment->forEachEntry([&](const QString &name, const QString &value, bool enabled) {
            if (enabled)
                result.addArg(name + u'=' + environment->expandVariables(value));
        });
    }

    result.addArgs(QStringList {QStringLiteral("/bin/sh"), QStringLiteral("-c")});

    // The distribution's shell reads the script, so the program is quoted by Linux rules
    // whatever the host is.
    const QString program = command.executable().path();

    CommandLine execLine = shellWord(QStringLiteral("exec"));
    execLine.addArg(program, OsTypeLinux);
    execLine.addArgs(command.arguments(), Raw);

    if (pidMarkerTemplate.isEmpty()) {
        result.addCommandLineAsSingleArg(execLine);
        return result;
    }

    // With the marker the program is signalled by the pid it tells, and an IDE's Stop must
    // reach all of it (a make and its compilers), as a terminal's Ctrl-C reaches the foreground
    // job: so it leads a process group of its own. setsid makes one without a fork, and so
    // keeps the pid, unless the shell leads its group already, in which case nothing is needed.
    CommandLine typeLine = shellWord(QStringLiteral("type"));
    typeLine.addArg(program, OsTypeLinux);
    typeLine.addArgs(QStringLiteral(">/dev/null"), Raw);

    CommandLine echoLine = shellWord(QStringLiteral("echo"));
    echoLine.addArgs(pidMarkerTemplate.arg(QStringLiteral("$$")), Raw);
    typeLine.addCommandLineWithAnd(echoLine);
    typeLine.addArgs(QStringLiteral("|| exit; s=; read -r _ _ _ _ g _ </proc/$$/stat; "
                                    "[ \"$g\" = $$ ] || ! command -v setsid >/dev/null || s=setsid;"),
                     Raw);

    CommandLine groupExecLine = shellWord(QStringLiteral("exec"));
    groupExecLine.addArgs(QStringLiteral("$s"), Raw);
    groupExecLine.addArg(program, OsTypeLinux);
    groupExecLine.addArgs(command.arguments(), Raw);
    typeLine.addArgs(groupExecLine.toCommandText(OsTypeLinux), Raw);
    result.addCommandLineAsSingleArg(typeLine);
    return result;
}

} // namespace Wsl::Internal
