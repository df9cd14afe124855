// JSON text from a Value, in the exact forms the system's files and messages use.
#pragma once

#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <string>

namespace platform::json {

enum class Layout : uint8_t {
    /// No spaces or line breaks: {"a":[1,2]}
    Compact,
    /// Each member and element on its own line, two spaces per level, ": " after keys, [] and {} when
    /// empty, no line break after the last bracket.
    Pretty,
};

/// Writes `value`: members in their order; integers as integers (exact to 64 bits); fractions in the
/// shortest form that reads back to the same f64, with ".0" on whole values (3.0, 1e+300, -0.0);
/// non-finite numbers as null; strings escaped with \" \\ \b \f \n \r \t and lower-case \u00xx for other
/// control characters, everything else as UTF-8. Fails only when a string or key is not valid UTF-8.
Result<std::string> write(const Value& value, Layout layout = Layout::Compact);

} // namespace platform::json
