/*
 * Tests text against a fixed pattern, one character at a time; hex letters must be lowercase.
 */
#include "shell/release_manifest.hpp"

namespace release_manifest {
namespace {

constexpr std::string_view PATTERN = "dddddddd-dddddd-hhhhhhh";

bool matches(char pattern, char character)
{
    bool digit = character >= '0' && character <= '9';
    switch (pattern) {
    case 'd':
        return digit;
    case 'h':
        return digit || (character >= 'a' && character <= 'f');
    default:
        return character == pattern;
    }
}

} // namespace

bool is_release_id(std::string_view text)
{
    // Equal lengths keep PATTERN[index] in range. Only the shape counts, so
    // "99999999-999999-abcdef0" passes.
    if (text.size() != PATTERN.size())
        return false;
    for (size_t index = 0; index < text.size(); ++index) {
        if (!matches(PATTERN[index], text[index]))
            return false;
    }
    return true;
}

} // namespace release_manifest
