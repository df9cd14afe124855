// Base64 and hexadecimal text forms of bytes, and bytes read as UTF-8 text.
#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform::encoding {

/// The Base64 variants of RFC 4648: the standard alphabet ("+", "/") or the URL-safe one ("-", "_"),
/// with "=" padding to a multiple of four characters or without it.
enum class Base64 {
    Standard,
    StandardNoPad,
    Url,
    UrlNoPad,
};

/// `bytes` in the given Base64 variant.
std::string base64_encode(std::string_view bytes, Base64 variant);

/// The bytes that `text` spells in the given variant. Reading is strict, so that every byte string
/// has exactly one accepted spelling: no white space or line breaks, no character of the other
/// alphabet, padding exactly when the variant has it (a padded variant refuses a text without it),
/// and zero bits in the unused low bits of the last character. Errors never quote the text: it may be
/// a secret.
Result<std::string> base64_decode(std::string_view text, Base64 variant);

/// `bytes` as UTF-8 text: each byte that does not belong to a well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes);

/// `bytes` as lower-case hexadecimal, two digits per byte.
std::string hex_encode(std::string_view bytes);
std::string hex_encode(std::span<const uint8_t> bytes);

} // namespace platform::encoding
