/*
 * Colours the lines an edit shows. The hunks give two sets of wanted rows, removed lines on the
 * old side and context and added lines on the new, and `highlight_edit` colours them from the
 * whole texts when both are known or can be derived, else from each hunk as a snippet. `Memory`
 * hands a file's last parse and runs on to its next edit, so that rows no change reaches keep
 * their colours. Rows are file lines counted from 1, while indices into line vectors count from 0.
 */
#include "live_diff/highlight.hpp"

#include "agents/live_diff/transcript_text.hpp"
#include "live_diff/vscode_theme.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace live_diff::highlight {

using transcript::Hunk;
using transcript::LineKind;

// Words that `recolor_control` moves from the keyword colour to the control colour. One list
// serves all languages, so shell's "fi" stands beside Python's "elif"; matching is exact and
// case-sensitive.
const std::array<std::string_view, 32> CONTROL_KEYWORDS = {
    "if",
    "else",
    "elif",
    "for",
    "while",
    "do",
    "loop",
    "return",
    "break",
    "continue",
    "switch",
    "case",
    "default",
    "try",
    "catch",
    "finally",
    "throw",
    "raise",
    "except",
    "await",
    "yield",
    "import",
    "export",
    "from",
    "match",
    "goto",
    "with",
    "pass",
    "then",
    "fi",
    "done",
    "esac",
};

// Query patterns for JSX, appended to a language's own highlights by `register_languages`. The
// name pattern takes lower-case names without a dot: "div" becomes a tag, "Button" does not match.
const std::string_view JSX_HIGHLIGHTS
    = "\n"
      "(jsx_opening_element (identifier) @tag (#match? @tag \"^[a-z][^.]*$\"))\n"
      "(jsx_closing_element (identifier) @tag (#match? @tag \"^[a-z][^.]*$\"))\n"
      "(jsx_self_closing_element (identifier) @tag (#match? @tag \"^[a-z][^.]*$\"))\n"
      "(jsx_attribute (property_identifier) @attribute)\n"
      "(jsx_opening_element ([\"<\" \">\"]) @punctuation.bracket)\n"
      "(jsx_closing_element ([\"</\" \">\"]) @punctuation.bracket)\n"
      "(jsx_self_closing_element ([\"<\" \"/>\"]) @punctuation.bracket)\n";

