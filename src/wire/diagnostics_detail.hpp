// The line and token rules of the sanitiser, for code that sanitises a text as it grows.
#pragma once

#include <cstddef>
#include <limits>
#include <string_view>

namespace codex::diagnostics::detail {

/// The longest word that makes a whole line sensitive ("authorization"), in bytes.
inline constexpr size_t LONGEST_SENSITIVE_WORD = 13;

/// ASCII letters, digits, '-', '.' and '_': the characters of a token candidate.
bool is_token_char(char c);
/// The line names a credential and is replaced whole.
bool is_sensitive_line(std::string_view line);
/// A whole run of token characters that is replaced by "[redacted credential]".
bool is_inline_credential(std::string_view run);

/// What decides whether a run of token characters is a credential, kept so that a run can grow
/// without being read again.
struct TokenRun {
    size_t length = 0;
    size_t dots = 0;
    /// The shortest part before a dot.
    size_t shortest_part = std::numeric_limits<size_t>::max();
    /// The part after the last dot.
    size_t current_part = 0;

    void extend(std::string_view chars);
    /// `head`: the run's first bytes, at least four of them when the run has them.
    bool is_credential(std::string_view head) const;
};

} // namespace codex::diagnostics::detail
