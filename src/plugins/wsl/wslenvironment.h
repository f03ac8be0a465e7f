// The environment of a distribution, read with "env" inside it.
#pragma once

#include <host/process/environment.h>
#include <host/result.h>

#include <QString>

namespace Wsl::Internal {

// The parsed output of "exec env" run by the distribution's shell as the user (empty: the
// distribution's default user), unfiltered.
Tarnix::Result<Tarnix::Environment> readEnvironment(const QString &distribution,
                                                    const QString &userName);

// What env prints: one "NAME=value" line per variable; a line without a leading name continues
// the previous value (values may hold line breaks). Never fails.
Tarnix::Environment parseEnvironment(const QString &output);

// PATH without the Windows drives' directories that WSL appends under the automount root.
Tarnix::Environment withoutWindowsPath(const Tarnix::Environment &environment,
                                       const QString &mountRoot);

} // namespace Wsl::Internal
