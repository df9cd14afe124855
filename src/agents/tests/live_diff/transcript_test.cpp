/*
 * Checks how one line of a transcript becomes session events, from the raw line through the parser
 * to the finished records. A line can give nothing, one event or several in a fixed order, such as
 * the edit before the marker that its tool is done. The parser has two entries: one appends the
 * events to a list, the other returns the main event and puts further ones into an optional second
 * list. Smaller tests cover the helpers for notifications, tags and sensitive paths. The last
 * tests cover sharing, equality and broken lines.
 */
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include "agents/tests/live_diff/test_files.hpp"

#include <gtest/gtest.h>

namespace live_diff::transcript {
namespace {

using Event = SessionEvent;
using plan_records::PlanRecordKind;

// Lines as Claude Code writes them, cut down to the keys that matter here.
constexpr std::string_view THINK_AND_RUN
    = R"({"parentUuid":"p1","isSidechain":false,"userType":"external","cwd":"/work/app","sessionId":"s1","version":"2.1.17","gitBranch":"main","message":{"model":"claude-opus-4-7","id":"msg_1","type":"message","role":"assistant","content":[{"type":"thinking","thinking":"Run  the tests\nfirst.","signature":"c2ln"},{"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":" cargo test ","description":"Run the tests"}}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":10,"cache_creation_input_tokens":200,"cache_read_input_tokens":3000,"output_tokens":50,"output_tokens_details":{"thinking_tokens":20}}},"type":"assistant","uuid":"u1","timestamp":"2026-01-14T19:20:03.219Z"})";

// The patch holds things that must not reach the edit: a carriage return at the end of a removed
// line, the marker about a missing newline, an empty line entry, and a second hunk with nothing
// but a marker in it.
constexpr std::string_view EDIT_RESULT
    = R"({"parentUuid":"u1","isSidechain":false,"cwd":"/work/app","gitBranch":"main","type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_2","type":"tool_result","content":"The file /work/app/src/lib.rs has been updated."}]},"uuid":"u2","timestamp":"2026-01-14T19:20:05.000Z","toolUseResult":{"filePath":"/work/app/src/lib.rs","oldString":"let x = 1;","newString":"let x = 2;","originalFile":"fn a() {}\nlet x = 1;","structuredPatch":[{"oldStart":1,"oldLines":2,"newStart":1,"newLines":2,"lines":[" fn a() {}","-let x = 1;\r","+let x = 2;","\\ No newline at end of file",""]},{"oldStart":9,"oldLines":0,"newStart":9,"newLines":0,"lines":["\\ nothing"]}],"userModified":false,"replaceAll":false}})";

// The text is already escaped for JSON: its line breaks are a backslash and an n. It can be pasted
// between the quotes of a JSON string, but it is not what the notification parser itself takes.
constexpr std::string_view NOTIFICATION
    = "<task-notification>\\n<task-id>b7x2k9</task-id>\\n<tool-use-id>toolu_9</tool-use-id>\\n<output-file>/"
      "tmp/claude/"
      "tasks/b7x2k9.output</output-file>\\n<status>completed</status>\\n<summary>Background command \\\"npm "
      "test\\\" completed (exit code 0)</summary>\\n</task-notification>";

// The returned events must not point into the line. Several callers pass a temporary string or a
// local one that is gone when the events are read.
std::vector<Event> events_of(std::string_view line, Origin origin = Origin::Main)
{
    std::vector<Event> events;
    parse_events(line, origin, events);
    return events;
}

// The time is the timestamp 2026-01-14T19:20:03.219Z in milliseconds, which many lines of these
// tests share.
const Stamp STAMP_MAIN {
    .time_ms = 1768418403219, .cwd = "/work/app", .git_branch = "main", .sidechain = false
};

