/*
 * Keeps settings in an INI file under UTF-8 byte keys and tracks whether anything really changed.
 * setValue() and remove() set m_unsaved only for a real change. When QSettings asks for its
 * delayed write, event() calls ICore::saveSettings() instead, and the flag stays set until a write
 * succeeds.
 */
#include "tarnixsettings.h"

#include "icore.h"

#include <QEvent>

namespace Tarnix {

TarnixSettings::TarnixSettings(const QString &fileName, QObject *parent)
    : QSettings(fileName, QSettings::IniFormat, parent)
{ }

QVariant TarnixSettings::value(const Key &key, const QVariant &defaultValue) const
{
    return QSettings::value(QString::fromUtf8(key), defaultValue);
}

static bool isText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

bool TarnixSettings::isSameStoredValue(const QVariant &stored, const QVariant &value)
{
    if (stored.metaType() == value.metaType())
        return stored == value;
    // A value read back from the file is a string: a stored "5" matches the int 5, as both give
    // the text "5".
    if (isText(stored) && isText(value))
        return stored.toString() == value.toString();
    return false;
}

void TarnixSettings::setValue(const Key &key, const QVariant &value)
{
    const QString name = QString::fromUtf8(key);
    // Without contains(), an invalid QVariant for a missing key would compare equal to what
    // value() returns and be dropped.
    if (QSettings::contains(name) && isSameStoredValue(QSettings::value(name), value))
        return;
    QSettings::setValue(name, value);
    m_unsaved = true;
}

bool TarnixSettings::contains(const Key &key) const
{
    return QSettings::contains(QString::fromUtf8(key));
}

void TarnixSettings::remove(const Key &key)
{
    const QString name = QString::fromUtf8(key);
    bool present = QSettings::contains(name);
    // A group name is no key itself: with only "A/B" stored, contains("A") is false, but allKeys()
    // inside group "A" gives "B".
    if (!present) {
        beginGroup(name);
        present = !allKeys().isEmpty();
        endGroup();
    }
    if (!present)
        return;
    QSettings::remove(name);
    m_unsaved = true;
}

bool TarnixSettings::event(QEvent *event)
{
    // QSettings would write from the event loop on its own, without the host's lock on the
    // file and also when nothing changed for real: the host writes it itself.
    if (event->type() == QEvent::UpdateRequest) {
        if (m_unsaved)
            (void) ICore::saveSettings();
        return true;
    }
    return QSettings::event(event);
}

} // namespace Tarnix
