// Gives every installed distribution that was never seen before a device, once in the life of
// the user's settings.
#pragma once

#include <host/result.h>

#include <QFuture>
#include <QStringList>

QT_BEGIN_NAMESPACE
class QObject;
QT_END_NAMESPACE

namespace Wsl::Internal {

// Whether a name of a listing can be a distribution's: what damaged output decodes to
// (control characters, broken surrogate pairs, replacement characters) cannot.
bool isDistributionName(const QString &name);
// The listing when every name in it is a distribution name, else why it is refused. Every
// user of a listing takes it through here.
Tarnix::Result<QStringList> checkedListing(const Tarnix::Result<QStringList> &listing);

// Says on standard error that the host waits for the listing, once it has taken a second.
void announceSlowListing(const QFuture<void> &listing, QObject *context);

// Blocking; runs on a pool thread. Empty when there is no wsl.exe or the listing fails.
QStringList detectDistributions();

// GUI thread, with what detectDistributions() answered.
void createDetectedDevices(const QStringList &distributions);

} // namespace Wsl::Internal
