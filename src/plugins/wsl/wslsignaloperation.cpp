#include "wslsignaloperation.h"
#include "wslprocessinterface.h"

#include "wsldevice.h"
#include "wsltr.h"

#include <host/process/processinfo.h>
#include <host/process/terminal.h>
#include <host/tasking/asynctask.h>
#include <host/tasking/processtask.h>
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>

#include <QCoreApplication>

#include <memory>
#include <utility>

using namespace Tarnix;

namespace Wsl {

namespace Internal {

void findProcessByPath(QPromise<Result<qint64>> &promise, const FilePath &path,
                       const FilePath &deviceRoot)
{
    // Each way out adds exactly one result to the promise, which the search's done handler reads;
    // the first match in list order wins.
    const Result<QList<ProcessInfo>> processes = ProcessInfo::processInfoList(deviceRoot);
    if (!processes) {
        promise.addResult(ResultError(processes.error()));
        return;
    }
    const QString wanted = path.path();
    // Kernel threads and processes of other users have no executable: they match nothing.
    if (!wanted.isEmpty()) {
        for (const ProcessInfo &process : *processes) {
            if (process.executable == wanted) {
                promise.addResult(process.processId);
                return;
            }
        }
    }
    promise.addResult(ResultError(Tr::tr("Process not found.")));
}

} // namespace Internal

using namespace Internal;

ExecutableItem WslDevice::signalOperationRecipeImpl(const SignalOperationData &data,
                                                    const Storage<Result<>> &result) const
{
    const Storage<qint64> pid;
    const FilePath root = rootPath();
    const WslDevice *device = this;
    const int signal = data.kind == SignalOperationData::InterruptById ? 2 : 9;
    const auto canceled = [] { return ResultError(Tr::tr("Signal operation canceled.")); };

    const Group byPath{onGroupDone(
        [data] { return toDoneResult(data.kind == SignalOperationData::KillByPath); })};

    const AsyncTask<Result<qint64>> search(
        [data, device](Async<Result<qint64>> &async) {
            async.setConcurrentCallData(findProcessByPath, data.filePath, device->rootPath());
        },
        [pid, result, canceled](const Async<Result<qint64>> &async, DoneWith with) {
            // Canceled before the search reported anything: there is no result to read.
            if (with == DoneWith::Cancel || !async.isResultAvailable()) {
                *result = canceled();
                return DoneResult::Error;
            }
            const Result<qint64> found = async.result();
            if (!found) {
                *result = ResultError(found.error());
                return DoneResult::Error;
            }
            *pid = *found;
            return DoneResult::Success;
        });

    const Group takeId{onGroupDone([data, pid](DoneWith with) {
        *pid = data.processId;
        return toDoneResult(with == DoneWith::Success);
    })};

    const ProcessTask kill(
        [root, signal, pid, result](Process &process) {
            // 0 and negative ids would signal whole process groups.
            if (*pid <= 0) {
                *result = ResultError(Tr::tr("There is no process with the id %1.").arg(*pid));
                return SetupResult::StopWithError;
            }
            process.setCommand(killCommand(root, signal, *pid));
            process.setExtraData(QStringLiteral("Process.TargetReportsPid"), true);
            return SetupResult::Continue;
        },
        [result, canceled](const Process &process, DoneWith with) {
            if (with == DoneWith::Cancel)
                *result = canceled();
            else if (with == DoneWith::Error)
                *result = ResultError(process.exitMessage(FailureMessageFormat::Plain));
            return toDoneResult(with == DoneWith::Success);
        });

    return Group{pid, If(byPath) >> Then{search} >> Else{takeId}, kill};
}

// Starts the terminal program with the shell; the continuation learns whether it started.
static void startTerminalProgram(const Environment &env, const FilePath &workingDir,
                                 const FilePath &shell, const Continuation<> &continuation)
{
    // The terminal outlives the Process, which only starts it and is gone once it reported.
    auto process = new Process;
    const auto reported = std::make_shared<bool>(false);
    QObject::connect(process, &Process::started, process, [continuation, reported] {
        if (!std::exchange(*reported, true))
            continuation(ResultOk);
    });
    QObject::connect(process, &Process::done, process, [process, continuation, reported] {
        if (!std::exchange(*reported, true)) {
            const QString why = process->errorString();
            continuation(ResultError(why.isEmpty() ? process->exitMessage() : why));
        }
        process->deleteLater();
    });
    process->setTerminalMode(TerminalMode::Detached);
    process->setEnvironment(env);
    process->setWorkingDirectory(workingDir);
    process->setCommand(CommandLine(shell));
    process->start();
}

void WslDevice::startTerminal(const Environment &env, const FilePath &workingDir,
                              const Continuation<> &continuation) const
{
    // The login shell is read inside the distribution, a wsl.exe run that the GUI thread
    // does not wait for; the terminal is started back on it.
    const FilePath root = rootPath();
    const QFuture<void> opened
        = asyncRun([root] { return Terminal::defaultShellForDevice(root); })
              .then(QCoreApplication::instance(),
                    [env, workingDir, continuation](const Result<FilePath> &shell) {
                        if (!shell)
                            continuation(ResultError(shell.error()));
                        else
                            startTerminalProgram(env, workingDir, *shell, continuation);
                    });
    futureSynchronizer()->addFuture(opened);
}

} // namespace Wsl
