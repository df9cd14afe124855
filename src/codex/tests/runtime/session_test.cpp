/*
 * Exercises a protocol session end to end by standing on both sides of it: a test reads and
 * answers the frames the session writes as the server would, and sends commands and reads events
 * as the UI would. Frames and events are separate streams, and the helpers that look for one
 * method or one event type drop what comes before it, so the order of reads in a test matters.
 * Most tests first answer initialize through handshake(), and commands on a task then need
 * control() for that task. Settings, carry-over and the attempt count are shared with the session
 * and are checked after it has reported. The user agent check and the merging of deltas are plain
 * functions and are tested without a session.
 */
#include "codex/tests/runtime/session_harness.hpp"

#include <gtest/gtest.h>
#include <thread>

#include <algorithm>
#include <climits>
#include <csignal>
#include <stdexcept>

namespace codex::runtime {
namespace {

namespace json = platform::json;
using test::compact;
using test::id_of;
using test::json_value;
using test::SessionHarness;
using Event = CodexRuntimeEvent;
using Command = CodexRuntimeCommand;
using namespace std::chrono_literals;

// The accepted form is a non-empty name, a slash and exactly 0.149.1, then either the end of the
// text or a space with anything after it.
TEST(UserAgent, OnlyTheExactPinnedVersionPasses)
{
    struct Case {
        std::string_view agent;
        bool valid;
    };
    // The refused entries sit close to the accepted ones: 0.149.10 would pass a plain prefix
    // comparison, "/0.149.1" has the version but no name, and the last has no slash. The first
    // name contains a space, so cutting the text at its first space would lose the version.
    for (auto [agent, valid] :
        std::initializer_list<Case> { { "Zeroz Oviduri/0.149.1", true },
            { "orvilan-desktop/0.149.1 (Debian 12; x86_64)", true }, { "codex/0.149.1", true },
            { "Zeroz Oviduri/0.149.10", false }, { "orvilan/0.149.2", false },
            { "orvilan/0.149.1-beta", false }, { "/0.149.1", false }, { "", false }, { "0.149.1", false } }) {
        auto result = validate_codex_desktop_user_agent(agent);
        EXPECT_EQ(bool(result), valid) << agent;
        // The refusal text is the same for each bad agent, the empty one included, and does not
        // quote what was received.
        if (!result) {
            EXPECT_EQ(result.error().text(), "App Server userAgent is not exactly Zeroz Oviduri/0.149.1");
        }
    }
}

// Each refusal of the initialize result, on a remote server: the first failing check is reported and the
// session ends without retry.
TEST(Handshake, RefusesTheFirstFailingCheck)
{
    // One initialize result and the single warning it must cause.
    struct Case {
        std::string_view result;
        std::string_view warning;
    };
    // The entries also fix the order of the checks. The fourth lacks both platformOs and
    // userAgent, and platformOs is the one reported. An empty codexHome counts as missing, while
    // "home" is present but relative and so gets a different text.
    for (auto [result, warning] :
        std::initializer_list<Case> { { R"("text")", "App Server initialize result is not an object" },
            { R"({"codexHome":"","platformFamily":"unix","platformOs":"linux","userAgent":"a/0.149.1"})",
                "App Server initialize result is missing codexHome" },
            { R"({"codexHome":"home","platformFamily":"unix","platformOs":"linux","userAgent":"a/0.149.1"})",
                "App Server initialize codexHome is not absolute" },
            { R"({"codexHome":"/h","platformFamily":"unix"})",
                "App Server initialize result is missing platformOs" },
            { R"({"codexHome":"/h","platformFamily":"unix","platformOs":"linux","userAgent":"a/0.149.2"})",
                "App Server userAgent is not exactly Zeroz Oviduri/0.149.1" } }) {
        // A refusal ends the session, so each case needs a new one.
        SessionHarness session;
        // Takes the initialize request off the wire; it has id 1, which is the id answered next.
        session.frame();
        session.reply(1, json_value(result));
        auto outcome = session.outcome();
        ASSERT_TRUE(outcome) << result;
        EXPECT_EQ(outcome->kind, SessionOutcome::Kind::NonRetryable);
        // Read after the outcome, when the session can add nothing more. Exactly one warning shows
        // that checking stopped at the first failure.
        auto warnings = session.warnings();
        ASSERT_EQ(warnings.size(), 1u) << result;
        EXPECT_EQ(warnings[0], warning);
        // The harness starts with 3 attempts and a session that becomes ready sets them to 0, so 3
        // here means the count was left alone.
        EXPECT_EQ(session.attempts, 3u) << "a failed handshake keeps the recovery budget";
    }
}

TEST(Handshake, RejectedInitializeEndsAtOnceWithoutTheShutdownSequence)
{
    SessionHarness session;
    session.frame();
    // Taken before the error is sent, so the span covers the whole ending. The limit of 1 s lies
    // well under the 2 s that a drain would take.
    auto started = std::chrono::steady_clock::now();
    session.reply_error(1, -32600, "no");
    auto outcome = session.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, SessionOutcome::Kind::NonRetryable);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << "no 2 s drain";
    EXPECT_EQ(session.warnings(), std::vector<std::string> { "App Server rejected initialize" });
}

// Fixes the exact order of what a session sends once it is ready: account, models, rate limits,
// the thread list, and then a resume and a read for each task saved in the settings, here one.
TEST(Handshake, ReadySessionSendsBackgroundReadsDiscoveryAndResumes)
{
    // The start is held back because the saved task must be in the settings before the session
    // runs.
    SessionHarness session(SessionControl {}, false);
    session.settings.remote
        = settings::RemoteCodexServerSettings { { "lab", "Lab", "wss://lab.example/ws", "t", "/" },
              { { { server::CodexServerId::remote("lab"), "thread-a" } }, std::nullopt } };
    session.start();
    // Taking this first state here matters: the next State that event_of finds is then the Ready
    // one.
    EXPECT_EQ(
        std::get<Event::State>(session.event().value).message, "Negotiating stable App Server protocol");
    session.handshake("Zeroz Oviduri/0.149.1");
    auto ready = session.event_of<Event::State>();
    EXPECT_EQ(ready.state, state::RuntimeState::Ready);
    EXPECT_EQ(ready.message, "Codex App Server ready");
    // Becoming ready clears the recovery count, so a later loss of the connection starts with a
    // full set of attempts.
    EXPECT_EQ(session.attempts, 0u);
    // Ids go on from 2 because initialize used 1. Plain frame() is used from here on, not
    // frame_with_method(), so an extra or reordered frame fails the test.
    EXPECT_EQ(
        compact(session.frame()), R"({"id":2,"method":"account/read","params":{"refreshToken":false}})");
    EXPECT_EQ(compact(session.frame()), R"({"id":3,"method":"model/list","params":{"includeHidden":false}})");
    EXPECT_EQ(compact(session.frame()), R"({"id":4,"method":"account/rateLimits/read"})");
    EXPECT_EQ(compact(session.frame()),
        R"({"id":5,"method":"thread/list","params":{"limit":50,"sortKey":"recency_at","sortDirection":"desc","sourceKinds":["cli","vscode","appServer"],"useStateDbOnly":true}})");
    // The saved task takes two requests: the resume with id 6, then with id 7 a read that includes
    // its turns.
    EXPECT_EQ(
        compact(session.frame()), R"({"id":6,"method":"thread/resume","params":{"threadId":"thread-a"}})");
    EXPECT_EQ(compact(session.frame()),
        R"({"id":7,"method":"thread/read","params":{"threadId":"thread-a","includeTurns":true}})");
    // The reply carries just the id; the session has to find the method "account/read" from its
    // own record of request 2.
    session.reply(2, json_value(R"({"account":null})"));
    auto finished = session.event_of<Event::CommandFinished>();
    EXPECT_EQ(finished.method, "account/read");
    EXPECT_EQ(finished.request_id, protocol::RequestId::integer(2));
}

// Initialize is read but never answered, which keeps the session in its handshake for the whole
// test.
TEST(Commands, BeforeTheHandshakeOnlyLifecycleCommandsApply)
{
    SessionHarness session;
    session.frame();
    session.send({ Command::StartThread { "/work", std::nullopt, std::nullopt } });
    // Accepted without an event of its own; its effect shows in the carry-over at the end.
    session.send({ Command::SetForeground { false } });
    auto failed = session.event_of<Event::CommandFailed>();
    EXPECT_EQ(failed.method, "thread/start");
    EXPECT_EQ(failed.message, "StartThread is unavailable while App Server initializes");
    // Neither the refused StartThread nor the foreground change may write to a server that has not
    // finished initializing.
    EXPECT_TRUE(session.quiet());
    session.send({ Command::Shutdown {} });
    ASSERT_TRUE(session.outcome());
    // Checked after the outcome. Shutdown was sent after SetForeground, so the session had taken
    // the foreground change by the time it ended.
    EXPECT_FALSE(session.carry.foreground);
}

// The session clock moves only when the test advances it, so the 30 s limit is checked without
// waiting for it in real time.
TEST(Commands, UnansweredCommandTimesOutAfterThirtySecondsOnTheSessionClock)
{
    SessionHarness session;
    session.handshake();
    (void)session.event_of<Event::State>();
    // The frame is awaited before the clock moves. If the clock were advanced first, the request
    // could be sent at the later time and its limit would shift with it.
    session.send({ Command::StartThread { "/work", std::nullopt, std::nullopt } });
    (void)session.frame_with_method("thread/start");
    // Waits in real time, in slices of 50 ms, for the end of this one request. The unanswered
    // background reads can time out as well, so results for other methods are passed over, and the
    // exception of an empty slice just leads to the next one.
    auto timed_out = [&](std::chrono::milliseconds wait) -> std::optional<Event::CommandFinished> {
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            try {
                auto finished = session.event_of<Event::CommandFinished>(50ms);
                if (finished.method == "thread/start")
                    return finished;
            } catch (const std::runtime_error&) {
            }
        }
        return std::nullopt;
    };
    // The request was sent at session time 0. At 29.9 s it must still be open; the next step of
    // 100 ms brings the clock to exactly 30 s, which already counts as timed out.
    session.advance_clock(29'900ms);
    EXPECT_FALSE(timed_out(300ms)) << "not before 30 s";
    session.advance_clock(100ms);
    auto finished = timed_out(5s);
    // Lists each finished command with its error, so that a failure below shows what did arrive.
    std::string seen;
    for (const auto& event : session.seen)
        if (auto* done = std::get_if<Event::CommandFinished>(&event.value))
            seen += done->method + (done->error ? " " + done->error->message : std::string()) + "\n";
    ASSERT_TRUE(finished) << seen << testing::PrintToString(session.warnings());
    ASSERT_TRUE(finished->error);
    // The test sent no answer, so this code and message come from the session itself.
    EXPECT_EQ(finished->error->code, -32001);
    EXPECT_EQ(finished->error->message, "App Server request timed out");
    auto warnings = session.warnings();
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "thread/start request timed out"), warnings.end());
}

