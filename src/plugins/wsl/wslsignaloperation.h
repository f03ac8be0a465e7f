// How a WSL device finds and signals its processes.
#pragma once

#include <host/paths/filepath.h>
#include <host/result.h>

#include <QPromise>

namespace Wsl::Internal {

// The id of the first process of the device whose executable is exactly path's path part;
// "Process not found." when none is, the process list's error when it cannot be had.
void findProcessByPath(QPromise<Tarnix::Result<qint64>> &promise, const Tarnix::FilePath &path,
                       const Tarnix::FilePath &deviceRoot);

} // namespace Wsl::Internal
