/*
 * Turns raw output bytes into a bounded ring of lines, an exit code and progress hints. A chunk
 * enters at push_bytes, passes through push_text, which holds back a cut character, and
 * push_range, which builds the current line; end_line then stores that line or takes it as the
 * exit trailer. Stored lines stay raw until lines or take_pushed reads them, and then clean_line
 * runs once for each. The unfinished line, the pending carriage return and the cut character live
 * in members, so chunks must arrive in stream order but may be split anywhere.
 */
#include "tasks/output.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "wire/diagnostics.hpp"
#include "wire/unicode.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace tasks::output {

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr std::string_view REPLACEMENT = "\uFFFD";
constexpr std::string_view TRAILER_START = "[exited with code ";
// Far above one kept line, so the sanitiser bounds a line without ever cutting an honest one.
constexpr size_t SANITIZE_LIMIT = 2 * MAX_LINE_BYTES;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_ascii_alnum(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Ends a control sequence. Parameter bytes such as digits and ";" lie below 0x40, so in "ESC[31m"
// the scan passes "3" and "1" and stops at "m".
bool is_final_byte(unsigned char c)
{
    return c >= 0x40 && c <= 0x7E;
}

// The length a lead byte announces; 0 for anything that leads no multi-byte sequence.
size_t sequence_length(unsigned char lead)
{
    // The ranges go by the bit pattern alone. Bytes such as 0xC0 or 0xF5, which valid UTF-8 never
    // holds, also count as leads here and are left to the decoder once more bytes arrive.
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    return 0;
}

// How many bytes at the end of `bytes` start a character that the next chunk completes.
size_t incomplete_tail(std::string_view bytes)
{
    // A character takes at most four bytes, so an unfinished one has at most three of them here.
    size_t look = std::min<size_t>(3, bytes.size());
    for (size_t back = 1; back <= look; ++back) {
        auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80)
            continue;
        // A chunk ending in E2 82 finds the lead at back = 2; it needs 3 bytes, so 2 are held.
        // With E2 82 AC the lead is at back = 3, nothing is missing, and 0 is returned.
        size_t needed = sequence_length(byte);
        return needed > back ? back : 0;
    }
    return 0;
}

// decode_char moves the index it is given past the character; taking the index by value keeps the
// caller's own position unchanged.
char32_t char_at(std::string_view text, size_t index)
{
    return live_diff::transcript::decode_char(text, index);
}

std::string_view trim_end_white_space(std::string_view text)
{
    while (!text.empty()) {
        size_t start = text.size() - 1;
        // Steps back over continuation bytes to the lead, so that a multi-byte space is decoded
        // and removed whole.
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!codex::unicode::is_white_space(char_at(text, start)))
            break;
        text = text.substr(0, start);
    }
    return text;
}

// The byte after the escape sequence that starts at `index` (which holds ESC or the C1 introducer).
size_t skip_escape(std::string_view text, size_t index)
{
    size_t size = text.size();
    auto at = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto skip_to_final = [&](size_t i) {
        // Without a final byte the scan reaches the end, and the min keeps the result from going
        // past it: an unterminated sequence swallows the rest of the text.
        while (i < size && !is_final_byte(at(i)))
            ++i;
        return std::min(i + 1, size);
    };
    if (at(index) != ESC)
        return skip_to_final(index + 2); // U+009B is two bytes
    if (index + 1 >= size)
        return size;
    if (text[index + 1] == '[')
        return skip_to_final(index + 2);
    if (text[index + 1] == ']') {
        // An operating system command, such as a window title, ends at BEL or at ESC followed by a
        // backslash. Its text is dropped with it.
        for (size_t i = index + 2; i < size; ++i) {
            if (at(i) == 0x07)
                return i + 1;
            if (at(i) == ESC && i + 1 < size && text[i + 1] == '\\')
                return i + 2;
        }
        return size;
    }
    // For any other escape, the one character after ESC goes too, decoded whole so that no stray
    // continuation bytes remain.
    size_t next = index + 1;
    live_diff::transcript::decode_char(text, next);
    return next;
}

