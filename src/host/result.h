// Results instead of exceptions: either a value or a user-visible error text.
#pragma once

#include "tarnixassert.h"
#include "tarnixhost_global.h"

#include <QString>

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace Tarnix {

class ResultError
{
public:
    explicit ResultError(QString message) : m_message(std::move(message)) {}
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

struct ResultOkType
{};
inline constexpr ResultOkType ResultOk{};

template<typename T>
class Result;

namespace Internal {

template<typename R>
struct IsResult : std::false_type
{};
template<typename U>
struct IsResult<Result<U>> : std::true_type
{};

// What transform() gives for a function that gives U.
template<typename U>
using TransformResult = Result<std::decay_t<U>>;

template<typename U, typename F, typename... Args>
TransformResult<U> invokeToResult(F &&f, Args &&...args)
{
    if constexpr (std::is_void_v<U>) {
        std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
        return ResultOk;
    } else {
        return std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
    }
}

} // namespace Internal

// Reading the value of an error is a bug: it is reported (SOFT ASSERT) and gives a
// default-constructed T, so that T must be default-constructible.
template<typename T = void>
class [[nodiscard]] Result
{
public:
    Result(const T &value) : m_value(value) {}
    Result(T &&value) : m_value(std::move(value)) {}
    Result(const ResultError &error) : m_error(error.message()), m_hasValue(false) {}

    bool has_value() const { return m_hasValue; }
    explicit operator bool() const { return has_value(); }

    const T &value() const &
    {
        checkValue();
        return m_value;
    }
    T &value() &
    {
        checkValue();
        return m_value;
    }
    T &&value() &&
    {
        checkValue();
        return std::move(m_value);
    }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }
    template<typename U>
    T value_or(U &&fallback) const
    {
        return has_value() ? m_value : T(std::forward<U>(fallback));
    }

    // The error text; empty for a value.
    QString error() const { return m_error; }

    // f(value) wrapped in a Result (Result<> for a void f); an error passes through untouched.
    template<typename F>
    auto transform(F &&f) const &
    {
        using U = std::invoke_result_t<F, const T &>;
        if (!has_value())
            return Internal::TransformResult<U>(ResultError(m_error));
        return Internal::invokeToResult<U>(std::forward<F>(f), m_value);
    }
    template<typename F>
    auto transform(F &&f) &&
    {
        using U = std::invoke_result_t<F, T &&>;
        if (!has_value())
            return Internal::TransformResult<U>(ResultError(m_error));
        return Internal::invokeToResult<U>(std::forward<F>(f), std::move(m_value));
    }

    // f(value), itself a Result; an error passes through untouched and f is not called.
    template<typename F>
    auto and_then(F &&f) const &
    {
        using R = std::invoke_result_t<F, const T &>;
        static_assert(Internal::IsResult<R>::value, "and_then() needs a function giving a Result");
        if (!has_value())
            return R(ResultError(m_error));
        return std::invoke(std::forward<F>(f), m_value);
    }
    template<typename F>
    auto and_then(F &&f) &&
    {
        using R = std::invoke_result_t<F, T &&>;
        static_assert(Internal::IsResult<R>::value, "and_then() needs a function giving a Result");
        if (!has_value())
            return R(ResultError(m_error));
        return std::invoke(std::forward<F>(f), std::move(m_value));
    }

private:
    void checkValue() const { TARNIX_CHECK(has_value()); }

    T m_value {};
    QString m_error;
    bool m_hasValue = true;
};

template<>
class [[nodiscard]] Result<void>
{
public:
    Result(ResultOkType) {}
    Result(const ResultError &error) : m_error(error.message()), m_hasValue(false) {}

    bool has_value() const { return m_hasValue; }
    explicit operator bool() const { return has_value(); }
    QString error() const { return m_error; }

    // f() wrapped in a Result; an error passes through untouched and f is not called.
    template<typename F>
    auto transform(F &&f) const
    {
        using U = std::invoke_result_t<F>;
        if (!has_value())
            return Internal::TransformResult<U>(ResultError(m_error));
        return Internal::invokeToResult<U>(std::forward<F>(f));
    }

    // f(), itself a Result; an error passes through untouched and f is not called.
    template<typename F>
    auto and_then(F &&f) const
    {
        using R = std::invoke_result_t<F>;
        static_assert(Internal::IsResult<R>::value, "and_then() needs a function giving a Result");
        if (!has_value())
            return R(ResultError(m_error));
        return std::invoke(std::forward<F>(f));
    }

private:
    QString m_error;
    bool m_hasValue = true;
};

} // namespace Tarnix