// The interrupts sent at shutdown take ids that end at INT64_MAX - 1: two turns get INT64_MAX - 2
// and INT64_MAX - 1, in the order given. Ordinary requests count up from 1, so the two ranges stay
// apart.
TEST(Commands, ShutdownInterruptsFromTheTopOfTheIdRange)
{
    SessionHarness session;
    session.handshake();
    // Neither task was made controlled here, yet both interrupts are written: the control check
    // that refuses an InterruptTurn command does not apply to the turns listed in Shutdown.
    session.send({ Command::Shutdown { { { "t1", "u1" }, { "t2", "u2" } } } });
    auto first = session.frame_with_method("turn/interrupt");
    auto second = session.frame_with_method("turn/interrupt");
    EXPECT_EQ(id_of(first), INT64_MAX - 2);
    EXPECT_EQ(id_of(second), INT64_MAX - 1);
    EXPECT_EQ(compact(*second.find("params")), R"({"threadId":"t2","turnId":"u2"})");
    // Neither interrupt is answered, and the session still ends as Stopped, so a silent server
    // cannot hold up a shutdown.
    auto outcome = session.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, SessionOutcome::Kind::Stopped);
}

TEST(Commands, TaskCommandsAreGatedAndWrittenWithTheirParams)
{
    SessionHarness session;
    session.handshake();
    // Options that are not set are left out of the params and not sent as null; the second
    // StartThread sets both and they appear.
    session.send({ Command::StartThread { "/work", std::nullopt, std::nullopt } });
    EXPECT_EQ(compact(*session.frame_with_method("thread/start").find("params")),
        R"({"cwd":"/work","serviceName":"orvilan_desktop"})");
    session.send({ Command::StartThread { "/work", "gpt", "high" } });
    EXPECT_EQ(compact(*session.frame_with_method("thread/start").find("params")),
        R"({"cwd":"/work","serviceName":"orvilan_desktop","model":"gpt","reasoningEffort":"high"})");
    // Starting and forking need no control of a task: "t" is not controlled yet and the fork is
    // still sent.
    session.send({ Command::ForkThread { "t", std::nullopt } });
    EXPECT_EQ(compact(*session.frame_with_method("thread/fork").find("params")), R"({"threadId":"t"})");

    // Uncontrolled tasks and answers to unknown server requests are refused without a frame.
    session.send({ Command::InterruptTurn { "t", "u" } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message,
        "The command was rejected because the task is not controlled by ORVILAN");
    // An answer to a request the session does not know gets the same refusal as a command on an
    // uncontrolled task.
    session.send({ Command::AnswerServerRequest { protocol::RequestId::string("9"), json::Object {} } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message,
        "The command was rejected because the task is not controlled by ORVILAN");

    // From here on "t" is controlled, so the kind of command refused above now goes through.
    session.control("t");
    session.send(
        { Command::StartTurn { "t", { { protocol::CodexInput::Text { "hi" } } }, std::nullopt, "low" } });
    // The effort travels as "effort" for a turn but as "reasoningEffort" when a thread starts.
    EXPECT_EQ(compact(*session.frame_with_method("turn/start").find("params")),
        R"({"threadId":"t","input":[{"type":"text","text":"hi"}],"effort":"low"})");
    // A remote server takes text only.
    session.send({ Command::StartTurn { "t",
        { { protocol::CodexInput::Text { "hi" } }, { protocol::CodexInput::Image { "https://x/y.png" } } },
        std::nullopt, std::nullopt } });
    // One image refuses the whole turn, text included. The frame read at the end of this test
    // would be a turn/start if the text had been sent alone.
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message,
        "Remote Codex control is text-only; controller-local attachments are disabled");

    // A server request of a controlled task is forwarded, and its answer keeps the server's id.
    session.push(
        R"({"id":"req-1","method":"item/commandExecution/requestApproval","params":{"threadId":"t","turnId":"u","itemId":"i","command":"ls"}})");
    // Commands and server frames reach the session by different channels. Without this wait the
    // answer could overtake the request and be refused as unknown.
    session.event_of<Event::Normalized>();
    session.send({ Command::AnswerServerRequest {
        protocol::RequestId::string("req-1"), json_value(R"({"decision":"accept"})") } });
    EXPECT_EQ(compact(session.frame()), R"({"id":"req-1","result":{"decision":"accept"}})");
}

// Control of a task follows from the server's reply and not from the command. The test fills the
// bound of eight, tries one more, and then checks replies that must not change control.
TEST(Correlation, ControlFollowsTheRepliesWithinTheEightTaskBound)
{
    SessionHarness session(SessionControl {}, false);
    session.settings.remote
        = settings::RemoteCodexServerSettings { { "lab", "Lab", "wss://lab.example/ws", "t", "/" }, {} };
    session.start();
    session.handshake();
    // Tasks t0 to t7 use up the eight places.
    for (int index = 0; index < 8; ++index)
        session.control("t" + std::to_string(index));
    session.send({ Command::StartThread { "/work", std::nullopt, std::nullopt } });
    int64_t id = id_of(session.frame_with_method("thread/start"));
    // The limit shows at the reply, when the server has already created t9. The session therefore
    // reports an error but keeps the result, and unsubscribes from t9 so that the server does not
    // go on sending its events.
    session.reply(id, json_value(R"({"thread":{"id":"t9"}})"));
    auto refused = session.event_of<Event::CommandFinished>();
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, -32010);
    EXPECT_EQ(refused.error->message, "The eight-task attachment limit was already reached");
    EXPECT_TRUE(refused.result) << "the result stays attached";
    EXPECT_EQ(
        compact(*session.frame_with_method("thread/unsubscribe").find("params")), R"({"threadId":"t9"})");

    // A resume that names another thread is refused; an unsubscribe with an unknown status too.
    session.send({ Command::AttachThread { "a" } });
    // The resume is sent although eight tasks are controlled, and the reply for "b" is reported as
    // invalid, not as a breach of the limit.
    session.reply(id_of(session.frame_with_method("thread/resume")), json_value(R"({"thread":{"id":"b"}})"));
    auto resumed = session.event_of<Event::CommandFinished>();
    ASSERT_TRUE(resumed.error);
    EXPECT_EQ(resumed.error->code, -32603);
    EXPECT_EQ(resumed.error->message, "App Server returned an invalid thread/resume result");

    session.send({ Command::DetachThread { "t0" } });
    // "gone" is not an accepted status, so the detach fails and can be tried again. "notLoaded"
    // below is accepted as a successful detach.
    session.reply(id_of(session.frame_with_method("thread/unsubscribe")), json_value(R"({"status":"gone"})"));
    EXPECT_EQ(session.event_of<Event::CommandFinished>().error->code, -32603);
    session.send({ Command::DetachThread { "t0" } });
    session.reply(
        id_of(session.frame_with_method("thread/unsubscribe")), json_value(R"({"status":"notLoaded"})"));
    EXPECT_FALSE(session.event_of<Event::CommandFinished>().error);
    // t0 is no longer controlled, so a turn on it is refused.
    session.send({ Command::InterruptTurn { "t0", "u" } });
    EXPECT_EQ(session.event_of<Event::CommandFailed>().message,
        "The command was rejected because the task is not controlled by ORVILAN");
    session.send({ Command::Shutdown {} });
    ASSERT_TRUE(session.outcome());
    std::vector<std::string> kept;
    for (const auto& key : session.settings.remote->tasks.attached_task_keys)
        kept.push_back(key.thread_id);
    // Eight tasks less t0 leaves seven, in the order they were attached. Neither t9 nor the "a"
    // and "b" of the failed resume may be in the saved list.
    EXPECT_EQ(kept, (std::vector<std::string> { "t1", "t2", "t3", "t4", "t5", "t6", "t7" }));
}

