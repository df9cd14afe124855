/*
 * Reads memory files with plain searches and a line cursor rather than a full Markdown or YAML
 * parser. Front matter, headings, sections and index entries all walk with line_at, going from one
 * line's next to the following start, while links searches the whole text at once. Malformed input
 * gives fewer results or a note, not an error. The front matter's body, the heading and the
 * section are views, so the caller's text must outlive them.
 */
#include "memory_view/parse.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "platform/quote.hpp"

#include <algorithm>

namespace memory_view::parse {

namespace {

using live_diff::transcript::trim_start_white_space;
using live_diff::transcript::trim_white_space;

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
// Counted in bytes after trimming; a longer target is dropped, not cut.
constexpr size_t LONGEST_LINK = 120;

/// One line of a text: its content without the line ending, and where the next line starts.
struct Line {
    std::string_view text;
    // Offsets are into the whole text, so callers can compare lines and cut the text at them.
    size_t start = 0;
    size_t next = 0;
};

/// The line starting at `start`; a last line without a line feed counts, an empty rest does not.
std::optional<Line> line_at(std::string_view text, size_t start)
{
    // Ends every walk: "a\nb" gives "a" with next 2, then "b" with next 3, which is the size, then
    // none.
    if (start >= text.size())
        return std::nullopt;
    const size_t feed = text.find('\n', start);
    const size_t end = feed == std::string_view::npos ? text.size() : feed;
    std::string_view content = text.substr(start, end - start);
    // A carriage return is part of the ending only before a line feed; at the very end of the text
    // it stays.
    if (feed != std::string_view::npos && content.ends_with('\r'))
        content.remove_suffix(1);
    return Line { content, start, feed == std::string_view::npos ? text.size() : feed + 1 };
}

bool is_quote(char byte)
{
    return byte == '"' || byte == '\'';
}

/// Trimmed, every quote character at both ends stripped, trimmed again.
std::string_view unquoted(std::string_view text)
{
    text = trim_white_space(text);
    while (!text.empty() && is_quote(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_quote(text.back()))
        text.remove_suffix(1);
    return trim_white_space(text);
}

bool is_closing_line(std::string_view line)
{
    // White space may follow the dashes, but "----" or "--- x" does not close the block.
    return line.starts_with("---") && trim_white_space(line.substr(3)).empty();
}

void read_pair(FrontMatter& matter, std::string_view line)
{
    // Only the first colon splits, so "description: a: b" keeps "a: b" as its value.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view value = unquoted(line.substr(colon + 1));
    // An empty value leaves the field as it was; otherwise the last line with a key wins.
    if (value.empty())
        return;
    // Trimming makes an indented key count like one at the start of the line.
    const std::string_view key = trim_white_space(line.substr(0, colon));
    if (key == "name")
        matter.name = std::string(value);
    else if (key == "description")
        matter.description = std::string(value);
    else if (key == "originSessionId")
        matter.origin_session_id = std::string(value);
    else if (key == "modified")
        matter.modified = std::string(value);
    else if (key == "type") {
        // Type and note are set together, so a later valid type also clears the note of an earlier
        // unknown one.
        matter.memory_type = memory_type(value);
        // An unknown type hides the file from the pages that sort by type: say why.
        matter.note = matter.memory_type
            ? std::nullopt
            : std::optional<std::string>("The front matter's type " + quoted(value)
                + " is not one of user, feedback, project or reference.");
    }
}

/// The heading level of a line ("## x" is 2) and its text; none for other lines.
std::optional<std::pair<size_t, std::string_view>> heading_of(std::string_view line)
{
    line = trim_start_white_space(line);
    // For a line of nothing but "#" the search gives npos; min turns that into the size, which the
    // next check rejects.
    const size_t level = std::min(line.find_first_not_of('#'), line.size());
    // The space is required: "## x" is level 2, "#tag" is no heading.
    if (level == 0 || level >= line.size() || line[level] != ' ')
        return std::nullopt;
    return std::pair(level, trim_white_space(line.substr(level + 1)));
}

bool is_index_dash(std::string_view rest, size_t& length)
{
    for (const std::string_view dash : { "\u2013", "\u2014", ":", "-" }) {
        if (rest.starts_with(dash)) {
            length = dash.size();
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<MemoryType> memory_type(std::string_view text)
{
    // Strips quotes itself, so callers may pass the value as written.
    const std::string lower = ascii_lower(unquoted(text));
    if (lower == "user")
        return MemoryType::User;
    if (lower == "feedback")
        return MemoryType::Feedback;
    if (lower == "project")
        return MemoryType::Project;
    if (lower == "reference")
        return MemoryType::Reference;
    return std::nullopt;
}

FrontMatter front_matter(std::string_view text)
{
    FrontMatter matter;
    matter.body = text;
    size_t start = 0;
    // Leading marks are skipped only to find the block; without one, the body still holds them.
    while (text.substr(start).starts_with(BYTE_ORDER_MARK))
        start += BYTE_ORDER_MARK.size();
    const std::string_view rest = text.substr(start);
    if (!rest.starts_with("---\n") && !rest.starts_with("---\r\n"))
        return matter;
    // The line feed is found relative to rest, so start is added back: 0 + 3 + 1 = 4 without a
    // mark, 3 + 3 + 1 = 7 after one.
    const size_t first = start + rest.find('\n') + 1;
    // The closing line is looked for before any pair is read, so an unclosed block sets no fields.
    std::optional<Line> line = line_at(text, first);
    while (line && !is_closing_line(line->text))
        line = line_at(text, line->next);
    if (!line) {
        matter.note = "The front matter has no closing \"---\" line, so it is shown as part of the text.";
        return matter;
    }
    for (std::optional<Line> pair = line_at(text, first); pair && pair->start < line->start;
         pair = line_at(text, pair->next))
        read_pair(matter, pair->text);
    // When the closing line is the last, next equals the size and the body is empty.
    matter.body = text.substr(line->next);
    return matter;
}

std::vector<platform::SharedString> links(std::string_view text)
{
    std::vector<platform::SharedString> found;
    size_t position = 0;
    while (true) {
        const size_t open = text.find("[[", position);
        if (open == std::string_view::npos)
            break;
        const size_t close = text.find("]]", open + 2);
        // With no "]]" left, no later link could close either.
        if (close == std::string_view::npos)
            break;
        const std::string_view target = trim_white_space(text.substr(open + 2, close - open - 2));
        // The line feed check drops a stray "[[" that met its "]]" on a later line.
        if (!target.empty() && target.size() <= LONGEST_LINK && target.find('\n') == std::string_view::npos
            && std::ranges::find(found, target, &platform::SharedString::view) == found.end())
            found.emplace_back(target);
        position = close + 2;
    }
    return found;
}

std::optional<std::string_view> heading(std::string_view text)
{
    for (std::optional<Line> line = line_at(text, 0); line; line = line_at(text, line->next)) {
        const std::string_view trimmed = trim_white_space(line->text);
        // Deeper headings fail here, as their second character is "#" and not a space.
        if (trimmed.size() > 1 && trimmed.starts_with("# "))
            return trim_white_space(trimmed.substr(2));
    }
    return std::nullopt;
}

std::optional<std::string_view> section(std::string_view text, std::string_view title)
{
    const std::string needle = ascii_lower(trim_white_space(title));
    std::optional<size_t> start;
    size_t level = 0;
    // Stands when no later heading ends the section, which then runs to the end of the text.
    size_t end = text.size();
    for (std::optional<Line> line = line_at(text, 0); line; line = line_at(text, line->next)) {
        const auto found = heading_of(line->text);
        if (!found)
            continue;
        // Until the title is found headings are only compared by name, and the first match wins.
        // After that only rank counts: under "## Build" a "### x" stays inside, while "## y" or "#
        // z" ends it.
        if (!start) {
            if (ascii_lower(found->second) == needle) {
                start = line->next;
                level = found->first;
            }
        } else if (found->first <= level) {
            end = line->start;
            break;
        }
    }
    if (!start)
        return std::nullopt;
    const std::string_view body = trim_white_space(text.substr(*start, end - *start));
    if (body.empty())
        return std::nullopt;
    return body;
}

std::vector<IndexEntry> index_entries(std::string_view text)
{
    std::vector<IndexEntry> entries;
    for (std::optional<Line> line = line_at(text, 0); line; line = line_at(text, line->next)) {
        const std::string_view trimmed = trim_white_space(line->text);
        if (!trimmed.starts_with("- ["))
            continue;
        // Offset 3 is just past "- [". In "- [A](a.md)" middle is 4 and close is 10, so the title
        // is 1 byte long and the target 10 - 4 - 2 = 4.
        const size_t middle = trimmed.find("](", 3);
        if (middle == std::string_view::npos)
            continue;
        const size_t close = trimmed.find(')', middle + 2);
        if (close == std::string_view::npos)
            continue;
        std::string_view rest = trim_white_space(trimmed.substr(close + 1));
        // Strips separators that touch, so "-- x" leaves "x"; a space between them stops the loop.
        for (size_t length = 0; is_index_dash(rest, length);)
            rest.remove_prefix(length);
        entries.push_back(IndexEntry {
            .title = std::string(trimmed.substr(3, middle - 3)),
            .target = std::string(trimmed.substr(middle + 2, close - middle - 2)),
            .description = std::string(trim_white_space(rest)),
        });
    }
    return entries;
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (char& byte : lower) {
        // Compared by hand so that no locale matters and the bytes of UTF-8 characters beyond
        // ASCII stay whole.
        if (byte >= 'A' && byte <= 'Z')
            byte = char(byte + ('a' - 'A'));
    }
    return lower;
}

std::string claude_project_folder(std::string_view path)
{
    std::string folder;
    folder.reserve(path.size());
    for (size_t index = 0; index < path.size();) {
        // Decoding moves index on, hence the loop without a step, and a character of several bytes
        // gives one "-".
        const char32_t character = live_diff::transcript::decode_char(path, index);
        const bool kept = (character >= '0' && character <= '9') || (character >= 'a' && character <= 'z')
            || (character >= 'A' && character <= 'Z');
        // Different paths can share a folder name: "/a/b" and "/a-b" both become "-a-b".
        folder += kept ? char(character) : '-';
    }
    return folder;
}

} // namespace memory_view::parse
