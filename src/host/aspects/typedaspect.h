// The part that every aspect of one value type shares: the value, the edited ("volatile") value
// and the default, under one lock so that worker threads can read settings while the GUI thread
// edits them. Signals are emitted with the lock released. Instantiated in the host library for
// QString, bool and PortList.
#pragma once

#include "baseaspect.h"
#include "portlist.h"

#include <QMutex>
#include <QMutexLocker>

namespace Tarnix {

template<typename T>
class TypedAspect : public BaseAspect
{
public:
    using ValueType = T;

    explicit TypedAspect(QObject *parent = nullptr);
    ~TypedAspect() override;

    T value() const;
    T operator()() const { return value(); }
    // Sets the value and the volatile value.
    void setValue(const T &value, Announcement announcement = Announcement::DoEmit);

    T volatileValue() const;
    void setVolatileValue(const T &value);

    // Also sets the value, without signals: a setting starts at its default.
    void setDefaultValue(const T &value);
    T defaultValue() const;

    bool isDirty() const override;
    void apply() override;
    void cancel() override;

private:
    mutable QMutex m_mutex;
    T m_value {};
    T m_volatileValue {};
    T m_defaultValue {};
};

template<typename T>
TypedAspect<T>::TypedAspect(QObject *parent) : BaseAspect(parent)
{}

template<typename T>
TypedAspect<T>::~TypedAspect() = default;

template<typename T>
T TypedAspect<T>::value() const
{
    QMutexLocker lock(&m_mutex);
    return m_value;
}

template<typename T>
void TypedAspect<T>::setValue(const T &value, Announcement announcement)
{
    bool valueChanged = false;
    bool volatileChanged = false;
    {
        QMutexLocker lock(&m_mutex);
        valueChanged = !(m_value == value);
        volatileChanged = !(m_volatileValue == value);
        m_value = value;
        m_volatileValue = value;
    }
    announce(valueChanged, volatileChanged, announcement);
}

template<typename T>
T TypedAspect<T>::volatileValue() const
{
    QMutexLocker lock(&m_mutex);
    return m_volatileValue;
}

template<typename T>
void TypedAspect<T>::setVolatileValue(const T &value)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_volatileValue == value)
            return;
        m_volatileValue = value;
    }
    announce(false, true, Announcement::DoEmit);
}

template<typename T>
void TypedAspect<T>::setDefaultValue(const T &value)
{
    {
        QMutexLocker lock(&m_mutex);
        m_defaultValue = value;
    }
    setValue(value, Announcement::NoEmit);
}

template<typename T>
T TypedAspect<T>::defaultValue() const
{
    QMutexLocker lock(&m_mutex);
    return m_defaultValue;
}

template<typename T>
bool TypedAspect<T>::isDirty() const
{
    QMutexLocker lock(&m_mutex);
    return !(m_value == m_volatileValue);
}

template<typename T>
void TypedAspect<T>::apply()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_value == m_volatileValue)
            return;
        m_value = m_volatileValue;
    }
    announce(true, false, Announcement::DoEmit);
}

template<typename T>
void TypedAspect<T>::cancel()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_value == m_volatileValue)
            return;
        m_volatileValue = m_value;
    }
    announce(false, true, Announcement::DoEmit);
}

// One copy of each in the host library, which every module shares. GCC and Clang take the
// export on this declaration, MSVC on the definition (and the import here).
#if defined(Q_CC_MSVC) && defined(TARNIX_HOST_LIBRARY)
#define TARNIX_HOST_EXTERN_TEMPLATE_EXPORT
#else
#define TARNIX_HOST_EXTERN_TEMPLATE_EXPORT TARNIX_HOST_EXPORT
#endif
extern template class TARNIX_HOST_EXTERN_TEMPLATE_EXPORT TypedAspect<QString>;
extern template class TARNIX_HOST_EXTERN_TEMPLATE_EXPORT TypedAspect<bool>;
extern template class TARNIX_HOST_EXTERN_TEMPLATE_EXPORT TypedAspect<PortList>;

} // namespace Tarnix
