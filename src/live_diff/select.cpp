/*
 * Turns one picked target into the forms copied to the clipboard: a one-line context string, a
 * Markdown block, the two joined, and a JSON object. Each method visits the target's variant with
 * one lambda per kind, so a new kind needs a branch in all three visits. The session context is
 * passed in by the caller, and its absent fields drop out of the text forms but become null in the
 * JSON. The helpers at the top word the parts that several branches share. No state is kept
 * between calls.
 */
#include "live_diff/select.hpp"

#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>

namespace live_diff::select {

using platform::json::Object;
using platform::json::Value;

namespace {

// Inherits from several lambdas and brings their call operators into one overload set, so that
// std::visit picks the branch by the type of the alternative held.
template <typename... F> struct Overloaded : F... {
    using F::operator()...;
};
// Lets the bases be deduced from the lambdas given, whose types cannot be written out.
template <typename... F> Overloaded(F...) -> Overloaded<F...>;

// Sums up the rows' changes in one word: two added rows give "added", an added and a removed one
// give "mixed". The view returned points at a string literal, so it outlives the rows.
std::string_view change_word(const SelectTarget::Rows& rows)
{
    // Must come before front(), which is undefined on an empty vector.
    if (rows.lines.empty())
        return "context";
    Change first = rows.lines.front().change;
    bool same = std::all_of(
        rows.lines.begin(), rows.lines.end(), [&](const PickedLine& line) { return line.change == first; });
    return same ? word(first) : "mixed";
}

// Carries its own leading separator, so that a missing title leaves no stray one in the line.
std::string session_part(const SelectContext& context)
{
    return context.session_title ? " · session \"" + *context.session_title + "\"" : std::string();
}

// Tests whether a number is present, not its value: an edit number of 0 is still printed.
std::string edit_part(const SelectContext& context)
{
    return context.edit_number ? " · edit " + std::to_string(*context.edit_number) : std::string();
}

// An absent text becomes JSON null, while an empty one stays an empty string.
Value optional_text(const std::optional<std::string>& text)
{
    return text ? Value(*text) : Value(nullptr);
}

} // namespace

std::string_view word(Change change)
{
    switch (change) {
    case Change::Context:
        return "context";
    case Change::Removed:
        return "removed";
    case Change::Added:
        return "added";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so a
    // compiler can warn when an enumerator is added without a word.
    return "context";
}

// Takes the smallest and largest number, whatever the order of the rows and the gaps between them:
// 15, none, 12, 18 gives "12-18".
std::optional<std::string> line_span(std::span<const PickedLine> lines)
{
    std::optional<uint32_t> low;
    std::optional<uint32_t> high;
    for (const PickedLine& line : lines) {
        if (!line.line)
            continue;
        // The first number seen stands in for the missing bound, so it sets both low and high.
        low = std::min(low.value_or(*line.line), *line.line);
        high = std::max(high.value_or(*line.line), *line.line);
    }
    // Both bounds are set together, so this check also covers the reads of high below.
    if (!low)
        return std::nullopt;
    if (*low == *high)
        return std::to_string(*low);
    return std::to_string(*low) + "-" + std::to_string(*high);
}

std::string SelectTarget::context_line(const SelectContext& context) const
{
    return std::visit(
        Overloaded {
            [&](const Rows& rows) {
                std::optional<std::string> span = line_span(rows.lines);
                std::string span_part = span ? ":" + *span : std::string();
                std::string out;
                // Only a single row has its text quoted. No rows at all take the other branch,
                // with the word "context" and no line numbers.
                if (rows.lines.size() == 1) {
                    const PickedLine& line = rows.lines.front();
                    std::string label = line.line ? "L" + std::to_string(*line.line) : std::string();
                    out = "[<live-diff-row " + std::string(change_word(rows)) + " " + label + "> \""
                        + std::string(transcript::trim_white_space(line.text)) + "\" in " + rows.display_path;
                } else {
                    // The span appears twice, as with rows 12 to 18 of a.ts: "L12-18" in the
                    // marker and ":12-18" after the path.
                    out = "[<live-diff-rows " + std::string(change_word(rows)) + " "
                        + (span ? "L" + *span : "") + "> in " + rows.display_path;
                }
                return out + span_part + session_part(context) + edit_part(context) + "]";
            },
            [&](const File& file) {
                // The edit number is left out here, since the counts belong to the file and not to
                // one edit.
                return "[<live-diff-file +" + std::to_string(file.added) + " -" + std::to_string(file.removed)
                    + " in " + std::to_string(file.edits) + " edits> " + file.display_path
                    + session_part(context) + "]";
            },
            [&](const Panel& panel) {
                // Uses nothing of the context: a panel element reads the same in whichever session
                // it was picked.
                return "[<" + panel.element_id + "> \"" + panel.label + "\" in LiveDiffWindow (at "
                    + panel.source + ")]";
            },
        },
        value);
}

std::string SelectTarget::markdown(const SelectContext& context) const
{
    // Collected as separate lines and joined at the end; an empty entry becomes a blank line.
    std::vector<std::string> lines { "## ORVILAN Live Diff target" };
    std::visit(Overloaded {
                   [&](const Rows& rows) {
                       lines.push_back("- File: `" + rows.path + "`");
                       if (std::optional<std::string> span = line_span(rows.lines))
                           lines.push_back("- Lines: " + *span);
                       lines.push_back("- Change: " + std::string(change_word(rows)));
                       lines.emplace_back();
                       lines.push_back("```" + rows.language.value_or(""));
                       for (const PickedLine& line : rows.lines) {
                           // Diff-style marker, chosen per row even where the summary above says
                           // "mixed". Context rows get a space, so the text of all rows starts in
                           // the same column.
                           char marker = line.change == Change::Added ? '+'
                               : line.change == Change::Removed       ? '-'
                                                                      : ' ';
                           lines.push_back(std::string(1, marker) + " " + line.text);
                       }
                       lines.push_back("```");
                   },
                   [&](const File& file) {
                       lines.push_back("- File: `" + file.path + "`");
                       // Writes the removed count with the Unicode minus sign, where the context
                       // line uses an ASCII hyphen.
                       lines.push_back("- This session: +" + std::to_string(file.added) + " \u2212"
                           + std::to_string(file.removed) + " in " + std::to_string(file.edits) + " edits");
                   },
                   [&](const Panel& panel) {
                       lines.push_back("- Element: `" + panel.element_id + "` (" + panel.label + ")");
                       lines.push_back("- Rendered by: `" + panel.source + "`");
                   },
               },
        value);
    // The edit number neither opens this block nor appears in it.
    if (context.session_title || context.session_id || context.cwd) {
        lines.emplace_back();
        if (context.session_title)
            lines.push_back("- Session: " + *context.session_title);
        if (context.session_id)
            lines.push_back("- Session id: " + *context.session_id);
        if (context.cwd)
            lines.push_back("- Working directory: `" + *context.cwd + "`");
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The line feed goes between lines only, so the result does not end with one.
        if (i > 0)
            out += '\n';
        out += lines[i];
    }
    return out;
}

std::string SelectTarget::clipboard_text(const SelectContext& context) const
{
    return context_line(context) + "\n\n" + markdown(context);
}

Value SelectTarget::clipboard_metadata(const SelectContext& context) const
{
    // std::visit needs one return type from all branches, hence the explicit Object in each.
    Object target = std::visit(Overloaded {
                                   [](const Rows& rows) {
                                       platform::json::Array lines;
                                       for (const PickedLine& line : rows.lines) {
                                           // Rows keep their own change word and their untrimmed
                                           // text, unlike in the context line.
                                           lines.push_back(Object {
                                               { "line", line.line ? Value(*line.line) : Value(nullptr) },
                                               { "change", std::string(word(line.change)) },
                                               { "text", line.text },
                                           });
                                       }
                                       return Object {
                                           { "kind", "rows" },
                                           { "path", rows.path },
                                           { "display_path", rows.display_path },
                                           { "language", optional_text(rows.language) },
                                           { "lines", std::move(lines) },
                                       };
                                   },
                                   [](const File& file) {
                                       return Object {
                                           { "kind", "file" },
                                           { "path", file.path },
                                           { "display_path", file.display_path },
                                           { "added", uint64_t(file.added) },
                                           { "removed", uint64_t(file.removed) },
                                           { "edits", uint64_t(file.edits) },
                                       };
                                   },
                                   [](const Panel& panel) {
                                       return Object {
                                           { "kind", "panel" },
                                           { "element_id", panel.element_id },
                                           { "label", panel.label },
                                           { "source", panel.source },
                                       };
                                   },
                               },
        value);
    // The context and its four keys are present for every kind of target, panels included, so a
    // reader can tell an unknown value by its null.
    return Object {
        { "schema", "orvilan-desktop-inspect.v1" },
        { "mode", "Live Diff" },
        { "target", std::move(target) },
        { "context",
            Object {
                { "session_title", optional_text(context.session_title) },
                { "session_id", optional_text(context.session_id) },
                { "cwd", optional_text(context.cwd) },
                { "edit_number",
                    context.edit_number ? Value(uint64_t(*context.edit_number)) : Value(nullptr) },
            } },
    };
}

} // namespace live_diff::select
