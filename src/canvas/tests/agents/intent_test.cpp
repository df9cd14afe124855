/*
 * Checks how a session event is turned into the short intent shown for an agent. The helpers from
 * events.hpp build the events, intent() maps each one, and tables hold the expected result, where
 * an empty one means that the event shows nothing. Some tool activities first give a general,
 * tentative intent; detail_intent() then makes a firm and more exact one from the call and its
 * detail text. The small functions for clipping, file names and memory files are also tested
 * alone.
 */
#include "canvas/agents/intent.hpp"
#include "canvas/tests/agents/events.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace canvas::agents {
namespace {

using namespace testing;
using live_diff::plan_records::PlanRecordKind;

// Holds what the big table compares. The file, key, helper and memory fields are left to the tests
// further down.
struct Expected {
    std::string label;
    bool press;
    bool tentative;
    uint8_t shape;
    uint8_t panel;
};

TEST(Intent, EachEventReadsAsItsLabelShapeAndCard)
{
    const struct {
        const char* name;
        SessionEvent event;
        std::optional<Expected> expected;
    } cases[] = {
        { "prompt", prompt(at(1)), Expected { "reading your message", false, false, 0, 0 } },
        { "edit with a line", edit("/src/lib/parser.rs", { 12, 40 }, at(1)),
            Expected { "editing parser.rs:12", true, false, 1, 3 } },
        { "edit at line 0", edit("/src/lib/parser.rs", { 0 }, at(1)),
            Expected { "editing parser.rs", true, false, 1, 3 } },
        { "edit without hunks", edit("C:\\w\\main.cpp", {}, at(1)),
            Expected { "editing main.cpp", true, false, 1, 3 } },
        { "title", SessionEvent::Title { .title = "A title" }, std::nullopt },
        { "interrupted", marker(MarkerKind { MarkerKind::Interrupted {} }, at(1)),
            Expected { "stopped", false, false, 0, 255 } },
        { "api error", marker(MarkerKind { MarkerKind::ApiError {} }, at(1)),
            Expected { "retrying", false, false, 0, 255 } },
        { "tool done", tool_done("t1", at(1)), std::nullopt },
        { "compacted", marker(MarkerKind { MarkerKind::Compacted {} }, at(1)), std::nullopt },
        { "shell, blank description", shell("git status\n--short", "  ", at(1)),
            Expected { "running git status", true, false, 2, 6 } },
        { "shell, described", shell("make -j8", "Build everything", at(1)),
            Expected { "running Build everything", true, false, 2, 6 } },
        { "shell, long line", shell(std::string(60, 'x'), std::nullopt, at(1)),
            Expected { "running " + std::string(43, 'x') + "\u2026", true, false, 2, 6 } },
        { "helper started", task("a1", TaskKind::Agent, at(1)),
            Expected { "starting a helper", false, false, 4, 0 } },
        { "background command started", task("b1", TaskKind::Shell, at(1)), std::nullopt },
        { "plan update", plan(PlanRecordKind { PlanRecordKind::TodoList {} }, at(1)),
            Expected { "updating the plan", true, false, 3, 1 } },
        { "tool detail", detail("t1", "/a/b", at(1)), std::nullopt },
        { "thinking", activity(ActivityKind::Thinking, at(1)), Expected { "thinking", false, false, 0, 0 } },
        { "responding", activity(ActivityKind::Responding, at(1)),
            Expected { "writing a reply", false, false, 1, 0 } },
        { "planning", activity(ActivityKind::Planning, at(1)), Expected { "planning", false, false, 3, 1 } },
        { "reading", activity(ActivityKind::Reading, at(1), "Read"),
            Expected { "reading", false, true, 6, 3 } },
        { "grep", activity(ActivityKind::Reading, at(1), "Grep"),
            Expected { "searching the code", false, true, 6, 3 } },
        { "researching", activity(ActivityKind::Researching, at(1)),
            Expected { "searching the web", false, true, 6, 0 } },
        { "editing", activity(ActivityKind::Editing, at(1)), Expected { "editing", false, true, 1, 3 } },
        { "running", activity(ActivityKind::Running, at(1)),
            Expected { "running a command", false, true, 2, 6 } },
        { "delegating", activity(ActivityKind::Delegating, at(1)),
            Expected { "handing work on", false, true, 4, 0 } },
        { "error", activity(ActivityKind::Error, at(1)), Expected { "hit an error", true, false, 0, 255 } },
        { "compacting", activity(ActivityKind::Compacting, at(1)),
            Expected { "summing up the session", false, false, 0, 0 } },
        { "tool without name", activity(ActivityKind::UsingTools, at(1)),
            Expected { "using a tool", false, false, 0, 0 } },
        { "browser tool", activity(ActivityKind::UsingTools, at(1), "mcp__orvilan__browser_click"),
            Expected { "using a browser card", false, false, 6, 255 } },
        { "canvas capture", activity(ActivityKind::UsingTools, at(1), "mcp__orvilan-canvas__canvas_capture"),
            Expected { "looking at the canvas", false, false, 6, 255 } },
        { "canvas describe",
            activity(ActivityKind::UsingTools, at(1), "mcp__orvilan-canvas__canvas_describe"),
            Expected { "looking at the canvas", false, false, 6, 255 } },
        { "canvas create", activity(ActivityKind::UsingTools, at(1), "mcp__orvilan-canvas__canvas_create"),
            Expected { "drawing on the canvas", false, false, 3, 255 } },
        { "other server's tool", activity(ActivityKind::UsingTools, at(1), "mcp__github__create_issue"),
            Expected { "using create_issue", false, false, 0, 0 } },
        { "plain tool", activity(ActivityKind::UsingTools, at(1), "TodoWrite"),
            Expected { "using TodoWrite", false, false, 0, 0 } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Intent> found = intent(c.event);
        // Stops here on a mismatch, so past the check below both sides hold a value and can be
        // read.
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->label, c.expected->label);
        EXPECT_EQ(found->press, c.expected->press);
        EXPECT_EQ(found->tentative, c.expected->tentative);
        EXPECT_EQ(found->shape, c.expected->shape);
        EXPECT_EQ(found->panel, c.expected->panel);
    }
}

// The label is shortened for display, but the key is made from the full path or command, so two
// commands that share a first line still get different keys.
TEST(Intent, KeysNameTheFileOrTheWholeCommandAndHelpersAreMarked)
{
    // The second argument of at() marks the event as a helper's, and the intent must carry that
    // on. The shell event below leaves it out and must come back unmarked.
    std::optional<Intent> edited = intent(edit("/src/lib/parser.rs", { 12 }, at(1, true)));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->file, "/src/lib/parser.rs");
    EXPECT_EQ(edited->key, hash("/src/lib/parser.rs"));
    EXPECT_TRUE(edited->helper);
    std::optional<Intent> ran = intent(shell("git status\n--short", std::nullopt, at(1)));
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->key, hash("git status\n--short"));
    EXPECT_FALSE(ran->helper);
    EXPECT_EQ(hash(""), 0xcbf29ce484222325ull);
}

