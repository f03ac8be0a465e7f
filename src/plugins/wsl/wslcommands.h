// Every conversation with WSL that is not a user's program: finding wsl.exe, running it with a
// time-out, decoding what it prints, listing distributions and running commands inside one.
#pragma once

#include <host/paths/filepath.h>
#include <host/widgets/infolabel.h>
#include <host/result.h>

#include <QString>
#include <QStringList>

#include <chrono>

namespace Tarnix {
class Process;
}

namespace Wsl::Internal {

struct DistributionState
{
    Tarnix::InfoLabelType type = Tarnix::InfoLabelType::Information;
    QString text;
};

// Found on first use and kept for the life of the process; empty when there is none.
Tarnix::FilePath wslExecutable();

Tarnix::Result<QString> runWsl(const QStringList &arguments, std::chrono::seconds timeout);
// Of runInDistribution: 120 s, or the seconds in $TARNIX_WSL_RUN_TIMEOUT.
std::chrono::seconds inDistributionTimeout();
Tarnix::Result<QStringList> installedDistributions();
Tarnix::Result<QStringList> runningDistributions();
Tarnix::Result<QString> runInDistribution(const QString &distribution, const QString &user,
                                          const QStringList &arguments);
Tarnix::Result<QString> runShellInDistribution(const QString &distribution, const QString &user,
                                               const QString &script);
DistributionState distributionState(const QString &distribution);
bool isIgnoredDistribution(const QString &name);

// "No wsl.exe was found on this host."
QString noWslExecutableText();

// Exposed for tests.
QString decodeWslOutput(const QByteArray &bytes);
QString cleanWslText(const QByteArray &bytes);
QString failureDetails(const Tarnix::Process &process);
QStringList nonEmptyLines(const QString &text);

} // namespace Wsl::Internal
