/*
 * Trims, cuts and lowers chat text byte by byte, independent of the locale. Trimming and cutting
 * return views into the caller's text, which must outlive them; lowering returns a copy.
 */
#include "chat/text.hpp"

namespace chat::text {

namespace {
constexpr std::string_view BLANKS = " \t\n\r\f\v";
}

std::string_view trim(std::string_view text)
{
    size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos)
        return {};
    // A non-blank byte exists here, so the backward search succeeds: "  ab " gives first 2, last 3
    // and length 2.
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

bool blank(std::string_view text)
{
    return text.find_first_not_of(BLANKS) == std::string_view::npos;
}

std::string_view first_scalars(std::string_view text, size_t count)
{
    size_t at = 0;
    for (size_t taken = 0; at < text.size() && taken < count; ++taken) {
        ++at;
        // Continuation bytes stay with their lead byte, so one scalar of "éa" is two bytes long.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return text.substr(0, at);
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace chat::text
