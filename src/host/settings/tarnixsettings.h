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
    // Setting the value a key has already, or removing what is not there, changes nothing:
    // the file is written only for real changes.
    void setValue(const Key &key, const QVariant &value);
    bool contains(const Key &key) const;
    // Removes the key and everything below it.
    void remove(const Key &key);

    // Whether setValue() or remove() changed something that ICore::saveSettings() has not
    // written yet.
    bool hasUnsavedChanges() const { return m_unsaved; }
    void setSaved() { m_unsaved = false; }

    // Whether a stored value and one about to be stored come out the same in the file, where
    // numbers and booleans are text.
    static bool isSameStoredValue(const QVariant &stored, const QVariant &value);

protected:
    bool event(QEvent *event) override;

private:
    bool m_unsaved = false;
};

} // namespace Tarnix
