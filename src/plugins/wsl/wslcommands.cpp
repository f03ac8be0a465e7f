/*
 * Runs wsl.exe in blocking calls and turns its output into text, lists or a state to show. The
 * public calls end in the static runWsl(), which finds the program, sets its environment, waits up
 * to the time-out and gives back either decoded standard output or an error with everything the
 * program printed. Listings and commands inside a distribution differ in their time-out and in
 * whether the host's shutdown ends them. Since these calls block, the calling thread stands still
 * until wsl.exe ends or the time is up.
 */
#include "wslcommands.h"

#include "wsltr.h"

#include <host/process/commandline.h>
#include <host/process/environment.h>
#include <host/process/localprocessinterface.h>
#include <host/process/process.h>

using namespace Tarnix;
using namespace std::chrono_literals;

namespace Wsl::Internal {

QString noWslExecutableText()
{
    return Tr::tr("No wsl.exe was found on this host.");
}

FilePath wslExecutable()
{
    // A local static is initialised once even when several threads arrive together; later callers
    // get the stored path without another search. An empty result is stored too, so a wsl.exe
    // installed later is not noticed by this process.
    static const FilePath executable = [] {
        const FilePath onPath = Environment::systemEnvironment().searchInPath(
            "wsl.exe", {}, {}, FilePath::WithAnyExeSuffix, {});
        if (!onPath.isEmpty())
            return onPath;
        // Reached when PATH does not lead to wsl.exe. This path is built rather than searched for,
        // so it has to be checked for existence before it is returned.
        const FilePath inSystemRoot = FilePath::fromUserInput(
            tarnixEnvironmentVariable("SystemRoot", "C:/Windows") + "/System32/wsl.exe");
        return inSystemRoot.exists() ? inSystemRoot : FilePath();
    }();
    return executable;
}

QString decodeWslOutput(const QByteArray &bytes)
{
    QString text;
    // UTF-16 is recognised by its byte order mark or by a zero byte: "U" is 55 00 in little-endian
    // UTF-16, while ordinary UTF-8 text holds no zero bytes.
    const bool utf16 = bytes.startsWith("\xff\xfe") || bytes.contains('\0');
    if (utf16) {
        text.reserve(bytes.size() / 2);
        // Each pair is low byte first: 41 00 gives 0 * 256 + 65, an "A". The condition i + 1 <
        // size drops an odd last byte, as in output that was cut off, instead of reading past the
        // end.
        for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
            const auto low = uchar(bytes.at(i));
            const auto high = uchar(bytes.at(i + 1));
            text.append(QChar(char16_t(high * 256 + low)));
        }
    } else {
        text = QString::fromUtf8(bytes);
    }
    // A mark left in place would become part of the first line, and the first distribution name
    // would then match nothing.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);
    return text;
}

QString cleanWslText(const QByteArray &bytes)
{
    return decodeWslOutput(bytes).replace("\r\n", "\n").trimmed();
}

// The two streams are decoded separately, since the encoding is judged from the bytes of each. The
// error text comes first, and no stray line break appears when one of them is empty.
QString failureDetails(const Process &process)
{
    const QString error = cleanWslText(process.rawStdErr());
    const QString output = cleanWslText(process.rawStdOut());
    if (error.isEmpty())
        return output;
    if (output.isEmpty())
        return error;
    return error + '\n' + output;
}

