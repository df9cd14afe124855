// Colours of one edit: whole texts and per-hunk snippets, the patch that rebuilds the text after an edit,
// the control-word recolouring and the text helpers the rows share.
#include "live_diff/highlight.hpp"

#include "live_diff/vscode_theme.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

namespace live_diff::highlight {
namespace {

using transcript::DiffLine;
using transcript::EditKind;
using transcript::FileEdit;
using transcript::Hunk;
using transcript::LineKind;

// Packs a run's colour as 0xRRGGBB to compare it with the theme's constants. A run without colour
// gives 0, the same as color_in() gives when no run covers the token, so a missing colour fails
// against any expected one.
uint32_t rgb_of(const gui::HighlightRun& run)
{
    if (!run.style.color)
        return 0;
    // The channels are floats from 0 to 1; rounding brings back the original byte where truncation
    // could land one below it.
    auto byte = [](float channel) { return uint32_t(std::lround(channel * 255.0f)); };
    return byte(run.style.color->r) << 16 | byte(run.style.color->g) << 8 | byte(run.style.color->b);
}

// The colour of the run of `row` that covers the first `token` of `text` (the row as displayed).
uint32_t color_in(const Runs* row, std::string_view text, std::string_view token)
{
    size_t at = text.find(token);
    EXPECT_NE(at, std::string_view::npos) << token;
    if (!row)
        return 0;
    for (const gui::HighlightRun& run : *row) {
        // One run has to cover the whole token. A token split between two runs gives 0, so the
        // check also fails when a word is coloured in pieces.
        if (run.range.start <= at && run.range.end >= at + token.size())
            return rgb_of(run);
    }
    return 0;
}

FileEdit edit_of(std::string path, std::vector<Hunk> hunks, EditKind kind = EditKind::Update)
{
    FileEdit edit;
    edit.path = std::move(path);
    edit.hunks = std::move(hunks);
    edit.kind = kind;
    return edit;
}

// The last extension decides, in any case: x.d.ts is typescript and App.TSX is tsx. A dot that
// starts the file name, ends it or belongs to a folder makes no extension, and an unlisted one
// such as cpp gives no language.
TEST(HighlightTest, LanguageComesFromTheExtension)
{
    struct Case {
        std::string_view path;
        std::optional<std::string_view> language;
    };
    for (const Case& c : { Case { "src/App.TSX", "tsx" }, Case { "README.MD", "markdown" },
             Case { "conf.jsonc", "json" }, Case { "types/x.d.ts", "typescript" },
             Case { "C:\\proj\\main.rs", "rust" }, Case { "a.mjs", "javascript" },
             Case { "a.jsx", "javascript" }, Case { "style.scss", "css" }, Case { "run.zsh", "bash" },
             Case { "page.htm", "html" }, Case { "ci.yml", "yaml" }, Case { "Cargo.toml", "toml" },
             Case { "notes.mdx", "markdown" }, Case { "x.py", "python" }, Case { "Dockerfile", std::nullopt },
             Case { "name.", std::nullopt }, Case { ".bashrc", std::nullopt }, Case { "src/", std::nullopt },
             Case { "x.cpp", std::nullopt }, Case { "dir.rs/file", std::nullopt } }) {
        EXPECT_EQ(language_for(c.path), c.language) << c.path;
    }
}

// Context and removed lines must match the text at their old numbers, or the whole patch is
// refused with nullopt instead of giving a partial text. The result ends in a line feed when the
// text before did, so a file created from nothing ends without one.
TEST(HighlightTest, ApplyPatchRebuildsTheTextOrRefuses)
{
    auto line = [](LineKind kind, std::string text) { return DiffLine { kind, std::move(text) }; };
    const LineKind C = LineKind::Context, R = LineKind::Removed, A = LineKind::Added;
    struct Case {
        std::string_view name;
        std::string before;
        std::vector<Hunk> hunks;
        std::optional<std::string> after;
    };
    // Line numbers count from 1. A hunk without old lines inserts after its old start, so old
    // start 2 puts x behind b. Old start 0 therefore suits an insertion at the top but not a
    // context line. Hunks must come in order: one that starts before the end of the previous one
    // is refused.
    const Case cases[] = {
        { "created file", "", { { 0, 1, { line(A, "a"), line(A, "b") } } }, "a\nb" },
        { "carriage returns dropped", "a\r\nb\r\n",
            { { 1, 1, { line(C, "a"), line(R, "b"), line(A, "c") } } }, "a\nc\n" },
        { "insertion after a line", "a\nb\nc\n", { { 2, 3, { line(A, "x") } } }, "a\nb\nx\nc\n" },
        { "two hunks", "1\n2\n3\n4\n5\n",
            { { 1, 1, { line(R, "1"), line(A, "one") } }, { 4, 4, { line(C, "4"), line(R, "5") } } },
            "one\n2\n3\n4\n" },
        { "context differs", "a\nb\n", { { 1, 1, { line(C, "A"), line(A, "x") } } }, std::nullopt },
        { "hunk before the previous one's end", "a\nb\nc\n",
            { { 2, 2, { line(R, "b") } }, { 1, 1, { line(C, "a") } } }, std::nullopt },
        { "context at old start 0", "a\n", { { 0, 1, { line(C, "a") } } }, std::nullopt },
        { "past the end", "a\n", { { 2, 2, { line(R, "b") } } }, std::nullopt },
        { "removes everything", "a\n", { { 1, 0, { line(R, "a") } } }, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(apply_patch(c.before, c.hunks), c.after) << c.name;
}

// Two conditions must both hold: the word is exactly a control word, case included, and its run
// has the keyword colour. The same word in another colour, as inside a string, keeps that colour.
TEST(HighlightTest, ControlWordsInTheKeywordColourTakeTheControlColour)
{
    gui::HighlightStyle keyword { .color = vscode_theme::color(KEYWORD_COLOR), .italic = true };
    gui::HighlightStyle other { .color = vscode_theme::color(0xCE9178) };
    struct Case {
        std::string_view text;
        gui::HighlightStyle style;
        uint32_t color;
    };
    for (const Case& c : { Case { "return", keyword, CONTROL_COLOR }, Case { "esac", keyword, CONTROL_COLOR },
             Case { "Return", keyword, KEYWORD_COLOR }, Case { "returns", keyword, KEYWORD_COLOR },
             Case { "true", keyword, KEYWORD_COLOR }, Case { "return", other, 0xCE9178 } }) {
        // The leading "x " moves the word to byte 2, so a helper that read the text from its start
        // and not from the run's range would fail.
        std::string text = "x " + std::string(c.text) + " y";
        gui::HighlightRun run = recolor_control(text, { { 2, 2 + c.text.size() }, c.style });
        EXPECT_EQ(rgb_of(run), c.color) << c.text;
        // Recolouring may change nothing but the colour; range and italics pass through.
        EXPECT_EQ(run.range, (gui::ByteRange { 2, 2 + c.text.size() }));
        EXPECT_EQ(run.style.italic, c.style.italic);
    }
}

TEST(HighlightTest, TextHelpers)
{
    // Takes a count of characters and gives bytes: h is one byte and é two, so two characters end
    // at byte 3. A count beyond the text gives its whole length.
    EXPECT_EQ(prefix_len("héllo", 2), 3u);
    EXPECT_EQ(prefix_len("ab", 5), 2u);
    EXPECT_EQ(prefix_len("ab", 0), 0u);
    // A tab becomes four spaces wherever it stands, not a jump to the next tab stop; the one after
    // "a" would otherwise be three wide. The fixed width lets a run be shifted by three bytes for
    // every tab before it.
    EXPECT_EQ(expand_tabs("\ta\t\tb"), "    a        b");
    EXPECT_EQ(expand_tabs("no tabs"), "no tabs");
}

TEST(HighlightTest, LinesCountRunsOnTheDisplayedText)
{
    // A run over the word (bytes 2 to 5) is stored as 8 to 11: each tab shows as four columns.
    // Lines with and without tabs side by side, each shifted by its own.
    RowRuns runs = highlight_lines("bash", "\t\tfoo\nfoo\n\tfoo\n", { 1, 2, 3 });
    struct Case {
        uint32_t row;
        gui::ByteRange range;
    };
    for (const Case& c : { Case { 1, { 8, 11 } }, Case { 2, { 0, 3 } }, Case { 3, { 4, 7 } } }) {
        ASSERT_EQ(runs.count(c.row), 1u) << c.row;
        ASSERT_EQ(runs[c.row].size(), 1u) << c.row;
        // Row 1 has two tabs before the word, so 2 to 5 becomes 8 to 11. Row 3 has one, so 1 to 4
        // becomes 4 to 7. Row 2 must not inherit a shift from its neighbours.
        EXPECT_EQ(runs[c.row][0].range, c.range) << c.row;
        EXPECT_EQ(rgb_of(runs[c.row][0]), 0xDCDCAAu) << c.row;
    }

    // Rows past the text are left out; a first row outside it gives nothing at all.
    RowRuns some = highlight_lines("python", "x = 1\r\ny = 2\n", { 2, 3, 9 });
    // An absent row and a row without runs differ: row 9 is past the text and has no entry, while
    // the empty row 3 has one with an empty list.
    EXPECT_EQ(some.count(9), 0u);
    ASSERT_EQ(some.count(2), 1u);
    EXPECT_EQ(some.count(3), 1u); // the empty line after the last newline
    EXPECT_TRUE(some[3].empty());
    EXPECT_TRUE(highlight_lines("python", "x = 1\n", { 5 }).empty());
    // Rows count from 1, so a set that starts with 0 gives nothing, even though row 1 exists.
    EXPECT_TRUE(highlight_lines("python", "x = 1\n", { 0, 1 }).empty());
    // The carriage return before a newline is not part of the line.
    ASSERT_EQ(some[2].size(), 3u);
    // The three runs of "y = 2" are the name, the operator and the number, which is byte 4 alone.
    EXPECT_EQ(some[2].back().range, (gui::ByteRange { 4, 5 }));
    EXPECT_TRUE(highlight_lines("python", "x = 1\n", {}).empty());
    // A language that cannot load leaves the text plain.
    EXPECT_TRUE(highlight_lines("no-such-language", "x = 1\n", { 1 }).empty());
}

TEST(HighlightTest, NamesMeetEachPatternsExpressionAsOften)
{
    // The same names again and again, under patterns that test them against different expressions: each
    // occurrence takes the colour its own text earns.
    const std::string line = "x = MAX_SIZE + Point + M + console + total + Point + MAX_SIZE + console + M";
    RowRuns runs = highlight_lines("javascript", "const MAX_SIZE = 1;\n" + line + ";\n", { 2 });
    ASSERT_EQ(runs.count(2), 1u);
    struct Case {
        std::string_view name;
        uint32_t color;
    };
    // M takes the colour of Point and not that of MAX_SIZE: a single capital is coloured as a
    // type, several as a constant.
    for (const Case& c : { Case { "MAX_SIZE", 0x4FC1FF }, Case { "Point", 0x4EC9B0 }, Case { "M", 0x4EC9B0 },
             Case { "console", 0x569CD6 }, Case { "total", 0x9CDCFE } }) {
        // Searching on from at + 1 visits every occurrence, so a wrong answer remembered from an
        // earlier one would show at a later one.
        for (size_t at = line.find(c.name); at != std::string::npos; at = line.find(c.name, at + 1)) {
            const auto word
                = [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_'; };
            // Skips a match inside a longer name; searching for M also finds the start of
            // MAX_SIZE.
            if ((at > 0 && word(line[at - 1]))
                || (at + c.name.size() < line.size() && word(line[at + c.name.size()])))
                continue;
            const auto covers = [&](const gui::HighlightRun& run) {
                return run.range.start == at && run.range.end == at + c.name.size();
            };
            // The run must have exactly the name's bounds; one that merely contains the name does
            // not count.
            auto run = std::find_if(runs[2].begin(), runs[2].end(), covers);
            ASSERT_NE(run, runs[2].end()) << c.name << " at " << at;
            EXPECT_EQ(rgb_of(*run), c.color) << c.name << " at " << at;
        }
    }
}

// Only the text before is given; the text after comes from applying the hunks to it. Each side is
// coloured from its whole text, and the runs are then kept for the rows the edit shows.
TEST(HighlightTest, WholeTextsColourEverySideOfAPythonEdit)
{
    std::string before = "import os\n\ndef size(path):\n    return 1\n";
    FileEdit edit = edit_of("tools/size.py",
        { { 3, 3,
            { { LineKind::Context, "def size(path):" }, { LineKind::Removed, "    return 1" },
                { LineKind::Added, "    return os.path.getsize(path)" } } } });
    std::optional<EditHighlights> colours = highlight_edit(edit, { .before = before });
    ASSERT_TRUE(colours);
    EXPECT_EQ(color_in(colours->for_row(3, 3), "def size(path):", "def"), KEYWORD_COLOR);
    EXPECT_EQ(color_in(colours->for_row(3, 3), "def size(path):", "size"), 0xDCDCAAu);
    EXPECT_EQ(color_in(colours->for_row(4, std::nullopt), "    return 1", "return"), CONTROL_COLOR);
    EXPECT_EQ(color_in(colours->for_row(4, std::nullopt), "    return 1", "1"), 0xB5CEA8u);
    EXPECT_EQ(color_in(colours->for_row(std::nullopt, 4), "    return os.path.getsize(path)", "return"),
        CONTROL_COLOR);
    // Removed rows by old number, context and added rows by new number.
    EXPECT_EQ(colours->before_rows.size(), 1u);
    // Rows 3 and 4 of the new side: the context line and the added line. The removed line is the
    // one row kept for the old side.
    EXPECT_EQ(colours->after_rows.size(), 2u);
    // The new side's runs, even when the row's old number has some too.
    EXPECT_EQ(colours->for_row(4, 4), colours->for_row(std::nullopt, 4));
    // Row 5 is not shown on the new side and old row 3 is a context line, which is not kept with
    // the old side, so there is nothing to return.
    EXPECT_EQ(colours->for_row(3, 5), nullptr);
    EXPECT_EQ(colours->for_row(std::nullopt, std::nullopt), nullptr);
}

// The hunks are chosen to reach across lines: a comment opens on one added line and closes on the
// next, and a brace opened near the top is closed some forty lines below. A reused tree that was
// not updated far enough would give other runs than a fresh parse.
TEST(HighlightTest, TheTextAfterIsColouredAsIfParsedAfresh)
{
    // The text after is parsed again from the tree of the text before; the runs must not tell.
    std::string before;
    for (int i = 1; i <= 60; ++i)
        before += "const v" + std::to_string(i) + " = `line ${" + std::to_string(i) + "}`;\n";
    const LineKind C = LineKind::Context, R = LineKind::Removed, A = LineKind::Added;
    auto line = [&](LineKind kind, int n) {
        return DiffLine { kind, "const v" + std::to_string(n) + " = `line ${" + std::to_string(n) + "}`;" };
    };
    std::vector<Hunk> hunks {
        { 3, 3,
            { line(C, 3), line(R, 4), { A, "/* a comment that opens" },
                { A, "   and closes */ if (x) {" } } },
        { 20, 22, { { A, "let s = \"text with `ticks`\";" } } },
        { 40, 42, { line(C, 40), line(R, 41), line(R, 42), { A, "} // closes the block" } } },
        { 59, 60, { line(C, 59), line(R, 60) } },
    };
    // Two parses of 60 lines: a loaded machine must not run them past the time limit into plain rows.
    const syntax::Limits unhurried { .parse_time = std::chrono::seconds(60) };
    for (bool final_newline : { true, false }) {
        std::string text = final_newline ? before : before.substr(0, before.size() - 1);
        FileEdit edit = edit_of("src/values.ts", hunks);
        std::optional<std::string> after = apply_patch(text, hunks);
        ASSERT_TRUE(after);
        std::optional<EditHighlights> colours = highlight_edit(edit, { .before = text }, unhurried);
        ASSERT_TRUE(colours);
        std::set<uint32_t> new_rows;
        for (const auto& [row, runs] : colours->after_rows)
            new_rows.insert(row);
        EXPECT_EQ(new_rows, (std::set<uint32_t> { 3, 4, 5, 22, 42, 43, 60 }));
        // The reference is the patched text coloured with no earlier tree, limited to the same
        // rows, so both maps must agree in keys as well as runs.
        EXPECT_EQ(colours->after_rows, highlight_lines("typescript", *after, new_rows, unhurried))
            << final_newline;
        EXPECT_EQ(
            color_in(colours->for_row(std::nullopt, 22), "let s = \"text with `ticks`\";", "let"), 0x569CD6u);
    }
}

// Lines of `text`, without their line feeds.
std::vector<std::string> lines_in(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop stops at the end of the text, so a final line feed starts no further line: "a\nb\n"
    // gives two lines, "a\n\n" gives "a" and an empty one.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// One hunk from `before` to `after` over the lines between their common first and last lines, with a line
// of context on each side where there is one; an edit of a file that ends in a line feed.
Hunk hunk_between(const std::string& before, const std::string& after)
{
    std::vector<std::string> old_lines = lines_in(before), new_lines = lines_in(after);
    size_t head = 0;
    while (head < old_lines.size() && head < new_lines.size() && old_lines[head] == new_lines[head])
        ++head;
    size_t tail = 0;
    // The tail may not reach into the head, or a repeated line would count twice. From "a\na\n" to
    // "a\n" the head is 1 and nothing is left of the new text, so the tail stays 0 and one line is
    // removed. Without the limit the hunk would show no change.
    while (tail < old_lines.size() - head && tail < new_lines.size() - head
        && old_lines[old_lines.size() - 1 - tail] == new_lines[new_lines.size() - 1 - tail])
        ++tail;
    size_t context = head > 0 ? 1 : 0;
    Hunk hunk { uint32_t(head - context + 1), uint32_t(head - context + 1), {} };
    // Two equal texts give a head of all lines and no tail, so the hunk holds the last line as
    // context and changes nothing.
    if (context)
        hunk.lines.push_back({ LineKind::Context, old_lines[head - 1] });
    for (size_t i = head; i < old_lines.size() - tail; ++i)
        hunk.lines.push_back({ LineKind::Removed, old_lines[i] });
    for (size_t i = head; i < new_lines.size() - tail; ++i)
        hunk.lines.push_back({ LineKind::Added, new_lines[i] });
    // The first of the common last lines stands right after the changed ones, at size - tail.
    if (tail > 0)
        hunk.lines.push_back({ LineKind::Context, old_lines[old_lines.size() - tail] });
    return hunk;
}

// A whole file written again, as a Write gives it: every line added.
FileEdit written(const std::string& path, const std::string& text)
{
    Hunk hunk { 0, 1, {} };
    for (const std::string& line : lines_in(text))
        hunk.lines.push_back({ LineKind::Added, line });
    return edit_of(path, { hunk }, EditKind::Create);
}

// Colours each version twice, once with the memory left by the version before and once with none,
// and demands equal runs. The memory may save work but must not show in the result.
TEST(HighlightTest, AFileColouredAgainFromItsLastColouringHasTheRunsOfAFreshColouring)
{
    // The text mixes what an edit can disturb at a distance: comments, a template over two lines,
    // nested bodies and a line indented with a tab, whose runs are shifted for display.
    const std::string ts = "import { readFile } from \"fs\";\n"
                           "\n"
                           "/** Sizes of the items. */\n"
                           "export function size(items: Item[], limit: number): number {\n"
                           "  const total = items.filter((item) => item.size > limit).length;\n"
                           "  return total;\n"
                           "}\n"
                           "\n"
                           "class Store {\n"
                           "  private items = new Map<string, number>();\n"
                           "  get(key: string) {\n"
                           "\treturn this.items.get(key) ?? 0;\n"
                           "  }\n"
                           "}\n"
                           "\n"
                           "const message = `first line\n"
                           "second ${size([], 1)} line`;\n"
                           "let flag = true; // a note\n"
                           "export default Store;\n";
    // Replaces the first match only. If the text to find is missing the test fails here, since an
    // unchanged version would otherwise pass as an edit and prove nothing.
    auto replaced = [](std::string text, std::string_view from, std::string_view to) {
        size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const std::string py
        = "import os\n\nclass Size:\n    def of(self, path):\n        return os.path.getsize(path)\n"
          "\ndef main():\n    print(Size().of(\"x\"))\n";
    const std::string md = "# Title\n\nSome *text* and `code`.\n\n```ts\nconst x: number = 1;\n```\n\n"
                           "## Second\n\n- item\n";
    const std::string tsx = "export const B = () => (\n  <button className=\"a\">Go</button>\n);\n"
                            "const n = 1;\n";
    struct Case {
        std::string name;
        std::string path;
        std::vector<std::string> versions; // coloured in turn, each from the one before
    };
    // Many cases change the syntax far from the changed bytes: an unclosed comment swallows the
    // rest of the file, and a fence's language recolours the code inside it. Those that return to
    // the first text also check that such damage is undone.
    const std::vector<Case> cases = {
        { "an identifier in a body", "src/a.ts", { ts, replaced(ts, "return total;", "return limit;") } },
        { "a line inserted and removed", "src/a.ts",
            { ts,
                replaced(
                    ts, "  return total;\n", "  if (total > limit) throw new Error();\n  return total;\n"),
                ts } },
        { "a comment opened and never closed", "src/a.ts",
            { ts, replaced(ts, "class Store {", "/* class Store {"), ts } },
        { "an unterminated string", "src/a.ts", { ts, replaced(ts, "\"fs\";", "\"fs;") } },
        { "a keyword changed", "src/a.ts", { ts, replaced(ts, "let flag", "const flag") } },
        { "inside a template that spans lines", "src/a.ts",
            { ts, replaced(ts, "second ${size([], 1)} line", "second ${size} line`; `again") } },
        { "the first and last lines", "src/a.ts",
            { ts,
                replaced(replaced(ts, "import {", "import type {"), "export default Store;\n",
                    "export { Store };\n") } },
        { "a function put between two", "src/a.ts",
            { ts, replaced(ts, "\nclass Store {", "\nfunction other() { return 2; }\n\nclass Store {") } },
        { "the same text again", "src/a.ts", { ts, ts } },
        { "a new text", "src/a.ts", { ts, py.substr(0, 9) + "\n", ts } },
        { "an indented block moved out of a class", "tools/size.py",
            { py,
                replaced(
                    py, "    def of(self, path):\n        return", "def of(self, path):\n    return") } },
        { "a fence's language changed", "docs/a.md",
            { md, replaced(md, "```ts", "```python"), replaced(md, "## Second", "Second") } },
        { "a jsx attribute", "web/B.tsx", { tsx, replaced(tsx, "className=\"a\"", "id={n}") } },
        // The key's colour follows its value, a line further on: the syntax changes only there.
        { "a value that makes its key a method", "src/h.js",
            { "const handlers = {\n  run:\n    () => 1,\n};\nrun();\n",
                "const handlers = {\n  run:\n    1,\n};\nrun();\n" } },
    };
    const syntax::Limits unhurried { .parse_time = std::chrono::seconds(60) };
    for (const Case& c : cases) {
        // Written whole each time, and as an update from the text before.
        for (bool whole : { true, false }) {
            // A new memory for each case and mode, so what was kept from another case cannot help
            // or spoil the first step.
            Memory memory;
            for (size_t step = 0; step < c.versions.size(); ++step) {
                const std::string& text = c.versions[step];
                // The first version has nothing before it and is written whole in both modes.
                // Later ones are written whole again or given as a single hunk against the version
                // before.
                FileEdit edit = whole || step == 0
                    ? written(c.path, text)
                    : edit_of(c.path, { hunk_between(c.versions[step - 1], text) });
                SourceTexts sources;
                // The text before is passed for updates only. A written file needs none, as its
                // added lines are the whole text.
                if (!whole && step > 0)
                    sources.before = c.versions[step - 1];
                std::optional<EditHighlights> remembered = highlight_edit(edit, sources, unhurried, &memory);
                // Same edit, sources and limits, but no memory: whatever differs from the line
                // above comes from reuse.
                std::optional<EditHighlights> fresh = highlight_edit(edit, sources, unhurried);
                ASSERT_TRUE(remembered && fresh) << c.name;
                EXPECT_EQ(remembered->after_rows, fresh->after_rows)
                    << c.name << ", step " << step << ", " << (whole ? "written" : "updated");
                EXPECT_EQ(remembered->before_rows, fresh->before_rows) << c.name << ", step " << step;
                // Two empty maps would be equal too, so this makes sure that something was
                // coloured.
                EXPECT_FALSE(fresh->after_rows.empty()) << c.name;
            }
            // What is kept of the file is the text last coloured, with the rows it showed. A written file
            // is the text its lines make, without a final line feed.
            std::shared_ptr<const Memory::File> kept = memory.find(c.path, *language_for(c.path));
            ASSERT_TRUE(kept) << c.name;
            std::string last = c.versions.back();
            // Every case has at least two versions, so an update pass ends on a text patched from
            // one with a final line feed and keeps it. A written text lacks it, hence the
            // character dropped here.
            if (whole)
                last.pop_back();
            EXPECT_EQ(kept->parsed->text(), last) << c.name;
            if (whole) {
                // Each line of a written file is an added row, so runs are kept for all of them.
                // An update shows just its hunk.
                EXPECT_EQ(kept->rows.size(), lines_in(c.versions.back()).size()) << c.name;
            }
        }
    }
}

// Three files more than the memory holds are coloured, so the earliest is dropped while f3 is
// still there. Colouring f3 again replaces its entry and does not add one.
TEST(HighlightTest, TheMemoryKeepsTheLatestColouringOfTheLastFiles)
{
    Memory memory;
    for (size_t file = 0; file < Memory::FILES + 3; ++file)
        highlight_edit(written("f" + std::to_string(file) + ".py", "x = 1\n"), {}, {}, &memory);
    EXPECT_EQ(memory.size(), Memory::FILES);
    EXPECT_FALSE(memory.find("f0.py", "python"));
    ASSERT_TRUE(memory.find("f3.py", "python"));
    highlight_edit(written("f3.py", "y = 2\n"), {}, {}, &memory);
    EXPECT_EQ(memory.find("f3.py", "python")->parsed->text(), "y = 2");
    EXPECT_EQ(memory.size(), Memory::FILES);
    // A path coloured in another language is another file.
    EXPECT_FALSE(memory.find("f3.py", "bash"));
    // A cancelled colouring keeps nothing.
    syntax::CancelFlag flag;
    // The flag is raised before the call, so the colouring is cancelled from its start and must
    // not leave a partial entry behind.
    flag.cancel();
    highlight_edit(written("g.py", "z = 3\n"), {}, { .cancel = &flag }, &memory);
    EXPECT_FALSE(memory.find("g.py", "python"));
    memory.clear();
    EXPECT_EQ(memory.size(), 0u);
}

TEST(HighlightTest, ACreatedTsxFileIsColouredWithItsJsxTags)
{
    FileEdit edit = edit_of("web/Button.tsx",
        { { 0, 1,
            { { LineKind::Added, "export const Button = () => (" },
                { LineKind::Added, "\t<button className=\"primary\">Go</button>" },
                { LineKind::Added, ");" } } } },
        EditKind::Create);
    std::optional<EditHighlights> colours = highlight_edit(edit, {});
    ASSERT_TRUE(colours);
    // Runs count bytes of the displayed row, so tokens are looked up in the text with its tab
    // expanded: "<" is at byte 4 there, not at byte 1.
    std::string row = expand_tabs("\t<button className=\"primary\">Go</button>");
    const Runs* runs = colours->for_row(std::nullopt, 2);
    EXPECT_EQ(color_in(runs, row, "button"), 0x569CD6u);
    EXPECT_EQ(color_in(runs, row, "className"), 0x9CDCFEu);
    EXPECT_EQ(color_in(runs, row, "\"primary\""), 0xCE9178u);
    EXPECT_EQ(color_in(runs, row, "<"), 0xCCCCCCu);
    EXPECT_EQ(color_in(colours->for_row(std::nullopt, 1), "export const Button = () => (", "export"),
        CONTROL_COLOR);
}

TEST(HighlightTest, WithoutTheFileEachHunkIsColouredAlone)
{
    // The text before does not fit the hunks, so the patch fails and each hunk is a snippet.
    FileEdit edit = edit_of("src/main.rs",
        { { 10, 10,
              { { LineKind::Context, "fn greet() {" }, { LineKind::Removed, "    let s = \"hi\";" },
                  { LineKind::Added, "    let s = 42;" } } },
            { 40, 40, { { LineKind::Added, "// done" } } } });
    // No text at all and a text that contradicts the hunks must lead to the same colours; the
    // wrong text is dropped, not used for a part of the edit.
    for (const SourceTexts& sources : { SourceTexts {}, SourceTexts { .before = "something else\n" } }) {
        std::optional<EditHighlights> colours = highlight_edit(edit, sources);
        ASSERT_TRUE(colours);
        // Snippet rows are renumbered from the hunk's starts: the hunk begins at 10, so the
        // removed and the added line are both 11, each on its own side.
        EXPECT_EQ(color_in(colours->for_row(11, std::nullopt), "    let s = \"hi\";", "\"hi\""), 0xCE9178u);
        EXPECT_EQ(color_in(colours->for_row(std::nullopt, 11), "    let s = 42;", "let"), 0x569CD6u);
        EXPECT_EQ(color_in(colours->for_row(10, 10), "fn greet() {", "fn"), 0x569CD6u);
        EXPECT_EQ(color_in(colours->for_row(std::nullopt, 40), "// done", "// done"), 0x6A9955u);
        // A context line is coloured on both sides but kept only with the new side.
        EXPECT_EQ(colours->before_rows.count(10), 0u);
        EXPECT_EQ(colours->before_rows.size(), 1u);
        // New rows 10, 11 and 40 come from both hunks, so the second snippet does not replace the
        // first one's rows.
        EXPECT_EQ(colours->after_rows.size(), 3u);
    }
}

// Distinguishes no colours at all, which is nullopt, from colours for an edit that shows no rows,
// which is a value with two empty maps.
TEST(HighlightTest, EditsThatCannotBeColoured)
{
    FileEdit secret = edit_of("app/.env.py", { { 1, 1, { { LineKind::Added, "x = 1" } } } });
    secret.sensitive = true;
    // Both texts are handed over and the extension is known, so the sensitive mark alone keeps
    // this edit from being coloured.
    EXPECT_FALSE(highlight_edit(secret, { .before = "", .after = "x = 1\n" }));
    EXPECT_FALSE(highlight_edit(edit_of("Makefile", { { 1, 1, { { LineKind::Added, "all:" } } } }), {}));

    std::optional<EditHighlights> empty = highlight_edit(edit_of("a.py", {}), {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->before_rows.empty());
    EXPECT_TRUE(empty->after_rows.empty());

    syntax::CancelFlag flag;
    flag.cancel();
    // A cancelled colouring gives nullopt too, so a caller cannot take it for an edit without
    // colours.
    EXPECT_FALSE(highlight_edit(
        edit_of("a.py", { { 1, 1, { { LineKind::Added, "x = 1" } } } }), {}, { .cancel = &flag }));
}

TEST(HighlightTest, JsxPatternsAreAddedOnceToTsxAndJavascript)
{
    // Pins the length of the pattern text, so any change to the patterns has to change this number
    // as well.
    EXPECT_EQ(JSX_HIGHLIGHTS.size(), 437u);
    register_languages();
    // The second call must leave the queries as they are; the checks below would find the patterns
    // twice if they were appended again.
    register_languages();
    syntax::Registry& registry = syntax::Registry::global();
    std::string typescript = registry.lookup("typescript")->highlights;
    // The tsx query is the typescript one with the JSX patterns after it, so tsx also follows
    // whatever the typescript query holds.
    EXPECT_EQ(registry.lookup("tsx")->highlights, typescript + "\n" + std::string(JSX_HIGHLIGHTS));
    std::string javascript = registry.lookup("javascript")->highlights;
    size_t first = javascript.find(JSX_HIGHLIGHTS);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(javascript.find(JSX_HIGHLIGHTS, first + 1), std::string::npos);
}

TEST(HighlightTest, AJavascriptQueryThatKnowsJsxIsLeftAlone)
{
    // Meaningful in a process of its own (as CTest runs each case): the amendment runs once per process.
    syntax::Registry& registry = syntax::Registry::global();
    // Both configurations are copies, so the registered entry can be replaced and put back.
    syntax::LanguageConfig original = *registry.lookup("javascript");
    syntax::LanguageConfig knows = original;
    knows.highlights = "(jsx_attribute (property_identifier) @attribute)";
    registry.add("javascript", knows);
    register_languages();
    EXPECT_EQ(registry.lookup("javascript")->highlights, knows.highlights);
    // The registry is shared by the whole process; without this, later tests would colour
    // javascript with a query that knows only JSX attributes.
    registry.add("javascript", original);
}

TEST(HighlightTest, SourcesAreReadBackOnlyForEditsThatMayBeRead)
{
    platform::TempFolder folder;
    std::filesystem::path transcript = folder.path() / "session.jsonl";
    std::string line = R"({"toolUseResult":{"originalFile":"a = 1\n","content":"a = 2\n"}})";
    {
        // Binary mode keeps each line feed one byte. In text mode on Windows it would become two,
        // and the line would start at byte 4 instead of the 3 given below. The inner block closes
        // the file, so its content is written out before it is read.
        std::ofstream file(transcript, std::ios::binary);
        file << "{}\n" << line << "\n";
    }
    FileEdit edit = edit_of("a.py", {});
    // The offset skips "{}" and its line feed, 2 + 1 = 3 bytes, and the length leaves out the line
    // feed at the end. The original file becomes the text before, the content the text after.
    edit.source = transcript::SourceLine { transcript, 3, line.size() };
    EXPECT_EQ(read_sources(edit), (SourceTexts { "a = 1\n", "a = 2\n" }));

    FileEdit secret = edit;
    secret.sensitive = true;
    // The source is still there and readable; the mark alone stops the reading.
    EXPECT_EQ(read_sources(secret), SourceTexts {});
    FileEdit gone = edit;
    gone.source->path = folder.path() / "missing.jsonl";
    // A transcript that is gone gives empty texts and not an error, the same as an edit that names
    // no source.
    EXPECT_EQ(read_sources(gone), SourceTexts {});
    EXPECT_EQ(read_sources(edit_of("a.py", {})), SourceTexts {});
}

} // namespace
} // namespace live_diff::highlight
