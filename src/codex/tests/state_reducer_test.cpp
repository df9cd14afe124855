/*
 * Drives CodexViewState::apply with protocol messages written as JSON text and checks the state
 * that results. The helpers build the frames, test::event and apply_frames turn them into events,
 * and the view folds these one after another into its threads, counters and diagnostics. The
 * helpers name thread t and mostly turn u1, so the frames of a case meet in the same entry and
 * their order is part of what is checked. Many cases compare a text dump, which also catches a
 * side effect nobody asked about. The last cases call the status word and metadata helpers
 * directly.
 */
#include "codex/state.hpp"

#include "codex/tests/state_support.hpp"
#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace codex::state {
namespace {

using test::apply_frames;
using test::dump;
using test::event;
using test::json_value;

// The parameters are pasted in unchanged, so callers must pass finished JSON.
std::string frame(std::string_view method, std::string_view params)
{
    return R"({"method":")" + std::string(method) + R"(","params":)" + std::string(params) + "}";
}

// The id is what makes a message a request that expects an answer. Without it the same text would
// be a notification.
std::string request(int id, std::string_view method, std::string_view params)
{
    return R"({"id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) + R"(","params":)"
        + std::string(params) + "}";
}

// The text passes through the JSON writer, so newlines and quotes in it are escaped. Item and turn
// ids are pasted in as they are and must not need escaping.
std::string agent_delta(std::string_view item, std::string_view text, std::string_view turn = "u1")
{
    return frame("item/agentMessage/delta",
        R"({"threadId":"t","turnId":")" + std::string(turn) + R"(","itemId":")" + std::string(item)
            + R"(","delta":)" + test::compact(platform::json::Value(text)) + "}");
}

// The item has no phase, so it projects to a plain AgentMessage even if its deltas had opened it
// as commentary.
std::string completed_message(std::string_view item, std::string_view text, std::string_view turn = "u1")
{
    return frame("item/completed",
        R"({"threadId":"t","turnId":")" + std::string(turn) + R"(","item":{"type":"agentMessage","id":")"
            + std::string(item) + R"(","text":)" + test::compact(platform::json::Value(text)) + "}}");
}

std::string turn_completed(std::string_view turn_json)
{
    return frame("turn/completed", R"({"threadId":"t","turn":)" + std::string(turn_json) + "}");
}

TEST(CodexReducer, StreamedMessageThenCompletionThenLateDelta)
{
    CodexViewState view;
    // The first delta finds nothing to add to, so it creates the thread and an open item and makes
    // u1 the active turn. The thread is not selected, so the result is Changed and one unread
    // event.
    EXPECT_EQ(view.apply(event(agent_delta("m1", "Hel"))), CodexViewChange::Changed);
    EXPECT_EQ(view.apply(event(agent_delta("m1", "lo\n"))), CodexViewChange::Changed);
    EXPECT_EQ(dump(view.threads.at("t")),
        "task t \"Untitled Codex task\" active turn=u1 unread=1\n"
        "  AgentCommentary m1@u1 open \"Hello\\n\"\n");

    view.select_thread("t");
    // The thread is on screen now, and the same kind of event reports TranscriptChanged. The
    // completed text replaces what was streamed instead of being added to it.
    EXPECT_EQ(view.apply(event(completed_message("m1", "Hello there"))), CodexViewChange::TranscriptChanged);
    // Status and turn are cleared by hand, so that a late delta which wrongly revived the turn
    // would show in the dump.
    view.threads.at("t").status = ThreadStatus::Idle;
    view.threads.at("t").current_turn_id.reset();
    // The delta after completion is counted, as events=4 shows, and leaves a diagnostic. Text,
    // status and turn stay as they were.
    EXPECT_EQ(view.apply(event(agent_delta("m1", " late"))), CodexViewChange::TranscriptChanged);
    EXPECT_EQ(dump(view),
        "task t \"Untitled Codex task\" idle turn=- unread=0\n"
        "  AgentMessage m1@u1 done \"Hello there\"\n"
        "events=4 unknown=0 unsupported=0 raw_reasoning=0\n"
        "diagnostic protocol: ignored late delta after authoritative item completion\n");
}

