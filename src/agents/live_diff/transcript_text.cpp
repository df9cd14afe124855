#include "agents/live_diff/transcript_text.hpp"

#include "platform/json/value.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace live_diff::transcript {

namespace {

// Each step reads one character; a malformed sequence counts as one character (U+FFFD) made of the bytes
// of its longest broken prefix, as lossy decoding does.
UChar32 next_char(std::string_view text, size_t& index)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t lead = bytes[index++];
    if (lead < 0x80)
        return lead;
    size_t needed = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        needed = 1;
    else if (lead >= 0xE0 && lead <= 0xEF)
        needed = 2;
    else if (lead >= 0xF0 && lead <= 0xF4)
        needed = 3;
    else
        return -1;
    // The second byte's range keeps out overlong forms, surrogates and values past U+10FFFF.
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    UChar32 character = lead & (0x3F >> needed);
    for (; needed > 0; --needed, low = 0x80, high = 0xBF) {
        if (index >= text.size() || bytes[index] < low || bytes[index] > high)
            return -1;
        character = (character << 6) | (bytes[index++] & 0x3F);
    }
    return character;
}

// The character that ends at `index`; `index` moves to its first byte.
UChar32 previous_char(std::string_view text, size_t& index)
{
    const size_t end = index;
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && (uint8_t(text[start]) & 0xC0) == 0x80)
        --start;
    size_t next = start;
    const UChar32 character = next_char(text, next);
    if (next == end) {
        index = start;
        return character;
    }
    index = end - 1;
    return -1;
}

bool is_white_space(UChar32 character)
{
    if (character < 0x80)
        return character == ' ' || (character >= '\t' && character <= '\r');
    return u_isUWhiteSpace(character);
}

// Where the next byte at or after `index` lies that is no visible ASCII character (a space, a control byte,
// a byte of a longer character), or the end: words are looked through 16 bytes at a time.
size_t next_unusual_byte(std::string_view text, size_t index)
{
#if defined(__SSE2__)
    // Bytes from 0x80 compare as negative, so below 0x21 with the control bytes and the space.
    const __m128i visible_from = _mm_set1_epi8(0x21);
    for (; index + 16 <= text.size(); index += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + index));
        if (const auto found = uint32_t(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, visible_from))))
            return index + size_t(std::countr_zero(found));
    }
#endif
    while (index < text.size() && uint8_t(text[index]) >= 0x21 && uint8_t(text[index]) < 0x80)
        ++index;
    return index;
}

// Past the word that starts at `index`: at the next white space character, or at the end.
size_t word_end(std::string_view text, size_t index)
{
    while ((index = next_unusual_byte(text, index)) < text.size()) {
        const auto byte = uint8_t(text[index]);
        if (byte < 0x80) {
            if (is_white_space(byte))
                return index;
            ++index;
            continue;
        }
        size_t next = index;
        if (is_white_space(next_char(text, next)))
            return index;
        index = next;
    }
    return index;
}

