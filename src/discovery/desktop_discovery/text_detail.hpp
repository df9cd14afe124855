// The steps of folding that the search reuses with its own buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_discovery::detail {

struct Utf8Char {
    char32_t code_point;
    size_t length;
    /// False for a byte that starts no well-formed character; `code_point` is then that byte.
    bool valid;
};

Utf8Char decode_utf8(std::string_view text, size_t offset);
bool is_white_space(char32_t character);
void append_lower(std::string& out, char32_t character);
/// `fold_text` into buffers the caller keeps between rows.
void fold_into(std::string_view text, std::string& out, std::vector<uint32_t>& map);
void ascii_lower_into(std::string_view text, std::string& out);
/// The folded text alone, eight ASCII bytes at a time: the search folds every row this way and builds
/// the byte map only for rows with a hit.
void fold_text_only(std::string_view text, std::string& out);
bool is_ascii(std::string_view text);

} // namespace desktop_discovery::detail
