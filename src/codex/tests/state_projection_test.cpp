/*
 * Checks how one raw JSON item becomes a timeline item, and how such items are then stored.
 * project_item derives the kind, the visible text and a reduced set of details from the item's
 * type, and upsert_item puts the result into a bounded list in which finished items outrank
 * provisional ones. The reasoning helpers rebuild an item's text from numbered parts kept in its
 * details. Texts can be shortened at two stages, which the cases tell apart by the mark each one
 * leaves.
 */
#include "codex/state.hpp"

#include "codex/tests/state_support.hpp"
#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::state {
namespace {

using test::compact;
using test::json_value;

TEST(ProjectItem, KindTextAndDetails)
{
    // Details are compared as compact JSON text, so the order of the keys counts. The projection
    // sets that order, not the input: hookRun sends tool before status, yet status is expected
    // first.
    struct Case {
        std::string_view item;
        std::string_view kind;
        std::string_view text;
        std::string_view details; // "-" for none
    };
    // Several rows feed odd input. Content entries without text are skipped while bare strings are
    // taken. A file change without a kind reads as update, and one without a diff ends after its
    // path. An MCP call without names becomes MCP.tool with status unknown. Of three receivers the
    // text names the two strings, but the count stays 3. An array as path is left out of the
    // details, while a null tool is kept.
    const Case cases[] = {
        { R"({"type":"agentMessage","id":"m","phase":"commentary","text":"thinking aloud"})",
            "AgentCommentary", "thinking aloud", "-" },
        { R"({"type":"agentMessage","id":"m","text":"final"})", "AgentMessage", "final", "-" },
        { R"({"type":"userMessage","id":"u","content":[{"type":"text","text":"one"},{"type":"image"},"two"]})",
            "UserMessage", "one\ntwo", "-" },
        { R"({"type":"reasoning","id":"r","summary":["a",7,"b"],"text":"ignored"})", "Reasoning", "a\nb",
            "-" },
        { R"({})", "Other", "developer activity", "{}" },
        { R"({"type":"fileChange","id":"f","status":"completed","changes":[)"
          R"({"kind":{"type":"add"},"path":"a.txt","diff":"+x"},{"path":"b.txt"}]})",
            "FileChange", "add: a.txt\n+x\n\nupdate: b.txt\n",
            R"({"id":"f","type":"fileChange","status":"completed","changesCount":2})" },
        { R"({"type":"mcpToolCall","server":"docs","tool":"search","status":"failed","error":{"message":"boom"}})",
            "McpToolCall", "docs.search \u00b7 failed\nboom",
            R"({"type":"mcpToolCall","status":"failed","server":"docs","tool":"search"})" },
        { R"({"type":"mcpToolCall"})", "McpToolCall", "MCP.tool \u00b7 unknown",
            R"({"type":"mcpToolCall"})" },
        { R"({"type":"collabAgentToolCall","tool":"spawn","receiverThreadIds":["a",1,"b"]})",
            "CollabToolCall", "spawn \u00b7 unknown \u00b7 a, b",
            R"({"type":"collabAgentToolCall","tool":"spawn","receiverThreadIdsCount":3})" },
        { R"({"type":"webSearch","query":"codex","action":{"type":"open"}})", "WebSearch", "open: codex",
            R"({"type":"webSearch"})" },
        { R"({"type":"imageView","result":"done"})", "ImageView", "done", R"({"type":"imageView"})" },
        { R"({"type":"exitedReviewMode"})", "Review", "Review activity", R"({"type":"exitedReviewMode"})" },
        { R"({"type":"contextCompaction","id":"c"})", "Compaction", "Context compacted",
            R"({"id":"c","type":"contextCompaction"})" },
        { R"({"type":"error","message":"bad"})", "Error", "bad", R"({"type":"error"})" },
        { R"({"type":"hookRun","tool":null,"status":"running","path":["x"],"review":true})", "Other",
            "developer activity \u00b7 running",
            R"({"type":"hookRun","status":"running","tool":null,"review":true})" },
        { R"({"type":"commandExecution","command":"ls","aggregatedOutput":"a.txt"})", "CommandExecution",
            "a.txt", R"({"type":"commandExecution"})" },
    };
    for (const Case& c : cases) {
        // Adds the item's JSON to a failure message, since the checks below are shared by the
        // whole table.
        SCOPED_TRACE(c.item);
        CodexTimelineItem item = project_item("u1", json_value(c.item), false);
        EXPECT_EQ(test::name(item.kind), c.kind);
        EXPECT_EQ(item.text, c.text);
        EXPECT_EQ(item.details ? compact(*item.details) : "-", c.details);
        EXPECT_EQ(item.turn_id, "u1");
    }
    CodexTimelineItem unnamed = project_item("u1", json_value("{}"), true);
    EXPECT_EQ(unnamed.id, "unknown-item");
    EXPECT_TRUE(unnamed.completed);
}

TEST(ProjectItem, BoundsEveryText)
{
    // A single over-long raw text is cut to its beginning by the item sanitiser, before projection.
    std::string output(COMMAND_TEXT_LIMIT + 100, 'o');
    // The long detail member is not among those copied into the details, so it leaves no trace
    // there, shortened or otherwise.
    CodexTimelineItem command = project_item("u",
        json_value(R"({"type":"commandExecution","id":"c","status":"completed","aggregatedOutput":")" + output
            + R"(","detail":")" + std::string(2000, 'd') + R"("})"),
        true);
    EXPECT_LE(command.text.size(), COMMAND_TEXT_LIMIT);
    // The note of the sanitiser at the end, and no marker of the projection, shows which of the
    // two made the cut.
    EXPECT_TRUE(command.text.ends_with(diagnostics::TRUNCATION_NOTE));
    EXPECT_EQ(command.text.find(TRUNCATION_MARKER), std::string::npos);
    EXPECT_EQ(compact(*command.details), R"({"id":"c","type":"commandExecution","status":"completed"})");

    // Joined texts keep their head and tail.
    std::string part(150000, 'p');
    // Joined with newlines the parts come to 150000 + 1 + 150000 + 1 + 4 = 300006 characters,
    // which is over the limit. The short last part survives only if the cut falls in the middle.
    CodexTimelineItem joined = project_item("u",
        json_value(R"({"type":"commandExecution","content":[")" + part + R"(",")" + part + R"(","tail"]})"),
        true);
    EXPECT_LE(joined.text.size(), COMMAND_TEXT_LIMIT);
    EXPECT_TRUE(joined.text.ends_with("\ntail"));
    EXPECT_NE(joined.text.find(TRUNCATION_MARKER), std::string::npos);

    CodexTimelineItem path = project_item(
        "u", json_value(R"({"type":"imageView","path":")" + std::string(3000, 'x') + R"("})"), true);
    // Details have a much lower bound than the text: 3000 characters of path shrink to 1024 at
    // most.
    EXPECT_LE(path.details->find("path")->as_string()->size(), 1024u);
}

