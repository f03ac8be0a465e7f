#include "wslfallbackfileaccess.h"

#include "wsldevice_p.h"
#include "wsltr.h"

#include <host/process/localprocessinterface.h>
#include <host/process/process.h>

#include <QDeadlineTimer>

using namespace Tarnix;

namespace Wsl::Internal {

WslFallbackFileAccess::WslFallbackFileAccess(WslDevicePrivate *d, const FilePath &rootPath)
    : d(d), m_device(d->device->weak_from_this()), deviceRoot(rootPath)
{}

WslFallbackFileAccess::~WslFallbackFileAccess() = default;

Result<Environment> WslFallbackFileAccess::deviceEnvironment() const
{
    // Held for the read, so that the device cannot go while it runs.
    const std::shared_ptr<const IDevice> device = m_device.lock();
    if (!device) {
        return ResultError(Tr::tr("Could not read the environment of \"%1\": %2")
                               .arg(deviceRoot.host(), Tr::tr("Device is shut down.")));
    }
    return d->environment();
}

// A run is ended only when it gives no sign of work for a while, not after a fixed time: a slow
// distribution and a long transfer finish, one that stops answering still ends. Until the
// program has started (the distribution answered, perhaps after starting) it may take longer.
static constexpr std::chrono::seconds answerLimit{15};
static constexpr std::chrono::seconds progressLimit{10};

// Runs the process to its end; why it was ended, or nothing when it ended by itself. *started:
// whether the program ran at all (the distribution answered).
static QString runWhileItProgresses(Process &process, bool *started)
{
    process.start();
    QDeadlineTimer deadline(answerLimit);
    bool answered = false;
    qint64 seen = 0;
    while (process.state() != QProcess::NotRunning) {
        if (process.waitForFinished(QDeadlineTimer(std::chrono::milliseconds(200))))
            return {};
        if (process.state() == QProcess::NotRunning)
            return {};
        const qint64 received = process.rawStdOut().size() + process.rawStdErr().size();
        if (process.state() == QProcess::Running && (!answered || received != seen)) {
            answered = true;
            seen = received;
            deadline.setRemainingTime(progressLimit);
            continue;
        }
        // The host's shutdown ends device runs; a run does not keep it waiting.
        const bool shuttingDown = LocalProcessInterface::isShuttingDown();
        if (!deadline.hasExpired() && !shuttingDown)
            continue;
        *started = answered;
        const QString program = process.setupData().m_commandLine.executable().toUserOutput();
        const QString why = shuttingDown
            ? Tr::tr("The program \"%1\" was ended: the host is shutting down.").arg(program)
            : answered
            ? Tr::tr("The program \"%1\" gave no sign of progress for %n second(s) and was ended.",
                     nullptr, int(progressLimit.count())).arg(program)
            : Tr::tr("The program \"%1\" did not start within %n second(s) and was ended.",
                     nullptr, int(answerLimit.count())).arg(program);
        process.kill();
        process.waitForFinished(QDeadlineTimer(std::chrono::seconds(5)));
        return why;
    }
    return {};
}

Result<RunResult> WslFallbackFileAccess::runOnDevice(const CommandLine &command,
                                                     const QByteArray &input) const
{
    Process process;
    process.setWriteData(input);
    const FilePath executable = deviceRoot.withNewPath(command.executable().path());
    const QStringList arguments
        = ProcessArgs::splitArgs(command.arguments(), OsTypeLinux, false, nullptr, nullptr, nullptr);
    process.setCommand(CommandLine(executable, arguments));
    bool started = true;
    const QString ended = runWhileItProgresses(process, &started);

    RunResult result {process.resultData().exitCode, process.rawStdOut(), process.rawStdErr()};
    // A run that did not end by itself (no start, a time-out, a crash) must not read as a
    // success, and says why after what the program printed.
    const ProcessResult how = process.result();
    if (!ended.isEmpty() || (how != ProcessResult::FinishedWithSuccess && how != ProcessResult::FinishedWithError)) {
        // -1: it never ran; 137, as a shell reports a killed program: it ran and was ended,
        // and may have left work half done.
        const bool ran = ended.isEmpty() ? how == ProcessResult::TerminatedAbnormally : started;
        if (ran)
            result.exitCode = 128 + 9;
        else if (result.exitCode == 0 || !ended.isEmpty())
            result.exitCode = -1;
        if (!result.stdErr.isEmpty() && !result.stdErr.endsWith('\n'))
            result.stdErr.append('\n');
        result.stdErr.append((ended.isEmpty() ? process.exitMessage() : ended).toUtf8());
    }
    return result;
}

} // namespace Wsl::Internal
