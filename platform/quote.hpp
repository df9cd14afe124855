// Quoting of texts inside messages, so that every module quotes alike.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// `text` in double quotes with the escapes of a debug-printed string: \" \\ \n \r \t \0, and
/// \u{..} in lower-case hex for other control and invisible characters. Invalid UTF-8 bytes
/// show as U+FFFD.
std::string quoted(std::string_view text);
// Exact-match overloads, so that an unqualified call on a std::string or a C string picks this
// function over std::quoted, which argument-dependent lookup also finds.
inline std::string quoted(const std::string& text)
{
    return quoted(std::string_view(text));
}
inline std::string quoted(std::string& text)
{
    return quoted(std::string_view(text));
}
inline std::string quoted(const char* text)
{
    return quoted(std::string_view(text));
}

} // namespace platform

using platform::quoted;
