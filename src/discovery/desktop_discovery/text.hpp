// The text helpers shared by find in chat, the attention center and the intake of Codex search results:
// case folding with a map back to the unfolded bytes, one-line excerpts, UTF-16 ranges and key fragments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop_discovery {

struct FoldedText {
    std::string text;
    /// One entry per byte of `text` (the offset in the unfolded text of the character it came from), and
    /// one more: the unfolded text's length.
    std::vector<uint32_t> byte_map;
};

/// Each character's full lower-case mapping, without context: U+0130 gives "i\u0307", a final sigma is
/// not special. Nothing else is folded (accents, widths and the sharp s stay distinct).
FoldedText fold_text(std::string_view text);

/// The text's words joined by single spaces, cut after `max_chars` characters with "…" appended.
std::string bounded_single_line(std::string_view text, size_t max_chars);

/// Byte offsets of a range given in UTF-16 code units; none when the end is below the start, or either
/// lies inside a surrogate pair or past the text.
std::optional<std::pair<size_t, size_t>> utf16_range_to_byte_range(
    std::string_view text, size_t start, size_t end);

/// 16 lower-case hex digits of SipHash-1-3 (keys 0) over the text's bytes and a final 0xFF: the same on
/// every run and machine, so keys built from it survive restarts.
std::string opaque_key_fragment(std::string_view text);

/// The text without leading and trailing Unicode white space.
std::string_view trim_unicode(std::string_view text);
/// Whether the text holds a character that is not Unicode white space.
bool has_non_space(std::string_view text);
/// Full Unicode lower-casing (ICU's root locale, with context); ASCII texts take a fast path.
std::string unicode_lowercase(std::string_view text);
/// Only A to Z lowered.
std::string ascii_lowercase(std::string_view text);
/// Whether a key name activates a focused control: "enter", "return", "space" in any case, or one blank.
bool activation_key(std::string_view key);

} // namespace desktop_discovery
