// Key-value maps in which devices and aspects save themselves.
#pragma once

#include <host/tarnixhost_global.h>

#include <QByteArray>
#include <QMap>
#include <QVariant>

namespace Tarnix {

using Key = QByteArray;
using Store = QMap<Key, QVariant>;

// Stores nest inside QSettings and QVariant as QVariantMap.
TARNIX_HOST_EXPORT QVariantMap storeToVariantMap(const Store &store);
TARNIX_HOST_EXPORT Store storeFromVariantMap(const QVariantMap &map);

} // namespace Tarnix