QStringList nonEmptyLines(const QString &text)
{
    QStringList lines;
    for (const QString &part : text.split('\n')) {
        // Trimming also removes the "\r" that splitting at "\n" leaves behind:
        // "Ubuntu\r\n\r\nDebian\r\n" gives "Ubuntu" and "Debian".
        const QString line = part.trimmed();
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

// endAtShutdown: the host's shutdown ends the run instead of waiting for it.
static Result<QString> runWsl(const QStringList &arguments, std::chrono::seconds timeout,
                              bool endAtShutdown)
{
    const FilePath executable = wslExecutable();
    if (executable.isEmpty())
        return ResultError(noWslExecutableText());

    Environment environment = Environment::systemEnvironment();
    // Asks wsl.exe to print UTF-8. Releases that do not know the variable still print UTF-16,
    // which is why decodeWslOutput() handles both.
    environment.set("WSL_UTF8", "1", true);

    Process process;
    process.setCommand(CommandLine(executable, arguments));
    process.setEnvironment(environment);
    if (endAtShutdown)
        process.setExtraData(LocalProcessInterface::endAtShutdownKey, true);
    process.runBlocking(timeout);

    // Any other result, a time-out included, becomes an error. On success, what was written to
    // standard error is dropped.
    if (process.result() == ProcessResult::FinishedWithSuccess)
        return decodeWslOutput(process.rawStdOut());

    QString message = Tr::tr("Running \"%1\" failed: %2")
                          .arg(process.commandLine().toUserOutput(),
                               process.exitMessage(FailureMessageFormat::Plain));
    const QString details = failureDetails(process);
    if (!details.isEmpty())
        message += '\n' + details;
    return ResultError(message);
}

Result<QString> runWsl(const QStringList &arguments, std::chrono::seconds timeout)
{
    return runWsl(arguments, timeout, false);
}

std::chrono::seconds inDistributionTimeout()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("TARNIX_WSL_RUN_TIMEOUT", &ok);
    // A variable that is unset, not a number, zero or negative falls back to 120 s. It is read on
    // each call, so a change takes effect with the next command.
    return ok && seconds > 0 ? std::chrono::seconds(seconds) : 120s;
}

static Result<QStringList> listDistributions(const QStringList &arguments)
{
    // transform() splits the text only on success and hands an error on unchanged. The call with
    // two arguments picks the overload that waits through a shutdown.
    return runWsl(arguments, 10s).transform(nonEmptyLines);
}

Result<QStringList> installedDistributions()
{
    return listDistributions({"--list", "--quiet"});
}

Result<QStringList> runningDistributions()
{
    return listDistributions({"--list", "--quiet", "--running"});
}

Result<QString> runInDistribution(const QString &distribution, const QString &user,
                                  const QStringList &arguments)
{
    QStringList wslArguments {"--distribution", distribution};
    if (!user.isEmpty())
        wslArguments << "--user" << user;
    // Everything after "--exec" belongs to the command, so the options for wsl.exe have to come
    // before it.
    wslArguments << "--exec";
    wslArguments << arguments;
    // What runs in a distribution serves a cache or a single answer, which nobody needs once
    // the host shuts down; the listings are waited for, their devices are saved at exit.
    return runWsl(wslArguments, inDistributionTimeout(), true);
}

Result<QString> runShellInDistribution(const QString &distribution, const QString &user,
                                       const QString &script)
{
    // The script stays one list element, so /bin/sh receives it whole and does the word splitting
    // itself.
    return runInDistribution(distribution, user, {"/bin/sh", "-c", script});
}

DistributionState distributionState(const QString &distribution)
{
    const Result<QStringList> installed = installedDistributions();
    if (!installed)
        return {InfoLabelType::Error, installed.error()};
    if (!installed->contains(distribution))
        return {InfoLabelType::Warning,
                Tr::tr("The distribution \"%1\" is not installed.").arg(distribution)};

    // This second listing only chooses between two texts of type Ok. If it fails, the answer is
    // the same as for a distribution that is not running.
    const Result<QStringList> running = runningDistributions();
    if (running && running->contains(distribution))
        return {InfoLabelType::Ok, Tr::tr("The distribution is running.")};
    return {InfoLabelType::Ok,
            Tr::tr("The distribution is stopped. It starts with the first command.")};
}

bool isIgnoredDistribution(const QString &name)
{
    static const QStringList ignored {"docker-desktop", "docker-desktop-data"};
    // Whole names are compared, ignoring case: "Docker-Desktop" is ignored, "docker-desktop-2" is
    // not.
    return ignored.contains(name, Qt::CaseInsensitive);
}

} // namespace Wsl::Internal
