/*
 * Cleans text and JSON values before they are shown or kept. Text is taken line by line: controls
 * are filtered out first, then the line is either replaced whole or copied with its
 * credential-like runs replaced, and the length is cut last. JSON values are walked recursively,
 * with strings going through the same text path and members masked by key. The ring stores text
 * that has taken this path. The token rules sit in `detail`, where a run can also be judged as it
 * grows.
 */
#include "wire/diagnostics.hpp"

#include "platform/json/writer.hpp"
#include "platform/utf8.hpp"
#include "wire/diagnostics_detail.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace json = platform::json;

namespace codex::diagnostics {

using detail::is_inline_credential;
using detail::is_sensitive_line;
using detail::is_token_char;

namespace {

constexpr size_t METHOD_LIMIT = 128;
constexpr size_t RING_TEXT_LIMIT = 2048;
// Counted over the whole run, prefix included.
constexpr size_t SHORTEST_TOKEN = 12;
constexpr size_t SHORTEST_JWT_PART = 8;
constexpr char ESC = 0x1B;

// Published prefixes: an OpenAI secret key, a GitHub personal access token, and the base64url start
// of a JSON Web Token header ('{"' and a letter).
constexpr std::string_view OPENAI_KEY_PREFIX = "sk-";
constexpr std::string_view GITHUB_TOKEN_PREFIX = "ghp_";
constexpr std::string_view JWT_PREFIX = "eyJ";

// Looked for anywhere in a line, whatever its case. The words must be in lower case, because only
// the line's characters are lowered.
constexpr std::array SENSITIVE_LINE_WORDS = {
    std::string_view("authorization"),
    std::string_view("bearer "),
    std::string_view("access_token"),
    std::string_view("refresh_token"),
    std::string_view("api_key"),
    std::string_view("apikey"),
    std::string_view("client_secret"),
    std::string_view("private_key"),
    std::string_view("password"),
    std::string_view("cookie:"),
};

// Compared with keys reduced to lower-case letters and digits, so a word with a separator in it
// could not match.
constexpr std::array CREDENTIAL_KEY_WORDS = {
    std::string_view("authorization"),
    std::string_view("accesstoken"),
    std::string_view("refreshtoken"),
    std::string_view("apikey"),
    std::string_view("clientsecret"),
    std::string_view("privatekey"),
    std::string_view("password"),
    std::string_view("cookie"),
};

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Bytes that the control filter copies unchanged: printable ASCII and tab.
bool is_plain_byte(unsigned char byte)
{
    return (byte >= 0x20 && byte < 0x7F) || byte == '\t';
}

// Skips an escape at `offset` (an ESC): ESC "[" up to and including its final character in
// 0x40-0x7E (or to the end), or ESC alone. Returns the offset after what is dropped.
size_t skip_escape(std::string_view text, size_t offset)
{
    // An ESC without "[" loses only itself, and the characters after it stay as text.
    if (offset + 1 >= text.size() || text[offset + 1] != '[')
        return offset + 1;
    offset += 2;
    // In ESC "[31m" the characters "3" (0x33) and "1" (0x31) lie below 0x40 and are skipped; "m"
    // (0x6D) ends the escape and is dropped too.
    while (offset < text.size()) {
        // Whole characters are decoded so that the returned offset does not land inside a
        // multi-byte one.
        unicode::Utf8Char c = unicode::decode_at(text, offset);
        offset += c.length;
        if (c.code_point >= 0x40 && c.code_point <= 0x7E)
            break;
    }
    return offset;
}

// Filters the next line of `text` from `offset` into `line`. False when no line is left: a final
// newline does not start an empty last line.
bool next_filtered_line(std::string_view text, size_t& offset, std::string& line)
{
    line.clear();
    while (offset < text.size()) {
        // Runs of plain bytes are copied in one go; only the byte that ends a run needs a closer
        // look.
        size_t run = offset;
        while (run < text.size() && is_plain_byte(static_cast<unsigned char>(text[run])))
            ++run;
        line.append(text.data() + offset, run - offset);
        offset = run;
        if (offset == text.size())
            break;
        char byte = text[offset];
        // A newline returns true even for an empty line, so blank lines inside a text survive.
        if (byte == '\n') {
            ++offset;
            return true;
        }
        if (byte == ESC) {
            offset = skip_escape(text, offset);
            continue;
        }
        unicode::Utf8Char c = unicode::decode_at(text, offset);
        // Covers the C0 controls, DEL and the C1 range. Tab and newline do not get this far, but a
        // carriage return does and is dropped.
        bool control = c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point <= 0x9F);
        // The character is encoded afresh instead of copied, since the input bytes may be the
        // malformed ones.
        if (c.code_point == unicode::REPLACEMENT_CHARACTER)
            platform::append_utf8(line, c.code_point); // also stands in for malformed bytes
        else if (!control)
            line.append(text.data() + offset, c.length);
        offset += c.length;
    }
    // Text without a final newline still counts as a line, unless nothing of it passed the filter.
    return !line.empty();
}

// `word` must be in lower case and `offset` no greater than the line's size, or the subtraction
// wraps around.
bool matches_lowered_at(std::string_view line, size_t offset, std::string_view word)
{
    if (line.size() - offset < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(line[offset + i]) != word[i])
            return false;
    }
    return true;
}

