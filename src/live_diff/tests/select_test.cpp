// Select mode's three texts: the context line, the Markdown and the clipboard metadata.
#include "live_diff/select.hpp"

#include "platform/json/writer.hpp"

#include <gtest/gtest.h>

namespace live_diff::select {
namespace {

SelectContext session()
{
    // Every field is filled, so a test that passes this context sees which parts each kind of
    // target uses and which it leaves out.
    return { .session_title = "Fix the parser", .session_id = "abc-123", .cwd = "/repo", .edit_number = 3 };
}

SelectTarget rows(std::vector<PickedLine> lines, std::optional<std::string> language = "typescript")
{
    return { SelectTarget::Rows { "/repo/src/a.ts", "src/a.ts", std::move(lines), std::move(language) } };
}

std::string json(const platform::json::Value& value)
{
    // Comparing the written text rather than the values also pins the order of the keys.
    return platform::json::write(value).value();
}

TEST(SelectTest, OneRowQuotesItsTrimmedText)
{
    SelectTarget target = rows({ { "    return x;", 42, Change::Added } });
    EXPECT_EQ(target.context_line(session()),
        "[<live-diff-row added L42> \"return x;\" in src/a.ts:42 · session \"Fix the parser\" · edit 3]");
    // The context line trims the row, but the Markdown keeps its indentation after the sign and
    // one space. The edit number appears in the context line only.
    EXPECT_EQ(target.markdown(session()),
        "## ORVILAN Live Diff target\n"
        "- File: `/repo/src/a.ts`\n"
        "- Lines: 42\n"
        "- Change: added\n"
        "\n"
        "```typescript\n"
        "+     return x;\n"
        "```\n"
        "\n"
        "- Session: Fix the parser\n"
        "- Session id: abc-123\n"
        "- Working directory: `/repo`");
    // The clipboard text is the other two texts joined by a blank line, so it has no wording of
    // its own to check.
    EXPECT_EQ(target.clipboard_text(session()),
        target.context_line(session()) + "\n\n" + target.markdown(session()));
}

TEST(SelectTest, SeveralRowsNameTheirSpanAndChange)
{
    struct Case {
        std::vector<PickedLine> lines;
        std::string line;
    };
    // The span runs over the rows that have a number and skips the others: 10, 11 and none give
    // L10-11, while 7 and 7 collapse to L7. With no number at all the span is empty, which leaves
    // the space before the closing bracket. Differing changes read as mixed, and no rows at all
    // read as context. Only a single row quotes its text.
    const Case cases[] = {
        { { { "a", 10, Change::Added }, { "b", 11, Change::Removed }, { "c", std::nullopt, Change::Added } },
            "[<live-diff-rows mixed L10-11> in src/a.ts:10-11]" },
        { { { "a", std::nullopt, Change::Removed }, { "b", std::nullopt, Change::Removed } },
            "[<live-diff-rows removed > in src/a.ts]" },
        { {}, "[<live-diff-rows context > in src/a.ts]" },
        { { { " x ", std::nullopt, Change::Context } }, "[<live-diff-row context > \"x\" in src/a.ts]" },
        { { { "a", 7, Change::Context }, { "b", 7, Change::Context } },
            "[<live-diff-rows context L7> in src/a.ts:7]" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(rows(c.lines).context_line({}), c.line);

    // Without a language the fence opens bare. A context row starts with two spaces, so its text
    // lines up with the signed rows.
    EXPECT_EQ(rows({ { "a", 10, Change::Added }, { "b", 11, Change::Removed },
                       { "c", std::nullopt, Change::Context } },
                  std::nullopt)
                  .markdown({ .cwd = "/repo" }),
        "## ORVILAN Live Diff target\n"
        "- File: `/repo/src/a.ts`\n"
        "- Lines: 10-11\n"
        "- Change: mixed\n"
        "\n"
        "```\n"
        "+ a\n"
        "- b\n"
        "  c\n"
        "```\n"
        "\n"
        "- Working directory: `/repo`");
    // Without rows the Lines entry disappears but the fence stays, and an empty context adds
    // neither a trailing list nor a blank line.
    EXPECT_EQ(rows({}).markdown({}),
        "## ORVILAN Live Diff target\n- File: `/repo/src/a.ts`\n- Change: context\n\n```typescript\n```");
}

TEST(SelectTest, FilesAndPanels)
{
    SelectTarget file { SelectTarget::File { "/repo/src/a.ts", "src/a.ts", 12, 3, 4 } };
    // The edit number is left out here, although the context has one, since a file target covers
    // several edits.
    EXPECT_EQ(file.context_line(session()),
        "[<live-diff-file +12 -3 in 4 edits> src/a.ts · session \"Fix the parser\"]");
    // The Markdown writes the removed count with the typographic minus sign U+2212, while the
    // context line uses a plain hyphen; anything that searches these texts must know both.
    EXPECT_EQ(file.markdown({}),
        "## ORVILAN Live Diff target\n- File: `/repo/src/a.ts`\n- This session: +12 \u22123 in 4 edits");

    SelectTarget panel { SelectTarget::Panel {
        "live-diff-speed-3", "1x", "LiveDiffWindow::render_speed_control" } };
    // The part of the source before the double colon names the window, and the full source follows
    // in brackets. The session is not mentioned even though it is passed in.
    EXPECT_EQ(panel.context_line(session()),
        "[<live-diff-speed-3> \"1x\" in LiveDiffWindow (at LiveDiffWindow::render_speed_control)]");
    EXPECT_EQ(panel.markdown({ .session_id = "abc" }),
        "## ORVILAN Live Diff target\n- Element: `live-diff-speed-3` (1x)\n"
        "- Rendered by: `LiveDiffWindow::render_speed_control`\n\n- Session id: abc");
}

TEST(SelectTest, MetadataWritesEveryKeyInOrderWithNulls)
{
    // Missing values are written as null and their keys stay, so a reader finds the same keys
    // whatever was selected or known.
    EXPECT_EQ(json(rows({ { "x", 5, Change::Removed }, { "y", std::nullopt, Change::Context } }, std::nullopt)
                       .clipboard_metadata({})),
        R"({"schema":"orvilan-desktop-inspect.v1","mode":"Live Diff","target":{"kind":"rows","path":"/repo/src/a.ts",)"
        R"("display_path":"src/a.ts","language":null,"lines":[{"line":5,"change":"removed","text":"x"},)"
        R"({"line":null,"change":"context","text":"y"}]},"context":{"session_title":null,"session_id":null,"cwd":null,)"
        R"("edit_number":null}})");
    SelectTarget file { SelectTarget::File { "/repo/b.rs", "b.rs", 1, 2, 3 } };
    // The keys inside the target depend on its kind: a file has counts where rows have a language
    // and lines.
    EXPECT_EQ(json(file.clipboard_metadata(session())),
        R"({"schema":"orvilan-desktop-inspect.v1","mode":"Live Diff","target":{"kind":"file","path":"/repo/b.rs",)"
        R"("display_path":"b.rs","added":1,"removed":2,"edits":3},"context":{"session_title":"Fix the parser",)"
        R"("session_id":"abc-123","cwd":"/repo","edit_number":3}})");
    // The quotes in the label check that text is escaped in the JSON.
    SelectTarget panel { SelectTarget::Panel { "id", "Label \"q\"", "src" } };
    EXPECT_EQ(json(panel.clipboard_metadata({})),
        R"({"schema":"orvilan-desktop-inspect.v1","mode":"Live Diff","target":{"kind":"panel","element_id":"id",)"
        R"("label":"Label \"q\"","source":"src"},"context":{"session_title":null,"session_id":null,"cwd":null,)"
        R"("edit_number":null}})");
}

} // namespace
} // namespace live_diff::select
