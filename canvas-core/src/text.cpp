/*
 * Converts between UTF-8 and code points and builds the text helpers on top of that. Functions
 * that judge characters decode first, work on whole code points and encode the result again, so a
 * multi-byte character is not split. Malformed input does not fail: decode puts U+FFFD in its
 * place, and that is what later steps see. The character tests near the middle decide what
 * trimming, cleaning and escaping act on.
 */
#include "orvilan_canvas_core/text.hpp"

#include <cstdio>

namespace orvilan_canvas_core::text {

std::u32string decode(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        // The smallest value allowed for each length exposes overlong forms: C0 80 would decode to
        // 0, which is below 0x80, and is refused.
        char32_t c = 0, smallest = 0;
        if ((lead & 0xe0) == 0xc0)
            length = 2, c = lead & 0x1f, smallest = 0x80;
        else if ((lead & 0xf0) == 0xe0)
            length = 3, c = lead & 0x0f, smallest = 0x800;
        else if ((lead & 0xf8) == 0xf0)
            length = 4, c = lead & 0x07, smallest = 0x10000;
        // The length test comes first, so the loop does not read past the end when the last
        // character is cut short.
        bool ok = length != 0 && n - i >= length;
        for (size_t k = 1; ok && k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (bytes[i + k] & 0x3f);
        }
        if (ok && (c < smallest || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)))
            ok = false;
        // Only one byte is skipped, so a good character after a broken lead survives: E2 41 gives
        // U+FFFD and then A.
        if (!ok) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(c);
        i += length;
    }
    return out;
}

// The value is not checked, so callers must pass a valid code point; those from decode are.
void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

std::string encode(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append(out, c);
    return out;
}

// Counts code points, not bytes or visible characters: e followed by a combining accent is 2.
size_t count(std::string_view text)
{
    return decode(text).size();
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f
        || c == 0x3000;
}

bool is_control(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// The result points into the caller's text and must not outlive it.
std::u32string_view trimmed(std::u32string_view text)
{
    while (!text.empty() && is_white_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_white_space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string trimmed(std::string_view text)
{
    // The decoded temporary lives until the end of this full expression, so the view into it is
    // still valid while encode reads it.
    return encode(trimmed(std::u32string_view(decode(text))));
}

// Empty text counts as blank. Malformed bytes do not, since U+FFFD is not white space.
bool is_blank(std::string_view text)
{
    for (char32_t c : decode(text))
        if (!is_white_space(c))
            return false;
    return true;
}

std::string clean_lines(std::string_view raw, bool keep_tab)
{
    std::string out;
    out.reserve(raw.size());
    std::u32string chars = decode(raw);
    for (size_t i = 0; i < chars.size(); ++i) {
        char32_t c = chars[i];
        if (c == U'\r') {
            // Skipping the LF of a pair makes it one line end: "a\r\nb\rc" becomes "a\nb\nc".
            if (i + 1 < chars.size() && chars[i + 1] == U'\n')
                ++i;
            c = U'\n';
        } else if (is_control(c) && c != U'\n' && !(keep_tab && c == U'\t')) {
            continue;
        }
        append(out, c);
    }
    return out;
}

// Only the pattern is scanned, so braces inside an argument stay as they are. A {} with no
// argument left is copied unchanged, and spare arguments are ignored.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    auto arg = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && arg != args.end()) {
            out.append(*arg++);
            ++i;
            continue;
        }
        out.push_back(pattern[i]);
    }
    return out;
}

std::vector<std::u32string> lines(std::u32string_view text)
{
    // Starts with one line, so empty text gives one empty line and text ending in LF gives an
    // empty last line.
    std::vector<std::u32string> out(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'\r') {
            size_t end = i;
            while (end < text.size() && text[end] == U'\r')
                ++end;
            // A run of CRs before an LF or the end of the text adds no break of its own:
            // "a\r\r\nb" is two lines. Before other text each CR breaks, so "a\r\rb" is three.
            if (end == text.size() || text[end] == U'\n') {
                i = end - 1; // the LF, or the end of the text, ends the line
                continue;
            }
            out.emplace_back();
        } else if (c == U'\n' || c == U'\v' || c == U'\f' || c == 0x85 || c == 0x2028 || c == 0x2029) {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    return out;
}

bool is_hidden_format(char32_t c)
{
    return c == 0x061c || c == 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

std::string showing_formats(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (!is_hidden_format(c)) {
            append(out, c);
            continue;
        }
        // The hidden characters all lie below 0x10000, so the longest escape, such as <U+200B>,
        // takes 8 characters and the final NUL.
        char escape[16];
        std::snprintf(escape, sizeof escape, "<U+%04X>", unsigned(c));
        out += escape;
    }
    return out;
}

} // namespace orvilan_canvas_core::text
