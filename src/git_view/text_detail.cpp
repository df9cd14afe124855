/*
 * Decodes UTF-8 by hand and builds white-space trimming, splitting, clipping and credential
 * masking for short task texts on it. Decoding takes at least one byte even from broken input, so
 * the loops that walk a text come to an end. The trimming and splitting functions return views
 * into the caller's text, which must outlive them, while the others return new strings. The
 * fullest path is task_text, which splits, joins with single spaces, masks and only then clips.
 */
#include "git_view/text_detail.hpp"

#include <algorithm>
#include <array>

namespace git_view::detail {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";
// The mask has a fixed length, so it doesn't tell how long the hidden word was.
constexpr std::string_view MASK = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
constexpr size_t TASK_TEXT_LIMIT = 200;

// The valid flag is needed because a text may hold a real U+FFFD, which has the same code point as
// a failed decode.
struct Decoded {
    char32_t code_point;
    size_t length; // bytes taken; for an invalid sequence, its maximal valid prefix (at least 1)
    bool valid;
};

// The bounds of the second byte depend on the lead byte (no overlong forms, no surrogates, nothing
// above U+10FFFF); later continuation bytes are always 0x80 to 0xBF.
Decoded decode(std::string_view text, size_t index)
{
    // Plain char may be signed, so bytes from 0x80 up would compare as negative without the cast.
    // The lead byte is read unchecked: index must be below text.size().
    auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(index);
    if (lead < 0x80)
        return { lead, 1, true };
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII characters.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return { REPLACEMENT, 1, false };
    }
    for (size_t offset = 1; offset < length; ++offset) {
        // A sequence cut off by the end of the text is taken as one unit: a final E2 80 gives a
        // single replacement of length 2.
        if (index + offset >= text.size())
            return { REPLACEMENT, offset, false };
        unsigned char next = byte(index + offset);
        bool fits = offset == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        // The byte that doesn't fit is not consumed. In E2 41 the length is 1, so the next decode
        // still sees the letter A.
        if (!fits)
            return { REPLACEMENT, offset, false };
        // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to
        // 0x20AC, the euro sign.
        value = (value << 6) | (next & 0x3F);
    }
    return { value, length, true };
}

// The equals sign belongs to a word, which keeps a name and its value together for the assignment
// check. Quotes, colons, commas and non-ASCII bytes end a word.
bool is_word_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-'
        || c == '.' || c == '/' || c == '=' || c == '_';
}

// Only ASCII letters change and the length stays the same, so a prefix length found in the lowered
// copy also fits the original word.
std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return lower;
}

constexpr std::array ASSIGNMENT_PREFIXES
    = { std::string_view("password="), std::string_view("passwd="), std::string_view("secret="),
          std::string_view("token="), std::string_view("api_key="), std::string_view("apikey=") };

// Secret API keys, GitHub's five token kinds, Slack bot and user tokens, GitLab personal tokens,
// AWS access key ids and Google API keys.
constexpr std::array TOKEN_PREFIXES = { std::string_view("sk-"), std::string_view("sk_"),
    std::string_view("ghp_"), std::string_view("gho_"), std::string_view("ghs_"), std::string_view("ghu_"),
    std::string_view("github_pat_"), std::string_view("xoxb-"), std::string_view("xoxp-"),
    std::string_view("glpat-"), std::string_view("akia"), std::string_view("aiza") };

// Accepts the shape of a JSON Web Token: exactly three parts split by dots, each at least 8
// characters long. The case-sensitive start is tested on the original word, not on the lowered
// copy.
bool is_web_token(std::string_view word)
{
    if (!word.starts_with("eyJ"))
        return false;
    size_t parts = 0;
    while (true) {
        size_t dot = word.find('.');
        if (word.substr(0, dot).size() < 8)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            return parts == 3;
        word.remove_prefix(dot + 1);
    }
}

// Needs 32 characters, a digit, a letter and no dot. A 40-digit hexadecimal commit id with both
// digits and letters therefore counts too.
bool is_random_looking(std::string_view word)
{
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return word.size() >= 32 && word.find('.') == std::string_view::npos
        && std::ranges::any_of(word, is_digit) && std::ranges::any_of(word, is_letter);
}