TEST(UpsertItem, OrderCapAndAuthority)
{
    CodexThreadState thread("t");
    auto item = [](std::string id, std::string turn, std::string text, bool completed) {
        CodexTimelineItem made;
        made.id = std::move(id);
        made.turn_id = std::move(turn);
        made.text = std::move(text);
        made.completed = completed;
        return made;
    };
    upsert_item(thread, item("a", "u", "first", true));
    upsert_item(thread, item("b", "u", "second", false));
    upsert_item(thread, item("a", "u", "provisional", false)); // never over an authoritative one
    // A finished version replaces the open one where it stands, so b keeps its place behind a.
    upsert_item(thread, item("b", "u", "replaced", true));
    // Items are matched by id and turn together, so the same id in turn v is a third item.
    upsert_item(thread, item("a", "v", "other turn", false));
    ASSERT_EQ(thread.items.size(), 3u);
    EXPECT_EQ(thread.items[0].text, "first");
    EXPECT_EQ(thread.items[1].text, "replaced");
    EXPECT_EQ(thread.items[2].turn_id, "v");

    // No item belongs to this turn, whereas v has one. Inserting items drops timings whose turn
    // has none.
    thread.turn_timings["gone"] = {};
    thread.turn_timings["v"] = {};
    // 3 + 497 makes exactly 500, the most that fits without trimming.
    for (int index = 0; index < 497; ++index)
        upsert_item(thread, item(std::to_string(index), "w", "", true));
    EXPECT_EQ(thread.items.size(), 500u);
    EXPECT_FALSE(thread.older_items_trimmed);
    EXPECT_FALSE(thread.turn_timings.contains("gone"));
    upsert_item(thread, item("501st", "w", "", true));
    EXPECT_EQ(thread.items.size(), 500u);
    EXPECT_TRUE(thread.older_items_trimmed);
    // The oldest item, a of turn u, made room for the new one, which leaves b in front.
    EXPECT_EQ(thread.items.front().text, "replaced");
    // The item a of turn v is still in the list, so its timing stays.
    EXPECT_TRUE(thread.turn_timings.contains("v"));
}

TEST(ReasoningSummary, PartsInIndexOrder)
{
    CodexTimelineItem item;
    // Keys are read as signed numbers and sorted by value, not by arrival. The key x is no number
    // and is skipped. The key -1 would be valid, but its value 7 is not text.
    item.details
        = json_value(R"({"summaryParts":{"2":"two","x":"not an index","0":"zero","+2":"plus two","-1":7}})");
    rebuild_reasoning_summary(item);
    EXPECT_EQ(item.text, "zero\nplus two"); // "+2" is index 2 too, and the later one wins

    CodexTimelineItem other;
    other.details = json_value(R"({"note":"kept out"})");
    append_reasoning_summary_part(other, 1, "one");
    // Details that held no parts are replaced, not extended, so the note is gone.
    EXPECT_EQ(compact(*other.details), R"({"summaryParts":{"1":"one"}})");
    // Ensuring a part that exists must not empty it: "one" is still there at the end.
    ensure_reasoning_summary_part(other, 1);
    append_reasoning_summary_part(other, 0, "zero\n");
    append_reasoning_summary_part(other, 0, "more");
    // Part 0 grows to "zero", newline, "more", and comes first although it was added after part 1.
    // A newline then joins the two parts.
    EXPECT_EQ(other.text, "zero\nmore\none");

    CodexTimelineItem huge;
    huge.details = json_value(
        R"({"summaryParts":{"99999999999999999999":"out of range","-9223372036854775808":"min"}})");
    rebuild_reasoning_summary(huge);
    // The first key does not fit a signed 64-bit number and is skipped, while the second is
    // exactly the smallest such number and counts.
    EXPECT_EQ(huge.text, "min");
}

} // namespace
} // namespace codex::state
