/*
 * Provides the text primitives for search, ranking and display: decoding UTF-8, folding case,
 * trimming, shortening and hashing. decode_utf8 underlies the character-wise functions; it reports
 * a malformed byte as an invalid character of length 1, so loops move on and folding passes stray
 * bytes through. Folding comes in two forms that must give the same bytes: fold_into also records
 * where each output byte came from, while fold_text_only works without the map. The functions
 * share no mutable state, and offsets refer to bytes of the input unless UTF-16 is named.
 */
#include "discovery/desktop_discovery/text.hpp"

#include "discovery/desktop_discovery/text_detail.hpp"
#include "platform/utf8.hpp"
#include "wire/unicode.hpp"

#include <unicode/uchar.h>

#include <array>
#include <cstring>

namespace desktop_discovery {
namespace detail {

// offset must lie inside text, as the lead byte is read unchecked. On an invalid result code_point
// is just that byte, so callers test valid before using it.
Utf8Char decode_utf8(std::string_view text, size_t offset)
{
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(offset);
    if (lead < 0x80)
        return { lead, 1, true };
    // Continuation bytes and the leads 0xC0 and 0xC1 get length 0 and are rejected below, as is a
    // sequence cut off by the end of text.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || offset + length > text.size())
        return { lead, 1, false };
    // Keeps the payload bits of the lead: for "é", 0xC3 & 0x1F is 3, and with the next byte 0xA9
    // the loop makes 3 << 6 | 0x29 = 0xE9.
    char32_t code_point = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(offset + i) & 0xC0) != 0x80)
            return { lead, 1, false };
        code_point = (code_point << 6) | (byte(offset + i) & 0x3F);
    }
    return { code_point, length, true };
}

bool is_white_space(char32_t character)
{
    if (character < 0x80)
        return character == ' ' || (character >= 0x09 && character <= 0x0D);
    return u_isUWhiteSpace(UChar32(character));
}

void append_lower(std::string& out, char32_t character)
{
    if (character < 0x80) {
        out.push_back(char(character >= 'A' && character <= 'Z' ? character + 32 : character));
        return;
    }
    // The only unconditional lower-case mapping longer than one character.
    if (character == 0x130) {
        out += "i\xCC\x87";
        return;
    }
    // Maps each character without looking at its neighbours, so a query and a row fold alike
    // whatever surrounds the character.
    platform::append_utf8(out, char32_t(u_tolower(UChar32(character))));
}

} // namespace detail