bool is_alphanumeric(UChar32 character)
{
    if (character < 0x80)
        return (character >= '0' && character <= '9')
            || ((character | 0x20) >= 'a' && (character | 0x20) <= 'z');
    if (u_isUAlphabetic(character))
        return true;
    const auto category = u_charType(character);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

char ascii_lower(char byte)
{
    return byte >= 'A' && byte <= 'Z' ? char(byte + ('a' - 'A')) : byte;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view lower_prefix)
{
    if (text.size() < lower_prefix.size())
        return false;
    for (size_t index = 0; index < lower_prefix.size(); ++index) {
        if (ascii_lower(text[index]) != lower_prefix[index])
            return false;
    }
    return true;
}

bool is_ascii_digit(char byte)
{
    return byte >= '0' && byte <= '9';
}

bool is_ascii_letter(char byte)
{
    return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z';
}

// Credentials: the characters that may form one word.
constexpr std::array<bool, 256> WORD_BYTES = [] {
    std::array<bool, 256> table {};
    for (const char byte :
        std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-./=_"))
        table[uint8_t(byte)] = true;
    return table;
}();

bool is_word_byte(char byte)
{
    return WORD_BYTES[uint8_t(byte)];
}

constexpr std::array<std::string_view, 6> ASSIGNMENT_PREFIXES
    = { "password=", "passwd=", "secret=", "token=", "api_key=", "apikey=" };

// Secret API keys, GitHub personal access, OAuth, server-to-server, user-to-server and fine-grained
// tokens, Slack bot and user tokens, GitLab personal access tokens, AWS access key ids, Google API keys.
constexpr std::array<std::string_view, 12> TOKEN_PREFIXES = { "sk-", "sk_", "ghp_", "gho_", "ghs_", "ghu_",
    "github_pat_", "xoxb-", "xoxp-", "glpat-", "akia", "aiza" };

// Every JSON object header of a web token starts with `{"`, which base64url writes as "eyJ".
bool has_web_token_shape(std::string_view word)
{
    if (!word.starts_with("eyJ"))
        return false;
    size_t parts = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = word.find('.', start);
        const size_t end = dot == std::string_view::npos ? word.size() : dot;
        if (end - start < 8)
            return false;
        ++parts;
        if (dot == std::string_view::npos)
            return parts == 3;
        start = dot + 1;
    }
}

bool looks_random(std::string_view word)
{
    if (word.size() < 32 || word.find('.') != std::string_view::npos)
        return false;
    return std::any_of(word.begin(), word.end(), is_ascii_digit)
        && std::any_of(word.begin(), word.end(), is_ascii_letter);
}

// The length of the part of a word that stays when it is masked: the key of an assignment, or nothing. None
// when the word is no credential.
std::optional<size_t> masked_from(std::string_view word)
{
    // Below the length of a random-looking value, a credential starts as an assignment key, a token kind or a
    // web token does.
    if (word.size() < 32
        && std::string_view("aegpstx").find(ascii_lower(word.front())) == std::string_view::npos)
        return std::nullopt;
    for (const std::string_view prefix : ASSIGNMENT_PREFIXES) {
        if (word.size() > prefix.size() && starts_with_ignoring_case(word, prefix))
            return prefix.size();
    }
    const bool known_token = word.size() >= 16
        && std::any_of(TOKEN_PREFIXES.begin(), TOKEN_PREFIXES.end(),
            [&](std::string_view prefix) { return starts_with_ignoring_case(word, prefix); });
    if (known_token || has_web_token_shape(word) || looks_random(word))
        return 0;
    return std::nullopt;
}

// No credential word is shorter: the shortest assignment is "token=" and one character.
constexpr size_t SHORTEST_MASKED_WORD = 7;

struct Credential {
    size_t start = 0;
    /// Past its last byte; where the search goes on.
    size_t end = 0;
    /// Bytes at its start that stay.
    size_t kept = 0;
};

// The next run of at least SHORTEST_MASKED_WORD word bytes at or after `index`, which starts no word: most
// words are shorter, so only the long ones are looked at.
bool next_long_word_scalar(std::string_view text, size_t index, size_t& start, size_t& end)
{
    while (index < text.size()) {
        while (index < text.size() && !is_word_byte(text[index]))
            ++index;
        start = index;
        while (index < text.size() && is_word_byte(text[index]))
            ++index;
        if (index - start >= SHORTEST_MASKED_WORD) {
            end = index;
            return true;
        }
    }
    return false;
}

#if defined(__x86_64__)

// Bytes from `low` to `high`; bytes from 0x80 are negative, so below every bound used here.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i bytes_within(__m256i bytes, char low, char high)
{
    return _mm256_andnot_si256(_mm256_cmpgt_epi8(_mm256_set1_epi8(low), bytes),
        _mm256_cmpgt_epi8(_mm256_set1_epi8(char(high + 1)), bytes));
}

// Bit i is set when byte i of the 32 at `at` is a word byte: a letter, a digit or one of "+-./=_".
[[gnu::target("avx2")]] uint32_t word_byte_bits(const char* at)
{
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i letters = _mm256_or_si256(bytes_within(bytes, 'a', 'z'), bytes_within(bytes, 'A', 'Z'));
    const __m256i signs = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('+')),
        _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('=')),
            _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('_'))));
    // From '-' to '9': "-./" and the digits.
    const __m256i words = _mm256_or_si256(letters, _mm256_or_si256(bytes_within(bytes, '-', '9'), signs));
    return uint32_t(_mm256_movemask_epi8(words));
}

