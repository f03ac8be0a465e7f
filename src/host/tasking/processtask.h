// A task tree task that runs a Process; it succeeds when the program exits with code 0.
#pragma once

#include "tasktree.h"

#include <host/process/process.h>

namespace Tarnix {

class TARNIX_HOST_EXPORT ProcessTaskAdapter final : public TaskAdapter<Process>
{
public:
    ProcessTaskAdapter();
    void start() override;
};

using ProcessTask = QCustomTask<Process, ProcessTaskAdapter>;

} // namespace Tarnix