TEST(CodexReducer, TurnTimingsAndEndings)
{
    // The turn is the object inside the turn/completed frame, and dumped is the whole thread after
    // it.
    struct Case {
        std::string_view name;
        std::string_view turn;
        std::string_view dumped;
    };
    // Start and end arrive in seconds and are stored in milliseconds, while durationMs already is
    // in milliseconds. A reported duration wins: 1500 stands although the times are 89 seconds
    // apart. Without one, 12000 - 10000 gives 2000, and an end before the start gives no timing at
    // all. A failed turn leaves the thread in system error, an interrupted one leaves it idle, and
    // both timings read Stopped.
    const Case cases[] = {
        { "reported duration",
            R"({"id":"u1","status":"completed","durationMs":1500,"startedAt":10,"completedAt":99})",
            "task t \"Untitled Codex task\" idle turn=- unread=1\n"
            "  timing u1 Completed 1500ms CodexDuration from 10000 to 99000\n" },
        { "timestamps only", R"({"id":"u1","status":"completed","startedAt":10,"completedAt":12})",
            "task t \"Untitled Codex task\" idle turn=- unread=1\n"
            "  timing u1 Completed 2000ms CodexTimestamps from 10000 to 12000\n" },
        { "completed before started", R"({"id":"u1","status":"completed","startedAt":12,"completedAt":10})",
            "task t \"Untitled Codex task\" idle turn=- unread=1\n" },
        { "interrupted", R"({"id":"u1","status":"Interrupted","durationMs":5})",
            "task t \"Untitled Codex task\" idle turn=- unread=1\n"
            "  timing u1 Stopped 5ms CodexDuration from - to -\n" },
        { "failed", R"({"id":"u1","status":"failed","durationMs":7})",
            "task t \"Untitled Codex task\" system error turn=- unread=1\n"
            "  timing u1 Stopped 7ms CodexDuration from - to -\n" },
        { "no id: the turn is over and nothing keeps its timer", R"({"status":"completed"})",
            "task t \"Untitled Codex task\" idle turn=- unread=1\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each row, so that no timing or unread count carries over.
        CodexViewState view;
        apply_frames(
            view, { frame("turn/started", R"({"threadId":"t","turn":{"id":"u1","startedAt":10}})") });
        // The common starting point: a live timer counting from the local clock, which the
        // completion has to replace or remove.
        EXPECT_EQ(dump(view.threads.at("t")),
            "task t \"Untitled Codex task\" active turn=u1 unread=1\n"
            "  timing u1 Running -ms LocalMonotonic from 10000 to - live\n");
        apply_frames(view, { turn_completed(c.turn) });
        EXPECT_EQ(dump(view.threads.at("t")), c.dumped);
    }
}

TEST(CodexReducer, CompletionOfAnOlderTurnRecordsOnlyItsTiming)
{
    CodexViewState view;
    // The item makes u1 known, then u2 becomes the active turn, so the completion of u1 below
    // arrives late.
    apply_frames(view,
        { frame("item/started", R"({"threadId":"t","turnId":"u1","item":{"type":"agentMessage","id":"m1"}})"),
            frame("turn/started", R"({"threadId":"t","turn":{"id":"u2"}})") });
    view.select_thread("t");
    // The thread is selected, yet the result is only Changed, since no item is touched. Turn u2
    // stays active with its timer running, and u1 gets its 40 ms.
    EXPECT_EQ(view.apply(event(turn_completed(R"({"id":"u1","status":"completed","durationMs":40})"))),
        CodexViewChange::Changed);
    EXPECT_EQ(dump(view),
        "task t \"Untitled Codex task\" active turn=u2 unread=0\n"
        "  AgentMessage m1@u1 open \"\"\n"
        "  timing u1 Completed 40ms CodexDuration from - to -\n"
        "  timing u2 Running -ms LocalMonotonic from - to - live\n"
        "events=3 unknown=0 unsupported=0 raw_reasoning=0\n"
        "diagnostic protocol: ignored completion for a turn older than the active turn\n");
}

TEST(CodexReducer, SubmissionFailsWhenTheTurnEndsUnconfirmed)
{
    CodexViewState view;
    CodexThreadState& thread = view.thread_mut("t");
    // Stands for a message that was sent and waits for the server to repeat it.
    thread.pending_submission = CodexPendingSubmission { .local_id = 1, .visible_text = "hi" };
    // The turn starts and ends without a user message in between, which is what marks the
    // submission as failed.
    apply_frames(view,
        { frame("turn/started", R"({"threadId":"t","turn":{"id":"u1"}})"),
            turn_completed(R"({"id":"u1","status":"completed"})") });
    EXPECT_EQ(dump(view.threads.at("t")),
        "task t \"Untitled Codex task\" idle turn=- unread=1\n"
        "  submission Failed The turn ended without authoritative user-message confirmation.\n");

    // The echoed user message confirms it.
    thread.pending_submission = CodexPendingSubmission { .local_id = 2, .visible_text = "again" };
    // The start of the item is enough, there is no need to wait for its completion. Its text
    // equals the visible text of the submission.
    apply_frames(view,
        { frame("item/started",
            R"({"threadId":"t","turnId":"u2","item":{"type":"userMessage","id":"x","content":[{"type":"text","text":"again"}]}})") });
    EXPECT_FALSE(view.threads.at("t").pending_submission);

    CodexPendingSubmission one { .local_id = 3, .status = SubmissionStatus::Failed, .failure = "a" };
    CodexPendingSubmission other = one;
    other.failure = "b";
    // The failure text takes part in the comparison, so two failed submissions with different
    // reasons are not equal.
    EXPECT_NE(one, other);
}

TEST(CodexReducer, ApprovalsDecideTheStatusAndCountInTheBackground)
{
    // The request ids 5 and 6 are what the resolved frames refer to later.
    const std::string command = request(5, "item/commandExecution/requestApproval",
        R"({"threadId":"t","turnId":"u1","itemId":"c","command":"rm -rf build"})");
    const std::string input = request(
        6, "item/tool/requestUserInput", R"({"threadId":"t","turnId":"u1","itemId":"q","questions":[]})");
    auto resolved = [](int id) {
        return frame("serverRequest/resolved", R"({"threadId":"t","requestId":)" + std::to_string(id) + "}");
    };

    CodexViewState view;
    apply_frames(view, { frame("turn/started", R"({"threadId":"t","turn":{"id":"u1"}})"), command });
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::WaitingForApproval);
    EXPECT_EQ(view.threads.at("t").unread_count, 2u); // one for the turn, one for the request
    apply_frames(view, { input });
    // The approval is still open as well, but the thread now shows that it waits for input.
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::WaitingForInput);
    EXPECT_EQ(view.threads.at("t").unread_count, 3u);
    apply_frames(view, { agent_delta("m", "x") });
    EXPECT_EQ(view.threads.at("t").unread_count, 3u); // other events only make it at least 1

    apply_frames(view, { resolved(6) });
    // Resolving one request does not simply make the thread active. The status is worked out again
    // from what is left: first approval 5, then the running turn.
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::WaitingForApproval);
    apply_frames(view, { resolved(5) });
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::Active);
    apply_frames(view, { resolved(5) }); // already gone: nothing else happens
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::Active);

    // Request 5 is sent again and outlives its turn. The thread keeps waiting after the
    // completion, and only the answer lets it become idle, as no turn is left.
    apply_frames(view, { command, turn_completed(R"({"id":"u1","status":"completed"})") });
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::WaitingForApproval);
    apply_frames(view, { resolved(5) });
    EXPECT_EQ(view.threads.at("t").status, ThreadStatus::Idle);

    view.select_thread("t");
    // On the selected thread a request counts as seen at once: it changes the transcript and adds
    // nothing to the unread count.
    EXPECT_EQ(view.apply(event(command)), CodexViewChange::TranscriptChanged);
    EXPECT_EQ(view.threads.at("t").unread_count, 0u);
}