// Assignments are tried first so that the name stays readable: "Token=abc" becomes "Token=••••",
// in its original case. A bare "token=" has no value to hide and goes on to the later checks.
void write_word(std::string& out, std::string_view word)
{
    std::string lower = ascii_lower(word);
    for (std::string_view prefix : ASSIGNMENT_PREFIXES) {
        if (lower.starts_with(prefix) && word.size() > prefix.size()) {
            out.append(word.substr(0, prefix.size())).append(MASK);
            return;
        }
    }
    // The minimum of 16 characters lets short ordinary words through, such as "sk-learn" with its
    // 8.
    bool token = word.size() >= 16 && std::ranges::any_of(TOKEN_PREFIXES, [&](std::string_view prefix) {
        return lower.starts_with(prefix);
    });
    if (token || is_web_token(word) || is_random_looking(word)) {
        out.append(MASK);
        return;
    }
    out.append(word);
}

} // namespace

// Callers check index against the size first. An invalid sequence moves index past its maximal
// valid prefix, which is one to three bytes.
char32_t next_code_point(std::string_view text, size_t& index)
{
    Decoded decoded = decode(text, index);
    index += decoded.length;
    return decoded.code_point;
}

std::string utf8_lossy(std::string_view bytes)
{
    if (is_utf8(bytes))
        return std::string(bytes);
    std::string text;
    // A replacement takes three bytes and may stand for just one, so the result can outgrow the
    // input; the extra 16 bytes are only a head start.
    text.reserve(bytes.size() + 16);
    size_t index = 0;
    while (index < bytes.size()) {
        Decoded decoded = decode(bytes, index);
        if (decoded.valid)
            text.append(bytes.substr(index, decoded.length));
        else
            text.append(REPLACEMENT_UTF8);
        index += decoded.length;
    }
    return text;
}

bool is_utf8(std::string_view bytes)
{
    size_t index = 0;
    while (index < bytes.size()) {
        if (static_cast<unsigned char>(bytes[index]) < 0x80) {
            ++index;
            continue;
        }
        Decoded decoded = decode(bytes, index);
        if (!decoded.valid)
            return false;
        index += decoded.length;
    }
    return true;
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::string_view trim_start(std::string_view text)
{
    size_t index = 0;
    while (index < text.size()) {
        // Decoding advances a copy, so index still points at the first character that isn't white
        // space when the loop stops.
        size_t next = index;
        if (!is_white_space(next_code_point(text, next)))
            break;
        index = next;
    }
    return text.substr(index);
}

// Scans forward and moves end past each character that isn't white space. Text of white space
// alone leaves end at 0 and gives an empty view.
std::string_view trim_end(std::string_view text)
{
    size_t end = 0;
    size_t index = 0;
    while (index < text.size()) {
        if (!is_white_space(next_code_point(text, index)))
            end = index;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text)
{
    return trim_end(trim_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    // npos means that no word is open, so a run of white space closes one word at most and yields
    // no empty ones.
    size_t start = std::string_view::npos;
    size_t index = 0;
    while (index < text.size()) {
        size_t here = index;
        bool space = is_white_space(next_code_point(text, index));
        if (space && start != std::string_view::npos) {
            words.push_back(text.substr(start, here - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = here;
        }
    }
    if (start != std::string_view::npos)
        words.push_back(text.substr(start));
    return words;
}

std::string clip_characters(std::string_view text, size_t limit)
{
    size_t index = 0;
    for (size_t count = 0; count < limit && index < text.size(); ++count)
        next_code_point(text, index);
    // Text of exactly limit characters comes back whole. The mark is added only when something was
    // cut, so a clipped result has limit + 1 characters.
    if (index >= text.size())
        return std::string(text);
    return std::string(text.substr(0, index)).append(ELLIPSIS);
}

std::string scrub_credentials(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        size_t end = index;
        while (end < text.size() && is_word_character(text[end]))
            ++end;
        if (end > index) {
            write_word(out, text.substr(index, end - index));
            index = end;
            continue;
        }
        // Other bytes are copied singly and in order, which keeps multi-byte characters intact.
        out.push_back(text[index++]);
    }
    return out;
}

std::string task_text(std::string_view text)
{
    std::string joined;
    for (std::string_view word : split_white_space(text)) {
        if (!joined.empty())
            joined.push_back(' ');
        joined.append(word);
    }
    // Masking must come before clipping: a token starting near character 190 would otherwise be
    // cut to about ten characters, too short for the length checks, and stay readable.
    return clip_characters(scrub_credentials(joined), TASK_TEXT_LIMIT);
}

} // namespace git_view::detail
