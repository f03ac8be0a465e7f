// The three values of a typed aspect under one lock, so that worker threads can read settings
// while the GUI thread edits them. Every operation answers what changed; signals are the
// caller's, emitted with the lock released.
#pragma once

#include <QMutex>
#include <QMutexLocker>

namespace Tarnix::Internal {

struct AspectChanges
{
    bool value = false;
    bool volatileValue = false;
};

template<typename T>
class AspectValue
{
public:
    T value() const
    {
        QMutexLocker lock(&m_mutex);
        return m_value;
    }
    T volatileValue() const
    {
        QMutexLocker lock(&m_mutex);
        return m_volatile;
    }
    T defaultValue() const
    {
        QMutexLocker lock(&m_mutex);
        return m_default;
    }

    AspectChanges setValue(const T &value)
    {
        QMutexLocker lock(&m_mutex);
        const AspectChanges changes {!(m_value == value), !(m_volatile == value)};
        m_value = value;
        m_volatile = value;
        return changes;
    }

    bool setVolatileValue(const T &value)
    {
        QMutexLocker lock(&m_mutex);
        if (m_volatile == value)
            return false;
        m_volatile = value;
        return true;
    }

    // The default also becomes the value: a setting starts at its default.
    AspectChanges setDefaultValue(const T &value)
    {
        {
            QMutexLocker lock(&m_mutex);
            m_default = value;
        }
        return setValue(value);
    }

    AspectChanges resetToDefault() { return setValue(defaultValue()); }

    bool isDirty() const
    {
        QMutexLocker lock(&m_mutex);
        return !(m_value == m_volatile);
    }

    bool apply()
    {
        QMutexLocker lock(&m_mutex);
        if (m_value == m_volatile)
            return false;
        m_value = m_volatile;
        return true;
    }

    bool cancel()
    {
        QMutexLocker lock(&m_mutex);
        if (m_value == m_volatile)
            return false;
        m_volatile = m_value;
        return true;
    }

private:
    mutable QMutex m_mutex;
    T m_value {};
    T m_volatile {};
    T m_default {};
};

} // namespace Tarnix::Internal
