/*
 * Converts between Store and QVariantMap entry by entry, with the byte keys taken as UTF-8.
 */
#include "store.h"

namespace Tarnix {

QVariantMap storeToVariantMap(const Store &store)
{
    QVariantMap map;
    // Bytes that are not valid UTF-8 become replacement characters, so such a key does not survive
    // the way back.
    for (auto it = store.cbegin(); it != store.cend(); ++it)
        map.insert(QString::fromUtf8(it.key()), it.value());
    return map;
}

Store storeFromVariantMap(const QVariantMap &map)
{
    Store store;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        store.insert(it.key().toUtf8(), it.value());
    return store;
}

} // namespace Tarnix
