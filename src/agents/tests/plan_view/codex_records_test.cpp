// Rollout lines into records, the helpers around them, and records into brain events.
#include "agents/plan_view/codex.hpp"
#include "agents/tests/plan_view/support.hpp"

#include "agents/tests/live_diff/spaced_json.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

namespace plan_view::codex {
namespace {

using live_diff::test::chars;
using test::describe;

// 2026-01-14T10:00:00.000Z
constexpr std::string_view T = "1768384800000";

// Reads one line into a fresh record list and returns the descriptions, so a line that gives
// nothing compares equal to an empty list. The source number shows up only in plan updates, which
// is why most callers leave it at 0.
std::vector<std::string> parsed(std::string_view line, uint64_t source = 0)
{
    std::vector<CodexRecord> records;
    parse_line(line, source, records);
    return describe(records);
}

// The payload is spliced in unquoted, so it must be complete JSON by itself. The timestamp is the
// same instant as T, which lets at() fill in the expected time.
std::string event_line(std::string_view payload)
{
    return R"({"timestamp":"2026-01-14T10:00:00.000Z","type":"event_msg","payload":)" + std::string(payload)
        + "}";
}

// Same envelope and time as event_line, but with the line type under which tool calls and their
// outputs arrive.
std::string response_line(std::string_view payload)
{
    return R"({"timestamp":"2026-01-14T10:00:00.000Z","type":"response_item","payload":)"
        + std::string(payload) + "}";
}

// Wraps an item in an item_completed event. The extra text lands between the type and the item, so
// it has to begin with its own comma, as in ,"started_at_ms":5, or the line stops being valid
// JSON.
std::string item_line(std::string_view item, std::string_view extra = "")
{
    return event_line(
        R"({"type":"item_completed")" + std::string(extra) + R"(,"item":)" + std::string(item) + "}");
}

// The expected description with the line's time in place of every "@".
std::string at(std::string_view pattern)
{
    std::string text;
    // Every "@" is replaced, so a pattern can't hold a literal one. For example "ended(c1,ok,@)"
    // becomes "ended(c1,ok,1768384800000)".
    for (char c : pattern)
        text += c == '@' ? std::string(T) : std::string(1, c);
    return text;
}

// One rollout line per case, with the complete list of records it must give. An empty list means
// the line is dropped without a record: an unknown event, a missing id, a wrongly typed key, a key
// given twice, or text after the object.
TEST(ParseLine, RecordsOfEachKindOfLine)
{
    struct Case {
        std::string name;
        std::string line;
        std::vector<std::string> expected;
    };
    // In the token count case 300, 200, 40 and 10 come from last_token_usage, while 1000 is the
    // total_tokens of total_token_usage; the call's own 340 is not used. A custom tool's detail is
    // its first line that is neither blank nor a // comment, so the patch input gives "*** Begin
    // Patch", yet a lone "/" still counts as text. An unreadable timestamp costs only the time,
    // shown as "-", and not the record.
    const Case cases[] = {
        { "session start",
            R"({"type":"session_meta","payload":{"id":"s1","cwd":"/w","git":{"branch":"main"}}})",
            { "meta(s1,/w,main)" } },
        { "empty cwd kept, empty branch dropped",
            R"({"type":"session_meta","payload":{"id":"s1","cwd":"","git":{"branch":""}}})",
            { "meta(s1,,-)" } },
        { "session without id", R"({"type":"session_meta","payload":{"id":"","cwd":"/w"}})", {} },
        { "turn start", event_line(R"({"type":"task_started","turn_id":"t"})"), { at("turn_started(@)") } },
        { "turn end", event_line(R"({"type":"task_complete"})"), { at("turn_complete(@)") } },
        { "other event", event_line(R"({"type":"agent_message","message":"done"})"), {} },
        { "token count",
            event_line(R"({"type":"token_count","info":{"total_token_usage":{"input_tokens":900,)"
                       R"("total_tokens":1000},"last_token_usage":{"input_tokens":300,"cached_input_tokens":)"
                       R"(200,"output_tokens":40,"reasoning_output_tokens":10,"total_tokens":340},)"
                       R"("model_context_window":258400},"rate_limits":{"primary":{"used_percent":15.0}}})"),
            { at("tokens(300,200,40,10,1000,@)") } },
        { "token count before the first call", event_line(R"({"type":"token_count","info":null})"), {} },
        { "token count without the call's own", event_line(R"({"type":"token_count","info":{}})"), {} },
        { "compaction needs no payload", R"({"type":"compacted"})", { "compacted(-)" } },
        { "tool call",
            response_line(
                R"({"type":"function_call","name":"exec_command","call_id":"c1","arguments":"{}"})"),
            { at("tool(c1,exec_command,-,@)") } },
        { "tool call without name", response_line(R"({"type":"function_call","call_id":"c1"})"),
            { at("tool(c1,,-,@)") } },
        { "tool call without id", response_line(R"({"type":"function_call","name":"x","call_id":""})"), {} },
        { "custom tool without name",
            response_line(
                R"({"type":"custom_tool_call","call_id":"c2","input":"\n  \n// note\n*** Begin Patch\n"})"),
            { at("tool(c2,tool,*** Begin Patch,@)") } },
        { "custom tool input that is no text",
            response_line(
                R"({"type":"custom_tool_call","name":"apply_patch","call_id":"c2","input":{"a":1}})"),
            { at("tool(c2,apply_patch,-,@)") } },
        { "one-character input line is taken",
            response_line(R"({"type":"custom_tool_call","call_id":"c2","input":"/"})"),
            { at("tool(c2,tool,/,@)") } },
        { "output passes the call's screen",
            response_line(R"({"type":"function_call_output","call_id":"c1"})"), { at("ended(c1,ok,@)") } },
        { "failed custom output",
            response_line(R"({"type":"custom_tool_call_output","call_id":"c2","status":"failed"})"),
            { at("ended(c2,failed,@)") } },
        { "white space around colons reads as the compact line",
            R"({"timestamp":"2026-01-14T10:00:00.000Z", "type": "response_item", "payload" :{"type"	:	"function_call_output", "call_id": "c1"}})",
            { at("ended(c1,ok,@)") } },
        { "unreadable time",
            R"({"timestamp":"yesterday","type":"event_msg","payload":{"type":"task_started"}})",
            { "turn_started(-)" } },
        { "null line type", R"({"type":null,"payload":{"type":"task_started"}})", {} },
        { "key given twice", R"({"type":"compacted","type":"compacted"})", {} },
        { "listed key of another type", R"({"type":"session_meta","payload":{"id":7}})", {} },
        { "text after the object", R"({"type":"compacted"} x)", {} },
        { "null payload", R"({"type":"event_msg","payload":null,"x":"\"type\":\"task_started\""})", {} },
    };
    for (const Case& c : cases) {
        // All cases fail at the same source line, so the name is what tells them apart in the
        // output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.line), c.expected);
    }
}

// Spacing out the JSON must not change what is read. Each line of the recorded rollouts is parsed
// as it stands and again after spaced_json, and both must give the same records.
TEST(ParseLine, SpacedRolloutLinesReadAsTheirCompactOriginals)
{
    ORVILAN_SHARED_FIXTURES(folder, "fixtures/agent-logs/codex");
    const std::string_view rollouts[] = {
        "rollout-2026-02-23T12-54-34-019c8a59-e9dd-71f0-9ae3-4079fe9726a9.jsonl",
        "rollout-2026-02-23T20-34-25-019c8bfe-ec25-79e0-97d7-bda6a9c575ff.jsonl",
        "rollout-2026-05-11T11-26-55-019e1625-789d-76c0-80ab-3724b5ddb799.jsonl",
    };
    // Which kinds of record the compact lines gave, so that the comparison is known to cover them.
    std::set<std::string> kinds;
    for (const std::string_view rollout : rollouts) {
        SCOPED_TRACE(rollout);
        std::ifstream file(folder / rollout);
        ASSERT_TRUE(file) << "cannot open the rollout";
        // Counted by hand so that a mismatch can name the line of the rollout; the trace above
        // gives only the file.
        size_t number = 0;
        for (std::string line; std::getline(file, line);) {
            ++number;
            // The compact reading is the yardstick here. Two empty lists also compare equal, which
            // is why the kinds seen are collected below.
            const std::vector<std::string> compact = parsed(line);
            EXPECT_EQ(parsed(live_diff::test::spaced_json(line)), compact) << "line " << number;
            // Keeps the word before the bracket: "tool(c1,exec_command,-,@)" adds "tool" to the
            // set.
            for (const std::string& record : compact)
                kinds.insert(record.substr(0, record.find('(')));
        }
    }
    // Guards the comparison against passing on nothing. If the rollouts stopped giving one of
    // these kinds, the loop above could still succeed with empty lists on both sides, and this
    // check would fail instead.
    for (const std::string_view kind : { "meta", "turn_started", "turn_complete", "tool", "ended", "plan" })
        EXPECT_TRUE(kinds.contains(std::string(kind))) << "no " << kind << " record among the lines compared";
}

// An update_plan call becomes a plan record or nothing at all. Usable arguments give one
// PlanUpdate in place of a tool start; arguments without a filled plan list give no record.
TEST(ParseLine, ChecklistUpdatesGiveOnlyPlans)
{
    // The arguments of a function call are JSON held inside a JSON string, so their quotes need a
    // backslash. Only quotes are escaped: arguments that contain a backslash or a line break would
    // need more than this.
    auto call = [](std::string_view arguments) {
        std::string escaped;
        for (char c : arguments) {
            if (c == '"')
                escaped += '\\';
            escaped += c;
        }
        return response_line(
            R"({"type":"function_call","name":"update_plan","call_id":"c9","arguments":")" + escaped + "\"}");
    };
    // The 42 passed as source comes back as the first value of the plan. The step states are
    // described as numbers: "completed" reads as 2 and "in_progress" as 1.
    EXPECT_EQ(
        parsed(
            call(
                R"({"plan":[{"step":"Read","status":"completed"},{"step":"Write","status":"in_progress"}]})"),
            42),
        std::vector<std::string> { at("plan(42,Read:2;Write:1,@)") });
    // Four ways to have no checklist: text that is no JSON, no plan key, an empty list, and a plan
    // that is not a list.
    for (const std::string_view arguments :
        { "not json", R"({"explanation":"x"})", R"({"plan":[]})", R"({"plan":"x"})" }) {
        SCOPED_TRACE(arguments);
        EXPECT_TRUE(parsed(call(arguments)).empty()) << "never a plain tool start either";
    }
    std::string many = R"({"plan":[)";
    // Builds 80 steps without a status, more than are kept. The comma goes before each step but
    // the first, since JSON allows none at the end of a list.
    for (int index = 0; index < 80; ++index)
        many += std::string(index ? "," : "") + R"({"step":"s)" + std::to_string(index) + R"("})";
    std::vector<CodexRecord> records;
    parse_line(call(many + "]}"), 0, records);
    // An assertion that stops the test, because the next line reads records[0].
    ASSERT_EQ(records.size(), 1u);
    // Of the 80 steps 64 stay. The surplus is cut off and does not make the whole update invalid.
    EXPECT_EQ(records[0].get<CodexRecord::PlanUpdate>()->items.size(), 64u);
}

// Completed items give prompts, compactions, plan documents or finished tool calls. Agent messages
// and reasoning give nothing, and a tool item without an id is dropped.
TEST(ParseLine, CompletedItems)
{
    struct Case {
        std::string name;
        std::string line;
        std::vector<std::string> expected;
    };
    // The number in document(...) is the length of the whole decoded text, not of the title: "##
    // Intro", "# Ship   it" and "# Later" with two line breaks are 8 + 11 + 7 + 2 = 28. A blank
    // first top heading ends the search, so the title falls back to "Codex plan" although "# Real"
    // follows. A start later than the end is pulled back to it, so 20 and 9 become 9 and 9; with
    // neither given, both take the line's time, or 0 if the line has none. A non-zero exit code
    // fails an item even when its status is "completed", and "declined" fails it even with exit
    // code 0.
    const Case cases[] = {
        { "prompt", item_line(R"({"type":"UserMessage","content":[{"text":"Fix  the\nbug"}]})"),
            { at("prompt(Fix the bug,@)") } },
        { "only mentioned files",
            item_line(R"({"type":"UserMessage","content":[{"text":"  # Files mentioned: a"}]})"),
            { at("prompt(-,@)") } },
        { "mentioned files left out",
            item_line(
                R"({"type":"UserMessage","content":[{"text":"# Files mentioned"},{"x":1},{"text":"go"}]})"),
            { at("prompt(go,@)") } },
        { "agent message", item_line(R"({"type":"AgentMessage","id":"i1"})"), {} },
        { "reasoning", item_line(R"({"type":"Reasoning","id":"i1"})"), {} },
        { "compaction", item_line(R"({"type":"ContextCompaction"})"), { at("compacted(@)") } },
        { "plan title from the first top heading",
            item_line(R"({"type":"Plan","text":"## Intro\n# Ship   it\n# Later"})"),
            { at("document(Ship it,28,@)") } },
        { "blank first heading", item_line(R"({"type":"Plan","text":"#   \r\n# Real"})"),
            { at("document(Codex plan,12,@)") } },
        { "plan text of another type", item_line(R"({"type":"Plan","text":5})"), {} },
        { "file change",
            item_line(R"({"type":"FileChange","id":"f1"})", R"(,"started_at_ms":5,"completed_at_ms":9)"),
            { "completed(f1,FileChange,-,5,9,ok)" } },
        { "start after the end",
            item_line(R"({"type":"WebSearch","id":"w1"})", R"(,"started_at_ms":20,"completed_at_ms":9)"),
            { "completed(w1,WebSearch,-,9,9,ok)" } },
        { "end from the line's time", item_line(R"({"type":"WebSearch","id":"w1"})"),
            { at("completed(w1,WebSearch,-,@,@,ok)") } },
        { "no times at all",
            R"({"type":"event_msg","payload":{"type":"item_completed","item":{"type":"WebSearch","id":"w1"}}})",
            { "completed(w1,WebSearch,-,0,0,ok)" } },
        { "exit code fails",
            item_line(
                R"({"type":"CommandExecution","id":"x","status":"completed","exit_code":2,"command":"ls"})"),
            { at("completed(x,shell,ls,@,@,failed)") } },
        { "declined fails",
            item_line(
                R"({"type":"McpToolCall","id":"m","status":"declined","exit_code":0,"server":"gh","tool":"pr"})"),
            { at("completed(m,gh.pr,-,@,@,failed)") } },
        { "unnamed mcp call", item_line(R"({"type":"McpToolCall","id":"m"})"),
            { at("completed(m,mcp.call,-,@,@,ok)") } },
        { "extension names",
            item_line(R"({"type":"Extension","id":"e","kind_name":"second","kind":"first"})"),
            { at("completed(e,first,-,@,@,ok)") } },
        { "unnamed extension", item_line(R"({"type":"Extension","id":"e"})"),
            { at("completed(e,extension,-,@,@,ok)") } },
        { "read without path",
            item_line(
                R"({"type":"CommandExecution","id":"x","parsed_cmd":[{"type":"read"}],"command":"cat a"})"),
            { at("completed(x,shell,-,@,@,ok)") } },
        { "read with path",
            item_line(
                R"({"type":"CommandExecution","id":"x","parsed_cmd":[{"type":"read","path":"/a/b/c/d/e.rs"}]})"),
            { at("completed(x,shell,read …/c/d/e.rs,@,@,ok)") } },
        { "command array",
            item_line(R"({"type":"CommandExecution","id":"x","command":["bash","-lc","make test"]})"),
            { at("completed(x,shell,make test,@,@,ok)") } },
        { "tool item without id", item_line(R"({"type":"FileChange"})"), {} },
        { "null item", event_line(R"({"type":"item_completed","item":null})"), {} },
    };
    for (const Case& c : cases) {
        // Names the case in a failure, as in the table of line kinds above.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsed(c.line), c.expected);
    }
}

// A plan longer than the limit of 524,288 bytes is shortened, and the cut may not leave half a
// letter at the end.
TEST(ParseLine, LongTextsAreCutOnCharacterBoundaries)
{
    // Two-byte letters put byte 524,288 in the middle of a character.
    const std::string text = "# T\\n" + [] {
        // The heading decodes to 4 bytes and 300,000 letters of two bytes follow, so the text has
        // 600,004 bytes and is certain to be cut.
        std::string letters;
        for (int index = 0; index < 300000; ++index)
            letters += "\u00e9";
        return letters;
    }();
    std::vector<CodexRecord> records;
    parse_line(item_line(R"({"type":"Plan","text":")" + text + "\"}"), 0, records);
    ASSERT_EQ(records.size(), 1u);
    const std::string& kept = *records[0].get<CodexRecord::PlanDocument>()->text;
    EXPECT_LE(kept.size(), 524288u);
    // With two-byte letters, backing off to a whole one costs at most one byte. A cut that threw
    // away more than that would fail here.
    EXPECT_GE(kept.size(), 524287u);
    // In UTF-8 this letter is a lead byte and one continuation byte, and index 1 is the
    // continuation. Ending on the lead byte would mean the letter was split.
    EXPECT_EQ(kept.back(), "\u00e9"[1]) << "the last character is whole";
}

// parse_raw_line takes bytes that need not be valid UTF-8. One broken byte must not cost the
// record: it is replaced and the rest of the line is read as usual.
TEST(ParseLine, RawBytesAreScreenedThenDecodedWithReplacement)
{
    std::vector<CodexRecord> records;
    // The byte C3 announces a two-byte letter, but a space follows. That space also ends the hex
    // escape in the C++ literal, which would otherwise swallow any hex digits after it.
    parse_raw_line(
        "{\"type\":\"event_msg\",\"payload\":{\"type\":\"item_completed\",\"item\":{\"type\":\"UserMessage\","
        "\"content\":[{\"text\":\"caf\xC3 ok\"}]}}}",
        0, records);
    // Only the broken byte turns into U+FFFD and the space behind it survives. The line carries no
    // timestamp, hence the "-".
    EXPECT_EQ(describe(records), std::vector<std::string> { "prompt(caf\uFFFD ok,-)" });
}

// An id is the last 36 bytes of the name and must hold exactly four hyphens. The bad examples each
// break one rule while keeping to the others where they can.
TEST(CodexHelpers, RolloutIdsAndToolKinds)
{
    const std::string id = "019c8a59-e9dd-71f0-9ae3-4079fe9726a9";
    EXPECT_EQ(rollout_id("rollout-2026-02-23T12-54-34-" + id), id);
    EXPECT_EQ(rollout_id(id), id);
    EXPECT_EQ(rollout_id(id.substr(1)), std::nullopt) << "35 bytes";
    // Still 36 bytes long, so only the hyphen count can reject it. The same holds for the next
    // example with its five hyphens.
    EXPECT_EQ(rollout_id("x019c8a59e9dd-71f0-9ae3-4079fe9726a9"), std::nullopt) << "three hyphens";
    EXPECT_EQ(rollout_id("019c8a59-e9dd-71f0-9ae3-4079-e9726a9"), std::nullopt) << "five hyphens";
    // The two-byte letter plus 35 bytes makes 37, so the last 36 begin on the letter's second
    // byte. Cutting there must give no id instead of a broken string.
    EXPECT_EQ(rollout_id("\u00e9" + id.substr(1)), std::nullopt) << "starts inside a character";
    // The file name is accepted plain or compressed: both endings come off before the id is looked
    // for, while .json is refused.
    EXPECT_EQ(rollout_file_id("/s/rollout-x-" + id + ".jsonl.zst"), id);
    EXPECT_EQ(rollout_file_id("/s/rollout-x-" + id + ".jsonl"), id);
    EXPECT_EQ(rollout_file_id("/s/rollout-x-" + id + ".json"), std::nullopt);

    using live_diff::transcript::ActivityKind;
    // Codex's own names come in two spellings, snake case for calls and camel case for completed
    // items, and both have to find their kind.
    EXPECT_EQ(codex_tool_kind("exec_command"), ActivityKind::Running);
    EXPECT_EQ(codex_tool_kind("FileChange"), ActivityKind::Editing);
    EXPECT_EQ(codex_tool_kind("web_search"), ActivityKind::Researching);
    EXPECT_EQ(codex_tool_kind("spawn_agent"), ActivityKind::Delegating);
    EXPECT_EQ(codex_tool_kind("Read"), ActivityKind::Reading) << "Claude Code's names for the rest";
    // A name with no rule of its own ends in the general kind, so an unknown tool still shows as
    // activity.
    EXPECT_EQ(codex_tool_kind("write_stdin"), ActivityKind::UsingTools);
}

// Gives each test its own home folder, with the session index as the only file put there.
class ThreadTitleTest : public ::testing::Test {
protected:
    // Unwraps the shared text into a plain string, so that the tests compare the letters and not
    // the pointers.
    std::optional<std::string> title(std::string_view id)
    {
        std::optional<SharedText> found = thread_title(m_home.path(), id);
        return found ? std::optional<std::string>(**found) : std::nullopt;
    }
    void index(std::string_view text) { test::write(m_home.path() / "session_index.jsonl", text); }

    platform::TempFolder m_home;
};

TEST_F(ThreadTitleTest, TheNewestEntryOfTheThreadDecides)
{
    EXPECT_EQ(title("a"), std::nullopt) << "no index";
    // The id "a" also occurs inside the titles of b and c and in a line that is no JSON. Finding
    // the letter in a line is therefore not enough; the id field has to match. The carriage return
    // on the deciding line must do no harm either.
    index(R"({"id":"a","thread_name":"One"})"
          "\n"
          R"({"id":"b","thread_name":"about a"})"
          "\n{broken a\n"
          R"({"id":"a","thread_name":"Two  words"})"
          "\r\n"
          R"({"id":"c","thread_name":"mentions a"})"
          "\n");
    // The later of the two entries for "a" wins, with its double space reduced to one.
    EXPECT_EQ(title("a"), "Two words");
    EXPECT_EQ(title("zzz"), std::nullopt);
    index(R"({"id":"a","thread_name":"Named"})"
          "\n"
          R"({"id":"a","thread_name":"  "})"
          "\n");
    EXPECT_EQ(title("a"), std::nullopt) << "a blank newest name wins over an older one";
    // A name of 400 letters is over the limit for titles, so it comes back shortened and marked
    // with an ellipsis.
    index(R"({"id":"a","thread_name":")" + chars(400, 'x') + "\"}\n");
    EXPECT_EQ(title("a"), chars(300, 'x', "\u2026"));
}

// The index can grow without end, so only its tail is searched. A thread named only before that
// tail has no title.
TEST_F(ThreadTitleTest, ReadsOnlyTheLast512KiB)
{
    std::string text = R"({"id":"old","thread_name":"Early"})"
                       "\n";
    // Fills up to at least 614,400 bytes, while 512 KiB are 524,288. The "old" entry at byte 0
    // thus lies some 90,000 bytes before the part that is read.
    while (text.size() < 600 * 1024)
        text += R"({"id":"filler","thread_name":")" + chars(200, 'f') + "\"}\n";
    index(text + R"({"id":"new","thread_name":"Late"})" + "\n");
    EXPECT_EQ(title("old"), std::nullopt);
    EXPECT_EQ(title("new"), "Late");
}

// Turns events into short strings to compare, one for each activity, marker, plan or prompt. An
// event of another kind adds nothing, so it would show neither as a match nor as a surplus.
std::vector<std::string> kinds(const std::vector<SessionEvent>& events)
{
    using live_diff::transcript::ActivityKind;
    std::vector<std::string> described;
    for (const SessionEvent& event : events) {
        const std::optional<int64_t> time = event.time_ms();
        const std::string when = time ? std::to_string(*time) : "-";
        if (const auto* activity = event.get<SessionEvent::Activity>()) {
            described.push_back("activity(" + std::string(live_diff::transcript::label(activity->kind)) + ","
                + activity->tool.value_or("-") + ","
                + (activity->detail.tool_use_id ? **activity->detail.tool_use_id : "-") + ","
                + (activity->detail.stop_reason ? "end" : "-") + "," + when + ")");
        } else if (const auto* marker = event.get<SessionEvent::Marker>()) {
            // The marker is taken to be a finished tool without a check, since these tests expect
            // no other marker. A new kind of marker needs a branch here first.
            described.push_back("done("
                + *marker->kind.get<live_diff::transcript::MarkerKind::ToolDone>()->tool_use_id + "," + when
                + ")");
        } else if (const auto* plan = event.get<SessionEvent::Plan>()) {
            using Kind = live_diff::plan_records::PlanRecordKind;
            // A plan record is read as a tool detail or else as a checklist. For the checklist the
            // number of items and the position are shown, the position being the source number of
            // the plan update.
            if (const auto* detail = plan->record->kind.get<Kind::ToolDetail>())
                described.push_back(
                    "detail(" + *detail->tool_use_id + "," + *detail->detail + "," + when + ")");
            else
                described.push_back("todos("
                    + std::to_string(plan->record->kind.get<Kind::TodoList>()->items.size()) + ","
                    + std::to_string(plan->record->position) + "," + when + ")");
        } else if (const auto* prompt = event.get<SessionEvent::Prompt>()) {
            described.push_back("prompt(" + prompt->text + "," + when + ")");
        }
    }
    return described;
}

// Each record is translated alone, and the expected list also fixes the order: the activity comes
// first, then its detail, then the end.
TEST(BrainEvents, RecordsLightTheBrainLikeClaudeCodeTools)
{
    const auto text = [](std::string value) { return live_diff::transcript::shared_text(std::move(value)); };
    // One place serves all cases. That works because none of them is a session record or a token
    // count, so nothing is carried from one case into the next.
    CodexPlace place;
    struct Case {
        std::string name;
        CodexRecord record;
        std::vector<std::string> expected;
    };
    // The records are filled by position, so a reordered member changes their meaning. A failed
    // end becomes an ERROR activity, a good one a done marker. A completed item stands for a whole
    // call: its activity and detail carry the start, 3, and its marker the end, 4.
    const Case cases[] = {
        { "prompt without text", { CodexRecord::Prompt { std::nullopt, 5 } }, { "prompt(,5)" } },
        { "turn started", { CodexRecord::TurnStarted { 5 } }, {} },
        { "turn complete", { CodexRecord::TurnComplete { 5 } }, { "activity(RESPONDING,-,-,end,5)" } },
        { "plan update", { CodexRecord::PlanUpdate { 77, { { text("a"), {} } }, 5 } },
            { "activity(PLANNING,update_plan,-,-,5)", "todos(1,77,5)" } },
        { "function call", { CodexRecord::ToolStarted { std::nullopt, text("c1"), text("exec_command"), 5 } },
            { "activity(RUNNING,exec_command,c1,-,5)" } },
        { "custom call with detail",
            { CodexRecord::ToolStarted { text("*** Begin"), text("c2"), text("apply_patch"), 5 } },
            { "activity(EDITING,apply_patch,c2,-,5)", "detail(c2,*** Begin,5)" } },
        { "failed end", { CodexRecord::ToolEnded { true, text("c1"), std::nullopt } },
            { "activity(ERROR,-,c1,-,-)" } },
        { "good end", { CodexRecord::ToolEnded { false, text("c1"), 6 } }, { "done(c1,6)" } },
        { "completed item",
            { CodexRecord::ToolCompleted { false, text("ls"), 3, 4, text("i1"), text("CommandExecution") } },
            { "activity(RUNNING,CommandExecution,i1,-,3)", "detail(i1,ls,3)", "done(i1,4)" } },
        { "plan document", { CodexRecord::PlanDocument { text("t"), text("x"), 5 } }, {} },
        { "compaction", { CodexRecord::Compacted { 5 } }, { "activity(COMPACTING,-,-,-,5)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kinds(brain_events(c.record, place)), c.expected);
    }
}

// A token count gives no event itself. It waits in the place until the next activity that read the
// context takes it along, and it is then used up.
TEST(BrainEvents, TheLatestCallsTokensRideOnTheNextStepOnce)
{
    const auto text = [](std::string value) { return live_diff::transcript::shared_text(std::move(value)); };
    // Only the input and the total vary between the counts; the cached part stays at 200 so the
    // split below is easy to follow.
    const auto tokens = [](uint64_t input, uint64_t total) {
        return CodexRecord { CodexRecord::TokenCount {
            .input = input, .cached = 200, .output = 40, .reasoning = 10, .total = total, .time = 5 } };
    };
    const CodexRecord call { CodexRecord::ToolStarted { std::nullopt, text("c1"), text("exec_command"), 6 } };
    CodexPlace place;
    EXPECT_TRUE(brain_events(tokens(300, 1000), place).empty());
    // A failure is no step that read the context.
    std::vector<SessionEvent> events
        = brain_events({ CodexRecord::ToolEnded { true, text("c0"), 6 } }, place);
    // The failure leaves the waiting count alone, so the call after it can still take it.
    EXPECT_FALSE(events.at(0).get<SessionEvent::Activity>()->usage);
    events = brain_events(call, place);
    // Codex counts cached tokens as part of the input, so they are taken out: 300 in total less
    // 200 cached leaves 100 fresh.
    const live_diff::transcript::TokenUsage expected {
        .input_total = 300, .output = 40, .thinking = 10, .input = 100, .cache_creation = 0, .cache_read = 200
    };
    EXPECT_EQ(events.at(0).get<SessionEvent::Activity>()->usage, expected);
    EXPECT_FALSE(brain_events(call, place).at(0).get<SessionEvent::Activity>()->usage) << "carried once";
    // The same count said again brings no new call.
    brain_events(tokens(300, 1000), place);
    // Repeating a count already used must not charge the same tokens to a second step.
    EXPECT_FALSE(brain_events(call, place).at(0).get<SessionEvent::Activity>()->usage);
    brain_events(tokens(500, 1600), place);
    // A count with new figures is a new call, so its 500 input tokens ride on the step that
    // follows.
    EXPECT_EQ(brain_events(call, place).at(0).get<SessionEvent::Activity>()->usage->input_total, 500u);
}

// A session record makes no event, but it sets the folder, branch and session that later events
// are stamped with.
TEST(BrainEvents, TheSessionRecordMovesThePlace)
{
    const auto text = [](std::string value) { return live_diff::transcript::shared_text(std::move(value)); };
    CodexPlace place;
    EXPECT_TRUE(
        brain_events({ CodexRecord::SessionMeta { text("/w"), text("main"), text("s1") } }, place).empty());
    // A compaction serves as the probe, since it always gives a single event whose stamp can be
    // read.
    std::vector<SessionEvent> events = brain_events({ CodexRecord::Compacted { 1 } }, place);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].stamp()->cwd, "/w");
    EXPECT_EQ(events[0].stamp()->git_branch, "main");
    EXPECT_FALSE(events[0].stamp()->sidechain);
    EXPECT_EQ(**place.session, "s1");
    // The second session replaces all that the first one set. Its missing branch must overwrite
    // "main", or later events would carry a branch of another session.
    brain_events({ CodexRecord::SessionMeta { text("/v"), std::nullopt, text("s2") } }, place);
    events = brain_events({ CodexRecord::Compacted { 1 } }, place);
    EXPECT_EQ(events[0].stamp()->cwd, "/v");
    EXPECT_EQ(events[0].stamp()->git_branch, std::nullopt) << "a session without branch clears the old one";
}

} // namespace
} // namespace plan_view::codex
