// UTF-8 (our strings, styled ranges) to UTF-16 (Qt, input methods) and back. Every conversion between
// the two lives here so that offsets agree everywhere: an invalid byte counts as one U+FFFD.
#pragma once

#include "gui/core/text_range.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

std::u16string to_utf16(std::string_view utf8);
/// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::u16string_view utf16);

/// UTF-16 units before `byte_offset`; an offset inside a character counts from that character's start.
size_t utf16_offset(std::string_view utf8, size_t byte_offset);
/// The byte offset of UTF-16 offset `utf16_offset`; inside a surrogate pair it is the pair's start.
size_t byte_offset(std::string_view utf8, size_t utf16_offset);

Utf16Range to_utf16_range(std::string_view utf8, ByteRange range);
ByteRange to_byte_range(std::string_view utf8, Utf16Range range);

/// For each UTF-16 offset 0..n (n = the UTF-16 length), the byte offset it corresponds to; the second
/// unit of a surrogate pair maps to the pair's start.
std::vector<size_t> byte_offsets_by_utf16(std::string_view utf8);

/// The start of the character holding `byte_offset` (the offset itself when it is a boundary).
size_t floor_char_boundary(std::string_view utf8, size_t byte_offset);
/// Byte offset after the first `count` characters (code points), or the size when shorter.
size_t prefix_bytes(std::string_view utf8, size_t count);

} // namespace gui
