/*
 * Checks how plan records are made from transcript data, from the small text helpers up to whole
 * JSON lines. The first tests cover cleaning of notes, paths, statuses and step numbers; the next
 * feed tool calls through the real input decoder and compare the complete list of records, order
 * included. The last ones hand raw lines to the readers of step reports, attachments and pull
 * request links, where the cases sit on either side of a size or number limit. Each test stands
 * alone, and tables of cases name the failing row through SCOPED_TRACE.
 */
#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript_records.hpp"

#include "agents/tests/live_diff/test_files.hpp"

#include <gtest/gtest.h>

#include <random>

namespace live_diff::plan_records {
namespace {

namespace json = platform::json;
using transcript::shared_text;
using Kind = PlanRecordKind;

// Text that does not parse fails the test but yields a default value, so the caller can carry on
// without reading an error result.
json::Value parse(std::string_view text)
{
    Result<json::Value> value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::Value();
}

// The plan records of a tool call whose input is given as JSON.
std::vector<Kind> records_of(
    std::string_view name, std::optional<std::string_view> id, std::string_view input)
{
    // One arena serves all calls and lives until the program ends, so decoded input that refers to
    // it stays valid after the callback returns.
    static transcript::Arena arena;
    transcript::RawToolInput decoded;
    // read_line() reports only success or failure, so the callback passes the decoded input out
    // through the captured variable.
    const Result<void> read = transcript::read_line(input, [&decoded](json::Reader root) -> Result<void> {
        decoded = ORVILAN_TRY(transcript::decode_tool_input(root, arena));
        return {};
    });
    EXPECT_TRUE(read) << input;
    // Stays empty when the call has no id, which is a case of its own: some records are not made
    // without one.
    std::optional<SharedText> call;
    if (id)
        call = shared_text(std::string(*id));
    return tool_records(name, call, decoded.plan_fields());
}

// An expected checklist item; its text is stored as given, so write it here already trimmed.
PlanItem item(std::string_view text, ItemStatus status)
{
    return PlanItem { shared_text(std::string(text)), status };
}

// The limit counts the kept characters and the ellipsis comes on top: 161 letters become 160 and
// an ellipsis, while 160 stay as they are. A token is replaced by four bullets, and note() gives
// nothing for blank text.
TEST(NoteText, CollapsesMasksAndClips)
{
    EXPECT_EQ(note_text("  one \t two\n\nthree  ", 160), "one two three");
    EXPECT_EQ(note_text(std::string(161, 'n'), 160), test::chars(160, 'n', "\u2026"));
    EXPECT_EQ(note_text(std::string(160, 'n'), 160), std::string(160, 'n'));
    EXPECT_EQ(note_text("run with ghp_abcdefghijklmnop", 160), "run with \u2022\u2022\u2022\u2022");
    EXPECT_EQ(note(" \n\t ", 40), std::nullopt);
}

// Backslashes count as separators and come out as slashes, and empty parts are not counted:
// "a//b//c//d" has four parts, so the first gives way to an ellipsis. A path of three parts or
// fewer stays whole, with its leading slash.
TEST(ShortPath, KeepsTheLastThreeParts)
{
    EXPECT_EQ(short_path("C:\\work\\app\\src\\main.rs"), "\u2026/app/src/main.rs");
    EXPECT_EQ(short_path("/app/src/main.rs"), "/app/src/main.rs");
    EXPECT_EQ(short_path("a//b//c//d"), "\u2026/b/c/d");
    EXPECT_EQ(short_path("  C:\\x\\y "), "C:/x/y");
    EXPECT_EQ(short_path("   "), "");
}

// Compares the view version with the plain one on random paths, then checks that a path needing no
// change is not copied.
TEST(ShortPath, ReadsAPathKeptWholeWhereItLies)
{
    // Paths around three parts, with empty parts, either slash and white space at either end.
    std::mt19937 random(3);
    const std::string_view pieces[] = { "/", "//", "\\", "a", "src", "main.rs", " ", "\u00a0", "\t" };
    // The fixed seed and the plain remainder give the same 5000 paths on each run, so a failure
    // can be repeated; a path has 0 to 11 pieces.
    for (int round = 0; round < 5000; ++round) {
        std::string path;
        for (size_t count = random() % 12; count > 0; --count)
            path += pieces[random() % std::size(pieces)];
        // Holds the text when the path has to be rewritten. The view may point into it, so it must
        // live as long as the view.
        std::string storage;
        const std::string_view view = short_path_view(path, storage);
        SCOPED_TRACE(path);
        ASSERT_EQ(view, short_path(path));
    }
    const std::string whole = "/home/dev/a.py";
    std::string storage;
    // Equal addresses prove that the view lies in the argument itself, so a caller must keep that
    // string alive as well.
    EXPECT_EQ(short_path_view(whole, storage).data(), whole.data());
}

// White space around the word is ignored, but case and inner spaces are not: "Completed" and "in
// progress" both fall back to Pending, as an unknown word does.
TEST(ItemStatus, ParsesExactWords)
{
    EXPECT_EQ(ItemStatus::parse("  completed "), ItemStatus::Completed);
    EXPECT_EQ(ItemStatus::parse("done"), ItemStatus::Completed);
    EXPECT_EQ(ItemStatus::parse("in-progress"), ItemStatus::InProgress);
    EXPECT_EQ(ItemStatus::parse("running"), ItemStatus::InProgress);
    EXPECT_EQ(ItemStatus::parse("Completed"), ItemStatus::Pending);
    EXPECT_EQ(ItemStatus::parse("in progress"), ItemStatus::Pending);
    EXPECT_EQ(ItemStatus::parse("pending"), ItemStatus::Pending);
}

// Covers which entries count as items, then the limit on how many are kept.
TEST(PlanItems, ReadsChecklistEntries)
{
    const json::Value mixed = parse(
        R"([{"content":null,"step":"skipped"},{"step":" Write tests ","status":"in_progress"},)"
        R"({"subject":"   "},"text",7,{"subject":"Ship","status":3},{"content":"Plan","status":"done"}])");
    // Three of the seven entries survive. A content of null is not replaced by the step beside it,
    // blank text and entries that are not objects are dropped, and a status that is not a string
    // counts as Pending.
    const std::vector<PlanItem> expected { item("Write tests", ItemStatus::InProgress),
        item("Ship", ItemStatus::Pending), item("Plan", ItemStatus::Completed) };
    EXPECT_EQ(plan_items(*mixed.as_array()), expected);

    json::Array many;
    // The blank entry comes first to show that the limit of 64 counts kept items: were it counted
    // too, the list would hold 63 and end at "step 62".
    many.push_back(json::Object { { "content", "   " } });
    for (int index = 0; index < 70; ++index)
        many.push_back(json::Object { { "content", "step " + std::to_string(index) } });
    const std::vector<PlanItem> kept = plan_items(many);
    ASSERT_EQ(kept.size(), 64u);
    EXPECT_EQ(*kept.back().text, "step 63");
}

// Zero, fractions, negatives, strings and numbers above the 32-bit maximum are dropped one by one,
// without losing the rest. A bare number is read like a list of one.
TEST(StepNumbers, KeepsWholeNumbersFromOne)
{
    EXPECT_EQ(step_numbers(parse(R"([0,1,2.5,-3,"4",4294967296,5,4294967295])")),
        (std::vector<uint32_t> { 1, 5, 4294967295u }));
    EXPECT_EQ(step_numbers(parse("7")), std::vector<uint32_t> { 7 });
    EXPECT_TRUE(step_numbers(parse("0")).empty());
    EXPECT_TRUE(step_numbers(parse(R"({"a":1})")).empty());
}

// Tools are recognized by the end of their name, with two underscores before it: "__mark_chapter"
// matches and "_mark_chapter" does not.
TEST(ToolRecords, PlanTools)
{
    const SharedText id = shared_text("t1");
    struct Case {
        std::string_view name;
        std::string_view tool;
        std::string_view input;
        std::vector<Kind> expected;
    };
    const Case cases[] = {
        { "update with items", "mcp__plan__update_plan",
            R"({"items":[{"step":"A","status":"done"}],"scope":"  the   whole thing "})",
            { Kind { Kind::PlanUpdate {
                { item("A", ItemStatus::Completed) }, id, shared_text("the whole thing") } } } },
        { "items not an array", "__update_plan", R"({"items":"A"})",
            { Kind { Kind::PlanUpdate { {}, id, std::nullopt } } } },
        { "advance wins over marks", "x__update_plan", R"({"advance":true,"done":[1]})",
            { Kind { Kind::PlanAdvance { id } } } },
        { "marks", "x__update_plan", R"({"done":[2,3],"start":[0,7,3]})",
            { Kind { Kind::PlanMarks { { 2, 3 }, 7, id } } } },
        { "start of zero", "x__update_plan", R"({"start":0})",
            { Kind { Kind::PlanMarks { {}, std::nullopt, id } } } },
        { "nothing to say", "x__update_plan", R"({"note":"x"})", {} },
        { "todo list of a string", "TodoWrite", R"({"todos":"x"})", { Kind { Kind::TodoList { {} } } } },
        { "todo list without todos", "TodoWrite", R"({})", {} },
        { "todo list with a description", "TodoWrite", R"({"todos":[],"description":"Track it"})",
            { Kind { Kind::TodoList { {} } }, Kind { Kind::ToolDetail { id, shared_text("Track it") } } } },
        { "chapter", "mcp__x__mark_chapter", R"({"title":"Phase two"})",
            { Kind { Kind::Chapter { shared_text("Phase two") } },
                Kind { Kind::ToolDetail { id, shared_text("Phase two") } } } },
        { "bare chapter name", "__mark_chapter", R"({"title":"Phase two"})",
            { Kind { Kind::Chapter { shared_text("Phase two") } },
                Kind { Kind::ToolDetail { id, shared_text("Phase two") } } } },
        { "shorter chapter name", "_mark_chapter", R"({"title":"Phase two"})", {} },
        { "wrap-up", "m__wrap_up", R"({"recap":"All done","ask":"  ","blocked":"true"})",
            { Kind { Kind::WrapUp { shared_text("All done"), std::nullopt, true } } } },
        { "blank recap", "m__wrap_up", R"({"recap":" ","ask":"Ship it?"})", {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole vectors are compared, so a surplus record or a changed order fails too, as with a
        // Chapter and the ToolDetail after it.
        EXPECT_EQ(records_of(c.tool, "t1", c.input), c.expected);
    }
}

// A usable path gives two records, the PlanPath first and then the PlanExit that carries the same
// path.
TEST(ToolRecords, ExitPlanModeNamesItsPlanFile)
{
    const SharedText id = shared_text("t2");
    const SharedText path = shared_text("/home/u/.claude/plans/p.md");
    EXPECT_EQ(
        records_of("ExitPlanMode", "t2", R"({"planFilePath":" /home/u/.claude/plans/p.md ","plan":"..."})"),
        (std::vector<Kind> { Kind { Kind::PlanPath { path } }, Kind { Kind::PlanExit { id, path } } }));
    // The inputs are raw strings, so \n is a JSON escape and the decoded path holds a real line
    // break. Such a path is refused like a blank or absent one, but the exit is still recorded.
    for (const std::string_view input :
        { R"({"planFilePath":"a\nb"})", R"({"planFilePath":"  "})", R"({})" }) {
        SCOPED_TRACE(input);
        EXPECT_EQ(records_of("ExitPlanMode", "t2", input),
            (std::vector<Kind> { Kind { Kind::PlanExit { id, std::nullopt } } }));
    }
}

// Which input field describes a call depends on the tool; an empty detail in the table means that
// no record is made.
TEST(ToolRecords, DetailOfEachTool)
{
    struct Case {
        std::string_view tool;
        std::string_view input;
        std::optional<std::string_view> detail;
    };
    // A blank description gives way to the command's first line, cut before the carriage return.
    // If that first line is empty there is no detail, even though a later line has text. A
    // description that has text wins over the command, and Edit ignores its own.
    const Case cases[] = {
        { "Bash", R"({"command":"npm test\r\nnpm run lint","description":"  "})", "npm test" },
        { "Bash", R"({"command":"\nnpm test"})", std::nullopt },
        { "Monitor", R"({"command":"tail -f log","description":"Watch the log"})", "Watch the log" },
        { "Read", R"({"file_path":"/home/u/work/app/src/main.rs"})", "\u2026/app/src/main.rs" },
        { "Glob", R"({"pattern":"**/*.rs"})", "**/*.rs" },
        { "WebFetch", R"({"url":"https://example.org"})", "https://example.org" },
        { "WebSearch", R"({"query":"simdjson"})", "simdjson" },
        { "Agent", R"({"description":"Explore"})", "Explore" },
        { "Edit", R"({"description":"ignored"})", std::nullopt },
        { "Skill", R"({"command":"x","description":" Use a skill "})", "Use a skill" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.input));
        const std::vector<Kind> records = records_of(c.tool, "t3", c.input);
        if (!c.detail) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0],
            (Kind { Kind::ToolDetail { shared_text("t3"), shared_text(std::string(*c.detail)) } }));
    }
    // A detail belongs to a call, so without an id nothing is recorded, however good the
    // description.
    EXPECT_TRUE(records_of("Bash", std::nullopt, R"({"command":"ls","description":"List"})").empty());
}

// Numbers may have a plus sign and text after them, but both numbers of an update must be there.
// Once the text has an update phrase, a broken one is not made good by a later "Plan shown".
TEST(ParseStepReport, ReadsUpdatedAndShown)
{
    using Updated = StepNotice::Updated;
    using Shown = StepNotice::Shown;
    struct Case {
        std::string_view text;
        std::optional<StepNotice> expected;
    };
    const Case cases[] = {
        { "Plan updated: step 2 of 5", StepNotice { Updated { 2, 5 } } },
        { "Plan updated: step +2 of 5 steps", StepNotice { Updated { 2, 5 } } },
        { "Plan updated: step two of 5", std::nullopt },
        { "Plan updated: step 2 of ", std::nullopt },
        { "Plan updated: step 2 of 5, Plan shown (9", StepNotice { Updated { 2, 5 } } },
        { "Plan updated: step 2, Plan shown (9", std::nullopt },
        { "Plan shown (3 steps)", StepNotice { Shown { 3 } } },
        { "Plan shown (", std::nullopt },
        { "nothing", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_step_report(c.text), c.expected);
    }
}

// Reads a whole transcript line, of which only the first content block and the first 400 bytes of
// its text count.
TEST(StepReport, ReadsTheFirstBlockOnly)
{
    auto report = [](std::string_view blocks) {
        return step_report(
            R"({"isSidechain":true,"timestamp":"2026-01-14T19:20:03.219Z","message":{"content":)"
                + std::string(blocks) + "}}",
            transcript::Origin::Main);
    };
    // Inside the first block the part without text is passed over, so the report is found in the
    // second part.
    const std::optional<PlanRecord> record
        = report(R"([{"tool_use_id":"t","content":[{"type":"x"},{"text":"Plan shown (4"}]}])");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, (Kind { Kind::StepReport { shared_text("t"), { StepNotice::Shown { 4 } } } }));
    // The line's own isSidechain sets the mark although the origin given is Main. The time is the
    // timestamp in milliseconds since 1970.
    EXPECT_EQ(record->stamp, (Stamp { .time_ms = 1768418403219, .sidechain = true }));
    // The first block lacks an id, and the valid block after it is not tried.
    EXPECT_FALSE(report(R"([{"content":"Plan shown (4"},{"tool_use_id":"t","content":"Plan shown (4"}])"));
    EXPECT_FALSE(
        report(R"([{"tool_use_id":"t","content":")" + std::string(400, ' ') + R"(Plan shown (4"}])"));
    // A text cut inside a character at byte 400 is not read at all.
    const std::string head = R"([{"tool_use_id":"t","content":"Plan shown (4)";
    // The raw string ends at the closing parenthesis, so the text in head is "Plan shown (4", 13
    // bytes. With 386 spaces that makes 399, and the two-byte character lies across the cut at
    // 400; with 387 the cut falls just before it and the report is read.
    EXPECT_FALSE(report(head + test::chars(386, ' ', "\u00e9\"}]")));
    EXPECT_TRUE(report(head + test::chars(387, ' ', "\u00e9\"}]")));
}

// The origin passed in is Subagent and only marks the stamp; what rules an attachment out is its
// own isSubAgent, or a type outside the plan kinds.
TEST(PlanAttachment, OnlyThePlanKindsOfTheMainAgent)
{
    auto attachment = [](std::string_view type, std::string_view extra) {
        return plan_attachment(R"({"type":"attachment","attachment":{"type":")" + std::string(type)
                + R"(","planFilePath":"/p/plan.md")" + std::string(extra) + "}}",
            transcript::Origin::Subagent);
    };
    const std::optional<PlanRecord> exit = attachment("plan_mode_exit", "");
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->kind, (Kind { Kind::PlanPath { shared_text("/p/plan.md") } }));
    EXPECT_TRUE(exit->stamp.sidechain);
    EXPECT_TRUE(attachment("plan_file_reference", ""));
    EXPECT_FALSE(attachment("plan_mode_exit", R"(,"isSubAgent":true)"));
    EXPECT_FALSE(attachment("hook_success", ""));
    EXPECT_FALSE(attachment("plan_mode", R"(,"planFilePath":"/q")")) << "a repeated key fails the line";
}

// Zero is a valid number, but a missing, null or over 32-bit one is not.
TEST(PrLink, NeedsAnHttpsAddressAndANumber)
{
    auto link = [](std::string_view fields) {
        return pr_link(R"({"type":"pr-link",)" + std::string(fields) + "}", transcript::Origin::Main);
    };
    EXPECT_EQ(link(R"("prNumber":0,"prUrl":"https://x/pull/0")")->kind,
        (Kind { Kind::PullRequest { 0, shared_text("https://x/pull/0") } }));
    EXPECT_FALSE(link(R"("prNumber":1,"prUrl":"http://x/pull/1")"));
    // The prefix has 8 bytes, so 293 more make 301 and are refused, while the 292 on the next line
    // make exactly 300 and pass.
    EXPECT_FALSE(link(R"("prNumber":1,"prUrl":"https://)" + test::chars(293, 'x', "\"")));
    EXPECT_TRUE(link(R"("prNumber":1,"prUrl":"https://)" + test::chars(292, 'x', "\"")));
    EXPECT_FALSE(link(R"("prNumber":4294967296,"prUrl":"https://x")"));
    EXPECT_FALSE(link(R"("prUrl":"https://x")"));
    EXPECT_FALSE(link(R"("prNumber":null,"prUrl":"https://x")"));
}

// Starts from a copy and changes one field, so the inequality can only come from the position; the
// items differ in status alone.
TEST(PlanRecord, EqualityCoversPositionAndStatus)
{
    const PlanRecord first { .kind = { Kind::PlanAdvance {} }, .position = 1 };
    PlanRecord second = first;
    EXPECT_EQ(first, second);
    second.position = 2;
    EXPECT_NE(first, second);
    EXPECT_NE(item("a", ItemStatus::Pending), item("a", ItemStatus::Completed));
}

} // namespace
} // namespace live_diff::plan_records
