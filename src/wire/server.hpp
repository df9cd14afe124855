// Which Codex App Server a piece of state belongs to, which task on it is meant, how the one remote
// server is reached, and the rules for every endpoint, profile id, label and remote path that comes
// from the user, the settings file or a peer.
#pragma once

#include "platform/json/reader.hpp"
#include "platform/json/value.hpp"
#include "platform/result.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace codex::server {

/// The owned server ("LOCAL") or the remote one named by its profile id ("REMOTE:{id}").
class CodexServerId {
public:
    static CodexServerId local() { return CodexServerId(std::nullopt); }
    static CodexServerId remote(std::string profile_id) { return CodexServerId(std::move(profile_id)); }

    bool is_local() const { return !m_profile_id; }
    /// The remote server's profile id; null for the local server.
    const std::string* profile_id() const { return m_profile_id ? &*m_profile_id : nullptr; }
    /// "LOCAL" or "REMOTE:" followed by the profile id.
    std::string display() const;

    /// {"kind": "local"} or {"kind": "remote", "profile_id": ...}.
    platform::json::Value to_json() const;
    /// The object form in any key order (unknown keys skipped, "profile_id" null for "local"), or the
    /// array form [kind, profile id or null].
    static Result<CodexServerId> read(platform::json::Reader reader);

    bool operator==(const CodexServerId&) const = default;

private:
    explicit CodexServerId(std::optional<std::string> profile_id)
        : m_profile_id(std::move(profile_id))
    {
    }
    std::optional<std::string> m_profile_id;
};

/// One task across servers.
struct CodexTaskKey {
    CodexServerId server_id = CodexServerId::local();
    std::string thread_id;

    /// {"server_id", "thread_id"}.
    platform::json::Value to_json() const;
    /// Both keys required, no others; or the array form [server id, thread id].
    static Result<CodexTaskKey> read(platform::json::Reader reader);

    bool operator==(const CodexTaskKey&) const = default;
};

/// How the one remote App Server is reached.
struct CodexServerProfile {
    std::string id;
    std::string label;
    std::string wss_url;
    /// The secret-store account of this server's bearer token.
    std::string credential_target;
    std::string default_remote_cwd;

    /// The first failing rule, in the order id, label, credential target, endpoint, working directory.
    Result<void> validate() const;

    /// {"id", "label", "wss_url", "credential_target", "default_remote_cwd"}.
    platform::json::Value to_json() const;
    /// All five keys required, no others; or the array form of the five values in that order.
    static Result<CodexServerProfile> read(platform::json::Reader reader);

    bool operator==(const CodexServerProfile&) const = default;
};

/// Trimmed of white space, 1 to `limit` bytes, every character printable; else
/// "{name} must be non-empty, printable, and at most {limit} bytes".
Result<void> validate_bounded_text(std::string_view text, size_t limit, std::string_view name);

/// At most 96 bytes of ASCII letters, digits, '-' and '_'.
Result<void> validate_profile_id(std::string_view text);

/// A ws:// URL whose host is an IPv4 address in 127.0.0.0/8 or the IPv6 address ::1.
Result<void> validate_local_ws_url(std::string_view text);

/// A wss:// URL of at most 2,048 bytes with a host and without user information or a query.
Result<void> validate_remote_wss_url(std::string_view text);

/// A path on the server that starts with '/' or with a drive letter, ':' and a slash.
Result<void> validate_remote_absolute_path(std::string_view text);

} // namespace codex::server
