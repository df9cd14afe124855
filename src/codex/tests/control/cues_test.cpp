// The chimes and Conversation Brain observations that Codex events give.
#include "codex/control/cues.hpp"
#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

namespace codex::test {
namespace {

using control::ChimeKind;
using control::CueKind;
using protocol::NormalizedEvent;
// The local server's id. Chimes spell it "codex:LOCAL" as their source, while a remote one named
// "team" gives "codex:REMOTE:team".
const server::CodexServerId CUE_SERVER = server::CodexServerId::local();

// Wraps the JSON as the end of a turn in thread "t1". The turn's own id is whatever the JSON
// carries, so leaving it out produces the keyless case tested below.
NormalizedEvent ended_turn(std::string_view turn_json)
{
    return { NormalizedEvent::TurnCompleted { "t1", json_value(turn_json) } };
}

// Only the request id varies; thread, turn and item stay fixed. The id matters because the chime
// takes its key from it.
NormalizedEvent approval_of(int64_t id)
{
    protocol::CodexApprovalRequest::Command command {
        .id = protocol::RequestId::integer(id), .thread_id = "t1", .turn_id = "turn-1", .item_id = "item-1"
    };
    return { NormalizedEvent::ApprovalRequest { { std::move(command) } } };
}

TEST(CodexCues, TurnEndStatusesChimeIgnoringCaseButTellTheBrainExactly)
{
    struct Case {
        std::string_view status;
        bool chimes;
        CueKind cue;
    };
    // The two columns part where spelling matters. "Failed" is silent for the chime just like
    // "failed", yet the Brain's exact match misses it and falls back to ResponseCompleted.
    // "canceled" with one l falls back the same way, while "cancelled" is ResponseStopped.
    // "interrupted" still chimes although the Brain hears that the response stopped.
    const Case cases[] = {
        { "completed", true, CueKind::ResponseCompleted },
        { "Failed", false, CueKind::ResponseCompleted },
        { "failed", false, CueKind::ResponseFailed },
        { "canceled", false, CueKind::ResponseCompleted },
        { "cancelled", false, CueKind::ResponseStopped },
        { "interrupted", true, CueKind::ResponseStopped },
    };
    for (const Case& c : cases) {
        // The status is spliced between two raw literals without escaping, so a new row must not
        // hold quotes or backslashes.
        NormalizedEvent event
            = ended_turn(R"({"id": "turn-1", "status": ")" + std::string(c.status) + R"("})");
        auto chime = control::notification_cue(CUE_SERVER, event, "turn-1", false);
        EXPECT_EQ(chime.has_value(), c.chimes) << c.status;
        if (chime) {
            EXPECT_EQ(chime->key, "turn-1");
            EXPECT_EQ(chime->source, "codex:LOCAL");
        }
        auto cue = control::conversation_cue_before(CUE_SERVER, event, true, "turn-1");
        // Stops the whole test at the first row without a cue, because the next line dereferences
        // it.
        ASSERT_TRUE(cue) << c.status;
        EXPECT_EQ(cue->kind, c.cue) << c.status;
    }
    // The end of a turn that is not the running one tells the Brain nothing.
    EXPECT_FALSE(control::conversation_cue_before(
        CUE_SERVER, ended_turn(R"({"id": "old", "status": "completed"})"), true, "turn-1"));
    // With neither an id in the turn nor a running turn to borrow one from, the key falls back to
    // a fixed word.
    auto keyless = control::notification_cue(
        server::CodexServerId::remote("team"), ended_turn(R"({"status": "completed"})"), std::nullopt, false);
    ASSERT_TRUE(keyless);
    EXPECT_EQ(keyless->key, "completed-turn");
    EXPECT_EQ(keyless->source, "codex:REMOTE:team");
}

TEST(CodexCues, AgentTextCountsOnlyForTheRunningTurn)
{
    // The item belongs to "old-turn" while "turn-1" is running, so its text must not reach the
    // Brain.
    NormalizedEvent stale { NormalizedEvent::ItemCompleted {
        "t1", "old-turn", json_value(R"({"type": "agentMessage", "id": "m", "text": "hi"})") } };
    EXPECT_FALSE(control::conversation_cue_before(CUE_SERVER, stale, true, "turn-1"));

    // Two spaces are still agent text, so a cue comes back, but blank text is not worth analysing
    // and clears the flag.
    NormalizedEvent delta { NormalizedEvent::ItemDelta {
        protocol::DeltaKind::AgentMessage, "t1", "turn-1", "m", std::nullopt, "  " } };
    auto blank = control::conversation_cue_before(CUE_SERVER, delta, true, "turn-1");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->kind, CueKind::ResponseText);
    EXPECT_FALSE(blank->analyse);
    // The same event is reused with real words, so the text is the only thing that can turn
    // analysis on.
    std::get<NormalizedEvent::ItemDelta>(delta.value).delta = "Done.";
    EXPECT_TRUE(control::conversation_cue_before(CUE_SERVER, delta, true, "turn-1")->analyse);
    // The third argument switches analysis off without holding back the text itself.
    auto unanalysed = control::conversation_cue_before(CUE_SERVER, delta, false, "turn-1");
    ASSERT_TRUE(unanalysed);
    EXPECT_EQ(unanalysed->text, "Done.");
    EXPECT_FALSE(unanalysed->analyse);