TEST(ParseEvents, AssistantMessageGivesActivityShellAndDetail)
{
    const std::vector<Event> events = events_of(THINK_AND_RUN);
    // One assistant line gives three events. The order matters to the checks below, which take
    // them by index.
    ASSERT_EQ(events.size(), 3u);

    const auto* activity = events[0].get<Event::Activity>();
    ASSERT_TRUE(activity);
    EXPECT_EQ(activity->kind, ActivityKind::Running);
    EXPECT_EQ(activity->stamp, STAMP_MAIN);
    EXPECT_EQ(activity->tool, "Bash");
    EXPECT_EQ(activity->model, "claude-opus-4-7");
    EXPECT_EQ(activity->message_id, "msg_1");
    // The double space shrinks to one while the line break stays. Task descriptions are treated
    // differently and lose their line breaks too.
    EXPECT_EQ(activity->detail.thought, shared_text("Run the tests\nfirst."));
    EXPECT_EQ(activity->detail.tool_use_id, shared_text("toolu_1"));
    EXPECT_EQ(activity->detail.stop_reason, StopReason::ToolUse);
    // The first number is the whole input, 10 + 200 + 3000 = 3210. Then come the output of 50, the
    // 20 thinking tokens within it, and the three parts of the input again.
    EXPECT_EQ(activity->usage, (TokenUsage { 3210, 50, 20, 10, 200, 3000 }));

    const auto* shell = events[1].get<Event::Shell>();
    ASSERT_TRUE(shell);
    EXPECT_EQ(*shell->command->command, "cargo test");
    EXPECT_EQ(*shell->command->tool, "Bash");
    EXPECT_EQ(*shell->command->id, "toolu_1");
    EXPECT_EQ(shell->command->description, shared_text("Run the tests"));
    // The hash is of the trimmed command, so spaces around it make no difference.
    EXPECT_EQ(shell->command->command_hash, fnv1a64("cargo test"));
    EXPECT_FALSE(shell->command->background);
    EXPECT_EQ(shell->command->stamp, STAMP_MAIN);

    // The description of the call is used twice, in the shell command and again in this plan
    // record, where the call's id ties it to the tool.
    const auto* plan = events[2].get<Event::Plan>();
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->record->kind,
        (PlanRecordKind {
            PlanRecordKind::ToolDetail { shared_text("toolu_1"), shared_text("Run the tests") } }));
    EXPECT_EQ(plan->record->position, 0u);
}

TEST(ParseEvents, ActivityKindFollowsTheBlocks)
{
    auto line = [](std::string_view content, std::string_view usage = "") {
        return R"({"type":"assistant","message":{"content":)" + std::string(content) + std::string(usage)
            + "}}";
    };
    struct Case {
        std::string_view name;
        std::string line;
        std::optional<ActivityKind> kind;
    };
    // A named call decides the kind even when thinking stands before it. A call without a name
    // does not, so the text beside it does. A message with none of these blocks gives no event at
    // all, which the empty optional stands for.
    const Case cases[] = {
        { "thinking only", line(R"([{"type":"thinking","thinking":"hm"}])"), ActivityKind::Thinking },
        { "thinking without text", line(R"([{"type":"thinking"}])"), ActivityKind::Thinking },
        { "text only", line(R"([{"type":"text","text":"done"}])"), ActivityKind::Responding },
        { "thinking and a named call",
            line(R"([{"type":"thinking","thinking":"hm"},{"type":"tool_use","name":"Read"}])"),
            ActivityKind::Reading },
        { "nameless call and text", line(R"([{"type":"tool_use","id":"t9"},{"type":"text","text":"x"}])"),
            ActivityKind::Responding },
        { "image only", line(R"([{"type":"image","source":{}}])"), std::nullopt },
        { "no content", R"({"type":"assistant","message":{}})", std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Event> events = events_of(c.line);
        if (!c.kind) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        // Exactly one event: the named Read call here has no shell command and no description, so
        // nothing follows the activity.
        ASSERT_EQ(events.size(), 1u);
        const auto* activity = events[0].get<Event::Activity>();
        ASSERT_TRUE(activity);
        EXPECT_EQ(activity->kind, *c.kind);
        EXPECT_FALSE(activity->usage) << "a message without usage has none, not zeros";
    }
    const std::vector<Event> nameless
        = events_of(line(R"([{"type":"tool_use","id":"t9"},{"type":"text","text":"x"}])"));
    // The nameless call does not decide the kind, but its id is still kept in the detail.
    EXPECT_EQ(nameless[0].get<Event::Activity>()->detail.tool_use_id, shared_text("t9"));
}

TEST(ParseEvents, ApiRequestLinesAreSetAsideByTheirHead)
{
    // A line whose type near the start is api-request is dropped, although a later type key calls
    // it an assistant message with text.
    const std::string head = R"({"type":"api-request","x":1,)";
    const std::string assistant
        = R"("type":"assistant","message":{"content":[{"type":"text","text":"hi"}]}})";
    EXPECT_TRUE(events_of("  " + head + assistant).empty());
    // Here the request type comes after 64 bytes of padding and is quoted inside a string. In the
    // next line it is a real key, equally late. Neither may cause the line to be dropped.
    const std::string late
        = R"({"padding":")" + std::string(64, 'p') + R"(","note":"\"type\":\"api-request",)" + assistant;
    const std::string quoted_late
        = R"({"padding":")" + std::string(64, 'p') + R"(","type":"api-request",)" + assistant;
    EXPECT_EQ(events_of(late).size(), 1u);
    EXPECT_EQ(events_of(quoted_late).size(), 1u);
    // The window is measured from the first byte that is not white space, over the compact form: the key
    // slides across its end behind leading white space of several lengths.
    for (const size_t lead : { 0, 1, 70, 200 }) {
        // The opening takes 6 bytes, then come the padding and 9 bytes up to the colon, so the
        // value starts at padding + 15. With a padding of 37 the 12 bytes of the value end at 64
        // and the line is dropped. With 38 they end at 65 and it is read as a message.
        for (size_t pad = 30; pad <= 44; ++pad) {
            // The spaces around the colon are not part of the compact form and must not use up the
            // window, just like the leading ones.
            const std::string slid = std::string(lead, ' ') + R"({"p":")" + std::string(pad, 'p')
                + R"(","type" :  "api-request",)" + assistant;
            // The value starts 15 bytes after the padding in the compact form; all of `"api-request` is due
            // within the first 64.
            const bool set_aside = pad + 15 + 12 <= 64;
            EXPECT_EQ(events_of(slid).empty(), set_aside) << "lead " << lead << ", padding " << pad;
        }
    }
}