TEST(CodexReducer, ThreadStatusChanges)
{
    // ends_turn says whether the status also clears the current turn and its running timer.
    struct Case {
        std::string_view status;
        ThreadStatus expected;
        bool ends_turn;
    };
    // With both flags set, approval wins whatever their order. Flags that are not strings are
    // skipped, and flags that are not an array count as none. The last three rows differ in one
    // point: notLoaded ends the turn, while an unknown or missing type gives the same status but
    // leaves the turn running.
    const Case cases[] = {
        { R"({"type":"idle"})", ThreadStatus::Idle, true },
        { R"({"type":"active","activeFlags":["waitingOnUserInput","waitingOnApproval"]})",
            ThreadStatus::WaitingForApproval, false },
        { R"({"type":"active","activeFlags":[7,"waitingOnUserInput"]})", ThreadStatus::WaitingForInput,
            false },
        { R"({"type":"active","activeFlags":"waitingOnApproval"})", ThreadStatus::Active, false },
        { R"({"type":"systemError"})", ThreadStatus::SystemError, true },
        { R"({"type":"notLoaded"})", ThreadStatus::NotLoaded, true },
        { R"({"type":"sleeping"})", ThreadStatus::NotLoaded, false },
        { R"({})", ThreadStatus::NotLoaded, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        CodexViewState view;
        apply_frames(view, { frame("turn/started", R"({"threadId":"t","turn":{"id":"u1"}})") });
        // Starting the turn has counted as unread, so the count is cleared to show that a status
        // change adds nothing.
        view.threads.at("t").unread_count = 0;
        apply_frames(view,
            { frame("thread/status/changed", R"({"threadId":"t","status":)" + std::string(c.status) + "}") });
        const CodexThreadState& thread = view.threads.at("t");
        EXPECT_EQ(thread.status, c.expected);
        EXPECT_EQ(thread.current_turn_id.has_value(), !c.ends_turn);
        EXPECT_EQ(thread.turn_timings.contains("u1"), !c.ends_turn); // a running timer ends with the turn
        EXPECT_EQ(thread.unread_count, 0u);
    }
}

TEST(CodexReducer, AnItemsRevisionMovesWithEachChangeOfWhatItShows)
{
    CodexViewState view;
    // Looks the item up again on each call, since an event may move the items or replace them.
    auto revision = [&view](size_t index) { return view.threads.at("t").items.at(index).revision; };
    view.apply(event(agent_delta("m1", "Hel")));
    std::vector<uint64_t> seen { revision(0) };
    // Each step changes what the item shows, through a different path of the reducer.
    for (const std::string& frame_text : { agent_delta("m1", "lo"),
             frame("item/reasoning/summaryPartAdded",
                 R"({"threadId":"t","turnId":"u1","itemId":"r","summaryIndex":0})"),
             frame("item/reasoning/summaryTextDelta",
                 R"({"threadId":"t","turnId":"u1","itemId":"r","summaryIndex":0,"delta":"why"})"),
             completed_message("m1", "Hello there") }) {
        view.apply(event(frame_text));
        // Both items are checked after each frame, and a number is noted only once. An item that
        // stays the same therefore adds nothing, and a number used by both items would be missing
        // from the total.
        const auto& items = view.threads.at("t").items;
        for (size_t index = 0; index < items.size(); ++index)
            if (std::find(seen.begin(), seen.end(), items[index].revision) == seen.end())
                seen.push_back(items[index].revision);
    }
    // The five are m1 with "Hel", m1 with "Hello", r when still empty, r with "why", and m1 when
    // completed.
    EXPECT_EQ(seen.size(), 5u) << "one revision for each state the two items were in";

    // What changes nothing the item shows leaves it be.
    uint64_t done = revision(0);
    view.apply(event(agent_delta("m1", " late")));
    EXPECT_EQ(revision(0), done);
    EXPECT_EQ(view.threads.at("t").items.at(0).text, "Hello there");
}

TEST(CodexReducer, ReasoningSummaryFromParts)
{
    // The text is pasted into the JSON without escaping, so it must not contain quotes or line
    // breaks.
    auto summary_delta = [](int index, std::string_view text) {
        return frame("item/reasoning/summaryTextDelta",
            R"({"threadId":"t","turnId":"u1","itemId":"r","summaryIndex":)" + std::to_string(index)
                + R"(,"delta":")" + std::string(text) + R"("})");
    };
    CodexViewState view;
    apply_frames(view,
        { frame("item/reasoning/summaryPartAdded",
              R"({"threadId":"t","turnId":"u1","itemId":"r","summaryIndex":1})"),
            summary_delta(1, "second"), summary_delta(0, "first"), summary_delta(1, " part"),
            frame("item/reasoning/textDelta",
                R"({"threadId":"t","turnId":"u1","itemId":"r","delta":"hidden"})") });
    // The text follows the part index, while the details keep the order of arrival, with part 1
    // before part 0. The raw reasoning text appears nowhere in the dump. It only raises
    // raw_reasoning to 1.
    EXPECT_EQ(dump(view),
        "task t \"Untitled Codex task\" active turn=u1 unread=1\n"
        "  Reasoning r@u1 open \"first\\nsecond part\" {\"summaryParts\":{\"1\":\"second "
        "part\",\"0\":\"first\"}}\n"
        "events=5 unknown=0 unsupported=0 raw_reasoning=1\n");

    // The completed summary replaces the collected parts. The part announced after it is ignored
    // and leaves only a diagnostic.
    apply_frames(view,
        { frame("item/completed",
              R"({"threadId":"t","turnId":"u1","item":{"type":"reasoning","id":"r","summary":["done"]}})"),
            frame("item/reasoning/summaryPartAdded",
                R"({"threadId":"t","turnId":"u1","itemId":"r","summaryIndex":2})") });
    EXPECT_EQ(view.threads.at("t").items.at(0).text, "done");
    EXPECT_EQ(view.diagnostics.entries().back().text,
        "ignored late reasoning boundary after authoritative item completion");
}

TEST(CodexReducer, CommandOutputKeepsItsHeadAndNewestTail)
{
    CodexViewState view;
    std::string chunk(64 * 1024, 'o');
    // The mark in front tells the chunks apart. The newline is written as an escape within a raw
    // string, so it is the JSON parser that turns it into a real one. Each delta thus adds 1 +
    // 65536 + 1 = 65538 characters.
    auto output = [&](char mark) {
        return frame("item/commandExecution/outputDelta",
            R"({"threadId":"t","turnId":"u1","itemId":"c","delta":")" + std::string(1, mark) + chunk
                + R"(\n"})");
    };
    // Six deltas make 393228 characters, enough to overrun the limit, so output has to be cut
    // while it is still arriving.
    for (char mark : std::string("abcdef"))
        view.apply(event(output(mark)));
    const CodexTimelineItem& item = view.threads.at("t").items.at(0);
    EXPECT_EQ(item.kind, CodexItemKind::CommandExecution);
    // Exactly the limit, so the marker is counted within it and does not come on top.
    EXPECT_EQ(item.text.size(), COMMAND_TEXT_LIMIT);
    EXPECT_TRUE(item.text.starts_with("a" + chunk.substr(0, 100)));
    // The last chunk survives whole, down to its newline, and the beginning of the first one is
    // still in front.
    EXPECT_TRUE(item.text.ends_with("f" + chunk + "\n"));
    // The first and the last marker are at the same place, so cutting again does not leave a
    // second one behind.
    EXPECT_EQ(item.text.find(TRUNCATION_MARKER), item.text.rfind(TRUNCATION_MARKER));
}

