// An object whose destroyed() signal tells that the host shuts down.
#pragma once

#include <host/tarnixhost_global.h>

#include <QObject>

namespace Tarnix {

// Made on first use and kept on the application's thread. Connect to its destroyed() signal,
// with the guard itself as context, to let go of what must go before the plug-ins do. After
// destroyShutdownGuard() the next call makes a new one.
TARNIX_HOST_EXPORT QObject *shutdownGuard();

// The plug-in manager calls this at shutdown, after the plug-ins' aboutToShutdown().
TARNIX_HOST_EXPORT void destroyShutdownGuard();

} // namespace Tarnix
