// The text functions every agent view relies on: cleaning and clipping of what agents log, credential
// masking, display paths and time stamps. Pure: any thread, no state. Characters are Unicode scalar values
// and "white space" is the Unicode White_Space property; a clipped text ends with "…" (U+2026).
#pragma once

#include "agents/live_diff/transcript_base.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::json {
class Value;
}

namespace live_diff::transcript {

inline constexpr std::string_view ELLIPSIS = "\u2026";
/// What stands in for a masked credential, whatever its length.
inline constexpr std::string_view MASK = "\u2022\u2022\u2022\u2022";

// Small building blocks, shared with the other readers of agent logs. A function that gives a text has a
// form that writes it into `out` instead (replacing what it held): a reader that keeps `out` from line to
// line reuses its room, and the working room such a form needs is kept per thread, so neither allocates
// once warm.

namespace detail {
std::string_view trim_white_space(std::string_view text);
std::string_view trim_start_white_space(std::string_view text);
inline bool is_visible_ascii(char byte)
{
    return uint8_t(byte) > 0x20 && uint8_t(byte) < 0x80;
}
} // namespace detail

/// Without white space at both ends. Most texts start and end with visible ASCII and are given back as
/// they are, without a call.
inline std::string_view trim_white_space(std::string_view text)
{
    if (!text.empty() && detail::is_visible_ascii(text.front()) && detail::is_visible_ascii(text.back()))
        return text;
    return detail::trim_white_space(text);
}
inline std::string_view trim_start_white_space(std::string_view text)
{
    if (!text.empty() && detail::is_visible_ascii(text.front()))
        return text;
    return detail::trim_start_white_space(text);
}
/// The words of the text joined by single spaces.
std::string collapse_white_space(std::string_view text);
void collapse_white_space(std::string_view text, std::string& out);
/// The words of the text: its pieces between runs of white space, none of them empty.
std::vector<std::string_view> split_white_space(std::string_view text);
/// The pieces of a path between any of `separators`, none of them empty.
std::vector<std::string_view> path_parts(std::string_view path, std::string_view separators = "/");
/// The character that starts at `index`, moving `index` past it; a malformed sequence (its longest broken
/// prefix) is one U+FFFD.
char32_t decode_char(std::string_view text, size_t& index);
/// The first `max` characters, and "…" when anything followed them.
std::string clip_chars(std::string_view text, size_t max);
void clip_chars(std::string_view text, size_t max, std::string& out);
/// The byte length of the first `max` characters (all of the text when it has fewer).
size_t char_prefix_bytes(std::string_view text, size_t max);
/// The bytes as UTF-8 text, each malformed sequence (its longest broken prefix) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
void lossy_utf8(std::string_view bytes, std::string& out);
/// FNV-1a, 64 bits, over the bytes.
uint64_t fnv1a64(std::string_view bytes);

// The cleaning functions.

/// Masks credential-looking words with "••••": assignments such as "token=…" (the key stays), published
/// token kinds, JSON Web Tokens and long random-looking values.
std::string scrub_credentials(std::string_view text);
void scrub_credentials(std::string_view text, std::string& out);
/// The prompt as views show it: reminders and pasted blocks left out, white space collapsed, credentials
/// masked, at most 200 characters plus an ellipsis; none when it is machinery rather than a prompt.
std::optional<std::string> sanitize_prompt(std::string_view text);
/// False when it is none.
bool sanitize_prompt(std::string_view text, std::string& out);
/// The prompt text of a message content (a string, or the text blocks of a list); none for tool results.
std::optional<std::string> prompt_text(const platform::json::Value& content);
/// Replaces every span from `open` to the next `close` with `replacement`; an unclosed span runs to the end.
std::string strip_between(
    std::string_view text, std::string_view open, std::string_view close, std::string_view replacement);
void strip_between(std::string_view text, std::string_view open, std::string_view close,
    std::string_view replacement, std::string& out);
/// A thought condensed to its non-empty lines, masked, at most 1600 characters plus an ellipsis.
std::optional<SharedText> thought_snippet(std::string_view text);
/// False when it is none.
bool thought_snippet(std::string_view text, std::string& out);
/// A command trimmed and masked, at most 2048 bytes including a final ellipsis.
std::string command_text(std::string_view text);
void command_text(std::string_view text, std::string& out);
/// The text's words joined by single spaces and masked, at most `max` characters plus an ellipsis.
std::string clean_text(std::string_view text, size_t max);
void clean_text(std::string_view text, size_t max, std::string& out);
/// The same text: `text` itself when it is already clean, else `scratch` holding the cleaned form.
std::string_view clean_text_view(std::string_view text, size_t max, std::string& scratch);
inline constexpr size_t TASK_TEXT_CHARS = 200;
/// A task text collapsed and masked, at most TASK_TEXT_CHARS characters plus an ellipsis.
std::string task_text(std::string_view text);
void task_text(std::string_view text, std::string& out);
/// The path relative to `folder` when inside it, else with forward slashes and cut to "…/" and its last
/// three parts.
std::string display_path(std::string_view path, std::optional<std::string_view> folder);
/// Forward slashes, no trailing slash, ASCII letters in lower case.
std::string normalized(std::string_view path);
/// Whether the path lies strictly inside the folder, ignoring letter case and slash kind.
bool is_inside(std::string_view path, std::string_view folder);
/// The number after the first "exit code ".
std::optional<int32_t> exit_code_in(std::string_view text);
/// Milliseconds since the Unix epoch of an RFC 3339 date-time; none for anything looser.
std::optional<int64_t> parse_timestamp_ms(std::string_view text);
/// Days from 1970-01-01 to the proleptic Gregorian date; negative before it.
int64_t days_from_civil(int64_t year, uint32_t month, uint32_t day);

} // namespace live_diff::transcript
