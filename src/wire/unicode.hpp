// UTF-8 reading, white space and lowercase mapping for the Codex client's texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace codex::unicode {

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xFFFD;

/// One character read from UTF-8: a malformed or cut sequence reads as U+FFFD of `length` 1.
struct Utf8Char {
    char32_t code_point;
    size_t length;
};

/// The character starting at `offset` (which must be below `text.size()`).
Utf8Char decode_at(std::string_view text, size_t offset);

/// True when `byte` does not continue a multi-byte sequence.
inline bool is_boundary_byte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

/// The Unicode White_Space property.
bool is_white_space(char32_t code_point);
/// Neither a C0 control, DEL nor a C1 control; space counts as printable.
inline bool is_printable(char32_t code_point)
{
    return code_point >= 0x20 && (code_point < 0x7F || code_point >= 0xA0);
}
/// Every character of `text` is printable.
bool is_printable_text(std::string_view text);
/// Empty, or made only of white space.
bool is_blank(std::string_view text);

/// The full lowercase mapping of one character, without context (capital sigma gives the medial form).
std::string lowercase_char(char32_t code_point);
/// The whole text lowered by the Unicode rules, with the final-sigma context.
std::string lowercase(std::string_view text);

} // namespace codex::unicode