// `copied` marks how far the line has been written out. In "use: sk-0123456789 now" the run from 5
// to 18 is a credential: bytes 0 to 5 are written, then the marker, `copied` becomes 18, and the
// final append adds " now".
void append_redacted_tokens(std::string& out, std::string_view line)
{
    size_t copied = 0;
    size_t offset = 0;
    while (offset < line.size()) {
        if (!is_token_char(line[offset])) {
            ++offset;
            continue;
        }
        size_t end = offset;
        while (end < line.size() && is_token_char(line[end]))
            ++end;
        if (is_inline_credential(line.substr(offset, end - offset))) {
            out.append(line.data() + copied, offset - copied);
            out.append(REDACTED_CREDENTIAL);
            copied = end;
        }
        offset = end;
    }
    out.append(line.data() + copied, line.size() - copied);
}

// The note counts towards the limit: at 100, up to 71 bytes of text are kept and 29 go to the
// note. With a limit below 29 the note alone is left.
void cut_to_limit(std::string& out, size_t limit)
{
    if (out.size() <= limit)
        return;
    size_t cut = limit >= TRUNCATION_NOTE.size() ? limit - TRUNCATION_NOTE.size() : 0;
    // Moves back to the start of a character, so the cut leaves no partial UTF-8 sequence.
    while (cut > 0 && !unicode::is_boundary_byte(out[cut]))
        --cut;
    out.resize(cut);
    out.append(TRUNCATION_NOTE);
}

// Changes the value where it stands, at every depth. Numbers, booleans and null match none of the
// cases and stay as they are.
void sanitize_in_place(json::Value& value, size_t limit, std::span<const std::string_view> preserved_keys)
{
    if (const std::string* text = value.as_string()) {
        value = sanitize_text(*text, limit);
        return;
    }
    if (json::Array* array = value.as_array()) {
        for (json::Value& element : *array)
            sanitize_in_place(element, limit, preserved_keys);
        return;
    }
    json::Object* object = value.as_object();
    if (!object)
        return;
    for (json::Member& member : *object) {
        // Tested before the preserved keys, so listing a credential key there does not unmask it.
        // The whole value goes, even if it is an object or an array.
        if (credential_key(member.key)) {
            member.value = REDACTED_VALUE;
            continue;
        }
        bool preserved
            = std::find(preserved_keys.begin(), preserved_keys.end(), member.key) != preserved_keys.end();
        // Only a string is kept exactly; an object or array under a preserved key is still walked.
        if (preserved && member.value.as_string())
            continue;
        sanitize_in_place(member.value, limit, preserved_keys);
    }
}

} // namespace

