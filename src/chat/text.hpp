// Small text helpers the chat models share: trimming, cutting at a character count, ASCII lower case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace chat::text {

/// Without ASCII white space at both ends.
std::string_view trim(std::string_view text);
bool blank(std::string_view text);
/// The first `count` Unicode scalar values of UTF-8 text.
std::string_view first_scalars(std::string_view text, size_t count);
std::string ascii_lower(std::string_view text);

} // namespace chat::text
