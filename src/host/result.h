// Results instead of exceptions: either a value or a user-visible error text.
#pragma once

#include "tarnixhost_global.h"

#include <QString>

#include <optional>
#include <utility>
#include <variant>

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

template<typename T = void>
class [[nodiscard]] Result
{
public:
    Result(const T &value) : m_data(std::in_place_index<0>, value) {}
    Result(T &&value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(const ResultError &error) : m_data(std::in_place_index<1>, error.message()) {}

    bool has_value() const { return m_data.index() == 0; }
    explicit operator bool() const { return has_value(); }

    const T &value() const & { return std::get<0>(m_data); }
    T &value() & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const T &operator*() const & { return value(); }
    T &operator*() & { return value(); }
    const T *operator->() const { return &value(); }
    T *operator->() { return &value(); }
    template<typename U>
    T value_or(U &&fallback) const
    {
        return has_value() ? value() : T(std::forward<U>(fallback));
    }

    // The error text; empty for a value.
    QString error() const { return has_value() ? QString() : std::get<1>(m_data); }

private:
    std::variant<T, QString> m_data;
};

template<>
class [[nodiscard]] Result<void>
{
public:
    Result(ResultOkType) {}
    Result(const ResultError &error) : m_error(error.message()) {}

    bool has_value() const { return !m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    QString error() const { return m_error.value_or(QString()); }

private:
    std::optional<QString> m_error;
};

} // namespace Tarnix