std::optional<int32_t> parse_i32(std::string_view text)
{
    // std::from_chars accepts a minus but not a plus, so the plus is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit))
        return std::nullopt;
    int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects values outside 32 bits: "2147483647" parses, while "2147483648" gives none.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The ASCII digit run ending just before `end`, or starting at `start`, as [first, last).
size_t digits_back(std::string_view text, size_t end)
{
    while (end > 0 && is_digit(text[end - 1]))
        --end;
    return end;
}

size_t digits_forward(std::string_view text, size_t start)
{
    while (start < text.size() && is_digit(text[start]))
        ++start;
    return start;
}

// The error result is ignored because fraction_at passes one to nine digits, and 999999999 still
// fits.
uint32_t parse_u32(std::string_view digits)
{
    uint32_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

// Accepts a count only beside a bracket, so paths and dates are not taken for progress. In "[
// 42/100] cc" the slash is at 4, the digits span 2 to 8, the trimmed text before them is "[" and
// position 8 holds "]", which gives 42 of 100. "[app] 3/4: link" passes through the other branch.
std::optional<Fraction> fraction_at(std::string_view line, size_t slash)
{
    if (slash == 0)
        return std::nullopt;
    size_t done_start = digits_back(line, slash);
    size_t total_end = digits_forward(line, slash + 1);
    size_t done_length = slash - done_start;
    size_t total_length = total_end - slash - 1;
    if (done_length < 1 || done_length > 9 || total_length < 1 || total_length > 9)
        return std::nullopt;
    std::string_view before = live_diff::transcript::trim_white_space(line.substr(0, done_start));
    if (before.empty())
        return std::nullopt;
    if (before.back() == '[') {
        if (total_end >= line.size() || line[total_end] != ']')
            return std::nullopt;
    } else if (before.back() == ']') {
        bool ends_well = total_end == line.size() || line[total_end] == ':'
            || codex::unicode::is_white_space(char_at(line, total_end));
        if (!ends_well)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    Fraction fraction { parse_u32(line.substr(done_start, done_length)),
        parse_u32(line.substr(slash + 1, total_length)) };
    // A zero total is refused, and so is a count above its total; zero done is a valid start.
    if (fraction.total == 0 || fraction.done > fraction.total)
        return std::nullopt;
    return fraction;
}

// Walks back from the percent sign over digits and at most one dot. "at 12.5%" gives 12.5; "x45%"
// is refused because a letter touches the number.
std::optional<Percent> percent_at(std::string_view line, size_t sign)
{
    if (sign == 0 || !is_digit(line[sign - 1]))
        return std::nullopt;
    size_t start = sign;
    bool seen_digit = false;
    bool seen_dot = false;
    while (start > 0) {
        char c = line[start - 1];
        if (is_digit(c)) {
            seen_digit = true;
        } else if (c == '.' && seen_digit && !seen_dot) {
            seen_dot = true;
        } else {
            break;
        }
        --start;
    }
    // In "Fetching...45%" the walk takes one dot before stopping at the second. Dropping it leaves
    // "45".
    if (line[start] == '.')
        ++start;
    size_t length = sign - start;
    // Six characters are enough for "100.00"; anything longer is refused.
    if (length < 1 || length > 6)
        return std::nullopt;
    if (start > 0 && is_ascii_alnum(line[start - 1]))
        return std::nullopt;
    float value = 0;
    auto [end, error] = std::from_chars(line.data() + start, line.data() + sign, value);
    if (error != std::errc() || end != line.data() + sign || value < 0 || value > 100)
        return std::nullopt;
    return Percent { value };
}

bool is_ascii_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// False only for lines that cannot be a trailer: their first character after white space is plain ASCII
// other than "[".
bool may_be_trailer(std::string_view line)
{
    size_t index = 0;
    while (index < line.size() && is_ascii_space(static_cast<unsigned char>(line[index])))
        ++index;
    return index < line.size() && (line[index] == '[' || static_cast<unsigned char>(line[index]) >= 0x80);
}

// A line that the ring keeps byte for byte: no carriage return, nothing outside ASCII.
bool is_simple_line(std::string_view line)
{
    unsigned char high = 0;
    bool carriage_return = false;
    for (char c : line) {
        high |= static_cast<unsigned char>(c);
        carriage_return |= c == '\r';
    }
    return (high & 0x80) == 0 && !carriage_return;
}

// Lower-case starts of what the credential maskers look for; found anywhere in a line, not only where a
// word starts, so they may name more than the maskers change, never less.
constexpr std::array<std::string_view, 20> CREDENTIAL_HINTS
    = { "authorization", "bearer", "token", "api_key", "apikey", "secret", "private_key", "passw", "cookie",
          "sk-", "sk_", "ghp_", "gho_", "ghs_", "ghu_", "github_pat_", "xox", "glpat-", "akia", "aiza" };

constexpr char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

// Puts two bytes into a 16-bit key. The 65536 possible keys need 1024 words of 64 bits: "sk" is
// 0x736B, or 29547, so it is bit 43 of word 461.
constexpr size_t pair_key(char first, char second)
{
    return size_t(static_cast<unsigned char>(first)) << 8 | static_cast<unsigned char>(second);
}

// The first two characters of every hint, as bits: most positions of a line are passed over on one look-up.
constexpr std::array<uint64_t, 1024> HINT_PAIRS = [] {
    std::array<uint64_t, 1024> bits {};
    auto mark = [&](char first, char second) {
        const size_t key = pair_key(first, second);
        bits[key / 64] |= uint64_t(1) << (key % 64);
    };
    // Reads two characters of each hint, so a hint must have at least two.
    for (std::string_view hint : CREDENTIAL_HINTS)
        mark(hint[0], hint[1]);
    mark('e', 'y'); // a web token's "eyJ", compared without case like the rest
    return bits;
}();

bool may_start_hint(char first, char second)
{
    const size_t key = pair_key(lowered(first), lowered(second));
    return (HINT_PAIRS[key / 64] >> (key % 64)) & 1;
}

bool has_hint_at(std::string_view line, size_t index)
{
    auto matches = [&](std::string_view hint) {
        // Only the line's character is lowered, so an upper-case letter in a hint would never
        // match. The index must lie inside the line, or the subtraction would wrap.
        return line.size() - index >= hint.size()
            && std::equal(hint.begin(), hint.end(), line.begin() + std::ptrdiff_t(index),
                [](char wanted, char seen) { return lowered(seen) == wanted; });
    };
    // No entry in the list starts with "e", so that letter stands for the web token alone. A new
    // hint starting with "e" would have to be compared here as well.
    const char first = lowered(line[index]);
    if (first == 'e')
        return matches("eyj");
    for (std::string_view hint : CREDENTIAL_HINTS) {
        if (hint.front() == first && matches(hint))
            return true;
    }
    return false;
}

// Whether cleaning could do more to the line than turn tabs into spaces and trim it: controls, escapes,
// anything outside ASCII, a credential's start, a random-looking word.
bool needs_full_clean(std::string_view line)
{
    // An oversized line takes the full path because only the sanitiser there applies the limit.
    if (line.size() > SANITIZE_LIMIT)
        return true;
    size_t word = 0;
    bool word_has_dot = false;
    for (size_t index = 0; index < line.size(); ++index) {
        const auto byte = static_cast<unsigned char>(line[index]);
        if ((byte < 0x20 && byte != '\t') || byte >= 0x7F)
            return true;
        const char lower = lowered(char(byte));
        if (index + 1 < line.size() && may_start_hint(lower, line[index + 1]) && has_hint_at(line, index))
            return true;
        // A long word without dots may be a random-looking key.
        const bool word_byte = (lower >= 'a' && lower <= 'z') || (byte >= '0' && byte <= '9') || byte == '+'
            || byte == '-' || byte == '.' || byte == '/' || byte == '=' || byte == '_';
        if (!word_byte) {
            word = 0;
            word_has_dot = false;
            continue;
        }
        ++word;
        word_has_dot |= byte == '.';
        // Fires at the 32nd byte of a word, so a 40-digit hash counts as random-looking while a
        // dot among the first 32 bytes exempts the word. A long path without dots also fires,
        // which costs only the slower cleaning.
        if (word >= 32 && !word_has_dot)
            return true;
    }
    return false;
}

} // namespace

void OutputRing::push_bytes(std::string_view bytes)
{
    if (m_carry.empty()) {
        push_text(bytes);
        return;
    }
    // A character cut by the last chunk: joined with this one.
    std::string joined = std::move(m_carry);
    m_carry.clear();
    joined.append(bytes);
    push_text(joined);
}

void OutputRing::push_text(std::string_view bytes)
{
    size_t held = incomplete_tail(bytes);
    std::string_view text = bytes.substr(0, bytes.size() - held);
    m_carry.assign(bytes.substr(bytes.size() - held));

    // Text up to the first feed may continue m_current or settle a pending carriage return, so it
    // goes through push_range. After that feed both are clear, and each line of `rest` can be
    // judged by itself.
    const size_t first_feed = text.find('\n');
    if (first_feed == std::string_view::npos || first_feed + 1 == text.size()) {
        push_range(text);
        return;
    }
    push_range(text.substr(0, first_feed + 1));
    std::string_view rest = text.substr(first_feed + 1);

    // The lines this chunk pushes out of the ring again are never read: they are only checked for a
    // trailer and counted. Found backwards: where MAX_LINES simple lines that are no trailer follow.
    size_t keep_from = 0;
    size_t kept = 0;
    size_t end = rest.rfind('\n');
    while (end != std::string_view::npos && end > 0) {
        const size_t before = rest.rfind('\n', end - 1);
        const size_t start = before == std::string_view::npos ? 0 : before + 1;
        const std::string_view line = rest.substr(start, end - start);
        // Only lines certain to take a place in the ring are counted; a line with a carriage
        // return might still turn into a trailer. The cut to MAX_LINE_BYTES matches what
        // push_range would keep, so both paths judge the same text.
        if (is_simple_line(line) && !(may_be_trailer(line) && trailer_code(line.substr(0, MAX_LINE_BYTES)))
            && ++kept == MAX_LINES) {
            keep_from = start;
            break;
        }
        if (before == std::string_view::npos)
            break;
        end = before;
    }
    size_t start = 0;
    while (start < keep_from) {
        const size_t feed = rest.find('\n', start);
        const std::string_view line = rest.substr(start, feed - start);
        if (!is_simple_line(line)) {
            push_range(rest.substr(start, feed + 1 - start));
        } else if (auto code
            = may_be_trailer(line) ? trailer_code(line.substr(0, MAX_LINE_BYTES)) : std::nullopt) {
            m_exit_code = code;
        } else {
            // Counted but not stored. Older lines still in the ring are pushed out by the
            // MAX_LINES lines that follow from keep_from.
            ++m_pushed;
        }
        start = feed + 1;
    }
    push_range(rest.substr(keep_from));
}

void OutputRing::push_range(std::string_view text)
{
    size_t index = 0;
    while (index < text.size()) {
        auto byte = static_cast<unsigned char>(text[index]);
        if (byte == '\n' || byte == '\r') {
            handle_special(byte, {});
            ++index;
            continue;
        }
        if (byte >= 0x80) {
            size_t start = index;
            char32_t character = live_diff::transcript::decode_char(text, index);
            handle_special(character, character == 0xFFFD ? REPLACEMENT : text.substr(start, index - start));
            continue;
        }
        // A run of plain ASCII: the common case, appended in one go.
        size_t end = index + 1;
        while (end < text.size() && static_cast<unsigned char>(text[end]) < 0x80 && text[end] != '\n'
            && text[end] != '\r')
            ++end;
        // Text after a lone carriage return replaces the line: "10%\r20%\n" leaves "20%". The
        // clearing waits for the next character because "\r\n" must keep the line.
        if (m_pending_cr) {
            m_pending_cr = false;
            m_current.clear();
        }
        // Bytes beyond the limit are dropped, yet the index still moves past the whole run, so a
        // long line is cut rather than split.
        size_t room = MAX_LINE_BYTES > m_current.size() ? MAX_LINE_BYTES - m_current.size() : 0;
        m_current.append(text.substr(index, std::min(room, end - index)));
        index = end;
    }
}

void OutputRing::handle_special(char32_t character, std::string_view encoded)
{
    if (m_pending_cr) {
        m_pending_cr = false;
        // A lone carriage return rewrites the line, as progress bars do.
        if (character != '\n')
            m_current.clear();
    }
    if (character == '\n') {
        end_line();
    } else if (character == '\r') {
        // Held in a member, so a "\r\n" split between two chunks still ends the line with its text
        // intact.
        m_pending_cr = true;
    } else if (m_current.size() < MAX_LINE_BYTES) {
        // The character is added whole or not at all, so the last one may run a few bytes past the
        // limit.
        m_current.append(encoded);
    }
}

void OutputRing::end_line()
{
    // A trailer sets the exit code and is neither stored nor counted as pushed. A later trailer
    // replaces the code.
    if (auto code = may_be_trailer(m_current) ? trailer_code(m_current) : std::nullopt) {
        m_exit_code = code;
        m_current.clear();
        return;
    }
    // The evicted line's buffer becomes the next current line, which saves an allocation per line
    // once the ring is full.
    std::string recycled;
    if (m_lines.size() >= MAX_LINES) {
        recycled = std::move(m_lines.front().text);
        m_lines.pop_front();
    }
    m_lines.push_back(Line { std::move(m_current), false });
    m_current = std::move(recycled);
    m_current.clear();
    ++m_pushed;
}

// Cleans in place and sets the flag, so lines evicted before being read never cost a cleaning.
std::string& OutputRing::cleaned(Line& line)
{
    if (!line.cleaned) {
        line.text = clean_line(line.text);
        line.cleaned = true;
    }
    return line.text;
}

std::vector<std::string> OutputRing::lines()
{
    std::vector<std::string> out;
    out.reserve(m_lines.size());
    for (Line& line : m_lines)
        out.push_back(cleaned(line));
    return out;
}

std::vector<std::string> OutputRing::take_pushed()
{
    // More lines may have been pushed than the ring holds; then only those still there are
    // returned. With 3 pushed and 10 held, indexes 7 to 9 come out. The reset makes the next call
    // start after them, whereas lines() leaves the count alone.
    size_t count = static_cast<size_t>(std::min<uint64_t>(m_pushed, m_lines.size()));
    m_pushed = 0;
    std::vector<std::string> out;
    out.reserve(count);
    for (size_t index = m_lines.size() - count; index < m_lines.size(); ++index)
        out.push_back(cleaned(m_lines[index]));
    return out;
}

std::string strip_ansi(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        auto byte = static_cast<unsigned char>(text[index]);
        // U+009B, the one-character form of "ESC[", is C2 9B in UTF-8. Both bytes are checked,
        // since 9B alone may belong to another character.
        bool c1_csi
            = byte == 0xC2 && index + 1 < text.size() && static_cast<unsigned char>(text[index + 1]) == 0x9B;
        if (byte == ESC || c1_csi) {
            index = skip_escape(text, index);
            continue;
        }
        out.push_back(text[index]);
        ++index;
    }
    return out;
}

std::string clean_line(std::string_view text)
{
    if (!needs_full_clean(text)) {
        std::string line(text);
        std::replace(line.begin(), line.end(), '\t', ' ');
        // For a blank line find_last_not_of gives npos, and adding 1 wraps to 0, which empties it.
        line.resize(line.find_last_not_of(' ') + 1);
        return line;
    }
    // Escapes go first, so that a colour code inside a credential does not split it before the
    // masker looks.
    std::string line = codex::diagnostics::sanitize_text(
        live_diff::transcript::scrub_credentials(strip_ansi(text)), SANITIZE_LIMIT);
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c == '\n' || c == '\t'; }, ' ');
    line.resize(trim_end_white_space(line).size());
    return line;
}