TEST(CodexReducer, ServerWideEventsAndUnknownTraffic)
{
    CodexViewState view;
    // Account, rate limit and login events belong to no thread. The token usage names t and
    // creates it, but does not make it active or unread.
    apply_frames(view,
        { frame("account/updated", R"({"authMode":"chatgpt","access_token":"secret"})"),
            frame("account/rateLimits/updated", R"({"rateLimits":{"limitId":"codex"}})"),
            frame("account/login/completed", R"({"success":true})"),
            frame(
                "thread/tokenUsage/updated", R"({"threadId":"t","tokenUsage":{"total":{"totalTokens":15}}})"),
            frame("fancy/new/thing", R"({"x":1})"), request(9, "item/tool/call", R"({"a":1})") });
    EXPECT_EQ(test::compact(*view.account),
        R"({"authMode":"chatgpt","access_token":"[redacted sensitive value]"})");
    EXPECT_EQ(test::compact(*view.rate_limits), R"({"rateLimits":{"limitId":"codex"}})");
    EXPECT_EQ(test::compact(*view.login), R"({"success":true})");
    EXPECT_EQ(test::compact(*view.threads.at("t").token_usage), R"({"total":{"totalTokens":15}})");
    // The unsupported request also counts as unknown, hence 2 and 1. The diagnostics give the
    // method and the size of the parameters, not their content: {"x":1} has 7 bytes.
    EXPECT_EQ(dump(view),
        "task t \"Untitled Codex task\" not loaded turn=- unread=0\n"
        "events=6 unknown=2 unsupported=1 raw_reasoning=0\n"
        "diagnostic unknown-notification: method=fancy/new/thing payload_bytes=7\n"
        "diagnostic unsupported-request: method=item/tool/call payload_bytes=7\n");
    view.select_thread("t");
    // Token usage is not part of the transcript, so even the selected thread reports only Changed.
    EXPECT_EQ(view.apply(event(frame("thread/tokenUsage/updated", R"({"threadId":"t","tokenUsage":{}})"))),
        CodexViewChange::Changed);
}