// As next_long_word_scalar, 32 bytes at a time: a long word starts where seven word bytes follow one another,
// and the first such place after `index` is the start of a word.
[[gnu::target("avx2")]] bool next_long_word_avx2(
    std::string_view text, size_t index, size_t& start, size_t& end)
{
    static_assert(SHORTEST_MASKED_WORD == 7, "the run test below looks at seven bytes");
    // Only the copied bytes and the zeros after them are read: zeroing it all was a `rep stos` per call.
    std::array<char, 96> padded;
    auto bits_at = [&](size_t at) -> uint64_t {
        if (at >= text.size())
            return 0;
        if (at + 32 <= text.size())
            return word_byte_bits(text.data() + at);
        // Zero bytes past the end are no word bytes.
        std::memcpy(padded.data(), text.data() + at, text.size() - at);
        std::memset(padded.data() + (text.size() - at), 0, 32);
        return word_byte_bits(padded.data());
    };
    const size_t first_block = index - index % 32;
    uint64_t next = bits_at(first_block);
    for (size_t block = first_block; block < text.size(); block += 32) {
        const uint64_t bits = next | bits_at(block + 32) << 32;
        next = bits >> 32;
        uint64_t runs = bits;
        for (unsigned shift = 1; shift < SHORTEST_MASKED_WORD; ++shift)
            runs &= bits >> shift;
        runs &= 0xFFFFFFFFu;
        if (block < index)
            runs &= ~uint64_t(0) << (index - block);
        if (!runs)
            continue;
        start = block + size_t(std::countr_zero(runs));
        end = start + SHORTEST_MASKED_WORD;
        while (end < text.size() && is_word_byte(text[end]))
            ++end;
        return true;
    }
    return false;
}

bool has_avx2_for_words()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

#endif

bool next_long_word(std::string_view text, size_t index, size_t& start, size_t& end)
{
#if defined(__x86_64__)
    static const bool wide = has_avx2_for_words();
    // Fewer bytes than a block are read one by one: the vector search would copy them out first, and most
    // notes are that short.
    if (wide && index < text.size() && text.size() - index >= 32)
        return next_long_word_avx2(text, index, start, end);
#endif
    return next_long_word_scalar(text, index, start, end);
}

// The next credential word from `found.end` on.
bool next_credential(std::string_view text, Credential& found)
{
    size_t start = 0;
    size_t end = found.end;
    while (next_long_word(text, end, start, end)) {
        if (const std::optional<size_t> kept = masked_from(text.substr(start, end - start))) {
            found = Credential { .start = start, .end = end, .kept = *kept };
            return true;
        }
    }
    return false;
}

// Whether collapsing, masking and clipping to `max` characters would give the text back unchanged: ASCII
// words apart by single spaces, no credential, not too long. Short texts mostly are.
bool is_clean(std::string_view text, size_t max)
{
    if (text.size() > max || (!text.empty() && (text.front() == ' ' || text.back() == ' ')))
        return false;
    // A space is followed by a visible byte; a control byte other than white space may stand anywhere.
    for (size_t index = next_unusual_byte(text, 0); index < text.size();
         index = next_unusual_byte(text, index + 1)) {
        const auto byte = uint8_t(text[index]);
        if (byte >= 0x80 || (byte >= '\t' && byte <= '\r') || (byte == ' ' && text[index + 1] == ' '))
            return false;
    }
    Credential found;
    return !next_credential(text, found);
}

constexpr std::array<std::string_view, 11> NOT_A_PROMPT
    = { "<command-name>", "<command-message>", "<local-command", "<ci-monitor-event>", "<bash-",
          "Caveat:", "<task-notification>", "<side-sessions-event>", "[Request interrupted",
          "This session is being continued", "<user-prompt-submit-hook>" };

bool has_alphanumeric(std::string_view text)
{
    for (size_t index = 0; index < text.size();) {
        if (is_alphanumeric(next_char(text, index)))
            return true;
    }
    return false;
}

