// Errors as values: an English sentence with an optional chain of causes.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

/// A failure described in English. `message()` is this level's sentence; `causes()` are the deeper
/// reasons, outermost first. `text()` joins them all with ": ".
class Error {
public:
    explicit Error(std::string message);
    Error(std::string message, Error cause);

    const std::string& message() const { return m_chain.front(); }
    /// The sentence and its causes joined with ": ".
    std::string text() const;
    /// Every level, outermost first; the first entry is `message()`.
    const std::vector<std::string>& chain() const { return m_chain; }
    /// This error as the cause of a new outer sentence.
    Error context(std::string outer) const&;
    Error context(std::string outer) &&;

    bool operator==(const Error&) const = default;

private:
    std::vector<std::string> m_chain;
};

template <typename T> class [[nodiscard]] Result;

namespace detail {
template <typename T> struct IsResult : std::false_type {
};
template <typename T> struct IsResult<Result<T>> : std::true_type {
};
} // namespace detail

/// A value or an `Error`. Test with `has_value()` (or in a condition), read with `value()` / `*`,
/// and the failure with `error()`.
template <typename T> class [[nodiscard]] Result {
public:
    using ValueType = T;

    Result(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_state(std::in_place_index<1>, std::move(error))
    {
    }
    template <typename U>
    requires(
        std::is_constructible_v<T,
            U&&> && !std::is_same_v<std::remove_cvref_t<U>, T> && !std::is_same_v<std::remove_cvref_t<U>, Error> && !detail::IsResult<std::remove_cvref_t<U>>::value)
        Result(U&& value)
        : m_state(std::in_place_index<0>, T(std::forward<U>(value)))
    {
    }

    bool has_value() const { return m_state.index() == 0; }
    bool is_error() const { return m_state.index() == 1; }
    explicit operator bool() const { return has_value(); }

    T& value() &
    {
        assert(has_value() && "value() of a failed Result");
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(has_value() && "value() of a failed Result");
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(has_value() && "value() of a failed Result");
        return std::get<0>(std::move(m_state));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <typename U> T value_or(U&& fallback) const&
    {
        return has_value() ? value() : T(std::forward<U>(fallback));
    }

    const Error& error() const&
    {
        assert(is_error() && "error() of a successful Result");
        return std::get<1>(m_state);
    }
    Error&& error() &&
    {
        assert(is_error() && "error() of a successful Result");
        return std::get<1>(std::move(m_state));
    }

    /// On failure, wraps the error as the cause of `outer`; a value passes through.
    Result context(std::string outer) &&
    {
        if (has_value())
            return std::move(*this);
        return std::move(*this).error().context(std::move(outer));
    }

private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void> {
public:
    using ValueType = void;

    Result() = default;
    Result(Error error)
        : m_error(std::move(error))
    {
    }

    bool has_value() const { return !m_error.has_value(); }
    bool is_error() const { return m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { assert(has_value() && "value() of a failed Result"); }

    const Error& error() const&
    {
        assert(is_error() && "error() of a successful Result");
        return *m_error;
    }
    Error&& error() &&
    {
        assert(is_error() && "error() of a successful Result");
        return std::move(*m_error);
    }

    Result context(std::string outer) &&
    {
        if (has_value())
            return {};
        return std::move(*m_error).context(std::move(outer));
    }

private:
    std::optional<Error> m_error;
};

/// The successful `Result<void>`.
inline Result<void> ok()
{
    return {};
}

} // namespace platform

using platform::Error;
using platform::Result;

/// Yields the value of a `Result` expression, or returns its error from the enclosing function
/// (which must return some `Result`). Relies on GCC/Clang statement expressions; each use gets its own
/// variable, so nested uses (a lambda inside the expression) do not shadow each other.
#define ORVILAN_TRY(expression) ORVILAN_TRY_IMPL(expression, ORVILAN_TRY_NAME(__COUNTER__))
#define ORVILAN_TRY_NAME(counter) ORVILAN_TRY_CONCAT(_orvilan_try_result_, counter)
#define ORVILAN_TRY_CONCAT(a, b) a##b
#define ORVILAN_TRY_IMPL(expression, name)                                                                   \
    ({                                                                                                       \
        auto name = (expression);                                                                            \
        if (name.is_error())                                                                                 \
            return std::move(name).error();                                                                  \
        std::move(name).value();                                                                             \
    })