TEST(ParseEvents, StructuredPatchGivesTheEditThenToolDone)
{
    const std::vector<Event> events = events_of(EDIT_RESULT);
    ASSERT_EQ(events.size(), 2u);
    const auto* edit = events[0].get<Event::Edit>();
    ASSERT_TRUE(edit);
    // One hunk is left of two, and three lines of five. The first character of each line has
    // become its kind, and the carriage return is gone. The kind of the edit is Other because the
    // result names no type.
    const FileEdit expected {
        .stamp = { .time_ms = 1768418405000, .cwd = "/work/app", .git_branch = "main" },
        .path = "/work/app/src/lib.rs",
        .hunks = { Hunk { 1, 1,
            { { LineKind::Context, "fn a() {}" }, { LineKind::Removed, "let x = 1;" },
                { LineKind::Added, "let x = 2;" } } } },
        .kind = EditKind::Other,
    };
    // Compares the whole record, so it also shows that the edit is not marked sensitive and has no
    // fields beyond those listed above.
    EXPECT_EQ(*edit->edit, expected);
    const auto* done = events[1].get<Event::Marker>();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, (MarkerKind { MarkerKind::ToolDone { shared_text("toolu_2") } }));
}

TEST(ParseEvents, EditsOfCredentialFilesAreRedacted)
{
    // Works on a copy of the edit line and changes the path in the tool result alone. The doubled
    // backslashes are JSON escapes, so the path uses single ones. This tests the Windows separator
    // and a name in capitals together.
    std::string line(EDIT_RESULT);
    const std::string_view path = R"("filePath":"/work/app/src/lib.rs")";
    line.replace(line.find(path), path.size(), R"("filePath":"C:\\app\\ID_RSA.pub")");
    const std::vector<Event> events = events_of(line);
    ASSERT_FALSE(events.empty());
    const FileEdit& edit = *events[0].get<Event::Edit>()->edit;
    EXPECT_TRUE(edit.sensitive);
    // The hunk itself stays, so a reader can still see that something changed, but the text of
    // each line in it is replaced.
    ASSERT_EQ(edit.hunks.size(), 1u);
    for (const DiffLine& diff : edit.hunks[0].lines)
        EXPECT_EQ(diff.text, "\u2022\u2022\u2022\u2022 redacted");
}

TEST(ParseEvents, CreatedFileWithoutHunksShowsItsContent)
{
    // With an empty patch the lines are taken from the content. The text a, b, empty, c gives four
    // added lines: the carriage return is dropped, the blank line is kept, and the final line
    // break does not start a fifth.
    const std::vector<Event> created = events_of(
        R"({"type":"user","message":{"content":[{"tool_use_id":"t3","type":"tool_result","content":"File created"}]},"toolUseResult":{"type":"create","filePath":"/w/new.txt","content":"a\r\nb\n\nc\n","structuredPatch":[]}})");
    ASSERT_EQ(created.size(), 2u);
    const FileEdit& edit = *created[0].get<Event::Edit>()->edit;
    EXPECT_EQ(edit.kind, EditKind::Create);
    // The old start is 0 and the new start 1, as for a file that had no lines before.
    const std::vector<Hunk> expected { { 0, 1,
        { { LineKind::Added, "a" }, { LineKind::Added, "b" }, { LineKind::Added, "" },
            { LineKind::Added, "c" } } } };
    EXPECT_EQ(edit.hunks, expected);
    // An empty new file has no lines and therefore no hunk, yet its edit is still reported. There
    // is no marker after it because the line has no message with a tool result.
    const std::vector<Event> empty = events_of(
        R"({"type":"user","toolUseResult":{"type":"create","filePath":"/w/empty.txt","content":"","structuredPatch":[]}})");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(empty[0].get<Event::Edit>()->edit->hunks.empty());
}

TEST(IsSensitivePath, KnowsCredentialFileNames)
{
    // Letter case does not matter, and the match is on the name after the last slash or backslash.
    // Extensions such as .KEY and .pfx count, as do whole names such as credentials.
    for (const std::string_view path : { ".env.local", "/w/ID_RSA.pub", "server.KEY", "C:\\x\\secrets.yaml",
             "credentials", "id_ecdsa", "id_dsa.pub", ".npmrc", "cert.pfx", "secret.toml" }) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(is_sensitive_path(path));
    }
    // Near misses. A name with something between secrets and its extension does not count, nor
    // does a telling name of a directory: in the last but one path the file is just x.
    for (const std::string_view path :
        { "secrets.prod.yml", "env.txt", "my.secret", "keys.txt", "/w/.envrc.d/x", "npmrc" }) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(is_sensitive_path(path));
    }
}