std::string replace_backslashes(std::string_view path)
{
    std::string result(path);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool two_digits(std::string_view text, size_t at, uint32_t& value)
{
    if (!is_ascii_digit(text[at]) || !is_ascii_digit(text[at + 1]))
        return false;
    value = uint32_t(text[at] - '0') * 10 + uint32_t(text[at + 1] - '0');
    return true;
}

// The zone after the time: its offset in minutes, or none.
std::optional<int64_t> zone_offset_minutes(std::string_view zone)
{
    if (zone == "Z" || zone == "z")
        return 0;
    uint32_t hours = 0;
    uint32_t minutes = 0;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !two_digits(zone, 1, hours)
        || !two_digits(zone, 4, minutes))
        return std::nullopt;
    const int64_t offset = int64_t(hours) * 60 + minutes;
    return zone[0] == '-' ? -offset : offset;
}

int64_t floor_div(int64_t value, int64_t divisor)
{
    const int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

namespace {

// An ASCII byte that is not white space: a text that starts (or ends) with one needs no decoding to trim.
bool is_ascii_ink(char byte)
{
    const auto value = uint8_t(byte);
    return value < 0x80 && !is_white_space(value);
}

} // namespace

std::string_view detail::trim_start_white_space(std::string_view text)
{
    if (!text.empty() && is_ascii_ink(text.front()))
        return text;
    size_t index = 0;
    while (index < text.size()) {
        size_t next = index;
        if (!is_white_space(next_char(text, next)))
            break;
        index = next;
    }
    return text.substr(index);
}

std::string_view detail::trim_white_space(std::string_view text)
{
    text = detail::trim_start_white_space(text);
    if (!text.empty() && is_ascii_ink(text.back()))
        return text;
    size_t end = text.size();
    while (end > 0) {
        size_t previous = end;
        if (!is_white_space(previous_char(text, previous)))
            break;
        end = previous;
    }
    return text.substr(0, end);
}

std::string collapse_white_space(std::string_view text)
{
    std::string result;
    collapse_white_space(text, result);
    return result;
}

void collapse_white_space(std::string_view text, std::string& result)
{
    result.clear();
    result.reserve(text.size());
    const size_t size = text.size();
    size_t index = 0;
    while (index < size) {
        size_t next = index;
        if (is_white_space(next_char(text, next))) {
            index = next;
            continue;
        }
        // Words apart by single spaces are kept as they stand, in one copy: most texts are such runs.
        const size_t start = index;
        index = word_end(text, index);
        while (index + 1 < size && text[index] == ' ' && is_ascii_ink(text[index + 1]))
            index = word_end(text, index + 1);
        if (!result.empty())
            result += ' ';
        result.append(text, start, index - start);
    }
}

std::vector<std::string_view> split_white_space(std::string_view text)
{
    std::vector<std::string_view> words;
    text = trim_start_white_space(text);
    while (!text.empty()) {
        size_t end = 0;
        while (end < text.size()) {
            size_t next = end;
            if (is_white_space(next_char(text, next)))
                break;
            end = next;
        }
        words.push_back(text.substr(0, end));
        text = trim_start_white_space(text.substr(end));
    }
    return words;
}

std::vector<std::string_view> path_parts(std::string_view path, std::string_view separators)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find_first_of(separators, start), path.size());
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

char32_t decode_char(std::string_view text, size_t& index)
{
    const UChar32 character = next_char(text, index);
    return character < 0 ? U'\uFFFD' : char32_t(character);
}

size_t char_prefix_bytes(std::string_view text, size_t max)
{
    // A character takes at least a byte.
    if (text.size() <= max)
        return text.size();
    size_t index = 0;
    for (size_t count = 0; count < max && index < text.size(); ++count) {
        if (uint8_t(text[index]) < 0x80)
            ++index;
        else
            next_char(text, index);
    }
    return index;
}

std::string clip_chars(std::string_view text, size_t max)
{
    std::string result;
    clip_chars(text, max, result);
    return result;
}

