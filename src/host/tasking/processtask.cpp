/*
 * Turns a Process's result into the done() signal that the task tree waits for.
 */
#include "processtask.h"

namespace Tarnix {

ProcessTaskAdapter::ProcessTaskAdapter()
{
    connect(task(), &Process::done, this, [this] {
        emit done(toDoneResult(task()->result() == ProcessResult::FinishedWithSuccess));
    });
}

void ProcessTaskAdapter::start()
{
    task()->start();
}

} // namespace Tarnix
