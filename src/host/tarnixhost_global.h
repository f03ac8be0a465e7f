#pragma once

#include <QtGlobal>

// The host is a static library linked into the host program and every test; nothing is exported.
#define TARNIX_HOST_EXPORT
