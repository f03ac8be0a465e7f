/*
 * Compiles the non-template base whose done() signal Async<R> emits.
 */
#include "asynctask.h"

namespace Tarnix {

AsyncBase::AsyncBase() = default;
AsyncBase::~AsyncBase() = default;

} // namespace Tarnix