namespace {

std::once_flag REGISTER;

// Changes only A to Z; the bytes of multi-byte characters pass through, so the length stays the
// same.
std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// The line's own bytes: without its newline and a carriage return before it.
struct Line {
    size_t start = 0;
    size_t end = 0;
};

// Gives at least one line, even for an empty text, and an empty last line after a final newline:
// "a\r\nb\n" gives the byte ranges 0-1, 3-4 and 5-5. Starts are kept exact because the edits and
// carried runs are matched by them.
std::vector<Line> lines_of(std::string_view text)
{
    std::vector<Line> lines;
    size_t start = 0;
    while (true) {
        size_t newline = text.find('\n', start);
        size_t end = newline == std::string_view::npos ? text.size() : newline;
        Line line { start, end };
        if (line.end > line.start && text[line.end - 1] == '\r')
            --line.end;
        lines.push_back(line);
        if (newline == std::string_view::npos)
            return lines;
        start = newline + 1;
    }
}

// Offsets count a tab as the four columns the replay shows.
size_t expanded_offset(std::string_view line, size_t offset)
{
    // Each tab before the offset adds three columns to the one byte it already counts for: offset
    // 2 in "\t\tx" becomes 8.
    return offset + 3 * size_t(std::count(line.begin(), line.begin() + ptrdiff_t(offset), '\t'));
}

// Where one hunk lies, in lines of the text before and of the text after.
struct HunkLines {
    size_t old_start = 0;
    size_t old_end = 0;
    size_t new_start = 0;
    size_t new_end = 0;
};

// Builds the text after the hunks by copying untouched lines and replaying each hunk over them.
// Null when a hunk does not fit: out of order, overlapping, past the end, or with a context or
// removed line that differs from the text. When `placed` is given it receives one entry per
// applied hunk, in lines counted from 0; after a failure it may hold the hunks that came before.
std::optional<std::string> patch_lines(
    std::string_view before, std::span<const Hunk> hunks, std::vector<HunkLines>* placed)
{
    std::vector<std::string_view> old_lines;
    bool final_newline = false;
    // An empty text has no lines here, not one empty line, so a created file gets no stray blank
    // line at its end.
    if (!before.empty()) {
        std::string_view body = before;
        if (body.ends_with('\n')) {
            final_newline = true;
            body.remove_suffix(1);
        }
        size_t start = 0;
        while (true) {
            size_t newline = body.find('\n', start);
            std::string_view line
                = body.substr(start, newline == std::string_view::npos ? body.npos : newline - start);
            // Carriage returns at line ends are dropped, so the result has bare newlines.
            // `patch_edits` therefore refuses a text that holds any.
            while (line.ends_with('\r'))
                line.remove_suffix(1);
            old_lines.push_back(line);
            if (newline == std::string_view::npos)
                break;
            start = newline + 1;
        }
    }

    std::vector<std::string_view> output;
    size_t cursor = 0;
    for (const Hunk& hunk : hunks) {
        bool inserts_only = std::all_of(hunk.lines.begin(), hunk.lines.end(),
            [](const transcript::DiffLine& line) { return line.kind == LineKind::Added; });
        if (!inserts_only && hunk.old_start == 0)
            return std::nullopt;
        // A hunk that only inserts names the line it follows, any other hunk the first line it
        // covers. With `old_start` 3 the first kind begins at index 3, after the third line, the
        // second at index 2. Zero is thus valid only for an insertion, at the very top.
        size_t index = inserts_only ? hunk.old_start : hunk.old_start - 1;
        // An index below the cursor would copy lines twice; one equal to the line count is an
        // insertion at the end.
        if (index < cursor || index > old_lines.size())
            return std::nullopt;
        output.insert(
            output.end(), old_lines.begin() + ptrdiff_t(cursor), old_lines.begin() + ptrdiff_t(index));
        // Taken after the untouched lines are copied, so both sides start at the hunk itself; the
        // ends are filled in once its lines have been walked.
        HunkLines lines { index, index, output.size(), output.size() };
        for (const transcript::DiffLine& line : hunk.lines) {
            if (line.kind == LineKind::Added) {
                output.push_back(line.text);
                continue;
            }
            if (index >= old_lines.size() || old_lines[index] != line.text)
                return std::nullopt;
            if (line.kind == LineKind::Context)
                output.push_back(old_lines[index]);
            ++index;
        }
        lines.old_end = index;
        lines.new_end = output.size();
        if (placed)
            placed->push_back(lines);
        cursor = index;
    }
    output.insert(output.end(), old_lines.begin() + ptrdiff_t(cursor), old_lines.end());

    std::string result;
    for (size_t i = 0; i < output.size(); ++i) {
        if (i > 0)
            result += '\n';
        result += output[i];
    }
    // The final newline follows the text before; a text built from nothing gets none.
    if (final_newline && !result.empty())
        result += '\n';
    return result;
}

// The byte offset where a line starts; the text's end for the line after the last.
size_t line_offset(const std::vector<Line>& lines, std::string_view text, size_t index)
{
    return index < lines.size() ? lines[index].start : text.size();
}

// The hunks as byte edits from one text to the other, when they are exactly the difference between them.
std::optional<std::vector<syntax::Highlighter::TextEdit>> patch_edits(
    std::string_view before, std::span<const Hunk> hunks, std::string_view after)
{
    if (before.find('\r') != std::string_view::npos)
        return std::nullopt;
    std::vector<HunkLines> placed;
    std::optional<std::string> patched = patch_lines(before, hunks, &placed);
    // The hunks may stand in for the change only if they reproduce `after` byte for byte.
    // Otherwise the parser would reuse parts of the old tree for text that has changed.
    if (!patched || *patched != after)
        return std::nullopt;
    std::vector<Line> old_lines = lines_of(before);
    std::vector<Line> new_lines = lines_of(after);
    std::vector<syntax::Highlighter::TextEdit> edits;
    for (const HunkLines& hunk : placed) {
        // Ranges run from line start to line start, newline included: changing "b" to "c" in
        // "a\nb\n" gives bytes 2 to 4 on both sides.
        edits.push_back(
            { line_offset(old_lines, before, hunk.old_start), line_offset(old_lines, before, hunk.old_end),
                line_offset(new_lines, after, hunk.new_start), line_offset(new_lines, after, hunk.new_end) });
    }
    return edits;
}

// The runs of the wanted rows of a parsed text. Rows far apart are asked for apart, so that the lines
// between two hunks are not highlighted for nothing.
RowRuns rows_of(const syntax::Highlighter& highlighter, std::string_view text, const std::vector<Line>& lines,
    const std::set<uint32_t>& rows)
{
    // Rows at most this far from the one before share a request: rows 5, 12 and 40 are asked for
    // as 5 to 12 and 40 alone. The first row must be at least 1, which callers check with
    // `first_row_fits`; rows past the text end the loop, as the set is ordered.
    constexpr uint32_t NEAR_ROWS = 16;
    std::vector<gui::HighlightRun> runs;
    for (auto row = rows.begin(); row != rows.end() && *row <= lines.size();) {
        uint32_t first = *row;
        uint32_t last = first;
        for (++row; row != rows.end() && *row <= lines.size() && *row - last <= NEAR_ROWS; ++row)
            last = *row;
        size_t start = lines[first - 1].start;
        size_t end = std::max(lines[last - 1].end, start);
        std::vector<gui::HighlightRun> part = highlighter.styles({ start, end }, vscode_theme::DarkModern());
        runs.insert(runs.end(), part.begin(), part.end());
    }
    std::erase_if(runs, [](const gui::HighlightRun& run) { return run.range.empty() || !run.style.color; });
    for (gui::HighlightRun& run : runs)
        run = recolor_control(text, run);

    RowRuns out;
    for (uint32_t row : rows) {
        if (row < 1 || row > lines.size())
            continue;
        const Line& line = lines[row - 1];
        std::string_view line_text = text.substr(line.start, line.end - line.start);
        // Most lines have no tab, and counting them from the line's start for every run adds up.
        const bool tabs = line_text.find('\t') != std::string_view::npos;
        // Makes an entry even for a row without runs, so that such a row counts as coloured, both
        // in `for_row` and when runs are carried over.
        Runs& row_runs = out[row];
        // Runs are in text order and never overlap, so the first one that ends past the line's start
        // begins the row's share.
        auto it = std::partition_point(runs.begin(), runs.end(),
            [&](const gui::HighlightRun& run) { return run.range.end <= line.start; });
        auto past = std::find_if(
            it, runs.end(), [&](const gui::HighlightRun& run) { return run.range.start >= line.end; });
        row_runs.reserve(size_t(past - it));
        for (; it != past; ++it) {
            // A run over several lines is cut to this one and counted from its start: bytes 10 to
            // 30 on a line at 20 to 28 become 0 to 8.
            size_t start = std::max(it->range.start, line.start) - line.start;
            size_t end = std::min(it->range.end, line.end) - line.start;
            if (tabs)
                row_runs.push_back(
                    { { expanded_offset(line_text, start), expanded_offset(line_text, end) }, it->style });
            else
                row_runs.push_back({ { start, end }, it->style });
        }
    }
    return out;
}

// Whether the rows can be coloured at all: the first one must be a line of the text.
bool first_row_fits(const std::set<uint32_t>& rows, const std::vector<Line>& lines)
{
    return !rows.empty() && *rows.begin() >= 1 && *rows.begin() <= lines.size();
}

struct Wanted {
    std::set<uint32_t> old_rows;
    std::set<uint32_t> new_rows;
};

Wanted wanted_rows(const std::vector<Hunk>& hunks)
{
    Wanted wanted;
    for (const Hunk& hunk : hunks) {
        uint32_t old_line = hunk.old_start;
        uint32_t new_line = hunk.new_start;
        for (const transcript::DiffLine& line : hunk.lines) {
            switch (line.kind) {
            case LineKind::Context:
                wanted.new_rows.insert(new_line);
                ++old_line;
                ++new_line;
                break;
            case LineKind::Removed:
                wanted.old_rows.insert(old_line);
                ++old_line;
                break;
            case LineKind::Added:
                wanted.new_rows.insert(new_line);
                ++new_line;
                break;
            }
        }
    }
    return wanted;
}

// Without the file around it, each hunk is coloured as two small snippets, old side then new side.
void highlight_hunks(std::string_view language, const std::vector<Hunk>& hunks, const syntax::Limits& limits,
    EditHighlights& out)
{
    for (const Hunk& hunk : hunks) {
        for (bool new_side : { false, true }) {
            std::string snippet;
            std::vector<std::pair<uint32_t, bool>> numbers; // file line, stored
            uint32_t counter = new_side ? hunk.new_start : hunk.old_start;
            for (const transcript::DiffLine& line : hunk.lines) {
                LineKind own = new_side ? LineKind::Added : LineKind::Removed;
                if (line.kind != LineKind::Context && line.kind != own)
                    continue;
                snippet += line.text;
                snippet += '\n';
                // Context lines go into both snippets to give the parser some surroundings, but
                // only the new side stores them, which is where `for_row` looks for them. The pair
                // maps a snippet line back to its file line.
                numbers.push_back(
                    { counter++, line.kind == own || (new_side && line.kind == LineKind::Context) });
            }
            if (numbers.empty())
                continue;
            std::set<uint32_t> rows;
            for (uint32_t i = 1; i <= numbers.size(); ++i)
                rows.insert(i);
            RowRuns runs = highlight_lines(language, snippet, rows, limits);
            RowRuns& target = new_side ? out.after_rows : out.before_rows;
            for (auto& [row, row_runs] : runs) {
                const auto& [number, stored] = numbers[row - 1];
                if (stored)
                    target.insert_or_assign(number, std::move(row_runs));
            }
        }
    }
}

using TextEdit = syntax::Highlighter::TextEdit;

// The one edit from `earlier` to `later`: what lies between their common start and common end. None when
// they are the same.
std::vector<TextEdit> difference(std::string_view earlier, std::string_view later)
{
    size_t shorter = std::min(earlier.size(), later.size());
    size_t prefix
        = size_t(std::mismatch(earlier.begin(), earlier.begin() + ptrdiff_t(shorter), later.begin()).first
            - earlier.begin());
    if (prefix == earlier.size() && prefix == later.size())
        return {};
    // The common end may not reach into the common start: from "aa" to "aaa" the start takes 2
    // bytes, leaving nothing for the end, and the edit inserts at 2. Without the limit the same
    // bytes would count twice and the range would end before it starts.
    size_t suffix = 0;
    while (
        suffix < shorter - prefix && earlier[earlier.size() - 1 - suffix] == later[later.size() - 1 - suffix])
        ++suffix;
    return { { prefix, earlier.size() - suffix, prefix, later.size() - suffix } };
}

// The index of the line holding byte `at`.
size_t line_at(const std::vector<Line>& lines, size_t at)
{
    auto after = std::upper_bound(
        lines.begin(), lines.end(), at, [](size_t offset, const Line& line) { return offset < line.start; });
    return after == lines.begin() ? 0 : size_t(after - lines.begin()) - 1;
}

// Where byte `at` of the later text was in the earlier one; none inside what an edit wrote.
std::optional<size_t> earlier_offset(std::span<const TextEdit> edits, size_t at)
{
    // Needs edits sorted by their place in the later text, since the walk stops at the first one
    // beyond `at`. Each edit passed shifts by its old length minus its new: after 2 bytes became
    // 5, later byte 20 was earlier byte 17.
    ptrdiff_t shift = 0;
    for (const TextEdit& edit : edits) {
        if (at < edit.new_start)
            break;
        if (at < edit.new_end)
            return std::nullopt;
        shift += ptrdiff_t(edit.old_end - edit.old_start) - ptrdiff_t(edit.new_end - edit.new_start);
    }
    return size_t(ptrdiff_t(at) + shift);
}

// What is known of an earlier text: its lines and the runs of some of them.
struct Known {
    std::string_view text;
    const std::vector<Line>& lines;
    const RowRuns& rows;
};

// The known runs of the earlier text's rows that the later text has unchanged: the same bytes, untouched by
// the edits and apart from every changed range of the later text. Runs depend only on the syntax around
// them, which the changed ranges cover.
RowRuns carry(const Known& known, std::string_view later, const std::vector<Line>& later_lines,
    std::vector<TextEdit> edits, std::span<const gui::ByteRange> changed)
{
    RowRuns out;
    if (known.rows.empty() || later_lines.empty())
        return out;
    // `earlier_offset` relies on this order.
    std::sort(edits.begin(), edits.end(),
        [](const TextEdit& a, const TextEdit& b) { return a.new_start < b.new_start; });
    std::vector<bool> touched(later_lines.size(), false);
    for (const gui::ByteRange& range : changed) {
        size_t first = line_at(later_lines, range.start);
        // The end is exclusive, so the last byte touched is the one before it; otherwise a range
        // ending at a line start would also mark the next line. An empty range still marks the
        // line it lies in.
        size_t last = line_at(later_lines, range.end > range.start ? range.end - 1 : range.start);
        for (size_t line = first; line <= last && line < touched.size(); ++line)
            touched[line] = true;
    }
    for (size_t line = 0; line < later_lines.size(); ++line) {
        if (touched[line])
            continue;
        const Line& shown = later_lines[line];
        std::optional<size_t> start = earlier_offset(edits, shown.start);
        if (!start)
            continue;
        auto was = std::lower_bound(known.lines.begin(), known.lines.end(), *start,
            [](const Line& candidate, size_t offset) { return candidate.start < offset; });
        // A line start may map into the middle of an earlier line: splitting "ab" by a newline
        // puts "b" at earlier offset 1, where no line began.
        if (was == known.lines.end() || was->start != *start)
            continue;
        auto runs = known.rows.find(uint32_t(was - known.lines.begin()) + 1);
        // Equal starts do not prove equal lines, as an edit may lie further along, so the bytes
        // are compared too. The runs are then stored under the new row number: one line inserted
        // above moves row 7 to row 8.
        if (runs == known.rows.end()
            || known.text.substr(was->start, was->end - was->start)
                != later.substr(shown.start, shown.end - shown.start))
            continue;
        out.emplace(uint32_t(line) + 1, runs->second);
    }
    return out;
}

// The runs of the wanted rows: those carried over as they are, the others coloured now. All of them are
// coloured anew when embedded pieces parsed as one text show up, since a change anywhere among them may
// change them all. The carried runs of wanted rows are moved out of `carried`: each caller puts the
// result's rows back in its place.
RowRuns colour_side(const syntax::Highlighter& highlighter, std::string_view text,
    const std::vector<Line>& lines, const std::set<uint32_t>& rows, RowRuns* carried, bool& combined)
{
    if (!carried || carried->empty())
        return rows_of(highlighter, text, lines, rows);
    RowRuns out;
    std::set<uint32_t> missing;
    for (uint32_t row : rows) {
        if (auto found = carried->find(row); found != carried->end())
            out.emplace_hint(out.end(), row, std::move(found->second));
        else
            missing.insert(row);
    }
    if (missing.empty())
        return out;
    RowRuns fresh = rows_of(highlighter, text, lines, missing);
    // Asked only after the missing rows have been styled. The flag goes back to the caller, which
    // then carries no more runs and keeps none in the memory.
    if (highlighter.met_combined()) {
        combined = true;
        return rows_of(highlighter, text, lines, rows);
    }
    out.merge(fresh);
    return out;
}

// Both sides from the whole texts. One highlighter parses the text before, then the text after from that
// tree where the hunks are exactly the change: the same runs as two fresh parses, in less time. With a
// memory of the file, the first text is parsed from the tree of the file as it was last coloured, and rows
// that no change reaches keep their runs.
void highlight_texts(std::string_view language, std::string_view before, std::string_view after,
    std::span<const Hunk> hunks, const Wanted& wanted, const syntax::Limits& limits, EditHighlights& out,
    Memory* memory, std::string_view path)
{
    std::vector<Line> before_lines = lines_of(before);
    std::vector<Line> after_lines = lines_of(after);
    bool old_side = first_row_fits(wanted.old_rows, before_lines);
    bool new_side = first_row_fits(wanted.new_rows, after_lines);
    if (!old_side && !new_side)
        return;
    register_languages();
    std::optional<syntax::Highlighter> highlighter = syntax::Highlighter::create(language, limits);
    if (!highlighter)
        return;
    // The shared pointer keeps this record alive while it is used, even if another job replaces or
    // evicts it meanwhile.
    std::shared_ptr<const Memory::File> earlier = memory ? memory->find(path, language) : nullptr;
    std::vector<Line> earlier_lines;
    if (earlier)
        earlier_lines = lines_of(earlier->parsed->text());
    bool combined = earlier && earlier->combined;
    // Parses `text` from the earlier file's tree, and carries over the runs that it keeps.
    auto from_earlier = [&](std::string_view text, const std::vector<Line>& lines, RowRuns& known) {
        if (!highlighter->take_parse_of(*earlier->parsed))
            return false;
        std::string_view was = earlier->parsed->text();
        std::vector<TextEdit> edits = difference(was, text);
        // Equal texts give no edits, and the parse taken over is used as it is.
        if (!edits.empty() && !highlighter->reparse(text, edits))
            return false;
        if (!combined)
            known = carry({ was, earlier_lines, earlier->rows }, text, lines, std::move(edits),
                highlighter->changed_ranges());
        return true;
    };

    RowRuns before_known;
    bool parsed_before = false;
    // The text before is parsed for its own rows, or as the start of the text after when no earlier
    // colouring of the file is at hand.
    if (old_side || !earlier) {
        parsed_before
            = earlier ? from_earlier(before, before_lines, before_known) : highlighter->parse(before);
        if (parsed_before && old_side) {
            out.before_rows = colour_side(*highlighter, before, before_lines, wanted.old_rows,
                combined ? nullptr : &before_known, combined);
            // Puts back the runs `colour_side` moved out, so that they can be carried on to the
            // text after.
            for (const auto& [row, runs] : out.before_rows)
                before_known.insert_or_assign(row, runs);
        }
    }
    // An edit with no new rows to show ends here without renewing the memory, so the file's
    // earlier record stays.
    if (!new_side)
        return;
    RowRuns after_known;
    bool parsed_after = false;
    if (parsed_before) {
        std::optional<std::vector<TextEdit>> edits = patch_edits(before, hunks, after);
        // With a memory, hunks that are not the exact change are replaced by one edit around
        // everything that differs, so that the tree and the runs can still be reused. Without one,
        // the text after is parsed afresh.
        if (!edits && memory)
            edits = difference(before, after);
        parsed_after = edits ? highlighter->reparse(after, *edits) : highlighter->parse(after);
        if (parsed_after && edits && memory && !combined)
            after_known = carry({ before, before_lines, before_known }, after, after_lines, std::move(*edits),
                highlighter->changed_ranges());
    } else if (earlier) {
        parsed_after = from_earlier(after, after_lines, after_known);
    } else {
        parsed_after = highlighter->parse(after);
    }
    if (!parsed_after)
        return;
    out.after_rows = colour_side(
        *highlighter, after, after_lines, wanted.new_rows, combined ? nullptr : &after_known, combined);
    // Nothing from a cancelled job is remembered, because later edits of the file would carry its
    // runs over.
    if (!memory || (limits.cancel && limits.cancel->cancelled()))
        return;
    auto file = std::make_shared<Memory::File>();
    file->path = std::string(path);
    file->language = std::string(language);
    file->combined = combined;
    if (!combined) {
        // Keeps carried rows this edit did not ask for as well, since a later edit may want them;
        // rows just coloured replace or join them.
        file->rows = std::move(after_known);
        for (const auto& [row, runs] : out.after_rows)
            file->rows.insert_or_assign(row, runs);
    }
    // The highlighter is moved away here, so this must follow its last use.
    file->parsed = std::make_shared<const syntax::Highlighter>(std::move(*highlighter));
    memory->keep(std::move(file));
}

} // namespace

