/*
 * Turns bytes into Base64 or hexadecimal, reads Base64 back, and mends bytes into well-formed
 * UTF-8. Both Base64 directions choose their table from the variant; the decoding tables are built
 * at compile time from the same alphabet strings the encoder indexes, so the two cannot drift
 * apart. Decoding checks length and padding first, then gathers digits, and last inspects the bits
 * left over. No state is kept between calls.
 */
#include "platform/encoding.hpp"

#include <array>

namespace platform::encoding {

namespace {

constexpr std::string_view STANDARD_ALPHABET
    = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view URL_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr uint8_t NOT_IN_ALPHABET = 0xff;

bool is_url(Base64 variant)
{
    return variant == Base64::Url || variant == Base64::UrlNoPad;
}
bool is_padded(Base64 variant)
{
    return variant == Base64::Standard || variant == Base64::Url;
}

std::string_view alphabet_of(Base64 variant)
{
    return is_url(variant) ? URL_ALPHABET : STANDARD_ALPHABET;
}

// Inverts an alphabet: for the standard one, "A" gives 0 and "/" gives 63. With 256 entries, a
// byte of any value can index the table without a range check.
constexpr std::array<uint8_t, 256> reverse_table(std::string_view alphabet)
{
    std::array<uint8_t, 256> table {};
    table.fill(NOT_IN_ALPHABET);
    for (size_t index = 0; index < alphabet.size(); ++index)
        table[static_cast<uint8_t>(alphabet[index])] = static_cast<uint8_t>(index);
    return table;
}

constexpr auto STANDARD_VALUES = reverse_table(STANDARD_ALPHABET);
constexpr auto URL_VALUES = reverse_table(URL_ALPHABET);

Error invalid(std::string reason)
{
    return Error("invalid Base64 text", Error(std::move(reason)));
}

// Splits off the padding of a padded text after checking that the length allows it.
Result<std::string_view> strip_padding(std::string_view text, Base64 variant)
{
    if (!is_padded(variant)) {
        if (text.find('=') != std::string_view::npos)
            return invalid("\"=\" padding is not allowed in this form");
        // A digit carries 6 bits, so one left alone after the groups of four cannot fill a byte.
        // Five digits are refused here, while six pass and give four bytes.
        if (text.size() % 4 == 1)
            return invalid("length " + std::to_string(text.size()) + " is not possible without padding");
        return text;
    }
    if (text.size() % 4 != 0)
        return invalid("length " + std::to_string(text.size()) + " is not a multiple of 4");
    // At most two "=" are taken off: "QQ==" leaves "QQ". A third one stays in the text and is then
    // refused by the alphabet lookup in `base64_decode`. The size test keeps an empty text from
    // being indexed.
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    return text.substr(0, text.size() - padding);
}

// The length of the well-formed UTF-8 sequence at `bytes[index]`, or 0 when there is none.
size_t valid_sequence_length(std::string_view bytes, size_t index)
{
    auto lead = static_cast<uint8_t>(bytes[index]);
    if (lead < 0x80)
        return 1;
    // Leads from 0x80 to 0xc1 get 0: they are continuation bytes, or could only start an overlong
    // two-byte form.
    size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || index + length > bytes.size())
        return 0;
    // The shifted mask keeps just the payload bits of the lead. For U+20AC, the bytes e2 82 ac
    // have length 3 and mask 0x0f: 0x2, then 0x82, then 0x20ac.
    uint32_t code_point = lead & (0x7f >> length);
    for (size_t offset = 1; offset < length; ++offset) {
        auto byte = static_cast<uint8_t>(bytes[index + offset]);
        if ((byte & 0xc0) != 0x80)
            return 0;
        code_point = (code_point << 6) | (byte & 0x3f);
    }
    // Indexed by length, the smallest code point that needs that many bytes. The bytes e0 80 80
    // decode to 0, which is below 0x800, so they are refused as overlong.
    constexpr std::array<uint32_t, 5> SMALLEST { 0, 0, 0x80, 0x800, 0x10000 };
    if (code_point < SMALLEST[length] || code_point > 0x10ffff
        || (code_point >= 0xd800 && code_point <= 0xdfff))
        return 0;
    return length;
}

} // namespace