void clip_chars(std::string_view text, size_t max, std::string& result)
{
    const size_t kept = char_prefix_bytes(text, max);
    result.assign(text.substr(0, kept));
    if (kept < text.size())
        result += ELLIPSIS;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    lossy_utf8(bytes, text);
    return text;
}

void lossy_utf8(std::string_view bytes, std::string& text)
{
    text.clear();
    text.reserve(bytes.size() + 16);
    for (size_t index = 0; index < bytes.size();) {
        const size_t start = index;
        // Runs of ASCII, the bulk of what agents and git write, are copied whole.
        while (index < bytes.size() && uint8_t(bytes[index]) < 0x80)
            ++index;
        if (index > start) {
            text.append(bytes, start, index - start);
            continue;
        }
        if (next_char(bytes, index) < 0)
            text += "\uFFFD";
        else
            text.append(bytes, start, index - start);
    }
}

uint64_t fnv1a64(std::string_view bytes)
{
    uint64_t hash = 14695981039346656037ULL;
    for (const char byte : bytes) {
        hash ^= uint8_t(byte);
        hash *= 1099511628211ULL;
    }
    return hash;
}

std::string scrub_credentials(std::string_view text)
{
    std::string result;
    scrub_credentials(text, result);
    return result;
}

void scrub_credentials(std::string_view text, std::string& result)
{
    // Most texts hold no credential: they are copied once, and only masked words break the copy.
    result.clear();
    size_t copied = 0;
    for (Credential found { .end = 0 }; next_credential(text, found);) {
        result.append(text, copied, found.start + found.kept - copied);
        result += MASK;
        copied = found.end;
    }
    if (copied == 0) {
        result.assign(text);
        return;
    }
    result.append(text, copied);
}

std::optional<std::string> sanitize_prompt(std::string_view text)
{
    std::string prompt;
    if (!sanitize_prompt(text, prompt))
        return std::nullopt;
    return prompt;
}

bool sanitize_prompt(std::string_view text, std::string& out)
{
    // Each step reads one buffer and writes the other; both keep their room from prompt to prompt.
    thread_local std::string stripped;
    thread_local std::string other;
    strip_between(text, "<system-reminder>", "</system-reminder>", " ", stripped);
    // What the IDE extension puts before the prompt: the selection or the file the user has open.
    if (stripped.find("<ide_") != std::string::npos) {
        strip_between(stripped, "<ide_selection>", "</ide_selection>", " ", other);
        strip_between(other, "<ide_opened_file>", "</ide_opened_file>", " ", stripped);
    }
    const std::string_view lead = trim_start_white_space(stripped);
    for (const std::string_view machinery : NOT_A_PROMPT) {
        if (lead.starts_with(machinery))
            return false;
    }
    strip_between(stripped, "<pasted_content", "</pasted_content>", " [pasted] ", other);
    strip_between(other, "[Image: source:", "]", " [image] ", stripped);
    // Masked before anything is judged or cut, so a pasted key never reaches a caption or a title.
    collapse_white_space(stripped, other);
    scrub_credentials(other, stripped);
    if (!has_alphanumeric(stripped))
        return false;
    clip_chars(stripped, 200, out);
    return true;
}

std::optional<std::string> prompt_text(const platform::json::Value& content)
{
    if (const std::string* text = content.as_string())
        return *text;
    const platform::json::Array* blocks = content.as_array();
    if (!blocks)
        return std::nullopt;
    std::optional<std::string> joined;
    for (const platform::json::Value& block : *blocks) {
        const platform::json::Value* type = block.find("type");
        const std::string* kind = type ? type->as_string() : nullptr;
        if (block.as_object() && kind && *kind == "tool_result")
            return std::nullopt;
        const platform::json::Value* part = block.find("text");
        const std::string* part_text = part ? part->as_string() : nullptr;
        if (!kind || *kind != "text" || !part_text)
            continue;
        if (joined)
            *joined += '\n';
        else
            joined.emplace();
        *joined += *part_text;
    }
    return joined;
}

std::string strip_between(
    std::string_view text, std::string_view open, std::string_view close, std::string_view replacement)
{
    std::string result;
    strip_between(text, open, close, replacement, result);
    return result;
}

