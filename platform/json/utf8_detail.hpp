// Shared by the JSON reader and writer of this folder only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::json::detail {

/// The length (1 to 4) of the well-formed UTF-8 sequence at `bytes`, or 0 when there is none: overlong
/// forms, surrogates, code points past U+10FFFF and sequences cut by `end` are refused.
inline size_t utf8_sequence_length(const unsigned char* bytes, const unsigned char* end)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    uint32_t code_point = 0;
    uint32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    if (size_t(end - bytes) < length)
        return 0;
    for (size_t index = 1; index < length; ++index) {
        if ((bytes[index] & 0xC0) != 0x80)
            return 0;
        code_point = (code_point << 6) | (bytes[index] & 0x3F);
    }
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (code_point < smallest || code_point > 0x10FFFF || surrogate)
        return 0;
    return length;
}

} // namespace platform::json::detail
