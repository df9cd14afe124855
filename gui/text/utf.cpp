/*
 * Converts strings and offsets between UTF-8 and UTF-16. Everything that reads UTF-8 steps through
 * it with the same strict decoder, apart from a shortcut for ASCII, so strings, offsets and tables
 * agree even on malformed input. Offset functions scan from the start of the text, so their cost
 * grows with the offset.
 */
#include "gui/text/utf.hpp"

#include "platform/utf8.hpp"

#include <algorithm>

namespace gui {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
    char32_t code_point;
    size_t length; // bytes consumed; 1 for an invalid byte
};

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// Strict decoding: overlong forms, surrogates and values past U+10FFFF are invalid, and each invalid
// byte stands for one U+FFFD, so that offsets never depend on what follows a bad byte.
Decoded decode(std::string_view text, size_t at)
{
    // `at` must be inside the text; callers check this in their loops.
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80)
        return { lead, 1 };
    // Bytes 0x80 to 0xBF cannot start a character and get length 0.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return { REPLACEMENT, 1 };
    // The shift leaves the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC gives 2, then 0x82, then 0x20AC.
    char32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte))
            return { REPLACEMENT, 1 };
        value = (value << 6) | (byte & 0x3F);
    }
    // Smallest value that needs each length, indexed by length; C0 80 decodes to 0, below 0x80,
    // and is rejected as overlong.
    static constexpr char32_t MINIMUM[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (value < MINIMUM[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return { REPLACEMENT, 1 };
    return { value, length };
}

size_t utf16_units(char32_t code_point)
{
    return code_point >= 0x10000 ? 2 : 1;
}

} // namespace

std::u16string to_utf16(std::string_view utf8)
{
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes, so this is enough for any input.
    out.reserve(utf8.size());
    for (size_t at = 0; at < utf8.size();) {
        if (static_cast<unsigned char>(utf8[at]) < 0x80) {
            out.push_back(char16_t(utf8[at++]));
            continue;
        }
        auto [value, length] = decode(utf8, at);
        at += length;
        if (value < 0x10000) {
            out.push_back(char16_t(value));
            continue;
        }
        // U+1F600 leaves 0xF600, whose upper bits give D83D and lower ten bits DE00.
        value -= 0x10000;
        out.push_back(char16_t(0xD800 + (value >> 10)));
        out.push_back(char16_t(0xDC00 + (value & 0x3FF)));
    }
    return out;
}

std::string to_utf8(std::u16string_view utf16)
{
    std::string out;
    out.reserve(utf16.size());
    for (size_t at = 0; at < utf16.size(); ++at) {
        char32_t unit = utf16[at];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low_follows = at + 1 < utf16.size() && utf16[at + 1] >= 0xDC00 && utf16[at + 1] <= 0xDFFF;
        if (high && low_follows) {
            // Stepping `at` here consumes the low surrogate, so the loop does not see it again.
            platform::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (utf16[++at] - 0xDC00));
            continue;
        }
        platform::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? REPLACEMENT : unit);
    }
    return out;
}

size_t utf16_offset(std::string_view utf8, size_t byte_offset)
{
    size_t units = 0;
    for (size_t at = 0; at < utf8.size();) {
        auto [value, length] = decode(utf8, at);
        // A character that ends past the offset is not counted: offset 1 inside a two-byte
        // character gives 0.
        if (at + length > byte_offset)
            break;
        at += length;
        units += utf16_units(value);
    }
    return units;
}

size_t byte_offset(std::string_view utf8, size_t utf16_offset)
{
    size_t units = 0;
    size_t at = 0;
    while (at < utf8.size()) {
        auto [value, length] = decode(utf8, at);
        // Stops before a character that would pass the offset, so offset 1 inside a leading
        // surrogate pair gives byte 0.
        if (units + utf16_units(value) > utf16_offset)
            break;
        units += utf16_units(value);
        at += length;
    }
    return at;
}

Utf16Range to_utf16_range(std::string_view utf8, ByteRange range)
{
    return { utf16_offset(utf8, range.start), utf16_offset(utf8, range.end) };
}

ByteRange to_byte_range(std::string_view utf8, Utf16Range range)
{
    return { byte_offset(utf8, range.start), byte_offset(utf8, range.end) };
}

std::vector<size_t> byte_offsets_by_utf16(std::string_view utf8)
{
    std::vector<size_t> table;
    table.reserve(utf8.size() + 1);
    for (size_t at = 0; at < utf8.size();) {
        auto [value, length] = decode(utf8, at);
        table.push_back(at);
        // The second entry keeps the table indexed by unit: "a😀" gives 0, 1, 1, 5.
        if (utf16_units(value) == 2)
            table.push_back(at);
        at += length;
    }
    table.push_back(utf8.size());
    return table;
}

size_t floor_char_boundary(std::string_view utf8, size_t byte_offset)
{
    size_t at = 0;
    while (at < utf8.size()) {
        size_t next = at + decode(utf8, at).length;
        if (next > byte_offset)
            return at;
        at = next;
    }
    // Reached only when the offset is at or past the end, or the text is empty.
    return std::min(byte_offset, utf8.size());
}

size_t prefix_bytes(std::string_view utf8, size_t count)
{
    size_t at = 0;
    for (size_t taken = 0; taken < count && at < utf8.size(); ++taken)
        at += decode(utf8, at).length;
    return at;
}

} // namespace gui