void strip_between(std::string_view text, std::string_view open, std::string_view close,
    std::string_view replacement, std::string& result)
{
    result.clear();
    size_t position = 0;
    while (true) {
        const size_t opened = text.find(open, position);
        if (opened == std::string_view::npos) {
            result += text.substr(position);
            return;
        }
        result += text.substr(position, opened - position);
        result += replacement;
        const size_t closed = text.find(close, opened + open.size());
        if (closed == std::string_view::npos)
            return;
        position = closed + close.size();
    }
}

std::optional<SharedText> thought_snippet(std::string_view text)
{
    std::string snippet;
    if (!thought_snippet(text, snippet))
        return std::nullopt;
    return shared_text(std::move(snippet));
}

bool thought_snippet(std::string_view text, std::string& out)
{
    thread_local std::string condensed;
    thread_local std::string line;
    condensed.clear();
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        collapse_white_space(text.substr(start, end - start), line);
        if (!line.empty()) {
            if (!condensed.empty())
                condensed += '\n';
            condensed += line;
        }
        start = end + 1;
    }
    if (condensed.empty())
        return false;
    scrub_credentials(condensed, out);
    const size_t kept = char_prefix_bytes(out, 1600);
    // The reader keeps at most 2000 characters of a thought: one of that length was cut already.
    if (kept == out.size() && char_prefix_bytes(text, 1999) == text.size())
        return true;
    const std::string_view trimmed = trim_white_space(std::string_view(out).substr(0, kept));
    const size_t lead = size_t(trimmed.data() - out.data());
    const size_t length = trimmed.size();
    out.resize(lead + length);
    out.erase(0, lead);
    out += ELLIPSIS;
    return true;
}

std::string command_text(std::string_view text)
{
    std::string masked;
    command_text(text, masked);
    return masked;
}

void command_text(std::string_view text, std::string& masked)
{
    scrub_credentials(trim_white_space(text), masked);
    constexpr size_t LIMIT = 2048;
    if (masked.size() <= LIMIT)
        return;
    size_t cut = LIMIT - ELLIPSIS.size();
    while (cut > 0 && (uint8_t(masked[cut]) & 0xC0) == 0x80)
        --cut;
    masked.resize(cut);
    masked += ELLIPSIS;
}

std::string clean_text(std::string_view text, size_t max)
{
    std::string cleaned;
    clean_text(text, max, cleaned);
    return cleaned;
}

std::string_view clean_text_view(std::string_view text, size_t max, std::string& scratch)
{
    if (is_clean(text, max))
        return text;
    clean_text(text, max, scratch);
    return scratch;
}

void clean_text(std::string_view text, size_t max, std::string& cleaned)
{
    if (is_clean(text, max)) {
        cleaned.assign(text);
        return;
    }
    collapse_white_space(text, cleaned);
    if (Credential found; next_credential(cleaned, found)) {
        thread_local std::string masked;
        scrub_credentials(cleaned, masked);
        cleaned.swap(masked);
    }
    const size_t kept = char_prefix_bytes(cleaned, max);
    if (kept < cleaned.size()) {
        cleaned.resize(kept);
        cleaned += ELLIPSIS;
    }
}

std::string task_text(std::string_view text)
{
    return clean_text(text, TASK_TEXT_CHARS);
}

void task_text(std::string_view text, std::string& out)
{
    clean_text(text, TASK_TEXT_CHARS, out);
}

std::string normalized(std::string_view path)
{
    std::string result = replace_backslashes(path);
    while (!result.empty() && result.back() == '/')
        result.pop_back();
    std::transform(result.begin(), result.end(), result.begin(), ascii_lower);
    return result;
}

bool is_inside(std::string_view path, std::string_view folder)
{
    const std::string inner = normalized(path);
    const std::string outer = normalized(folder);
    return !outer.empty() && outer.size() < inner.size() && inner.starts_with(outer)
        && inner[outer.size()] == '/';
}