std::string base64_encode(std::string_view bytes, Base64 variant)
{
    const std::string_view alphabet = alphabet_of(variant);
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    size_t index = 0;
    for (; index + 3 <= bytes.size(); index += 3) {
        // The casts to `uint8_t` must come before widening: where `char` is signed, a byte from
        // 0x80 up would otherwise spread its sign bits over the whole group. "Man" packs to
        // 0x4d616e and gives "TWFu".
        const uint32_t group = uint32_t(uint8_t(bytes[index])) << 16
            | uint32_t(uint8_t(bytes[index + 1])) << 8 | uint8_t(bytes[index + 2]);
        text += alphabet[group >> 18];
        text += alphabet[(group >> 12) & 63];
        text += alphabet[(group >> 6) & 63];
        text += alphabet[group & 63];
    }
    const size_t rest = bytes.size() - index;
    if (rest == 0)
        return text;
    // One remaining byte gives two digits and two give three. The absent low bits stay zero, which
    // `base64_decode` insists on: "A" is 0x41 and becomes "QQ", plus "==" when padded.
    uint32_t group = uint32_t(uint8_t(bytes[index])) << 16;
    if (rest == 2)
        group |= uint32_t(uint8_t(bytes[index + 1])) << 8;
    text += alphabet[group >> 18];
    text += alphabet[(group >> 12) & 63];
    if (rest == 2)
        text += alphabet[(group >> 6) & 63];
    if (is_padded(variant))
        text.append(3 - rest, '=');
    return text;
}

Result<std::string> base64_decode(std::string_view text, Base64 variant)
{
    const std::string_view digits = ORVILAN_TRY(strip_padding(text, variant));
    const auto& values = is_url(variant) ? URL_VALUES : STANDARD_VALUES;
    std::string bytes;
    bytes.reserve(digits.size() / 4 * 3 + 2);
    // Only the low `bit_count` bits still matter; older ones drift off the top of the unsigned
    // word harmlessly. Fewer than 8 are pending after each digit, and those left at the end must
    // be zero: "QQ" gives "A", while "QR" leaves 0001 and is refused.
    uint32_t bits = 0;
    int bit_count = 0;
    for (size_t index = 0; index < digits.size(); ++index) {
        const uint8_t value = values[static_cast<uint8_t>(digits[index])];
        if (value == NOT_IN_ALPHABET)
            return invalid("byte " + std::to_string(index) + " is not in the "
                + (is_url(variant) ? "URL-safe" : "standard") + " alphabet");
        bits = (bits << 6) | value;
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes += static_cast<char>((bits >> bit_count) & 0xff);
        }
    }
    // A padded text of 2 or 3 digits in its last group was already checked; without padding,
    // a single digit in a group cannot hold a byte.
    if ((bits & ((1u << bit_count) - 1)) != 0)
        return invalid("the last character has unused bits that are not zero");
    return bytes;
}

std::string utf8_lossy(std::string_view bytes)
{
    constexpr std::string_view REPLACEMENT = "\xef\xbf\xbd";
    std::string text;
    text.reserve(bytes.size());
    for (size_t index = 0; index < bytes.size();) {
        size_t length = valid_sequence_length(bytes, index);
        if (length == 0) {
            text += REPLACEMENT;
            // Moves on by a single byte, so the bytes after a bad lead are examined afresh. The
            // bytes e2 82 41 give two replacement characters and then "A".
            ++index;
            continue;
        }
        text.append(bytes.substr(index, length));
        index += length;
    }
    return text;
}

std::string hex_encode(std::string_view bytes)
{
    // Viewed as unsigned bytes, so that the shift in the other overload cannot produce a negative
    // index into the digits.
    return hex_encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string hex_encode(std::span<const uint8_t> bytes)
{
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 15];
    }
    return text;
}

} // namespace platform::encoding
