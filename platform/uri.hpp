// Absolute URIs (RFC 3986) split into their parts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::uri {

/// The part after "//": [user information "@"] host [":" port].
struct Authority {
    std::optional<std::string> user_info;
    /// As written: an IP literal keeps its square brackets; may be empty.
    std::string host;
    /// The digits after the last ":"; present but empty for a bare ":".
    std::optional<std::string> port;
};

struct Uri {
    /// As written (not lowered).
    std::string scheme;
    std::optional<Authority> authority;
    std::string path;
    /// Present (possibly empty) when the URI has a "?".
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

/// Splits an absolute URI, checking every character against the RFC's grammar (percent escapes are
/// checked, not decoded); none when the text is not one, for example when it holds a space.
std::optional<Uri> parse(std::string_view text);

} // namespace platform::uri
