/*
 * Exports the host library's marked symbols while building it, imports them elsewhere.
 */
#pragma once

#include <QtGlobal>

#if defined(TARNIX_HOST_LIBRARY)
#define TARNIX_HOST_EXPORT Q_DECL_EXPORT
#else
#define TARNIX_HOST_EXPORT Q_DECL_IMPORT
#endif
