/*
 * Text helpers around the JSON parse: they classify a value by its first byte, find bytes to
 * refuse beforehand, and word the places and names used in messages. A pointer from first_fault
 * can go to at_place with the same Span, which turns it into a line and column. The functions
 * share no state and count in bytes, not characters.
 */
#include "platform/json/reader_detail.hpp"

#include "platform/json/utf8_detail.hpp"
#include "platform/quote.hpp"

namespace platform::json::detail {

Token token_at(const char* start)
{
    switch (*start) {
    case '{':
        return Token::Object;
    case '[':
        return Token::Array;
    case '"':
        return Token::String;
    case 't':
    case 'f':
        return Token::Bool;
    case 'n':
        return Token::Null;
    case '-':
        return Token::Number;
    default:
        return *start >= '0' && *start <= '9' ? Token::Number : Token::Other;
    }
}

bool is_integer_token(const char* start)
{
    if (token_at(start) != Token::Number)
        return false;
    // Only the shape is judged, by the byte after the digits: "-12," stops at the comma and is an
    // integer, "3e0" stops at the e and is not. A lone "-" also gives true.
    const char* cursor = *start == '-' ? start + 1 : start;
    while (*cursor >= '0' && *cursor <= '9')
        ++cursor;
    return *cursor != '.' && *cursor != 'e' && *cursor != 'E';
}

std::string_view trim_end(std::string_view text)
{
    while (!text.empty()
        && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::string at_place(const Span& span, const char* at)
{
    size_t line = span.first_line;
    const char* line_start = span.begin;
    for (const char* cursor = span.begin; cursor < at; ++cursor) {
        if (*cursor == '\n') {
            ++line;
            line_start = cursor + 1;
        }
    }
    return " at line " + std::to_string(line) + ", column " + std::to_string(size_t(at - line_start) + 1);
}

std::string naming(Place place, std::string_view key)
{
    switch (place) {
    case Place::Root:
        return {};
    case Place::Member:
        return " for " + quoted(key);
    case Place::Element:
        return key.empty() ? " for an array element" : " for an element of " + quoted(key);
    }
    return {};
}

std::string container(Place place, std::string_view key)
{
    switch (place) {
    case Place::Root:
        return " in the object";
    case Place::Member:
        return " in " + quoted(key);
    case Place::Element:
        return key.empty() ? " in an array element" : " in an element of " + quoted(key);
    }
    return {};
}

// Returns span.end when nothing is refused, also for an empty span.
const char* first_fault(const Span& span)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(span.begin);
    const auto* end = reinterpret_cast<const unsigned char*>(span.end);
    // Non-null while inside a string; it keeps the opening quote to report if the string never
    // closes.
    const unsigned char* string_start = nullptr;
    bool escaped = false;
    for (const unsigned char* cursor = bytes; cursor < end;) {
        const size_t length = utf8_sequence_length(cursor, end);
        if (length == 0)
            return reinterpret_cast<const char*>(cursor);
        const unsigned char byte = *cursor;
        if (string_start && !escaped && byte == '"')
            string_start = nullptr;
        else if (string_start && byte < 0x20)
            return reinterpret_cast<const char*>(cursor);
        else if (!string_start && byte == '"')
            string_start = cursor;
        // Set for just the one character after a backslash. In \\" the second backslash is itself
        // escaped and clears the flag, so the quote closes the string.
        escaped = string_start && !escaped && byte == '\\';
        cursor += length;
    }
    return reinterpret_cast<const char*>(string_start ? string_start : end);
}

} // namespace platform::json::detail
