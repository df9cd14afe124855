// The sanitiser every outside text of the Codex client passes before it is shown or kept: terminal
// controls dropped, credentials redacted, length bounded. And the bounded ring of such diagnostics.
#pragma once

#include "platform/json/value.hpp"

#include <cstddef>
#include <deque>
#include <span>
#include <string>
#include <string_view>

namespace codex::diagnostics {

inline constexpr std::string_view REDACTED_LINE = "[redacted sensitive line]";
inline constexpr std::string_view REDACTED_CREDENTIAL = "[redacted credential]";
inline constexpr std::string_view REDACTED_VALUE = "[redacted sensitive value]";
/// Ends a text cut at its limit; 29 bytes.
inline constexpr std::string_view TRUNCATION_NOTE = "\n\u2026 diagnostic truncated \u2026";

/// `text` without terminal controls, with credential lines and inline tokens redacted, at most
/// max(limit, 29) bytes of valid UTF-8 (malformed input bytes become U+FFFD).
std::string sanitize_text(std::string_view text, size_t limit);

/// `sanitize_text` for one piece of a text that arrives in pieces: a final newline is kept when there
/// is room for it, so that the next piece starts on a line of its own.
std::string sanitize_streamed_text(std::string_view text, size_t limit);

/// Whether a JSON key names a credential ("access_token", "X-Api-Key", "set-cookie", ...).
bool credential_key(std::string_view key);

/// The first 128 characters of `method` that are ASCII letters, digits, "-", ".", "/" or "_";
/// "unknown" when there are none.
std::string sanitize_method(std::string_view method);

/// "method={} payload_bytes={}": the sanitised method and the compact JSON length of `params`.
std::string safe_protocol_metadata(std::string_view method, const platform::json::Value& params);

/// `value` with every string sanitised to `limit`, every member whose key names a credential masked,
/// and string members under one of `preserved_keys` kept exactly. Keys are never changed.
platform::json::Value sanitize_value_preserving_string_keys(
    platform::json::Value value, size_t limit, std::span<const std::string_view> preserved_keys = {});

struct SafeDiagnostic {
    /// Sanitised to 2,048 bytes.
    std::string text;
    /// Where it came from ("runtime", "process"); a static label.
    std::string_view category;

    bool operator==(const SafeDiagnostic&) const = default;
};

/// The newest `capacity` diagnostics, oldest first. Belongs to one thread (the UI's).
class DiagnosticRing {
public:
    explicit DiagnosticRing(size_t capacity);

    /// Appends the sanitised text, dropping the oldest entries beyond the capacity.
    void push(std::string_view category, std::string_view text);

    const std::deque<SafeDiagnostic>& entries() const { return m_entries; }
    size_t capacity() const { return m_capacity; }

private:
    std::deque<SafeDiagnostic> m_entries;
    size_t m_capacity;
};

} // namespace codex::diagnostics
