#include "tarnixsettings.h"

namespace Tarnix {

TarnixSettings::TarnixSettings(const QString &fileName, QObject *parent)
    : QSettings(fileName, QSettings::IniFormat, parent)
{ }

QVariant TarnixSettings::value(const Key &key, const QVariant &defaultValue) const
{
    return QSettings::value(QString::fromUtf8(key), defaultValue);
}

void TarnixSettings::setValue(const Key &key, const QVariant &value)
{
    QSettings::setValue(QString::fromUtf8(key), value);
}

bool TarnixSettings::contains(const Key &key) const
{
    return QSettings::contains(QString::fromUtf8(key));
}

void TarnixSettings::remove(const Key &key)
{
    QSettings::remove(QString::fromUtf8(key));
}

} // namespace Tarnix
