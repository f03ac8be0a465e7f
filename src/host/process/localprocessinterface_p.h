// What starting, signalling and ending local children does differently on each platform.
#pragma once

#include "processinterface.h"

#include <QDeadlineTimer>
#include <QProcess>

namespace Tarnix {

class ProcessPipes;

namespace LocalProcessPlatform {

// Names one child for as long as it is held: a pidfd on Linux, a process handle on Windows,
// so that neither a signal nor a wait reaches another process that got the pid later. The
// pid alone (native -1) where the platform has no such name.
struct ChildHandle
{
    qint64 pid = 0;
    qintptr native = -1;
};

ChildHandle openChild(qint64 pid);
ChildHandle duplicateChild(const ChildHandle &child); // to wait on without the registry's lock
void closeChild(ChildHandle &child);
void terminateChild(const ChildHandle &child); // asks it to end (SIGTERM); ends it on Windows
void killChild(const ChildHandle &child);
bool hasEnded(const ChildHandle &child);

// Before QProcess::start(): hands the pipes (null: none) to the child and arranges that the
// child does not outlive this process.
void prepareStart(QProcess &process, ProcessPipes *pipes);
// Before a detached start (a terminal): the child is meant to outlive this process.
void prepareDetachedStart(QProcess &process);
// Interrupt and KickOff; false where the platform has no such signal for the child.
bool sendSignal(QProcess &process, ControlSignal signal);

} // namespace LocalProcessPlatform
} // namespace Tarnix
