// Quoting of texts inside messages, so that every module quotes alike.
#pragma once

#include <string>
#include <string_view>

namespace platform {

/// `text` in double quotes with the escapes of a debug-printed string: \" \\ \n \r \t \0, and
/// \u{..} in lower-case hex for other control and invisible characters. Invalid UTF-8 bytes
/// show as U+FFFD.
std::string quoted(std::string_view text);

} // namespace platform

using platform::quoted;
