#include "localprocessinterface_p.h"

#include "processpipes.h"

#include <qt_windows.h>

namespace Tarnix::LocalProcessPlatform {

// What QProcess::kill() leaves as the exit code, so that a child ended here reads as killed.
constexpr UINT killedExitCode = 0xf291;

namespace {

struct HostJob
{
    HANDLE job = nullptr;
    bool containsHost = false;
};

// Every child ends with the host, however it ends (a crash, Task Manager): the host joins a
// job that kills what is in it when its last handle closes, which is this process's exit.
// Where the host cannot join one (an outer job that forbids it), each child joins it instead.
const HostJob &hostJob()
{
    static const HostJob instance = [] {
        HostJob result;
        result.job = CreateJobObjectW(nullptr, nullptr);
        if (!result.job)
            return result;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
        limits.BasicLimitInformation.LimitFlags
            = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
        if (!SetInformationJobObject(result.job, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(result.job);
            result.job = nullptr;
            return result;
        }
        result.containsHost = AssignProcessToJobObject(result.job, GetCurrentProcess());
        return result;
    }();
    return instance;
}

HANDLE asHandle(qintptr native)
{
    return reinterpret_cast<HANDLE>(native);
}

} // namespace

ChildHandle openChild(qint64 pid)
{
    ChildHandle child;
    child.pid = pid;
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_SET_QUOTA
                                           | PROCESS_QUERY_LIMITED_INFORMATION,
                                       FALSE, DWORD(pid));
    if (!process)
        return child;
    child.native = reinterpret_cast<qintptr>(process);
    const HostJob &job = hostJob();
    if (job.job && !job.containsHost)
        AssignProcessToJobObject(job.job, process);
    return child;
}

ChildHandle duplicateChild(const ChildHandle &child)
{
    ChildHandle copy {child.pid, -1};
    HANDLE duplicate = nullptr;
    if (child.native != -1
        && DuplicateHandle(GetCurrentProcess(), asHandle(child.native), GetCurrentProcess(),
                           &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        copy.native = reinterpret_cast<qintptr>(duplicate);
    }
    return copy;
}

void closeChild(ChildHandle &child)
{
    if (child.native != -1)
        CloseHandle(asHandle(child.native));
    child.native = -1;
}

// A console program has no request to end that it could answer: ending it is all there is.
void terminateChild(const ChildHandle &child)
{
    killChild(child);
}

void killChild(const ChildHandle &child)
{
    if (child.native != -1)
        TerminateProcess(asHandle(child.native), killedExitCode);
}

bool hasEnded(const ChildHandle &child)
{
    if (child.native == -1)
        return true; // it could not even be opened
    return WaitForSingleObject(asHandle(child.native), 0) == WAIT_OBJECT_0;
}

void prepareStart(QProcess &process, ProcessPipes *pipes)
{
    hostJob();
    if (!pipes)
        return;
    // QProcess opens the null device for these and the child gets our pipes instead.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    const HANDLE input = reinterpret_cast<HANDLE>(pipes->childInput());
    const HANDLE output = reinterpret_cast<HANDLE>(pipes->childOutput());
    process.setCreateProcessArgumentsModifier(
        [input, output](QProcess::CreateProcessArguments *arguments) {
            arguments->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
            arguments->startupInfo->hStdInput = input;
            arguments->startupInfo->hStdOutput = output;
            arguments->inheritHandles = true;
        });
}

void prepareDetachedStart(QProcess &process)
{
    const bool breakAway = hostJob().containsHost;
    process.setCreateProcessArgumentsModifier([breakAway](QProcess::CreateProcessArguments *arguments) {
        arguments->flags |= CREATE_NEW_CONSOLE;
        if (breakAway)
            arguments->flags |= CREATE_BREAKAWAY_FROM_JOB;
    });
}

// A console control event reaches only a process group of the sender's console, and a child
// with a group of its own ignores Ctrl-C: there is no interrupt for one child.
bool sendSignal(QProcess &, ControlSignal)
{
    return false;
}

} // namespace Tarnix::LocalProcessPlatform
