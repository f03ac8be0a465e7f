// Key-value maps in which devices and aspects save themselves.
#pragma once

#include "tarnixhost_global.h"

#include <QByteArray>
#include <QMap>
#include <QVariant>

namespace Tarnix {

using Key = QByteArray;
using Store = QMap<Key, QVariant>;

// Stores nest inside QSettings and QVariant as QVariantMap.
QVariantMap storeToVariantMap(const Store &store);
Store storeFromVariantMap(const QVariantMap &map);

} // namespace Tarnix