// The lock covers the list alone: files are held as const and replaced whole, so a record that was
// found can be read after the lock is released.
struct Memory::State {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<const File>> files; // oldest first
};

Memory::Memory()
    : m_state(std::make_unique<State>())
{
}

// Defined here because destroying the state needs its complete type.
Memory::~Memory() = default;

Memory& Memory::shared()
{
    static Memory memory;
    return memory;
}

std::shared_ptr<const Memory::File> Memory::find(std::string_view path, std::string_view language) const
{
    std::lock_guard lock(m_state->mutex);
    // The language must match too, as a tree from one grammar is no start for another.
    for (const std::shared_ptr<const File>& file : m_state->files)
        if (file->path == path && file->language == language)
            return file;
    return nullptr;
}

void Memory::keep(std::shared_ptr<const File> file)
{
    std::lock_guard lock(m_state->mutex);
    auto& files = m_state->files;
    // One record per path, whatever its language. The new one goes to the back, so the file
    // coloured longest ago is the first to leave.
    std::erase_if(files, [&](const std::shared_ptr<const File>& kept) { return kept->path == file->path; });
    files.push_back(std::move(file));
    if (files.size() > FILES)
        files.erase(files.begin());
}

void Memory::clear()
{
    std::lock_guard lock(m_state->mutex);
    m_state->files.clear();
}

