// UTF-8 reading shared by the transcript modules.
#pragma once

#include <string_view>

namespace transcript_detail {

/// The next code point of `text` at `at`, advancing it; a malformed byte reads as U+FFFD.
inline char32_t next_code_point(std::string_view text, size_t& at)
{
    auto byte = [&](size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80 ? 1
        : (lead >> 5) == 0x6    ? 2
        : (lead >> 4) == 0xE    ? 3
        : (lead >> 3) == 0x1E   ? 4
                                : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xFFFD;
    }
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t index = 1; index < length; ++index) {
        if ((byte(at + index) & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        code = (code << 6) | (byte(at + index) & 0x3F);
    }
    at += length;
    return code;
}

inline bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

/// Unicode White_Space trimmed from both ends.
inline std::string_view trim_white_space(std::string_view text)
{
    size_t start = 0;
    size_t end = 0; // past the last character that is not white space
    for (size_t at = 0; at < text.size();) {
        size_t before = at;
        if (!is_white_space(next_code_point(text, at))) {
            if (end == 0)
                start = before;
            end = at;
        }
    }
    return end == 0 ? std::string_view() : text.substr(start, end - start);
}

} // namespace transcript_detail
