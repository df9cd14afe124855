// Rules for the endpoints of Codex App Servers: the owned one on loopback, a remote one over TLS.
#pragma once

#include "platform/result.hpp"

#include <cstddef>
#include <string_view>

namespace codex::server {

/// Trimmed of white space, 1 to `limit` bytes, every character printable; else
/// "{name} must be non-empty, printable, and at most {limit} bytes".
Result<void> validate_bounded_text(std::string_view text, size_t limit, std::string_view name);

/// A ws:// URL whose host is an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
Result<void> validate_local_ws_url(std::string_view text);

/// A wss:// URL of at most 2,048 bytes with a host and without user information or a query.
Result<void> validate_remote_wss_url(std::string_view text);

} // namespace codex::server