size_t Memory::size() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->files.size();
}

SourceTexts read_sources(const transcript::FileEdit& edit, const LineReader& reader)
{
    // The source of a sensitive edit is not read at all. Here and on a failed read both texts stay
    // unset, and `highlight_edit` works from the hunks.
    if (edit.sensitive || !edit.source)
        return {};
    std::optional<transcript::SourceTexts> read
        = reader ? reader(*edit.source) : transcript::read_source_texts(*edit.source);
    if (!read)
        return {};
    return { std::move(read->original_file), std::move(read->content) };
}

const Runs* EditHighlights::for_row(std::optional<uint32_t> old_line, std::optional<uint32_t> new_line) const
{
    // The new line number wins when both are given, as for context lines, which are stored on the
    // new side. The pointer returned leads into this object's map.
    const RowRuns* rows = new_line ? &after_rows : old_line ? &before_rows : nullptr;
    if (!rows)
        return nullptr;
    auto found = rows->find(new_line ? *new_line : *old_line);
    return found == rows->end() ? nullptr : &found->second;
}

std::optional<std::string_view> language_for(std::string_view path)
{
    static const std::map<std::string_view, std::string_view> EXTENSIONS = {
        { "ts", "typescript" },
        { "mts", "typescript" },
        { "cts", "typescript" },
        { "tsx", "tsx" },
        { "js", "javascript" },
        { "mjs", "javascript" },
        { "cjs", "javascript" },
        { "jsx", "javascript" },
        { "rs", "rust" },
        { "md", "markdown" },
        { "mdx", "markdown" },
        { "markdown", "markdown" },
        { "py", "python" },
        { "sh", "bash" },
        { "zsh", "bash" },
        { "bash", "bash" },
        { "css", "css" },
        { "scss", "css" },
        { "htm", "html" },
        { "html", "html" },
        { "yml", "yaml" },
        { "yaml", "yaml" },
        { "json", "json" },
        { "jsonc", "json" },
        { "toml", "toml" },
    };
    size_t separator = path.find_last_of("/\\");
    std::string name = ascii_lower(separator == std::string_view::npos ? path : path.substr(separator + 1));
    // Only the last suffix counts: "a.d.ts" is looked up as "ts". A leading dot counts as well, so
    // a file named ".json" is JSON.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    auto found = EXTENSIONS.find(std::string_view(name).substr(dot + 1));
    if (found == EXTENSIONS.end())
        return std::nullopt;
    return found->second;
}