TEST(ParseEvents, CustomTitles)
{
    const std::vector<Event> titled
        = events_of(R"({"type":"custom-title","customTitle":"  Fix login  ","sessionId":"s1"})");
    ASSERT_EQ(titled.size(), 1u);
    // The title is trimmed, and a title that is blank or missing gives no event.
    EXPECT_EQ(titled[0], Event(Event::Title { "Fix login" }));
    // Titles carry no time, so code that orders events by time must expect none here.
    EXPECT_FALSE(titled[0].time_ms());
    EXPECT_TRUE(events_of(R"({"type":"custom-title","customTitle":"   "})").empty());
    EXPECT_TRUE(events_of(R"({"type":"custom-title"})").empty());
}

TEST(ParseEvents, SystemRecords)
{
    // Turns a line into its marker, or into nothing when there is no event. The event is read as a
    // marker without a test, so the lines in this table must not lead to another kind of event.
    auto marker = [](std::string_view line) -> std::optional<MarkerKind> {
        const std::vector<Event> events = events_of(line);
        if (events.empty())
            return std::nullopt;
        EXPECT_EQ(events.size(), 1u);
        return events[0].get<Event::Marker>()->kind;
    };
    using ApiError = MarkerKind::ApiError;
    using Compacted = MarkerKind::Compacted;
    struct Case {
        std::string_view name;
        std::string_view line;
        std::optional<MarkerKind> expected;
    };
    // A rate limit wins over a network that is down, and a rate limit of null counts as absent.
    // Missing retry numbers become 0. A retry number of 4294967296, one more than 32 bits hold,
    // drops the whole record and is not cut to 0. A compaction needs its metadata, but the token
    // count in it may be missing and is then 0.
    const Case cases[] = {
        { "rate limited and down",
            R"({"type":"system","subtype":"api_error","level":"error","error":{"status":529,"rateLimits":{},"isNetworkDown":true},"retryInMs":1000,"retryAttempt":2,"maxRetries":10})",
            MarkerKind { ApiError { ApiErrorClass::RateLimited, 2, 10 } } },
        { "network down", R"({"type":"system","subtype":"api_error","error":{"isNetworkDown":true}})",
            MarkerKind { ApiError { ApiErrorClass::Connection, 0, 0 } } },
        { "connection details",
            R"({"type":"system","subtype":"api_error","error":{"connection":{"code":"ECONNRESET"}}})",
            MarkerKind { ApiError { ApiErrorClass::Connection, 0, 0 } } },
        { "rate limits of null", R"({"type":"system","subtype":"api_error","error":{"rateLimits":null}})",
            MarkerKind { ApiError { ApiErrorClass::Other, 0, 0 } } },
        { "no error", R"({"type":"system","subtype":"api_error","retryAttempt":1})",
            MarkerKind { ApiError { ApiErrorClass::Other, 1, 0 } } },
        { "retry past 32 bits", R"({"type":"system","subtype":"api_error","retryAttempt":4294967296})",
            std::nullopt },
        { "automatic compaction",
            R"({"type":"system","subtype":"compact_boundary","content":"Conversation compacted","compactMetadata":{"trigger":"auto","preTokens":155000}})",
            MarkerKind { Compacted { true, 155000 } } },
        { "manual compaction",
            R"({"type":"system","subtype":"compact_boundary","compactMetadata":{"trigger":"manual"}})",
            MarkerKind { Compacted { false, 0 } } },
        { "compaction without metadata", R"({"type":"system","subtype":"compact_boundary"})", std::nullopt },
        { "other system record", R"({"type":"system","subtype":"turn_duration","durationMs":5})",
            std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals covers both outcomes: the marker that is due, or no event for a
        // record that is to be passed over.
        EXPECT_EQ(marker(c.line), c.expected);
    }
}

TEST(ParseEvents, QueuedTaskNotificationsFinishTasks)
{
    const std::string queued
        = R"({"type":"queue-operation","operation":"enqueue","timestamp":"2026-01-14T19:20:03.219Z","sessionId":"s1","content":")"
        + std::string(NOTIFICATION) + "\"}";
    const std::vector<Event> events = events_of(queued);
    ASSERT_EQ(events.size(), 1u);
    // The change is a variant, so the pointer is null if the task was started and not finished.
    // The assertion stops the test before it is followed.
    const auto* finished = events[0].get<Event::Task>()->change.get<TaskChange::Finished>();
    ASSERT_TRUE(finished);
    const TaskFinish& finish = *finished->finish;
    EXPECT_EQ(*finish.task_id, "b7x2k9");
    EXPECT_EQ(finish.tool_use_id, shared_text("toolu_9"));
    EXPECT_EQ(finish.output_file, "/tmp/claude/tasks/b7x2k9.output");
    EXPECT_EQ(finish.outcome, TaskOutcome::Completed);
    // The notification has no tag of its own for the exit code. The number comes from the words in
    // brackets at the end of the summary.
    EXPECT_EQ(finish.exit_code, 0);
    // Both the JSON escapes and the tags are gone, so the quotes around the command are plain
    // again.
    EXPECT_EQ(*finish.summary, "Background command \"npm test\" completed (exit code 0)");
    EXPECT_FALSE(finish.usage);
    EXPECT_EQ(finish.stamp.time_ms, 1768418403219);

    // Both words have 7 letters, so the rest of the line keeps its place. The same notification
    // leaving the queue must not finish the task a second time.
    std::string dequeued = queued;
    dequeued.replace(dequeued.find("enqueue"), 7, "dequeue");
    EXPECT_TRUE(events_of(dequeued).empty());

    const std::string attachment = R"({"type":"attachment","attachment":{"type":"queued_command","prompt":")"
        + std::string(NOTIFICATION) + R"(","commandMode":"task-notification"},"gitBranch":""})";
    // The same notification can also come as an attachment that holds a queued command, and it
    // gives one event as well.
    const std::vector<Event> attached = events_of(attachment);
    ASSERT_EQ(attached.size(), 1u);
    EXPECT_FALSE(attached[0].stamp()->git_branch) << "an empty branch is no branch";
    std::string other_mode = attachment;
    // The quote and brace after the name make this find the mode and not the opening or closing
    // tag in the prompt, which are followed by an angle bracket. The 17 is the length of the name
    // without them.
    other_mode.replace(other_mode.find("task-notification\"}"), 17, "prompt");
    EXPECT_TRUE(events_of(other_mode).empty());

    std::vector<Event> extras;
    // A finished task is not a main event, so nothing is returned in either call. Without a second
    // list it is dropped without notice, and with one it is added there.
    EXPECT_FALSE(parse_record(queued, Origin::Main, nullptr));
    EXPECT_FALSE(parse_record(queued, Origin::Main, &extras));
    EXPECT_EQ(extras.size(), 1u);
}

