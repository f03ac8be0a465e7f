// What to do with the result of an operation that finishes later (or at once): a callable that
// takes a Result<T>. Calling one that holds no callback is a broken expectation.
#pragma once

#include <host/result.h>
#include <host/tarnixassert.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <type_traits>
#include <utility>

namespace Tarnix {

template<typename T = void>
class Continuation
{
public:
    using Callback = std::function<void(const Result<T> &)>;

    Continuation() = default;

    template<typename F,
             typename = std::enable_if_t<
                 std::is_invocable_v<
                     F, const Result<T> &> && !std::is_same_v<std::decay_t<F>, Continuation>>>
    Continuation(F &&callback) : m_callback(std::forward<F>(callback))
    { }

    // The callback is dropped when the guard is destroyed before the result comes.
    template<typename F>
    Continuation(QObject *guard, F &&callback)
        : m_callback(std::forward<F>(callback)), m_guard(guard), m_guarded(true)
    { }

    explicit operator bool() const { return bool(m_callback); }

    void operator()(const Result<T> &result) const
    {
        TARNIX_ASSERT(m_callback, return );
        if (m_guarded && !m_guard)
            return;
        m_callback(result);
    }

private:
    Callback m_callback;
    QPointer<QObject> m_guard;
    bool m_guarded = false;
};

} // namespace Tarnix