void register_languages()
{
    // The registry is global, so its entries are amended once per process. Callers do this before
    // they create a highlighter, which would otherwise get the queries without these additions.
    std::call_once(REGISTER, [] {
        syntax::Registry& registry = syntax::Registry::global();
        std::optional<syntax::LanguageConfig> tsx = registry.lookup("tsx");
        std::optional<syntax::LanguageConfig> typescript = registry.lookup("typescript");
        if (tsx && typescript) {
            tsx->highlights = typescript->highlights + "\n" + std::string(JSX_HIGHLIGHTS);
            registry.add("tsx", std::move(*tsx));
        }
        std::optional<syntax::LanguageConfig> javascript = registry.lookup("javascript");
        // A query that already mentions JSX attributes is left alone, so its patterns are not
        // doubled.
        if (javascript && javascript->highlights.find("jsx_attribute") == std::string::npos) {
            javascript->highlights += "\n";
            javascript->highlights += JSX_HIGHLIGHTS;
            registry.add("javascript", std::move(*javascript));
        }
    });
}

gui::HighlightRun recolor_control(std::string_view text, gui::HighlightRun run)
{
    static const gui::Color KEYWORD = vscode_theme::color(KEYWORD_COLOR);
    // Comparing the colour first leaves "default" inside a string alone. The run must be exactly
    // one listed word, and a range outside the text comes back unchanged.
    if (run.style.color != KEYWORD || run.range.start > run.range.end || run.range.end > text.size())
        return run;
    std::string_view word = text.substr(run.range.start, run.range.length());
    if (std::find(CONTROL_KEYWORDS.begin(), CONTROL_KEYWORDS.end(), word) != CONTROL_KEYWORDS.end())
        run.style.color = vscode_theme::color(CONTROL_COLOR);
    return run;
}