TEST(ParseNotification, ReadsTagsAndUsage)
{
    const Stamp stamp;
    // Follows the optional result without a test, so each text given to it must have a valid task
    // id.
    const auto usage_of = [&](std::string_view text) { return parse_notification(text, stamp)->usage; };
    // The values may follow a colon or an equals sign, and lines may end with a carriage return.
    // The usage is found although it stands after the result.
    EXPECT_EQ(usage_of("<task-id>a</task-id><result>r</result><usage>total_tokens: 1200\ntool_uses: "
                       "7\r\nduration_ms=9000</usage>"),
        (TaskUsage { 1200, 7, 9000 }));
    // The tokens of the subagent win over the total, so 5 is kept and not 9. Numbers that are not
    // given stay absent.
    EXPECT_EQ(usage_of("<task-id>a</task-id><usage><subagent_tokens>5</subagent_tokens><total_tokens>9</"
                       "total_tokens></usage>"),
        (TaskUsage { 5, std::nullopt, std::nullopt }));
    EXPECT_EQ(
        usage_of("<task-id>a</task-id><usage><tool_uses>+3</tool_uses><duration_ms>x</duration_ms></usage>"),
        (TaskUsage { std::nullopt, 3, std::nullopt }));
    // Tags inside the result are the tool's output, not the notification's.
    const std::optional<TaskFinish> finish = parse_notification(
        "<task-id>a</task-id><result><status>failed</status></result><status>killed</status>", stamp);
    ASSERT_TRUE(finish);
    // Neither status is used, not the one inside the result and not the one after it either. The
    // status has to stand before the result to count.
    EXPECT_EQ(finish->outcome, TaskOutcome::Unknown);
    EXPECT_EQ(parse_notification("<task-id>a</task-id><status> stopped </status>", stamp)->outcome,
        TaskOutcome::Stopped);
    // A dot is not allowed in a task id, and without a valid id there is no notification at all.
    // The next lines set the longest id at 64 characters.
    EXPECT_FALSE(parse_notification("<task-id>a.b</task-id>", stamp));
    EXPECT_TRUE(parse_notification("<task-id>" + test::chars(64, 'x', "</task-id>"), stamp));
    EXPECT_FALSE(parse_notification("<task-id>" + test::chars(65, 'x', "</task-id>"), stamp));
    // A line break in the output file costs that one field. The notification itself is still read.
    EXPECT_FALSE(
        parse_notification("<task-id>a</task-id><output-file>a\nb</output-file>", stamp)->output_file);
    // A missing summary is an empty text, so the summary can be followed without a test, unlike
    // the output file.
    EXPECT_EQ(*parse_notification("<task-id>a</task-id>", stamp)->summary, "");
}

