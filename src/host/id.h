// A cheap, comparable name for types, devices and settings.
#pragma once

#include "tarnixhost_global.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QVariant>

namespace Tarnix {

// Wraps a byte string that alone decides equality, order and hash, so an id can serve as a
// container key; text and settings pass through it as UTF-8, and an empty name means no id.
class Id
{
public:
    Id() = default;
    Id(const char *name) : m_name(name) {}
    explicit Id(const QByteArray &name) : m_name(name) {}

    static Id fromString(const QString &name) { return Id(name.toUtf8()); }
    // An unset variant, or one that cannot convert to a string, gives an invalid Id and no error.
    static Id fromSetting(const QVariant &variant) { return fromString(variant.toString()); }

    QString toString() const { return QString::fromUtf8(m_name); }
    QByteArray name() const { return m_name; }
    QVariant toSetting() const { return QVariant(toString()); }
    bool isValid() const { return !m_name.isEmpty(); }
    bool isNull() const { return m_name.isEmpty(); }

    friend bool operator==(const Id &a, const Id &b) { return a.m_name == b.m_name; }
    friend bool operator!=(const Id &a, const Id &b) { return a.m_name != b.m_name; }
    // Orders by byte value, not by locale: "Z" (0x5A) sorts before "a" (0x61).
    friend bool operator<(const Id &a, const Id &b) { return a.m_name < b.m_name; }
    friend size_t qHash(const Id &id, size_t seed = 0) { return qHash(id.m_name, seed); }

private:
    QByteArray m_name;
};

using IdSet = QSet<Id>;

} // namespace Tarnix

Q_DECLARE_METATYPE(Tarnix::Id)