RowRuns highlight_lines(std::string_view language, std::string_view text, const std::set<uint32_t>& rows,
    const syntax::Limits& limits)
{
    std::vector<Line> lines = lines_of(text);
    if (!first_row_fits(rows, lines))
        return {};
    register_languages();
    std::optional<syntax::Highlighter> highlighter = syntax::Highlighter::create(language, limits);
    if (!highlighter || !highlighter->parse(text))
        return {};
    return rows_of(*highlighter, text, lines, rows);
}

std::optional<std::string> apply_patch(std::string_view before, std::span<const Hunk> hunks)
{
    return patch_lines(before, hunks, nullptr);
}

std::optional<EditHighlights> highlight_edit(const transcript::FileEdit& edit, const SourceTexts& sources,
    const syntax::Limits& limits, Memory* memory)
{
    if (edit.sensitive)
        return std::nullopt;
    std::optional<std::string_view> language = language_for(edit.path);
    if (!language)
        return std::nullopt;
    Wanted wanted = wanted_rows(edit.hunks);

    std::optional<std::string> before = sources.before;
    // A created file has nothing before it, so its text after can be built from the hunks alone.
    if (!before && edit.kind == transcript::EditKind::Create)
        before = std::string();
    std::optional<std::string> after = sources.after;
    // If the hunks do not fit, `after` stays unset and the edit is coloured as snippets.
    if (!after && before)
        after = apply_patch(*before, edit.hunks);

    EditHighlights out;
    if (before && after) {
        highlight_texts(*language, *before, *after, edit.hunks, wanted, limits, out, memory, edit.path);
    } else {
        highlight_hunks(*language, edit.hunks, limits, out);
    }
    // A cancelled job gives null, not the rows it got to. A text that could not be parsed gives a
    // result without rows instead.
    if (limits.cancel && limits.cancel->cancelled())
        return std::nullopt;
    return out;
}

size_t prefix_len(std::string_view text, size_t n)
{
    return transcript::char_prefix_bytes(text, n);
}

// Four spaces per tab whatever its column, in step with `expanded_offset`; changing one alone
// would shift the colours on lines with tabs.
std::string expand_tabs(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\t')
            out += "    ";
        else
            out += c;
    }
    return out;
}

} // namespace live_diff::highlight