TEST(NotificationText, SkipsLeadingReminders)
{
    // Several reminders and the white space between them are skipped, and the result starts at the
    // notification's own tag.
    EXPECT_EQ(
        notification_text("  <system-reminder>a</system-reminder>\n<system-reminder>b</system-reminder> "
                          "<task-notification>x"),
        "<task-notification>x");
    // A reminder that is never closed hides what follows, and any other text in front means that
    // this is not a notification.
    EXPECT_FALSE(notification_text("<system-reminder>a <task-notification>x"));
    EXPECT_FALSE(notification_text("note <task-notification>x"));
    // The first match is taken and its content trimmed. A tag that is not closed gives nothing,
    // not the rest of the text.
    EXPECT_EQ(tag("<a> x </a><a>y</a>", "a"), "x");
    EXPECT_FALSE(tag("<a>x", "a"));
}

TEST(ParseEvents, LaunchRecordsStartTasks)
{
    // The first tool result has no id, so the id of the call has to come from the second block.
    // The path of the output file stands only in the sentence of that block, not in the tool's
    // result.
    const std::string shell
        = R"({"type":"user","message":{"role":"user","content":[{"type":"tool_result","content":"x"},{"tool_use_id":"toolu_5","type":"tool_result","content":[{"type":"text","text":"Command running in background with ID: bg_1. Output is being written to: /tmp/claude/tasks/bg_1.output"}],"is_error":false}]},"toolUseResult":{"stdout":"","backgroundTaskId":"bg_1"},"timestamp":"2026-01-14T19:20:03.219Z"})";
    const std::vector<Event> events = events_of(shell);
    // The marker comes first and the start of the task second, and both carry the same id of the
    // call.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].get<Event::Marker>()->kind,
        (MarkerKind { MarkerKind::ToolDone { shared_text("toolu_5") } }));
    const TaskStart& start = *events[1].get<Event::Task>()->change.get<TaskChange::Started>()->start;
    EXPECT_EQ(start.kind, TaskKind::Shell);
    EXPECT_EQ(*start.id, "bg_1");
    EXPECT_EQ(start.tool_use_id, shared_text("toolu_5"));
    EXPECT_EQ(start.output_file, "/tmp/claude/tasks/bg_1.output");
    // A shell task gets no description from this line, since its result has none.
    EXPECT_FALSE(start.description);

    // Read without a secondary list (session discovery), the same line gives only its marker.
    const std::optional<Event> main = parse_record(shell, Origin::Main, nullptr);
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->get<Event::Marker>());

    // The background id has a dot and is therefore no valid task id. The line falls back to the
    // agent's id, and the task is started as an agent and not as a shell.
    const std::string agent
        = R"({"type":"user","message":{"content":[{"tool_use_id":"toolu_6","type":"tool_result","content":"launched"}]},"toolUseResult":{"backgroundTaskId":"has.dot","status":"async_launched","agentId":"a1b2","description":"  Explore\nthe code ","outputFile":"/tmp/a1b2.output"}})";
    const std::vector<Event> launched = events_of(agent);
    ASSERT_EQ(launched.size(), 2u);
    const TaskStart& subagent = *launched[1].get<Event::Task>()->change.get<TaskChange::Started>()->start;
    EXPECT_EQ(subagent.kind, TaskKind::Agent);
    EXPECT_EQ(*subagent.id, "a1b2");
    // The text is trimmed and the line break turns into a space, so the description fits on one
    // line.
    EXPECT_EQ(subagent.description, shared_text("Explore the code"));
    // For an agent the path comes from a field of the result, not from a sentence in the text.
    EXPECT_EQ(subagent.output_file, "/tmp/a1b2.output");

    std::string no_result = shell;
    // The key with its quotes is 15 bytes long. Renaming it leaves the sentence about the
    // background command in place, so the check shows that the sentence alone starts nothing.
    no_result.replace(no_result.find(R"("toolUseResult")"), 15, R"("otherResult")");
    EXPECT_EQ(events_of(no_result).size(), 1u) << "no launch without its result, whatever the text says";
}

TEST(ParseEvents, OutputFileOfAShellTaskIsOneLine)
{
    // The text is pasted into a JSON string, so a line break in it must be written as an escape,
    // as the last check does.
    auto output_file = [](std::string_view text) {
        const std::string line
            = R"({"type":"user","message":{"content":[{"tool_use_id":"t","type":"tool_result","content":")"
            + std::string(text) + R"("}]},"toolUseResult":{"backgroundTaskId":"b1"}})";
        const std::vector<Event> events = events_of(line);
        // The task start is the second event, after the marker. If it were missing, the access
        // would throw and fail the test, where plain indexing would read past the end.
        return events.at(1).get<Event::Task>()->change.get<TaskChange::Started>()->start->output_file;
    };
    // The path runs up to and including .output, and the words after it are cut off. A path
    // without that ending, or with a line break in it, gives no file, but the task itself still
    // starts.
    EXPECT_EQ(output_file("Output is being written to:  /tmp/b1.output and more"), "/tmp/b1.output");
    EXPECT_EQ(output_file("Output is being written to: /tmp/b1.log"), std::nullopt);
    EXPECT_EQ(output_file("Output is being written to: /tmp\\n/b1.output"), std::nullopt);
}