TEST(CodexReducer, CountersSaturate)
{
    // The counters start at their highest value, where one more plain increment would wrap around
    // to 0.
    CodexViewState view;
    view.events_applied = UINT64_MAX;
    view.raw_reasoning_excluded = UINT64_MAX;
    view.thread_mut("t").unread_count = UINT64_MAX;
    // The first frame names no thread, but still counts as an event and as raw reasoning. The
    // approval request is the one that would raise the unread count.
    apply_frames(view,
        { frame("item/reasoning/textDelta", R"({"delta":"x"})"),
            request(1, "item/fileChange/requestApproval", R"({"threadId":"t","turnId":"u","itemId":"i"})") });
    EXPECT_EQ(view.events_applied, UINT64_MAX);
    EXPECT_EQ(view.raw_reasoning_excluded, UINT64_MAX);
    EXPECT_EQ(view.threads.at("t").unread_count, UINT64_MAX);
}

TEST(CodexStatusWords, RunningAndStopped)
{
    // Case, underscores and inner spaces do not matter, so the spellings of different sources
    // compare equal.
    for (std::string_view word : { "active", "In_Progress", "inProgress", "In Progress", "RUNNING" })
        EXPECT_TRUE(codex_status_running(word)) << word;
    for (std::string_view word : { "idle", "completed", "" })
        EXPECT_FALSE(codex_status_running(word)) << word;
    for (std::string_view word : { "failed", "Cancelled", "canceled", "INTERRUPTED" })
        EXPECT_TRUE(codex_status_stopped(word)) << word;
    // A word can be neither running nor stopped, as "completed" is. The leading space in " failed"
    // is enough to prevent a match.
    for (std::string_view word : { "completed", "in_progress", " failed" })
        EXPECT_FALSE(codex_status_stopped(word)) << word;
}