TEST(LiveEvents, UncontrolledApprovalIsRefusedOnTheWire)
{
    SessionHarness session;
    session.handshake();
    session.push(
        R"({"id":5,"method":"item/commandExecution/requestApproval","params":{"threadId":"x","turnId":"u","itemId":"i","command":"rm"}})");
    json::Value refusal;
    // The background reads are on the wire before the refusal, so up to ten frames are read. A
    // default Value has no "error", which lets the loop begin.
    for (int index = 0; index < 10 && !refusal.find("error"); ++index)
        refusal = session.frame();
    EXPECT_EQ(compact(refusal),
        R"({"id":5,"error":{"code":-32601,"message":"Unsupported App Server request: approval/outside-controlled-task"}})");
    // The warning may reach the event channel just after the refusal reaches the wire.
    const std::string ignored = "ignored a live event for a task ORVILAN does not control";
    // warnings() also collects what is waiting in the channel, so calling it again picks up a
    // warning that came late.
    auto warned = [&] {
        auto warnings = session.warnings();
        return std::find(warnings.begin(), warnings.end(), ignored) != warnings.end();
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!warned() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(warned());
    // The approval must not reach the UI at all, since the user could otherwise answer a request
    // that has already been refused.
    for (const auto& event : session.seen)
        EXPECT_FALSE(std::holds_alternative<Event::Normalized>(event.value));
}

TEST(LiveEvents, ResponsesForUnknownIdsAndChildOutputAreWarnings)
{
    SessionHarness session;
    session.handshake();
    // No request with id 999 was sent. The reply costs a warning and the session goes on, as the
    // later warnings show.
    session.reply(999, json::Object {});
    // The warning gives the number of bytes but not the text, so child output does not leak into
    // the UI.
    session.push({ ReducedEvent::ChildOutput { 42 } });
    // Pushed last because it ends the session; the warnings must come out in the order of the
    // three inputs.
    session.push({ ReducedEvent::ProtocolFailure { "bad frame" } });
    auto outcome = session.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, SessionOutcome::Kind::NonRetryable)
        << "a remote protocol failure ends the session";
    auto warnings = session.warnings();
    EXPECT_EQ(warnings,
        (std::vector<std::string> { "received a response for an unknown request id",
            "App Server emitted 42 stderr byte(s); content withheld", "bad frame" }));
}