TEST(ParseEvents, UserRecords)
{
    struct Case {
        std::string_view name;
        std::string line;
        Origin origin;
        std::vector<Event> expected;
    };
    const Stamp stamp { .time_ms = 1768418403219 };
    // A line from a subagent's transcript is stamped as a sidechain even when it has no such key
    // of its own.
    const Stamp sidechain { .time_ms = 1768418403219, .sidechain = true };
    // Starts with a comma and ends with the brace of the record, so the lines it is added to must
    // leave the record open.
    const std::string time = R"(,"timestamp":"2026-01-14T19:20:03.219Z"})";
    const std::string reminder = "<system-reminder>x</system-reminder> ";
    // Text typed by the user becomes a prompt, on one line and with blocks joined by a space, but
    // not if it is marked meta, on a sidechain or from a subagent. The interruption text gives a
    // marker as user text, but an error activity as a failed tool result. An error needs no call
    // id. Successful results are reported for subagents too. The last case has no time, so its
    // stamp is empty.
    const Case cases[] = {
        { "prompt", R"({"type":"user","message":{"role":"user","content":"Fix  the login bug"})" + time,
            Origin::Main, { Event::Prompt { stamp, "Fix the login bug" } } },
        { "prompt of text blocks",
            R"({"type":"user","message":{"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})"
                + time,
            Origin::Main, { Event::Prompt { stamp, "a b" } } },
        { "meta prompt", R"({"type":"user","isMeta":true,"message":{"content":"hello"})" + time, Origin::Main,
            {} },
        { "subagent prompt", R"({"type":"user","message":{"content":"hello"})" + time, Origin::Subagent, {} },
        { "sidechain prompt", R"({"type":"user","isSidechain":true,"message":{"content":"hello"})" + time,
            Origin::Main, {} },
        { "interrupted",
            R"({"type":"user","message":{"content":[{"type":"text","text":"[Request interrupted by user]"}]})"
                + time,
            Origin::Main, { Event::Marker { stamp, { MarkerKind::Interrupted {} } } } },
        { "interrupted tool",
            R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"t4","content":"[Request interrupted by user for tool use]","is_error":true}]})"
                + time,
            Origin::Main,
            { Event::Activity { .stamp = stamp,
                .detail = { .tool_use_id = shared_text("t4") },
                .kind = ActivityKind::Error } } },
        { "failed call without id",
            R"({"type":"user","message":{"content":[{"type":"tool_result","content":"Exit code 1","is_error":true}]})"
                + time,
            Origin::Main, { Event::Activity { .stamp = stamp, .kind = ActivityKind::Error } } },
        { "compaction summary",
            R"({"type":"user","isCompactSummary":true,"message":{"content":"This session is being continued"})"
                + time,
            Origin::Main, { Event::Activity { .stamp = stamp, .kind = ActivityKind::Compacting } } },
        { "tool result text",
            R"({"type":"user","message":{"content":[{"tool_use_id":"t1","type":"tool_result","content":"ok"}]})"
                + time,
            Origin::Subagent,
            { Event::Marker { sidechain, { MarkerKind::ToolDone { shared_text("t1") } } } } },
        { "result of a failed call only",
            R"({"type":"user","message":{"content":[{"tool_use_id":"t1","is_error":true}]}})", Origin::Main,
            { Event::Activity { .stamp = {},
                .detail = { .tool_use_id = shared_text("t1") },
                .kind = ActivityKind::Error } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole lists are compared, so an event too many fails as surely as a missing one. An
        // empty list means that the line is passed over.
        EXPECT_EQ(events_of(c.line, c.origin), c.expected);
    }
    // A notification is read even where no prompt would be, and then there is no prompt.
    for (const std::string_view flags : { "", R"("isMeta":true,)" }) {
        // The plain round runs as the main session, where a prompt would be possible, and the meta
        // round as a subagent, where two rules forbid one. Both must give the task and nothing
        // else. The two reminders in front are skipped.
        const std::vector<Event> notified
            = events_of(R"({"type":"user",)" + std::string(flags) + R"("message":{"content":")" + reminder
                    + reminder + std::string(NOTIFICATION) + "\"}" + time,
                flags.empty() ? Origin::Main : Origin::Subagent);
        ASSERT_EQ(notified.size(), 1u);
        EXPECT_TRUE(notified[0].get<Event::Task>());
    }
}