std::optional<int32_t> trailer_code(std::string_view line)
{
    line = live_diff::transcript::trim_white_space(line);
    // The start is 18 characters long. "[exited with code 137]" has 22, so the middle is the 3
    // characters "137"; without a valid number there the line stays ordinary output.
    if (line.size() <= TRAILER_START.size() || !line.starts_with(TRAILER_START) || !line.ends_with(']'))
        return std::nullopt;
    std::string_view middle = line.substr(TRAILER_START.size(), line.size() - TRAILER_START.size() - 1);
    return parse_i32(live_diff::transcript::trim_white_space(middle));
}

std::optional<ProgressHint> progress_hint(std::string_view line)
{
    std::optional<ProgressHint> found;
    // The last valid fraction in the line wins, and percentages are tried only when there is none:
    // "[3/12] 25%" gives 3 of 12.
    for (size_t slash = line.find('/'); slash != std::string_view::npos; slash = line.find('/', slash + 1)) {
        if (auto fraction = fraction_at(line, slash))
            found = *fraction;
    }
    if (found)
        return found;
    for (size_t sign = line.find('%'); sign != std::string_view::npos; sign = line.find('%', sign + 1)) {
        if (auto percent = percent_at(line, sign))
            found = *percent;
    }
    return found;
}

} // namespace tasks::output
