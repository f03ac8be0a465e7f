// The host's persistent settings: one INI file, keys as Key ("Group/Name").
#pragma once

#include "store.h"
#include <host/tarnixhost_global.h>

#include <QSettings>

namespace Tarnix {

class TARNIX_HOST_EXPORT TarnixSettings : public QSettings
{
    Q_OBJECT

public:
    explicit TarnixSettings(const QString &fileName, QObject *parent = nullptr);

    QVariant value(const Key &key, const QVariant &defaultValue = {}) const;
    void setValue(const Key &key, const QVariant &value);
    bool contains(const Key &key) const;
    void remove(const Key &key);
};

} // namespace Tarnix