// The message is the same in each case, so the kind of failure alone decides between Failed and
// NonRetryable.
TEST(LiveEvents, TransportFailuresDecideTheOutcome)
{
    struct Case {
        transport::WebSocketFailureKind kind;
        SessionOutcome::Kind outcome;
    };
    for (auto [kind, expected] : std::initializer_list<Case> {
             { transport::WebSocketFailureKind::Transport, SessionOutcome::Kind::Failed },
             { transport::WebSocketFailureKind::Protocol, SessionOutcome::Kind::NonRetryable },
             { transport::WebSocketFailureKind::Credential, SessionOutcome::Kind::NonRetryable } }) {
        SessionHarness session;
        session.handshake();
        session.push(
            { ReducedEvent::TransportFailed { { "App Server WebSocket message exceeded 8 MiB", kind } } });
        auto outcome = session.outcome();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, expected);
        // The failure's own text is the last warning, unchanged; others may come before it.
        EXPECT_EQ(session.warnings().back(), "App Server WebSocket message exceeded 8 MiB");
    }
}

// With an owned process, a closed socket is reported by what became of the process: exit status 3
// gives Exited with 3.
TEST(OwnedServer, ClosedSocketOfAnEndedProcessIsAnExit)
{
    platform::process::Command command { .program = "/bin/sh", .arguments = { "-c", "exit 3" } };
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child);
    // The pid has to be read before the child is moved into the session control, which then owns
    // both the process and its group.
    auto job = process_group::JobObject::for_leader(child->pid());
    ASSERT_TRUE(job);
    SessionHarness session(
        SessionControl(SessionControl::Owned { std::move(*child), std::move(*job), std::nullopt }));
    session.frame();
    // Gives the shell time to exit, so that the close finds a process that has already ended.
    std::this_thread::sleep_for(100ms);
    session.push({ ReducedEvent::Closed {} });
    auto outcome = session.outcome();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, (SessionOutcome { SessionOutcome::Kind::Exited, 3 }));
}