namespace {

using detail::decode_utf8;
using detail::Utf8Char;

bool all_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

uint64_t rotl(uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    uint64_t v0 = 0x736f6d6570736575ULL;
    uint64_t v1 = 0x646f72616e646f6dULL;
    uint64_t v2 = 0x6c7967656e657261ULL;
    uint64_t v3 = 0x7465646279746573ULL;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(uint64_t word)
    {
        v3 ^= word;
        round();
        v0 ^= word;
    }
};

uint64_t siphash13(std::string_view bytes)
{
    SipState state;
    size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t word = 0;
        for (size_t k = 0; k < 8; ++k)
            word |= uint64_t(static_cast<unsigned char>(bytes[i + k])) << (8 * k);
        state.absorb(word);
    }
    // The top byte holds the length modulo 256 and the at most seven leftover bytes fill the lower
    // ones: 19 bytes leave 3 after the two whole words, in bits 0 to 23.
    uint64_t last = uint64_t(bytes.size() & 0xFF) << 56;
    for (size_t k = 0; whole + k < bytes.size(); ++k)
        last |= uint64_t(static_cast<unsigned char>(bytes[whole + k])) << (8 * k);
    state.absorb(last);
    state.v2 ^= 0xFF;
    for (int i = 0; i < 3; ++i)
        state.round();
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace

FoldedText fold_text(std::string_view text)
{
    FoldedText folded;
    detail::fold_into(text, folded.text, folded.byte_map);
    return folded;
}

namespace detail {

void fold_into(std::string_view text, std::string& out, std::vector<uint32_t>& map)
{
    out.clear();
    map.clear();
    out.reserve(text.size());
    map.reserve(text.size() + 1);
    size_t offset = 0;
    while (offset < text.size()) {
        Utf8Char decoded = decode_utf8(text, offset);
        size_t before = out.size();
        if (decoded.valid)
            append_lower(out, decoded.code_point);
        else
            out.push_back(text[offset]); // a stray byte stands for itself
        // One entry for each byte written, all naming the start of the source character: "Éa"
        // gives 0, 0, 2, and the closing entry below adds 3, so a hit's end can be looked up too.
        map.insert(map.end(), out.size() - before, uint32_t(offset));
        offset += decoded.length;
    }
    map.push_back(uint32_t(text.size()));
}

void ascii_lower_into(std::string_view text, std::string& out)
{
    out.resize(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out[i] = c >= 'A' && c <= 'Z' ? char(c + 32) : c;
    }
}

bool is_ascii(std::string_view text)
{
    return all_ascii(text);
}

void fold_text_only(std::string_view text, std::string& out)
{
    constexpr uint64_t HIGH = 0x8080808080808080ULL;
    constexpr uint64_t ONES = 0x0101010101010101ULL;
    // No character's lower-case mapping is more than one and a half times its length.
    out.resize(text.size() + text.size() / 2 + 4);
    char* write = out.data();
    size_t offset = 0;
    while (offset < text.size()) {
        if (offset + 8 <= text.size()) {
            uint64_t word;
            std::memcpy(&word, text.data() + offset, 8);
            // A single non-ASCII byte sends the whole word to the path below, which handles one
            // character and then tries eight bytes again.
            if ((word & HIGH) == 0) {
                // Bytes from A to Z gain 0x20: their high bit is set by >= 'A' and not by > 'Z'.
                uint64_t at_least_a = word + ONES * (0x80 - 'A');
                // With at most 0x7F per byte no sum carries into its neighbour: 'Z' gives 0x5A +
                // 0x25 = 0x7F, '[' gives 0x80.
                uint64_t above_z = word + ONES * (0x7F - 'Z');
                // The surviving 0x80 moves down to 0x20, so 'A', 0x41, becomes 0x61.
                word |= ((at_least_a & ~above_z) & HIGH) >> 2;
                std::memcpy(write, &word, 8);
                write += 8;
                offset += 8;
                continue;
            }
        }
        unsigned char lead = static_cast<unsigned char>(text[offset]);
        if (lead < 0x80) {
            *write++ = char(lead >= 'A' && lead <= 'Z' ? lead + 32 : lead);
            ++offset;
            continue;
        }
        Utf8Char decoded = decode_utf8(text, offset);
        if (!decoded.valid) {
            *write++ = char(lead);
            ++offset;
            continue;
        }
        std::string lowered;
        append_lower(lowered, decoded.code_point);
        std::memcpy(write, lowered.data(), lowered.size());
        write += lowered.size();
        offset += decoded.length;
    }
    out.resize(size_t(write - out.data()));
}

} // namespace detail

std::string bounded_single_line(std::string_view text, size_t max_chars)
{
    std::string out;
    size_t chars = 0;
    bool pending_space = false;
    size_t offset = 0;
    while (offset < text.size()) {
        Utf8Char decoded = decode_utf8(text, offset);
        if (decoded.valid && detail::is_white_space(decoded.code_point)) {
            // Whitespace is only remembered here, so runs shrink to one space, and leading and
            // trailing ones vanish.
            pending_space = chars > 0;
            offset += decoded.length;
            continue;
        }
        size_t needed = pending_space ? 2 : 1;
        // The ellipsis comes on top of max_chars: "ab cd" with a limit of 3 stops at "c", since 2
        // + 2 > 3, and gives "ab …".
        if (chars + needed > max_chars) {
            // Cut here: whatever is left holds at least this character, so something was dropped.
            if (pending_space && chars < max_chars)
                out.push_back(' ');
            out += "\u2026";
            return out;
        }
        if (pending_space) {
            out.push_back(' ');
            ++chars;
            pending_space = false;
        }
        out.append(text.substr(offset, decoded.length));
        ++chars;
        offset += decoded.length;
    }
    return out;
}

std::optional<std::pair<size_t, size_t>> utf16_range_to_byte_range(
    std::string_view text, size_t start, size_t end)
{
    if (end < start)
        return std::nullopt;
    auto byte_at = [&](size_t units) -> std::optional<size_t> {
        size_t count = 0;
        size_t offset = 0;
        while (count < units) {
            if (offset >= text.size())
                return std::nullopt;
            Utf8Char decoded = decode_utf8(text, offset);
            count += decoded.valid && decoded.code_point > 0xFFFF ? 2 : 1;
            offset += decoded.length;
        }
        // A position inside a surrogate pair overshoots: in "a😀b" unit 1 is byte 1 and unit 3 is
        // byte 5, but unit 2 counts on to 3 and has no byte.
        if (count != units)
            return std::nullopt;
        return offset;
    };
    auto start_byte = byte_at(start);
    if (!start_byte)
        return std::nullopt;
    auto end_byte = byte_at(end);
    if (!end_byte)
        return std::nullopt;
    return std::pair { *start_byte, *end_byte };
}

std::string opaque_key_fragment(std::string_view text)
{
    std::string bytes(text);
    bytes.push_back(char(0xFF));
    uint64_t hash = siphash13(bytes);
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit back; leading zeros stay, so the result has 16 digits for every
    // hash.
    for (int i = 15; i >= 0; --i) {
        out[size_t(i)] = DIGITS[hash & 0xF];
        hash >>= 4;
    }
    return out;
}

// Returns a view into text, so the caller must keep that storage alive.
std::string_view trim_unicode(std::string_view text)
{
    size_t begin = 0;
    while (begin < text.size()) {
        Utf8Char decoded = decode_utf8(text, begin);
        if (!decoded.valid || !detail::is_white_space(decoded.code_point))
            break;
        begin += decoded.length;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
            --lead;
        Utf8Char decoded = decode_utf8(text, lead);
        // The length check stops at stray continuation bytes: for "a", a space and then 0x80, lead
        // finds the space, but its length of 1 does not reach end.
        if (!decoded.valid || lead + decoded.length != end || !detail::is_white_space(decoded.code_point))
            break;
        end = lead;
    }
    return text.substr(begin, end - begin);
}

bool has_non_space(std::string_view text)
{
    return !trim_unicode(text).empty();
}

std::string unicode_lowercase(std::string_view text)
{
    return all_ascii(text) ? ascii_lowercase(text) : codex::unicode::lowercase(text);
}

std::string ascii_lowercase(std::string_view text)
{
    std::string out;
    detail::ascii_lower_into(text, out);
    return out;
}

bool activation_key(std::string_view key)
{
    std::string folded = ascii_lowercase(key);
    // No trimming takes place, so a lone space counts as a key, but " enter" does not match.
    return folded == "enter" || folded == "return" || folded == "space" || folded == " ";
}

} // namespace desktop_discovery
