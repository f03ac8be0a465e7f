#pragma once

namespace Tarnix::TerminationSignalsPrivate {

// From the platform's signal thread: the hook, else the default.
void deliver(int signalNumber);

} // namespace Tarnix::TerminationSignalsPrivate