TEST(Coalesce, MergesAdjacentDeltasOfOneItemOnly)
{
    // The events differ in text and index alone, so whatever keeps two of them apart must be one
    // of these or an event between them.
    auto delta = [](std::string text, std::optional<int64_t> index = std::nullopt) {
        return Event { 1,
            Event::Normalized { { protocol::NormalizedEvent::ItemDelta {
                protocol::DeltaKind::AgentMessage, "t", "u", "i", index, std::move(text) } } } };
    };
    auto text_of = [](const Event& event) {
        return std::get<protocol::NormalizedEvent::ItemDelta>(
            std::get<Event::Normalized>(event.value).event.value)
            .delta;
    };
    auto merged = coalesce_adjacent_events({ delta("a"), delta("b"), delta("c") });
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(text_of(merged[0]), "abc");

    Event completed { 1,
        Event::Normalized { { protocol::NormalizedEvent::TurnCompleted { "t", json::Object {} } } } };
    // The completed turn breaks the run: "a" and "b" become "ab", the completion stays second, and
    // "c" stays third. Joining "c" to "ab" would move text across the end of the turn.
    merged = coalesce_adjacent_events({ delta("a"), delta("b"), completed, delta("c") });
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(text_of(merged[0]), "ab");
    EXPECT_EQ(text_of(merged[2]), "c");

    // Deltas of one item with different indexes stay apart even when adjacent.
    EXPECT_EQ(coalesce_adjacent_events({ delta("a", 0), delta("b", 1) }).size(), 2u);
}

} // namespace
} // namespace codex::runtime