TEST(ApplyThreadMetadata, TitleAndSettings)
{
    // The effort "-" stands for none.
    struct Case {
        std::string_view summary;
        std::string_view title;
        std::string_view effort;
    };
    // The name comes first, then the title, then the preview. A null name is passed over, but a
    // name of the wrong type ends the search and the old title stays. A blank title does not
    // replace the old one either, while spaces around real text are kept. In the same way a
    // reasoningEffort that is present hides effort, even if it is no text.
    const Case cases[] = {
        { R"({"name":"Named","title":"Titled","preview":"Preview"})", "Named", "-" },
        { R"({"name":7,"title":"Titled"})", "old", "-" },
        { R"({"title":"   "})", "old", "-" },
        { R"({"name":null,"preview":"Say hello"})", "Say hello", "-" },
        { R"({"preview":" spaced "})", " spaced ", "-" },
        { R"({"effort":"high"})", "old", "high" },
        { R"({"effort":"high","reasoningEffort":7})", "old", "-" },
        { R"({"reasoningEffort":"low","effort":"high"})", "old", "low" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.summary);
        CodexThreadState thread("t");
        thread.title = "old";
        // Any status other than the default will do here, as long as a reset would be noticed.
        thread.status = ThreadStatus::Active;
        apply_thread_metadata(thread, json_value(c.summary));
        EXPECT_EQ(thread.title, c.title);
        EXPECT_EQ(thread.reasoning_effort.value_or("-"), c.effort);
        EXPECT_EQ(thread.status, ThreadStatus::Active); // no "status": unchanged
    }
    CodexThreadState thread("t");
    // Metadata may set the status to idle without ending the turn. The thread/status/changed event
    // with the same status would clear it.
    thread.current_turn_id = "u";
    apply_thread_metadata(thread, json_value(R"({"cwd":"/w","model":"m","status":{"type":"idle"}})"));
    EXPECT_EQ(thread.cwd, "/w");
    EXPECT_EQ(thread.model, "m");
    EXPECT_EQ(thread.status, ThreadStatus::Idle);
    EXPECT_EQ(thread.current_turn_id, "u");
}

} // namespace
} // namespace codex::state