TEST(Intent, MemoryFilesAreTheKnownNamesAndMarkdownInAMemoryFolder)
{
    // The folder must be called "memory" in any case, but the ending must be a lowercase ".md", so
    // "plan.MD" fails. CLAUDE.md and AGENTS.md count in any folder or none, with exactly these
    // capitals.
    const std::pair<const char*, bool> cases[] = {
        { "/p/memory/plan.MD", false },
        { "/p/Memory/plan.md", true },
        { "/p/MEMORY/notes.md", true },
        { "/any/where/CLAUDE.md", true },
        { "AGENTS.md", true },
        { "/x/claude.md", false },
        { "/p/memories/plan.md", false },
        { "/p/memory/plan.txt", false },
    };
    // Starts from a blank intent, so the flag can only come from the path.
    for (const auto& [path, memory] : cases)
        EXPECT_EQ(on_file(Intent {}, path).memory, memory) << path;
}

TEST(Intent, ClipTrimsAndCutsWithAnEllipsis)
{
    // The limit counts characters, not bytes, and includes the ellipsis: "abcd" at 3 keeps two
    // letters. Trimming comes first, so "abc" with spaces around it fits in 3. A space left at the
    // cut goes too: "ab cd" at 4 would keep "ab " and ends as "ab" with the ellipsis.
    const std::tuple<const char*, size_t, const char*> cases[] = {
        { "  abc  ", 3, "abc" },
        { "abcd", 3, "ab\u2026" },
        { "ab cd", 4, "ab\u2026" },
        { "\u00e9\u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u2026" },
        { "", 5, "" },
    };
    for (const auto& [text, max, expected] : cases)
        EXPECT_EQ(clip(text, max), expected) << text;
    // A path that ends in a slash has no file name, and a backslash separates folders as well.
    EXPECT_EQ(file_name("/a/b/"), "");
    EXPECT_EQ(file_name("a\\b.txt"), "b.txt");
}

TEST(Intent, ToolDetailsRefineTheCallTheyBelongTo)
{
    // The call's kind and tool decide how the detail is worded; the id is the same for each row
    // and plays no part in what is checked.
    auto call = [](ActivityKind kind, std::optional<std::string> tool) {
        return Call { shared_text("t1"), kind, std::move(tool) };
    };
    // The same detail reads differently by tool: a path for "Read", a search text for "Grep". A
    // blank detail gives no intent, and neither does a running command, whose text arrives in its
    // own shell event.
    const struct {
        Call call;
        const char* detail;
        std::optional<std::string> label;
        uint8_t panel;
    } cases[] = {
        { call(ActivityKind::Reading, "Read"), " /a/b/CLAUDE.md ", "reading CLAUDE.md", 3 },
        { call(ActivityKind::Reading, "Grep"), "TODO", "searching for TODO", 3 },
        { call(ActivityKind::Reading, std::nullopt), "somewhere", "reading somewhere", 3 },
        { call(ActivityKind::Researching, "WebSearch"), "qt6 painter", "looking up qt6 painter", 0 },
        { call(ActivityKind::Researching, "WebSearch"), "   ", std::nullopt, 0 },
        { call(ActivityKind::Delegating, "Task"), "Review the diff", "handing on: Review the diff", 0 },
        { call(ActivityKind::Running, "Bash"), "ls", std::nullopt, 0 },
    };
    for (const auto& c : cases) {
        std::optional<Intent> found = detail_intent(c.call, c.detail);
        ASSERT_EQ(found.has_value(), c.label.has_value()) << c.detail;
        if (!found)
            continue;
        EXPECT_EQ(found->label, *c.label);
        EXPECT_EQ(found->panel, c.panel);
        // The detail settles what the call is doing, so the guess made from the activity alone is
        // no longer tentative.
        EXPECT_FALSE(found->tentative);
        // The key comes from the trimmed detail, so spaces around a path do not make it a
        // different file.
        EXPECT_EQ(found->key, hash(orvilan_canvas_core::text::trimmed(std::string_view(c.detail))));
    }
    // A file that is read goes through the same memory check as above, and the full path is kept
    // although the label shows only its name.
    std::optional<Intent> memory = detail_intent(call(ActivityKind::Reading, "Read"), "/a/b/CLAUDE.md");
    ASSERT_TRUE(memory);
    EXPECT_TRUE(memory->memory);
    EXPECT_EQ(memory->file, "/a/b/CLAUDE.md");
}

} // namespace
} // namespace canvas::agents
