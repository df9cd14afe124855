// Numbers in the chrome's and the main window's readouts: fixed decimals and plain joins, since the
// standard library here has no std::format.
#pragma once

#include <charconv>
#include <concepts>
#include <string>
#include <string_view>

namespace ui::numbers {

/// `value` with exactly `decimals` digits after the point.
inline std::string fixed(double value, int decimals)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals).ptr;
    return std::string(buffer, end);
}

namespace detail {
inline void append(std::string& out, std::string_view text)
{
    out += text;
}
template <std::integral I> void append(std::string& out, I value)
{
    out += std::to_string(value);
}
} // namespace detail

/// Texts and integers joined in order.
template <class... T> std::string join(const T&... parts)
{
    std::string out;
    (detail::append(out, parts), ...);
    return out;
}

} // namespace ui::numbers