std::string display_path(std::string_view path, std::optional<std::string_view> folder)
{
    std::string forward = replace_backslashes(path);
    if (folder && is_inside(path, *folder)) {
        std::string base = replace_backslashes(*folder);
        while (!base.empty() && base.back() == '/')
            base.pop_back();
        return forward.substr(base.size() + 1);
    }
    const std::vector<std::string_view> parts = path_parts(forward);
    if (parts.size() <= 3)
        return forward;
    std::string shortened(ELLIPSIS);
    for (size_t index = parts.size() - 3; index < parts.size(); ++index) {
        shortened += '/';
        shortened += parts[index];
    }
    return shortened;
}

std::optional<int32_t> exit_code_in(std::string_view text)
{
    constexpr std::string_view MARK = "exit code ";
    const size_t found = text.find(MARK);
    if (found == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = text.substr(found + MARK.size());
    size_t length = !rest.empty() && rest[0] == '-' ? 1 : 0;
    while (length < rest.size() && is_ascii_digit(rest[length]))
        ++length;
    int32_t code = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + length, code);
    if (error != std::errc() || end != rest.data() + length)
        return std::nullopt;
    return code;
}

namespace {

// The date and hour of the last time read on this thread: the lines of a session come in time order, so
// most share them with the line before.
struct LastHour {
    static constexpr size_t BYTES = 13; // "2026-01-14T05"
    std::array<char, BYTES> text {};
    int64_t seconds = 0;
    bool known = false;

    // As two words that overlap: every timestamp of every line asks.
    bool same_hour(const char* other) const
    {
        static_assert(BYTES > 8 && BYTES <= 16);
        uint64_t a = 0;
        uint64_t b = 0;
        uint64_t c = 0;
        uint64_t d = 0;
        std::memcpy(&a, other, 8);
        std::memcpy(&b, text.data(), 8);
        std::memcpy(&c, other + BYTES - 8, 8);
        std::memcpy(&d, text.data() + BYTES - 8, 8);
        return a == b && c == d;
    }
};

} // namespace

std::optional<int64_t> parse_timestamp_ms(std::string_view text)
{
    if (text.size() < 20 || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    thread_local LastHour last;
    int64_t hour_seconds = 0;
    if (last.known && last.same_hour(text.data())) {
        hour_seconds = last.seconds;
    } else {
        if (text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't' && text[10] != ' '))
            return std::nullopt;
        uint32_t century = 0, year_of_century = 0, month = 0, day = 0, hour = 0;
        if (!two_digits(text, 0, century) || !two_digits(text, 2, year_of_century)
            || !two_digits(text, 5, month) || !two_digits(text, 8, day) || !two_digits(text, 11, hour))
            return std::nullopt;
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23)
            return std::nullopt;
        const int64_t days = days_from_civil(int64_t(century) * 100 + year_of_century, month, day);
        hour_seconds = days * 86400 + int64_t(hour) * 3600;
        std::memcpy(last.text.data(), text.data(), LastHour::BYTES);
        last.seconds = hour_seconds;
        last.known = true;
    }
    uint32_t minute = 0, second = 0;
    if (!two_digits(text, 14, minute) || !two_digits(text, 17, second) || minute > 59 || second > 60)
        return std::nullopt;
    size_t zone_start = 19;
    int64_t milliseconds = 0;
    if (text[19] == '.') {
        zone_start = 20;
        while (zone_start < text.size() && is_ascii_digit(text[zone_start]))
            ++zone_start;
        if (zone_start == 20)
            return std::nullopt;
        for (size_t index = 20, scale = 100; index < std::min<size_t>(zone_start, 23); ++index, scale /= 10)
            milliseconds += int64_t(text[index] - '0') * int64_t(scale);
    }
    const std::optional<int64_t> offset = zone_offset_minutes(text.substr(zone_start));
    if (!offset)
        return std::nullopt;
    const int64_t seconds = hour_seconds + int64_t(minute) * 60 + second - *offset * 60;
    return seconds * 1000 + milliseconds;
}

int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day)
{
    const int64_t shifted_year = month <= 2 ? year - 1 : year;
    const int64_t era = floor_div(shifted_year, 400);
    const int64_t year_of_era = shifted_year - era * 400;
    const int64_t day_of_year_plus_one = (153 * ((int64_t(month) + 9) % 12) + 2) / 5 + day;
    return era * 146097 + year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year_plus_one
        - 719469;
}

} // namespace live_diff::transcript