    NormalizedEvent tool { NormalizedEvent::ItemStarted {
        "t1", "turn-1", json_value(R"({"type": "commandExecution", "id": "c"})") } };
    EXPECT_EQ(
        control::conversation_cue_before(CUE_SERVER, tool, true, "turn-1")->kind, CueKind::ResponseActivity);
}

TEST(CodexCues, VisibleAgentTextPrefersTextThenContent)
{
    struct Case {
        std::string_view item;
        std::string_view visible;
    };
    // A string "text" wins over "content". The number 5 is not a string, so that row falls through
    // to "c". Content parts are joined by newlines: strings and objects with a string "text"
    // count, other objects are skipped. An empty string is kept as a part, so "a", "", "b" becomes
    // "a\n\nb". Content that is a bare object, another item type, a missing type or a non-object
    // item all give empty text.
    const Case cases[] = {
        { R"({"type": "agentMessage", "text": "t", "content": "c"})", "t" },
        { R"({"type": "agentMessage", "text": 5, "content": "c"})", "c" },
        { R"({"type": "agentMessage", "content": [{"text": "a"}, "b", {"kind": "x"}, {"text": 3}]})",
            "a\nb" },
        { R"({"type": "agentMessage", "content": ["a", "", "b"]})", "a\n\nb" },
        { R"({"type": "agentMessage", "content": []})", "" },
        { R"({"type": "agentMessage", "content": {"text": "inside an object"}})", "" },
        { R"({"type": "agentMessage"})", "" },
        { R"({"type": "reasoning", "text": "hidden"})", "" },
        { R"({"text": "no type"})", "" },
        { R"(["agentMessage"])", "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(control::visible_agent_item_text(json_value(c.item)), c.visible) << c.item;

    // A completed reply tells the Brain what the reader sees, also when it comes as content parts.
    NormalizedEvent parts { NormalizedEvent::ItemCompleted { "t1", "turn-1",
        json_value(R"({"type": "agentMessage", "id": "m", "content": [{"text": "Fixed"}, "the build"]})") } };
    auto cue = control::conversation_cue_before(CUE_SERVER, parts, true, "turn-1");
    ASSERT_TRUE(cue);
    EXPECT_EQ(cue->text, "Fixed\nthe build");
    EXPECT_TRUE(cue->analyse);
}

TEST(CodexCues, RequestsChimeOnceAndWaitingIsSeenAfterTheApply)
{
    // A request chimes even with no turn running, and its integer id 7 becomes the key "7".
    auto chime = control::notification_cue(CUE_SERVER, approval_of(7), std::nullopt, false);
    ASSERT_TRUE(chime);
    EXPECT_EQ(chime->kind, ChimeKind::InputRequest);
    EXPECT_EQ(chime->key, "7");
    // Without a running turn nobody is awaited.
    EXPECT_FALSE(control::conversation_cue_before(CUE_SERVER, approval_of(7), true, std::nullopt));

    NormalizedEvent waiting { NormalizedEvent::ThreadStatusChanged {
        "t1", json_value(R"({"type": "active", "activeFlags": ["waitingOnApproval"]})") } };
    // The last argument says that a request has already chimed; the waiting status that goes with
    // it must then stay silent.
    EXPECT_FALSE(control::notification_cue(CUE_SERVER, waiting, "turn-1", true))
        << "the request already chimed";
    // A waiting status carries no request id, so the key is built from the running turn instead.
    auto fresh = control::notification_cue(CUE_SERVER, waiting, "turn-1", false);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->key, "turn-1:waiting-input");

    // The cue after an event is read from thread state, so the test sets up by hand what applying
    // the event would have left behind.
    std::map<std::string, state::CodexThreadState, std::less<>> threads;
    threads.emplace("t1", state::CodexThreadState("t1"));
    threads.at("t1").current_turn_id = "turn-1";
    EXPECT_EQ(control::conversation_cue_after(CUE_SERVER, waiting, threads)->kind, CueKind::AwaitingHuman);
    NormalizedEvent resolved { NormalizedEvent::ServerRequestResolved {
        "t1", protocol::RequestId::integer(7) } };
    // The same resolved event reads two ways: with a turn still running the response goes on, and
    // once the turn id is cleared below it counts as completed.
    EXPECT_EQ(control::conversation_cue_after(CUE_SERVER, resolved, threads)->kind, CueKind::ResponseStarted);
    threads.at("t1").current_turn_id.reset();
    EXPECT_EQ(
        control::conversation_cue_after(CUE_SERVER, resolved, threads)->kind, CueKind::ResponseCompleted);
    // "gone" was never put in the map, so there is no state to read and no cue.
    NormalizedEvent idle { NormalizedEvent::ThreadStatusChanged {
        "gone", json_value(R"({"type": "idle"})") } };
    EXPECT_FALSE(control::conversation_cue_after(CUE_SERVER, idle, threads)) << "unknown thread";
}

} // namespace
} // namespace codex::test
