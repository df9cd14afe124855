/*
 * Decodes UTF-8 one character at a time, classifies characters, and lowercases text through ICU.
 * The whole-text checks step through the string by the length each decode returns, so malformed
 * bytes become U+FFFD instead of stopping the scan. Both lowercase functions share one ICU round
 * trip, UTF-8 to UTF-16 and back, which returns its input unchanged if a step fails.
 */
#include "wire/unicode.hpp"

#include "platform/utf8.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace codex::unicode {
namespace {

bool is_continuation(unsigned char byte)
{
    return (byte & 0xC0) == 0x80;
}

// UTF-16 through ICU's root-locale lowercasing; the input is valid UTF-8 made by us or checked before.
std::string icu_lowercase(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    // UTF-8 never yields more UTF-16 units than it has bytes, so the byte count suffices; the
    // extra unit leaves room for a terminator.
    std::vector<UChar> wide(text.size() + 1);
    int32_t wide_length = 0;
    u_strFromUTF8WithSub(wide.data(), int32_t(wide.size()), &wide_length, text.data(), int32_t(text.size()),
        REPLACEMENT_CHARACTER, nullptr, &status);
    if (U_FAILURE(status))
        return std::string(text);
    std::vector<UChar> lowered(size_t(wide_length) * 3 + 1);
    status = U_ZERO_ERROR;
    int32_t lowered_length
        = u_strToLower(lowered.data(), int32_t(lowered.size()), wide.data(), wide_length, "", &status);
    if (U_FAILURE(status))
        return std::string(text);
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for its two
    // units.
    std::string out(size_t(lowered_length) * 3 + 1, '\0');
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &out_length, lowered.data(), lowered_length, &status);
    if (U_FAILURE(status))
        return std::string(text);
    out.resize(size_t(out_length));
    return out;
}

} // namespace

Utf8Char decode_at(std::string_view text, size_t offset)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(offset);
    if (lead < 0x80)
        return { lead, 1 };
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // A length of 1 on failure lets a caller resume at the very next byte, so a cut E2 82 reads as
    // two replacement characters.
    if (length == 0 || lead > 0xF4 || offset + length > text.size())
        return { REPLACEMENT_CHARACTER, 1 };
    // The shift leaves only the lead's payload bits: for E2 82 AC the mask is 0x0F, giving 2, then
    // 0x82, then U+20AC.
    char32_t code_point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (!is_continuation(byte(offset + i)))
            return { REPLACEMENT_CHARACTER, 1 };
        code_point = (code_point << 6) | (byte(offset + i) & 0x3F);
    }
    constexpr char32_t SMALLEST[] = { 0, 0, 0x80, 0x800, 0x10000 };
    // Rejects overlong forms, such as C0 AF for U+002F, as well as surrogates and values past the
    // Unicode range.
    if (code_point < SMALLEST[length] || code_point > 0x10FFFF
        || (code_point >= 0xD800 && code_point <= 0xDFFF))
        return { REPLACEMENT_CHARACTER, 1 };
    return { code_point, length };
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

namespace {

// Stops at the first character that fails; empty text passes. Malformed bytes are tested as
// U+FFFD, which is printable but not white space.
template <typename Predicate> bool every_character(std::string_view text, Predicate predicate)
{
    for (size_t offset = 0; offset < text.size();) {
        Utf8Char c = decode_at(text, offset);
        if (!predicate(c.code_point))
            return false;
        offset += c.length;
    }
    return true;
}

} // namespace

bool is_printable_text(std::string_view text)
{
    return every_character(text, is_printable);
}

bool is_blank(std::string_view text)
{
    return every_character(text, is_white_space);
}

std::string lowercase_char(char32_t code_point)
{
    std::string out;
    // ASCII needs no ICU call: 'A' (65) becomes 'a' (97).
    if (code_point < 0x80) {
        out.push_back(code_point >= 'A' && code_point <= 'Z' ? char(code_point + 32) : char(code_point));
        return out;
    }
    platform::append_utf8(out, code_point);
    return icu_lowercase(out);
}

std::string lowercase(std::string_view text)
{
    return icu_lowercase(text);
}

} // namespace codex::unicode
