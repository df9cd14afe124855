/*
 * Turns text into a double-quoted, printable form for messages. The quoting loop decodes one UTF-8
 * sequence at a time, picks an escape or a plain copy by its code point, and advances by the
 * length decoded. Malformed input never fails: it comes back as U+FFFD with length 1, so the loop
 * moves on by one byte.
 */
#include "platform/quote.hpp"

#include <array>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

// Code points that print nothing visible, kept escaped so that a message shows them.
constexpr std::array<std::pair<char32_t, char32_t>, 8> INVISIBLE_RANGES { {
    { 0x7f, 0x9f },
    { 0xad, 0xad },
    { 0x200b, 0x200f },
    { 0x2028, 0x202e },
    { 0x2060, 0x2064 },
    { 0x206a, 0x206f },
    { 0xfeff, 0xfeff },
    { 0xfff9, 0xfffb },
} };

bool is_invisible(char32_t code_point)
{
    if (code_point < 0x20)
        return true;
    for (auto [first, last] : INVISIBLE_RANGES) {
        if (code_point >= first && code_point <= last)
            return true;
    }
    return false;
}

// Decodes one UTF-8 sequence at `text[index]`; returns the code point and its length, or
// U+FFFD and 1 for a malformed or truncated sequence.
std::pair<char32_t, size_t> decode(std::string_view text, size_t index)
{
    constexpr std::pair<char32_t, size_t> BAD { 0xfffd, 1 };
    auto lead = static_cast<uint8_t>(text[index]);
    if (lead < 0x80)
        return { lead, 1 };
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || index + length > text.size())
        return BAD;
    // The shift leaves only the lead byte's payload bits: for C3 A9, 0xc3 & 0x1f is 3, and the
    // loop makes it (3 << 6) | 0x29 = 0xe9.
    char32_t code_point = lead & (0x7f >> length);
    for (size_t offset = 1; offset < length; ++offset) {
        auto byte = static_cast<uint8_t>(text[index + offset]);
        if ((byte & 0xc0) != 0x80)
            return BAD;
        code_point = (code_point << 6) | (byte & 0x3f);
    }
    // Indexed by length. Rejects overlong forms, so C0 80 is malformed and does not pass as a NUL.
    constexpr std::array<char32_t, 5> SMALLEST { 0, 0, 0x80, 0x800, 0x10000 };
    if (code_point < SMALLEST[length] || code_point > 0x10ffff
        || (code_point >= 0xd800 && code_point <= 0xdfff))
        return BAD;
    return { code_point, length };
}

void append_hex_escape(std::string& out, char32_t code_point)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    char buffer[8];
    int count = 0;
    do {
        buffer[count++] = DIGITS[code_point & 0xf];
        code_point >>= 4;
    } while (code_point != 0);
    out += "\\u{";
    while (count > 0)
        out += buffer[--count];
    out += '}';
}

} // namespace

std::string quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t index = 0;
    while (index < text.size()) {
        auto [code_point, length] = decode(text, index);
        switch (code_point) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            // Length tells a replaced byte from a real U+FFFD in the text, which is three bytes
            // long and is copied as it stands.
            if (is_invisible(code_point))
                append_hex_escape(out, code_point);
            else if (code_point == 0xfffd && length == 1)
                out += "\xef\xbf\xbd";
            else
                out.append(text.substr(index, length));
        }
        index += length;
    }
    out += '"';
    return out;
}

} // namespace platform