namespace detail {

// Ties the constant in the header to the table: no word may be longer, and one must have exactly
// that length.
static_assert(std::all_of(SENSITIVE_LINE_WORDS.begin(), SENSITIVE_LINE_WORDS.end(),
                  [](std::string_view word) { return word.size() <= LONGEST_SENSITIVE_WORD; })
    && std::any_of(SENSITIVE_LINE_WORDS.begin(), SENSITIVE_LINE_WORDS.end(),
        [](std::string_view word) { return word.size() == LONGEST_SENSITIVE_WORD; }));

bool is_token_char(char c)
{
    return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_';
}

bool is_sensitive_line(std::string_view line)
{
    for (size_t offset = 0; offset < line.size(); ++offset) {
        char c = ascii_lower(line[offset]);
        // A quick filter on the first letters of the words in the table. A new word with another
        // first letter must be added here too, or it is not found.
        if (c != 'a' && c != 'b' && c != 'r' && c != 'c' && c != 'p')
            continue;
        for (std::string_view word : SENSITIVE_LINE_WORDS) {
            if (word.front() == c && matches_lowered_at(line, offset, word))
                return true;
        }
    }
    return false;
}

// Carries on from the counts of earlier calls, so it does not matter where a run was split.
// "abcdefgh.ij.k" ends with two dots, a shortest part of 2 and a current part of 1.
void TokenRun::extend(std::string_view chars)
{
    for (char c : chars) {
        if (c == '.') {
            shortest_part = std::min(shortest_part, current_part);
            current_part = 0;
            ++dots;
        } else {
            ++current_part;
        }
    }
    length += chars.size();
}

// `shortest_part` covers the parts before the dots and `current_part` the last one, so with two
// dots both tests are needed to check all three parts.
bool TokenRun::is_credential(std::string_view head) const
{
    if (length < 3)
        return false;
    if ((head.starts_with(OPENAI_KEY_PREFIX) || head.starts_with(GITHUB_TOKEN_PREFIX))
        && length >= SHORTEST_TOKEN)
        return true;
    // A JSON Web Token: header, payload and signature.
    return head.starts_with(JWT_PREFIX) && dots == 2 && shortest_part >= SHORTEST_JWT_PART
        && current_part >= SHORTEST_JWT_PART;
}

bool is_inline_credential(std::string_view run)
{
    TokenRun summary;
    summary.extend(run);
    return summary.is_credential(run);
}

} // namespace detail

// Controls leave a line before its words are tested, so a colour sequence in the middle of
// "password" does not hide it. Cutting comes after redaction, so the limit cannot shorten a token
// until it is no longer recognised.
std::string sanitize_text(std::string_view text, size_t limit)
{
    std::string out;
    out.reserve(std::min(limit, text.size()) + TRUNCATION_NOTE.size());
    std::string line;
    size_t offset = 0;
    bool first = true;
    while (next_filtered_line(text, offset, line)) {
        if (!first)
            out.push_back('\n');
        first = false;
        if (is_sensitive_line(line))
            out.append(REDACTED_LINE);
        else
            append_redacted_tokens(out, line);
        // Later lines could only be cut off again, so reading stops here.
        if (out.size() >= limit)
            break;
    }
    cut_to_limit(out, limit);
    return out;
}

std::string sanitize_streamed_text(std::string_view text, size_t limit)
{
    std::string out = sanitize_text(text, limit);
    // "a\n" comes back from `sanitize_text` as "a", because the final newline starts no line; it
    // is put back here.
    if (text.ends_with('\n') && out.size() < limit)
        out.push_back('\n');
    return out;
}

// "X-Api-Key" folds to "xapikey", which contains "apikey". Matching inside the key also catches
// longer names such as "password_hint".
bool credential_key(std::string_view key)
{
    std::string folded;
    folded.reserve(key.size());
    for (char c : key) {
        if (is_ascii_alnum(c))
            folded.push_back(ascii_lower(c));
    }
    return std::any_of(CREDENTIAL_KEY_WORDS.begin(), CREDENTIAL_KEY_WORDS.end(),
        [&](std::string_view word) { return folded.find(word) != std::string::npos; });
}

// Other characters are dropped, not replaced, so "a b" becomes "ab". The limit counts the
// characters kept.
std::string sanitize_method(std::string_view method)
{
    std::string out;
    for (char c : method) {
        if (out.size() == METHOD_LIMIT)
            break;
        if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '/' || c == '_')
            out.push_back(c);
    }
    return out.empty() ? std::string("unknown") : out;
}

// Only the size of the parameters is reported, not their content; if they cannot be written, the
// size is 0.
std::string safe_protocol_metadata(std::string_view method, const json::Value& params)
{
    auto written = json::write(params, json::Layout::Compact);
    size_t bytes = written ? written->size() : 0;
    return "method=" + sanitize_method(method) + " payload_bytes=" + std::to_string(bytes);
}

json::Value sanitize_value_preserving_string_keys(
    json::Value value, size_t limit, std::span<const std::string_view> preserved_keys)
{
    sanitize_in_place(value, limit, preserved_keys);
    return value;
}

DiagnosticRing::DiagnosticRing(size_t capacity)
    : m_capacity(capacity)
{
}

// `category` is stored as a view, so its text must outlive the entry.
void DiagnosticRing::push(std::string_view category, std::string_view text)
{
    // Without this return a capacity of 0 would keep the loop below popping from an empty deque.
    if (m_capacity == 0)
        return;
    while (m_entries.size() >= m_capacity)
        m_entries.pop_front();
    m_entries.push_back({ sanitize_text(text, RING_TEXT_LIMIT), category });
}

} // namespace codex::diagnostics