TEST(ParseEvents, PlanLines)
{
    const std::vector<Event> attachment = events_of(
        R"({"type":"attachment","attachment":{"type":"plan_mode","planFilePath":" /home/u/.claude/plans/p.md ","isSubAgent":false},"timestamp":"2026-01-14T19:20:03.219Z","cwd":"/w"})");
    ASSERT_EQ(attachment.size(), 1u);
    // This reference and the checks on it depend on the list above staying alive, because the
    // record is held by its event.
    const plan_records::PlanRecord& path = *attachment[0].get<Event::Plan>()->record;
    EXPECT_EQ(path.kind,
        (PlanRecordKind { PlanRecordKind::PlanPath { shared_text("/home/u/.claude/plans/p.md") } }));
    // The line has a working directory, and it must not show up in the stamp.
    EXPECT_EQ(path.stamp, (Stamp { .time_ms = 1768418403219 })) << "plan lines carry only time and sidechain";

    const std::vector<Event> pr
        = events_of(R"({"type":"pr-link","prNumber":42,"prUrl":"https://github.com/o/r/pull/42"})");
    // The line has no timestamp and is still reported: a time is not needed for a plan record.
    ASSERT_EQ(pr.size(), 1u);
    EXPECT_EQ(pr[0].get<Event::Plan>()->record->kind,
        (PlanRecordKind {
            PlanRecordKind::PullRequest { 42, shared_text("https://github.com/o/r/pull/42") } }));

    const std::vector<Event> report = events_of(
        R"({"type":"user","message":{"content":[{"tool_use_id":"toolu_8","type":"tool_result","content":"Plan updated: step 2 of 5"}]}})");
    // The text of an ordinary tool result is read a second time as a step report, so the marker is
    // followed by a plan record with the same call id. The numbers 2 and 5 are taken from the
    // words.
    ASSERT_EQ(report.size(), 2u);
    EXPECT_TRUE(report[0].get<Event::Marker>());
    EXPECT_EQ(report[1].get<Event::Plan>()->record->kind,
        (PlanRecordKind { PlanRecordKind::StepReport {
            shared_text("toolu_8"), { plan_records::StepNotice::Updated { 2, 5 } } } }));
}

TEST(SessionEvent, CopiesShareRecordsAndCompareByContent)
{
    const std::vector<Event> events = events_of(EDIT_RESULT);
    // Copying an event copies a handle to the edit, not the edit itself, which same() makes
    // visible. Parsing the line again builds a separate record that still compares equal.
    const Event copy = events[0];
    EXPECT_TRUE(copy.get<Event::Edit>()->edit.same(events[0].get<Event::Edit>()->edit));
    const std::vector<Event> again = events_of(EDIT_RESULT);
    EXPECT_FALSE(again[0].get<Event::Edit>()->edit.same(events[0].get<Event::Edit>()->edit));
    EXPECT_EQ(again[0], events[0]);

    // Two commands cut for display at the same place still tell apart by the hash of the whole command.
    auto command = [](char last) {
        std::string line
            = R"({"type":"assistant","message":{"content":[{"type":"tool_use","id":"t","name":"Bash","input":{"command":")";
        line.append(3000, 'x');
        line += last;
        line += R"("}}]}})";
        return events_of(line);
    };
    const std::vector<Event> ending_a = command('a');
    const std::vector<Event> ending_b = command('b');
    const ShellCommand& first = *ending_a[1].get<Event::Shell>()->command;
    const ShellCommand& second = *ending_b[1].get<Event::Shell>()->command;
    EXPECT_EQ(*first.command, *second.command);
    EXPECT_NE(first.command_hash, second.command_hash);
    // Equality has to include the hash. By their shown texts alone, these two different commands
    // would count as the same.
    EXPECT_NE(first, second);

    const std::vector<Event> huge = events_of(
        R"({"type":"assistant","message":{"content":[{"type":"text"}],"usage":{"input_tokens":18446744073709551615,"cache_read_input_tokens":2}}})");
    // The first count is the largest 64-bit number, so adding 2 goes past zero and ends at 1. The
    // total must not be relied on for such input, but the line is still read.
    EXPECT_EQ(huge[0].get<Event::Activity>()->usage->input_total, 1u) << "wrapping addition";
}

TEST(ParseEvents, ABrokenLineGivesNothing)
{
    // The brace that closes the record is missing, although the message inside it is complete. No
    // event may be made from the part that could be read.
    EXPECT_TRUE(events_of(R"({"type":"assistant","message":{"content":[{"type":"text"}]})").empty());
    // The line is well formed but repeats a key that the decoder reads, and this costs the whole
    // line and not just the flag.
    EXPECT_TRUE(events_of(
        R"({"type":"assistant","isSidechain":true,"isSidechain":false,"message":{"content":[{"type":"text"}]}})")
                    .empty());
    // Empty input and plain text are passed over in the same way, with an empty list and no error
    // for the caller to handle.
    EXPECT_TRUE(events_of("").empty());
    EXPECT_TRUE(events_of("not json").empty());
}

} // namespace
} // namespace live_diff::transcript
