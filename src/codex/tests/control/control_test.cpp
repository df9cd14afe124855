// Task control over runtimes that record what they are sent: the gate, the task commands, the event
// consumer's bookkeeping, takeover, drafts and images, answers, model choice and quitting.
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/runtime/runtime_support.hpp"
#include "codex/tests/test_json.hpp"
#include "collaboration/invite.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace codex::test {
namespace {

using runtime::CodexRuntimeCommand;
using runtime::CodexRuntimeEvent;
using state::RuntimeState;
using Names = std::vector<std::string>;
// The remote id has to equal the profile id that ControlRig fills in, "team"; with another id,
// selecting REMOTE would not address the rig's remote server.
const server::CodexServerId LOCAL = server::CodexServerId::local();
const server::CodexServerId REMOTE = server::CodexServerId::remote("team");
// Compared character by character with what control writes to the diagnostics, so a change of
// wording there has to be repeated here.
constexpr std::string_view LEASE_TEXT
    = "This ORVILAN peer does not hold the cooperative controller lease; continue mirroring, wait, or fork";
constexpr std::string_view ROOM_TEXT
    = "REMOTE writes require membership in an active human collaboration room";

// Joins category and text as "category: text", so that one comparison checks both. Tests take
// back() for the latest line, which fits where nothing else is reported after the step under test.
std::vector<std::string> diagnostics_of(const state::CodexViewState& view)
{
    std::vector<std::string> lines;
    for (const auto& entry : view.diagnostics.entries())
        lines.push_back(std::string(entry.category) + ": " + entry.text);
    return lines;
}

// Exact match on the text alone, wherever the entry stands and whatever its category. It suits
// steps that may be followed by further lines, but a hit does not prove that the line came from
// the latest step.
bool has_line(const state::CodexViewState& view, std::string_view text)
{
    for (const auto& entry : view.diagnostics.entries())
        if (entry.text == text)
            return true;
    return false;
}

// By default the answer carries an empty object, a success without content, which is enough for
// methods whose answer matters just by its arrival. The request id is the same in each answer, so
// tests tell answers apart by method and thread.
CodexRuntimeEvent::CommandFinished finished(std::string method, std::optional<std::string> thread,
    std::optional<platform::json::Value> result = platform::json::Object {})
{
    return { protocol::RequestId::integer(1), std::move(method), std::move(thread), std::move(result),
        std::nullopt };
}

// The thread argument stays empty because a newly created task has its id in the result alone. The
// id is pasted into the JSON without escaping, so it must not contain quotes or backslashes.
CodexRuntimeEvent::CommandFinished created(std::string method, std::string thread)
{
    return finished(std::move(method), std::nullopt,
        json_value(R"({"thread": {"id": ")" + thread + R"(", "preview": "", "cwd": "/tmp"}})"));
}

CodexRuntimeEvent::Normalized normalized(protocol::NormalizedEvent event)
{
    return { std::move(event) };
}

// Pairs with turn_completed: the same thread and turn ids must be used in both for the two events
// to describe one turn. Here too the id goes into the JSON unescaped.
CodexRuntimeEvent::Normalized turn_started(const std::string& thread, const std::string& turn)
{
    return normalized({ protocol::NormalizedEvent::TurnStarted {
        thread, json_value(R"({"id": ")" + turn + R"(", "status": "inProgress"})") } });
}

CodexRuntimeEvent::Normalized turn_completed(const std::string& thread, const std::string& turn)
{
    return normalized({ protocol::NormalizedEvent::TurnCompleted {
        thread, json_value(R"({"id": ")" + turn + R"(", "status": "completed"})") } });
}

// Turn and item are fixed, so two requests for one task differ by `id` alone, and that is the key
// the answers are given under.
CodexRuntimeEvent::Normalized command_request(const std::string& thread, int64_t id)
{
    protocol::CodexApprovalRequest::Command command {
        .id = protocol::RequestId::integer(id), .thread_id = thread, .turn_id = "turn-1", .item_id = "item-1"
    };
    return normalized({ protocol::NormalizedEvent::ApprovalRequest { { std::move(command) } } });
}

// Table test of who may write where. Each case gets a fresh rig with LOCAL selected, sends one
// command and checks three things together: the returned flag, the number of commands that reached
// the port, and the reason reported. A refusal with an empty port and no reason would therefore
// still fail.
TEST(CodexControl, GateAppliesTheRoomAndLeaseRule)
{
    struct Case {
        std::string_view name;
        bool remote;
        bool room;
        bool lease;
        CodexRuntimeCommand command;
        std::optional<std::string_view> refusal;
    };
    std::vector<Case> cases;
    cases.push_back({ "local turn outside a room", false, false, false,
        { CodexRuntimeCommand::StartTurn { "t1", {}, std::nullopt, std::nullopt } }, std::nullopt });
    cases.push_back({ "local turn in a room without lease", false, true, false,
        { CodexRuntimeCommand::StartTurn { "t1", {}, std::nullopt, std::nullopt } }, LEASE_TEXT });
    cases.push_back({ "local turn in a room with lease", false, true, true,
        { CodexRuntimeCommand::StartTurn { "t1", {}, std::nullopt, std::nullopt } }, std::nullopt });
    cases.push_back({ "remote start outside a room", true, false, false,
        { CodexRuntimeCommand::StartThread { "/srv", std::nullopt, std::nullopt } }, ROOM_TEXT });
    // A task that does not exist yet has no id and so no lease to hold, which is why membership in
    // the room is enough here.
    cases.push_back({ "remote start in a room needs no lease", true, true, false,
        { CodexRuntimeCommand::StartThread { "/srv", std::nullopt, std::nullopt } }, std::nullopt });
    cases.push_back({ "remote interrupt outside a room", true, false, true,
        { CodexRuntimeCommand::InterruptTurn { "t1", "turn" } }, ROOM_TEXT });
    // This case and the next two let go of a task or look at it without writing to it, so they
    // pass outside a room where the interrupt above is refused.
    cases.push_back({ "remote unsubscribe outside a room", true, false, false,
        { CodexRuntimeCommand::DetachThread { "t1" } }, std::nullopt });
    cases.push_back({ "remote read outside a room", true, false, false,
        { CodexRuntimeCommand::ReadThread { "t1" } }, std::nullopt });
    cases.push_back({ "remote search outside a room", true, false, false,
        { CodexRuntimeCommand::SearchTasks { 1, "x" } }, std::nullopt });
    for (Case& c : cases) {
        ControlRig rig(true);
        server::CodexServerId server = c.remote ? REMOTE : LOCAL;
        // The lease flag takes effect together with the room flag, since leases are stored by
        // join_room. A lease is keyed by server and thread, so it must name the server the command
        // goes to.
        if (c.room)
            rig.join_room(c.lease ? std::vector<control::LeaseKey> { { server, "t1" } }
                                  : std::vector<control::LeaseKey> {});
        bool queued = rig.control->send_to(server, std::move(c.command), "label");
        FakePort* port = c.remote ? rig.remote : rig.local;
        EXPECT_EQ(queued, !c.refusal) << c.name;
        EXPECT_EQ(port->sent.size(), c.refusal ? 0u : 1u) << c.name;
        // LOCAL stays selected throughout, so for the remote cases this also checks that the
        // reason lands with the server addressed and not with the one on screen.
        const state::CodexViewState& view
            = c.remote ? rig.control->servers().remote->second : rig.control->servers().local;
        if (c.refusal) {
            EXPECT_EQ(diagnostics_of(view).back(), "controller lease: " + std::string(*c.refusal)) << c.name;
        }
    }

    ControlRig full;
    // Here the gate lets the read pass and the port turns it down, which must give a different
    // message from a refusal by the rule. The label given to send is what appears in the text:
    // "read task" becomes "read task was not queued".
    full.local->full = true;
    EXPECT_FALSE(full.control->send({ CodexRuntimeCommand::ReadThread { "t1" } }, "read task"));
    EXPECT_EQ(
        diagnostics_of(*full.control->servers()).back(), "backpressure: read task was not queued; try again");
    EXPECT_TRUE(full.control->send({ CodexRuntimeCommand::StopMirror {} }, "stop"))
        << "directives never queue";
}

// Follows one composer through four situations: nothing to send, a new turn from images, a steer
// of the running turn, and a refusal in a room. The steps share one rig, so the command counts add
// up: one after the images, two after the steer, and still two after the refusal.
TEST(CodexControl, SendingBuildsTurnsAndSteersAndKeepsTextWhenRefused)
{
    ControlRig rig;
    rig.control_task("t1");
    rig.control->composer_changed("   \n ");
    rig.control->send_or_steer();
    EXPECT_TRUE(rig.local->sent.empty()) << "white space alone sends nothing";

    state::CodexViewState& view = *rig.control->servers();
    // The task has no model of its own at this point, so the default entry of the catalog decides,
    // and it lists "image" among its inputs. The rig at the end has no catalog and sees its image
    // refused.
    view.models.push_back(
        json_value(R"({"id": "vision", "isDefault": true, "inputModalities": ["text", "image"]})"));
    view.thread_mut("t1").remote_images = { "https://example.test/a.png" };
    view.thread_mut("t1").local_images = { "/tmp/b.png" };
    // The composer still holds white space, so the turn consists of the two images without a text
    // part. That is why the input has size 2 and the visible text is a count, "Image input (2)",
    // made of one remote and one local image.
    rig.control->send_or_steer();
    ASSERT_EQ(command_names(rig.local->sent), Names { "StartTurn" });
    const auto& turn = std::get<CodexRuntimeCommand::StartTurn>(rig.local->sent[0].value);
    ASSERT_EQ(turn.input.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<protocol::CodexInput::Image>(turn.input[0].value));
    EXPECT_TRUE(std::holds_alternative<protocol::CodexInput::LocalImage>(turn.input[1].value));
    ASSERT_TRUE(view.thread_mut("t1").pending_submission);
    EXPECT_EQ(view.thread_mut("t1").pending_submission->visible_text, "Image input (2)");
    // The images have moved into the turn; if they stayed, the next message would send them again.
    EXPECT_TRUE(view.thread_mut("t1").local_images.empty());

    // A running turn is steered, without model or effort; in a room without the lease the text stays.
    view.thread_mut("t1").model = "vision";
    // A known turn id is what makes the next message a steer instead of a new turn. It also
    // travels along as expected_turn_id, naming the turn the text was meant for.
    view.thread_mut("t1").current_turn_id = "turn-9";
    rig.control->composer_changed("  go on  ");
    rig.control->send_or_steer();
    // The outer parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces. A list with one name gets by without them.
    ASSERT_EQ(command_names(rig.local->sent), (Names { "StartTurn", "SteerTurn" }));
    const auto& steer = std::get<CodexRuntimeCommand::SteerTurn>(rig.local->sent[1].value);
    EXPECT_EQ(steer.expected_turn_id, "turn-9");
    ASSERT_EQ(steer.input.size(), 1u);
    EXPECT_EQ(std::get<protocol::CodexInput::Text>(steer.input[0].value).text, "go on");
    EXPECT_TRUE(rig.control->fields().composer.empty());

    // Joins without any lease, so the write rule now refuses a task that could be written to a
    // moment ago. The count stays at two and the text stays in the composer, ready for another
    // try.
    rig.join_room();
    rig.control->composer_changed("kept");
    rig.control->send_or_steer();
    EXPECT_EQ(rig.local->sent.size(), 2u);
    EXPECT_EQ(rig.control->fields().composer, "kept");
    EXPECT_TRUE(has_line(view, LEASE_TEXT));

    // Images with a model that does not take them are refused before anything is sent.
    ControlRig text_only;
    text_only.control_task("t1");
    text_only.control->servers()->thread_mut("t1").remote_images = { "https://example.test/a.png" };
    text_only.control->send_or_steer();
    EXPECT_TRUE(text_only.local->sent.empty());
    EXPECT_TRUE(has_line(*text_only.control->servers(),
        "The selected Codex model does not advertise image input; choose an image-capable model"));
}

// The limit covers attached tasks plus creations still waiting for an answer. Seven attached and
// one pending make eight, so a further start and a fork must both be turned down before anything
// is sent. Counting attached tasks alone would let both through.
TEST(CodexControl, EightTaskLimitCountsPendingCreations)
{
    platform::TempFolder folder;
    ControlRig rig;
    for (int index = 0; index < 7; ++index)
        rig.control_task("t" + std::to_string(index));
    // The folder really exists, so this start passes whatever check is made of the path; the one
    // named "missing" below does not exist.
    rig.control->start_task_in(folder.path().string());
    EXPECT_EQ(command_names(rig.local->sent), Names { "StartThread" });
    EXPECT_EQ(rig.control->pending_creations(), 1u);
    rig.control->start_task_in(folder.path().string());
    rig.control->fork_task("t1", std::nullopt);
    EXPECT_EQ(rig.local->sent.size(), 1u) << "seven tasks and one creation leave no room";
    rig.control->start_task_in((folder.path() / "missing").string());

    // The answer arrives when eight are already attached: the task is released again.
    rig.control_task("t7");
    // t7 was attached directly in the view while the creation was pending, so eight are attached
    // when the answer arrives and t8 would be the ninth. The server has already created it, hence
    // a DetachThread for it. The pending count must drop to zero even so, or the reserved place
    // would stay taken.
    rig.deliver(created("thread/start", "t8"));
    EXPECT_EQ(rig.control->pending_creations(), 0u);
    EXPECT_EQ(command_names(rig.local->sent), (Names { "StartThread", "DetachThread" }));
    EXPECT_TRUE(has_line(*rig.control->servers(),
        "A created task was released because the eight-task attachment limit was already reserved"));
}

// An idle task is let go at once. A busy one goes through stages: the first click arms, the next
// needs a turn id to interrupt, and the detach itself waits until the turn has ended. The full
// command list is compared, so an early or repeated detach would show.
TEST(CodexControl, DetachIsImmediateWhenIdleAndDeferredUntilTheTurnEnds)
{
    ControlRig rig;
    rig.control_task("idle");
    rig.control->detach_task("idle");
    EXPECT_EQ(command_names(rig.local->sent), Names { "DetachThread" });
    // The answer to the unsubscribe, after which the task must no longer count as controlled.
    rig.deliver(finished("thread/unsubscribe", "idle"));
    EXPECT_FALSE(rig.control->servers()->is_controlled("idle"));

    rig.local->sent.clear();
    rig.control_task("busy");
    // Marks the task as busy without a turn id, as when its status is known but the start of its
    // turn was not seen. An interrupt has to name a turn, so the second click can do no more than
    // report this.
    rig.control->servers()->thread_mut("busy").status = state::ThreadStatus::Active;
    rig.control->detach_task("busy");
    EXPECT_TRUE(rig.local->sent.empty()) << "first click arms";
    rig.control->detach_task("busy");
    EXPECT_TRUE(
        has_line(*rig.control->servers(), "Cannot safely detach an active task until its turn id is known"));
    // Supplies the missing turn id. The task is still armed, so one further click is enough to
    // send the interrupt.
    rig.deliver(turn_started("busy", "turn-1"));
    rig.control->detach_task("busy");
    EXPECT_EQ(command_names(rig.local->sent), Names { "InterruptTurn" });
    // Two events report the end of the same turn, its completion and then the idle status. Either
    // could set off the waiting detach, and exactly one DetachThread is expected from the two.
    rig.deliver(turn_completed("busy", "turn-1"));
    rig.deliver(normalized(
        { protocol::NormalizedEvent::ThreadStatusChanged { "busy", json_value(R"({"type": "idle"})") } }));
    EXPECT_EQ(command_names(rig.local->sent), (Names { "InterruptTurn", "DetachThread" })) << "sent once";
}

// Plays a replacement of the owned server in three steps: the new generation announces itself, a
// late event of the old one arrives, and resume answers give control back task by task. Each event
// carries a generation number; the rig's deliver uses 1, so the events of the new server are built
// by hand with 2.
TEST(CodexControl, RestartMakesTasksReadOnlyUntilResumed)
{
    settings::CodexClientSettings base;
    base.local.tasks.replace_local({ "a", "b", "c" }, "b");
    ControlRig rig(false, base);
    for (std::string id : { "a", "b", "c" })
        rig.control_task(id);
    // control_task selects the task it is given, so c would be the active one after the loop.
    // Selecting b again makes the active task the one whose mirror is expected.
    rig.control->servers()->select_thread("b");
    // The mirror shown afterwards starts empty; another task keeps its failed submission to show.
    rig.control->servers()->thread_mut("a").pending_submission
        = state::CodexPendingSubmission { .local_id = 1, .visible_text = "hi" };

    std::vector<CodexRuntimeEvent> events;
    // The first event with generation 2. From here on 2 is the current generation, and control
    // over the tasks of the old process has ended with it.
    events.push_back(
        { 2, CodexRuntimeEvent::State { RuntimeState::Recovering, "Recovering", std::nullopt } });
    rig.deliver_all(std::move(events));
    state::CodexViewState& view = *rig.control->servers();
    EXPECT_TRUE(view.controlled_thread_ids.empty());
    ASSERT_TRUE(view.mirror);
    EXPECT_EQ(view.mirror->thread_id, "b");
    EXPECT_TRUE(has_line(
        view, "LOCAL tasks are read-only until the replacement App Server acknowledges thread/resume"));
    ASSERT_TRUE(view.thread_mut("a").pending_submission);
    EXPECT_EQ(
        view.thread_mut("a").pending_submission->failure, "Submission interrupted while Codex restarted.");

    // An event of the old generation changes nothing, not even the diagnostics.
    size_t lines = view.diagnostics.entries().size();
    // Sent with generation 1 while 2 is current. Comparing the number of diagnostics shows that
    // the warning was dropped and not merely left without effect on the tasks.
    rig.deliver(CodexRuntimeEvent::Warning { "stale" });
    EXPECT_EQ(view.diagnostics.entries().size(), lines);

    std::vector<CodexRuntimeEvent> resumed;
    resumed.push_back({ 2, CodexRuntimeEvent::State { RuntimeState::Ready, "Ready", std::nullopt } });
    // Answers arrive for a and b but not for c, and c stays uncontrolled: being persisted or
    // formerly controlled does not bring a task back. The Ready state before them restores no
    // control by itself either.
    resumed.push_back({ 2, finished("thread/resume", "a") });
    resumed.push_back({ 2, finished("thread/resume", "b") });
    rig.deliver_all(std::move(resumed));
    EXPECT_EQ(view.controlled_thread_ids, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(view.active_thread_id, "b");
    EXPECT_FALSE(view.mirror) << "the resumed mirror task ends its mirror";
}

// Three rigs look at losing REMOTE control: a creation answered outside a room, a failure of the
// server on screen, and the same failure while another server is shown.
TEST(CodexControl, RemoteControlNeedsARoomAndFailureMirrorsAndReleases)
{
    ControlRig rig(true);
    rig.control->select_server(REMOTE);
    ASSERT_EQ(rig.control->servers().selected, REMOTE);
    // The answer comes although no room was joined, so the new task may not be controlled. It is
    // shown as a mirror instead of being lost from view.
    rig.deliver(created("thread/start", "r1"), true);
    state::CodexViewState& view = *rig.control->servers();
    EXPECT_FALSE(view.is_controlled("r1"));
    ASSERT_TRUE(view.mirror);
    EXPECT_TRUE(
        has_line(view, "REMOTE task control was relinquished because collaboration membership ended"));

    // In a room, a failure of the selected remote server releases only the leases held here.
    ControlRig roomy(true);
    roomy.join_room({ { REMOTE, "r1" } });
    roomy.control->select_server(REMOTE);
    // Selecting a server may send commands of its own. Clearing them leaves the list to what the
    // failure causes.
    roomy.remote->sent.clear();
    roomy.control_task("r1");
    // r2 is attached without a lease of this peer, so the one release expected below is the one
    // for r1. As the task selected last it is also the active one, and a single StartMirror shows
    // that just one task is mirrored although two lost control.
    roomy.control_task("r2");
    std::vector<CodexRuntimeEvent> failure;
    failure.push_back({ 1, CodexRuntimeEvent::State { RuntimeState::Failed, "Failed", std::nullopt } });
    roomy.deliver_all(std::move(failure), true);
    EXPECT_EQ(roomy.room_commands.size(), 1u);
    EXPECT_TRUE(roomy.control->servers()->controlled_thread_ids.empty());
    EXPECT_EQ(command_names(roomy.remote->sent), Names { "StartMirror" });
    EXPECT_TRUE(roomy.control->settings().remote->tasks.attached_task_keys.empty());

    // The same failure in the background releases both leases and plays nothing before the batch ends.
    ControlRig background(true);
    background.join_room({ { REMOTE, "r1" } });
    // LOCAL stays selected here, and control_task works on the selected server, so the tasks are
    // attached through the remote view directly. The count of two releases then follows the
    // attached tasks, even though r2 has no lease stored in the room.
    state::CodexViewState& remote_view = background.control->servers().remote->second;
    for (std::string id : { "r1", "r2" }) {
        remote_view.thread_mut(id);
        remote_view.attach(id);
    }
    background.deliver(CodexRuntimeEvent::State { RuntimeState::Failed, "Failed", std::nullopt }, true);
    EXPECT_EQ(background.room_commands.size(), 2u);
    EXPECT_TRUE(remote_view.mirror);
}

// Shown or not, a REMOTE server whose connection fails leaves no write waiting on it: a task's
// submission fails with its sentence and the approvals it asked for go; the active task stays in sight.
TEST(CodexControl, AFailedRemoteConnectionDiscardsTheWritesWaitingOnIt)
{
    // The same expectations must hold on both ways of handling the failure, shown or not.
    // SCOPED_TRACE names the round in a failure message, which would otherwise not tell them
    // apart.
    for (bool shown : { true, false }) {
        SCOPED_TRACE(shown ? "shown" : "in the background");
        ControlRig rig(true);
        rig.join_room({ { REMOTE, "r1" }, { REMOTE, "r2" } });
        state::CodexViewState& view = rig.control->servers().remote->second;
        if (shown)
            rig.control->select_server(REMOTE);
        // r2 comes first so that r1 is selected last and becomes the active task. The waiting work
        // belongs to r2, which proves that the clean-up reaches tasks that are not on screen,
        // while the mirror has to stay with r1.
        for (std::string id : { "r2", "r1" }) {
            view.thread_mut(id);
            view.attach(id);
            view.select_thread(id);
        }
        state::CodexThreadState& waiting = view.thread_mut("r2");
        waiting.pending_submission
            = state::CodexPendingSubmission { .local_id = 1, .visible_text = "ship it" };
        // The map key and the id inside the request must agree, both 7 here. The parsed request is
        // dereferenced without a check, so the JSON has to stay valid for this method.
        waiting.pending_requests.emplace(protocol::RequestId::integer(7),
            *protocol::CodexApprovalRequest::from_wire(protocol::RequestId::integer(7),
                "item/fileChange/requestApproval",
                json_value(R"({"threadId":"r2","turnId":"u","itemId":"f"})")));
        std::vector<CodexRuntimeEvent> failure;
        failure.push_back({ 1, CodexRuntimeEvent::State { RuntimeState::Failed, "Failed", std::nullopt } });
        rig.deliver_all(std::move(failure), true);
        const state::CodexThreadState& thread = view.thread_mut("r2");
        ASSERT_TRUE(thread.pending_submission);
        // The submission is kept and marked as failed instead of being removed, so its text and
        // the reason remain available. The approvals do go, since their answers could not reach
        // the server any more.
        EXPECT_EQ(thread.pending_submission->status, state::SubmissionStatus::Failed);
        EXPECT_EQ(
            thread.pending_submission->failure, "Remote write was discarded when the WSS connection closed.");
        EXPECT_TRUE(thread.pending_requests.empty());
        EXPECT_TRUE(view.controlled_thread_ids.empty());
        ASSERT_TRUE(view.mirror);
        EXPECT_EQ(view.mirror->thread_id, "r1");
    }
}

// Three tasks each start and finish a turn in a single batch, so six events give three chimes, one
// per completion. Their order must follow the events. The source string includes the server, which
// keeps equal thread ids on two servers apart.
TEST(CodexControl, BackgroundChimesComeAfterTheWholeBatchInOrder)
{
    ControlRig rig(true);
    state::CodexViewState& remote_view = rig.control->servers().remote->second;
    std::vector<CodexRuntimeEvent> events;
    for (std::string id : { "r1", "r2", "r3" }) {
        remote_view.thread_mut(id);
        remote_view.attach(id);
        events.push_back({ 1, turn_started(id, id + "-turn") });
        events.push_back({ 1, turn_completed(id, id + "-turn") });
    }
    rig.deliver_all(std::move(events), true);
    ASSERT_EQ(rig.host.chimes.size(), 3u);
    EXPECT_EQ(rig.host.chimes[0].thread_id, "r1");
    EXPECT_EQ(rig.host.chimes[2].thread_id, "r3");
    EXPECT_EQ(rig.host.chimes[0].source, "codex:REMOTE:team");
}

// The first request asks for confirmation of that one task, the second sends AttachThread, and
// control begins with the resume answer. Testing is_controlled between the second click and the
// answer guards against granting it early, when the server might still refuse.
TEST(CodexControl, TakeoverNeedsTwoClicksAndEndsInControl)
{
    ControlRig rig;
    rig.control->request_takeover("stored");
    EXPECT_TRUE(rig.local->sent.empty());
    EXPECT_EQ(rig.control->takeover_confirmation(), "stored");
    rig.control->request_takeover("stored");
    EXPECT_EQ(command_names(rig.local->sent), Names { "AttachThread" });
    EXPECT_FALSE(rig.control->servers()->is_controlled("stored")) << "only the answer gives control";
    rig.deliver(finished("thread/resume", "stored"));
    EXPECT_TRUE(rig.control->servers()->is_controlled("stored"));
    EXPECT_EQ(rig.control->servers()->active_thread_id, "stored");
    EXPECT_EQ(command_names(rig.local->sent), (Names { "AttachThread", "ReadThread" }));

    // A mirrored task taken over ends its mirror.
    ControlRig mirrored;
    mirrored.control->mirror_task("m1");
    mirrored.control->request_takeover("m1");
    mirrored.control->request_takeover("m1");
    mirrored.deliver(finished("thread/resume", "m1"));
    // StopMirror has to come after AttachThread. The task is thus still mirrored while the
    // takeover is asked for, and stays visible if the answer is long in coming.
    EXPECT_EQ(command_names(mirrored.local->sent),
        (Names { "StartMirror", "AttachThread", "StopMirror", "ReadThread" }));
    EXPECT_FALSE(mirrored.control->servers()->mirror);
}

// In a room a takeover first asks for the lease and does not touch the runtime. That is why
// pending_takeover is set while takeover_in_progress is still false: the second describes the
// later stage, once the resume has been sent.
TEST(CodexControl, TakeoverInARoomWaitsTenSecondsForItsLease)
{
    ControlRig rig;
    rig.join_room();
    rig.control->request_takeover("t1");
    rig.control->request_takeover("t1");
    ASSERT_EQ(rig.room_commands.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<collaboration::runtime::CollaborationCommand::AcquireLease>(
        rig.room_commands[0].value));
    EXPECT_EQ(rig.control->pending_takeover(), "t1");
    EXPECT_FALSE(rig.control->takeover_in_progress());

    // The wait began at 1,000,000 ms. At 1,009,999 it is still running, and one millisecond later,
    // at 1,010,000, it is over, so the limit itself already counts as expired. Time moves only
    // through `now_ms`, so the test does not really wait.
    rig.now_ms += 9'999;
    rig.control->check_takeover_deadline();
    EXPECT_EQ(rig.control->pending_takeover(), "t1");
    rig.now_ms += 1;
    rig.control->check_takeover_deadline();
    EXPECT_FALSE(rig.control->pending_takeover());
    EXPECT_FALSE(rig.control->takeover_record());
    EXPECT_TRUE(has_line(*rig.control->servers(),
        "Take Control timed out while waiting for the collaboration lease; retry or fork"));

    // A refused lease request says so; a granted one resumes the task.
    rig.room_accepts = false;
    rig.control->request_takeover("t2");
    rig.control->request_takeover("t2");
    EXPECT_TRUE(
        has_line(*rig.control->servers(), "The collaboration lease request could not be queued; try again"));
    rig.room_accepts = true;
    rig.control->request_takeover("t3");
    rig.control->request_takeover("t3");
    // The lease is entered in the room before control is told about it. Resuming is a write in a
    // room and needs the lease to be there when it is checked; in the opposite order the resume
    // could be refused.
    rig.join_room({ { LOCAL, "t3" } });
    rig.control->lease_granted({ LOCAL, "t3" });
    EXPECT_EQ(command_names(rig.local->sent), Names { "AttachThread" });
    EXPECT_TRUE(rig.control->takeover_in_progress());
}

// Falling back to read-only must work in the worst state, with no lease and a full queue, because
// that is when it is needed. The view has to change whether or not a command gets through.
TEST(CodexControl, DemotionShowsTheMirrorEvenWhenTheGateRefuses)
{
    ControlRig rig;
    rig.control_task("t1");
    rig.join_room();
    rig.local->full = true;
    rig.control->demote_to_mirror({ LOCAL, "t1" },
        "Task control returned to read-only mirror mode because its controller lease was rejected");
    state::CodexViewState& view = *rig.control->servers();
    EXPECT_FALSE(view.is_controlled("t1"));
    ASSERT_TRUE(view.mirror);
    EXPECT_EQ(view.active_thread_id, "t1");
    EXPECT_TRUE(has_line(
        view, "Task control returned to read-only mirror mode because its controller lease was rejected"));
    // A profile that is not configured changes nothing.
    rig.control->demote_to_mirror({ server::CodexServerId::remote("gone"), "t1" }, "x");
    // The server id names a profile that was not set up, so the call must end without writing its
    // text to the server on screen.
    EXPECT_FALSE(has_line(view, "x"));

    EXPECT_TRUE(rig.control->write_authorized(LOCAL, "t1") == false) << "in a room without lease";
    // The counterpart outside a room: LOCAL may be written to without a lease, while REMOTE may
    // not be written to at all. The rig needs its remote profile for the second check to concern a
    // configured server.
    ControlRig outside(true);
    EXPECT_TRUE(outside.control->write_authorized(LOCAL, "t1"));
    EXPECT_FALSE(outside.control->write_authorized(REMOTE, "t1"));
}

// request_quit returns true when it keeps the application open to ask, and false when closing may
// go on. Four rigs cover idle tasks, running work, a turn leased elsewhere, and a queue that
// cannot take the shutdown.
TEST(CodexControl, QuitAsksOnlyWhileWorkRunsAndInterruptsOnlyOwnTurns)
{
    ControlRig idle;
    idle.control_task("t1");
    // Without running work there is no question, and the Shutdown goes out within this call. Its
    // list of turns is empty because none is running.
    EXPECT_FALSE(idle.control->request_quit());
    EXPECT_TRUE(idle.control->shutdown_done());
    ASSERT_EQ(command_names(idle.local->sent), Names { "Shutdown" });
    EXPECT_TRUE(std::get<CodexRuntimeCommand::Shutdown>(idle.local->sent[0].value).interrupt_turns.empty());
    EXPECT_FALSE(idle.control->polling());

    ControlRig busy;
    busy.control_task("t1");
    busy.control_task("t2");
    busy.deliver(turn_started("t1", "turn-1"));
    // Waiting for approval counts as running work, so t2 would be reason enough to ask. It has no
    // turn id, though, and an interrupt needs one, so the list below holds t1 alone.
    busy.control->servers()->thread_mut("t2").status = state::ThreadStatus::WaitingForApproval;
    EXPECT_TRUE(busy.control->request_quit());
    EXPECT_TRUE(busy.control->quit_prompt_open());
    EXPECT_TRUE(busy.control->request_quit()) << "a second Quit opens nothing more";
    busy.control->answer_quit_prompt(false);
    // Nothing may be sent before the answer is yes. A shutdown on opening the prompt could not be
    // taken back by CANCEL.
    EXPECT_TRUE(busy.local->sent.empty());
    EXPECT_TRUE(busy.control->polling()) << "CANCEL leaves everything running";
    EXPECT_TRUE(busy.control->request_quit());
    busy.control->answer_quit_prompt(true);
    ASSERT_EQ(command_names(busy.local->sent), Names { "Shutdown" });
    auto pairs = std::get<CodexRuntimeCommand::Shutdown>(busy.local->sent[0].value).interrupt_turns;
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>> { { "t1", "turn-1" } }));
    // The window is closed again once the shutdown has been sent, and a second question at that
    // point would block the exit.
    EXPECT_FALSE(busy.control->request_quit()) << "closing after the shutdown does not ask again";

    // In a room the turn of a task leased elsewhere still asks, but is not interrupted.
    ControlRig shared;
    shared.control_task("t1");
    shared.deliver(turn_started("t1", "turn-1"));
    // Joined after the turn began and without a lease, so the turn still runs but this peer may
    // not write to it. The prompt counts running turns, the interrupt list those it may write to.
    shared.join_room();
    EXPECT_TRUE(shared.control->request_quit());
    shared.control->answer_quit_prompt(true);
    EXPECT_TRUE(std::get<CodexRuntimeCommand::Shutdown>(shared.local->sent[0].value).interrupt_turns.empty());

    ControlRig saturated;
    saturated.local->full = true;
    // The port takes no Shutdown here, and quitting must not hang on it: the refusal is reported
    // and ending the process is left to its ownership.
    saturated.control->request_quit();
    EXPECT_TRUE(has_line(saturated.control->servers().local,
        "Owned Codex shutdown queue was saturated; process ownership will still close the Job Object"));
}

// Covers the confirmation for session-wide approval, the wire form of the answers, and when an
// answer stops being in flight. The commands are read by index, so their order counts: the
// confirmed accept for 8, the decline for 7, then the user input.
TEST(CodexControl, AnswersNeedConfirmationForSessionAndDeclineSendsNoAnswers)
{
    ControlRig rig;
    rig.control_task("t1");
    rig.deliver(command_request("t1", 7));
    rig.deliver(command_request("t1", 8));
    EXPECT_EQ(rig.control->servers()->server_requests, 2u) << "the context panel's REQUESTS";
    auto seven = protocol::RequestId::integer(7);
    auto eight = protocol::RequestId::integer(8);
    rig.control->answer_fixed("t1", seven, protocol::ApprovalDecision::AcceptForSession);
    // The confirmation belongs to a single request. Asking for 8 moves it away from 7, so after
    // two calls nothing has been sent, and the third call, again for 8, is the one that confirms.
    rig.control->answer_fixed("t1", eight, protocol::ApprovalDecision::AcceptForSession);
    EXPECT_TRUE(rig.local->sent.empty());
    EXPECT_EQ(rig.control->focused_request(), eight);
    rig.control->answer_fixed("t1", eight, protocol::ApprovalDecision::AcceptForSession);
    ASSERT_EQ(command_names(rig.local->sent), Names { "AnswerServerRequest" });
    EXPECT_EQ(compact(std::get<CodexRuntimeCommand::AnswerServerRequest>(rig.local->sent[0].value).result),
        R"({"decision":"acceptForSession"})");
    EXPECT_TRUE(rig.control->answer_in_flight(eight));
    // A decline goes out on the first call, although 7 had been armed for something else before.
    rig.control->answer_fixed("t1", seven, protocol::ApprovalDecision::Decline);
    EXPECT_EQ(compact(std::get<CodexRuntimeCommand::AnswerServerRequest>(rig.local->sent[1].value).result),
        R"({"decision":"decline"})");
    // An answer counts as in flight until the server reports the request as resolved, not merely
    // until it was sent.
    rig.deliver(normalized({ protocol::NormalizedEvent::ServerRequestResolved { "t1", seven } }));
    EXPECT_FALSE(rig.control->answer_in_flight(seven));

    protocol::CodexApprovalRequest::UserInput input { .id = protocol::RequestId::integer(9),
        .thread_id = "t1",
        .turn_id = "turn-1",
        .item_id = "q",
        .questions = {} };
    rig.deliver(normalized({ protocol::NormalizedEvent::ApprovalRequest { { input } } }));
    // Stores a real answer first, so that the empty result below shows that declining leaves out
    // what was typed instead of there being nothing to send.
    rig.control->set_user_input_answers(input.id, json_value(R"({"q1": {"answers": ["yes"]}})"));
    rig.control->answer_fixed("t1", input.id, protocol::ApprovalDecision::Accept);
    EXPECT_EQ(rig.local->sent.size(), 2u) << "a user-input request has no fixed answer";
    rig.control->submit_user_input("t1", input.id, true);
    EXPECT_EQ(compact(std::get<CodexRuntimeCommand::AnswerServerRequest>(rig.local->sent[2].value).result),
        R"({"answers":{}})");
}

TEST(CodexControl, ModelCyclesWithoutEndAndEffortEndsAtTheDefault)
{
    // The three entries name their model under different keys, "id", "model" and "slug", and are
    // expected to appear as a, b and c. The default mark is on the last one, so a start from no
    // model that leads to a shows that cycling goes by position and not by the default.
    const std::vector<platform::json::Value> catalog = {
        json_value(
            R"({"id": "a", "supportedReasoningEfforts": [{"reasoningEffort": "low"}, {"reasoningEffort": "high"}]})"),
        json_value(R"({"model": "b", "supportedReasoningEfforts": []})"),
        json_value(R"({"slug": "c", "isDefault": true})")
    };
    struct Case {
        std::optional<std::string> current;
        std::string next;
    };
    // No model starts at the first entry, a moves on to b, the last entry c wraps round to a, and
    // a name that is not in the catalog, zz, starts again at a.
    for (const Case& c :
        { Case { std::nullopt, "a" }, Case { "a", "b" }, Case { "c", "a" }, Case { "zz", "a" } }) {
        ControlRig rig;
        rig.control->servers()->models = catalog;
        rig.control_task("t");
        rig.control->servers()->thread_mut("t").model = c.current;
        rig.control->cycle_model();
        EXPECT_EQ(rig.control->servers()->thread_mut("t").model, c.next) << c.current.value_or("none");
    }

    ControlRig effort;
    effort.control->servers()->models = catalog;
    // No task is selected in this rig, so the choice is read from model_choice instead of from a
    // thread.
    effort.control->cycle_model();
    ASSERT_EQ(effort.control->model_choice(), "a");
    std::vector<std::optional<std::string>> seen;
    // Model a offers two efforts, so three steps visit low, high and then no effort, which leaves
    // the choice to the default. Unlike the models, the cycle has this empty place in it.
    for (int step = 0; step < 3; ++step) {
        effort.control->cycle_effort();
        seen.push_back(effort.control->effort_choice());
    }
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>> { "low", "high", std::nullopt }));
    // Steps on from the empty place so that an effort is chosen again before the model changes.
    // Without this the check for b would pass even if the old effort were carried over.
    effort.control->cycle_effort();
    effort.control->cycle_model();
    EXPECT_EQ(effort.control->model_choice(), "b");
    EXPECT_FALSE(effort.control->effort_choice()) << "b supports no effort";
}

// Drafts are kept under server and task together. The text has blanks at both ends on purpose: a
// draft must come back as typed, while trimming is left to sending.
TEST(CodexControl, DraftsBelongToTheirTaskAndServer)
{
    ControlRig rig(true);
    rig.control_task("a");
    rig.control_task("b");
    rig.control->select_task("a");
    rig.control->composer_changed("  draft of a  ");
    rig.control->select_task("b");
    EXPECT_EQ(rig.control->fields().composer, "");
    rig.control->select_task("a");
    EXPECT_EQ(rig.control->fields().composer, "  draft of a  ");

    rig.control->select_server(REMOTE);
    // Uses the same id as the local task. If drafts were kept by thread id alone, the local text
    // would appear here, and the text typed next would overwrite it.
    rig.control_task("a");
    EXPECT_EQ(rig.control->fields().composer, "") << "the same id on the other server has its own draft";
    rig.control->composer_changed("remote a");
    rig.control->select_server(LOCAL);
    EXPECT_EQ(rig.control->fields().composer, "  draft of a  ");

    // Typed search texts follow their server too.
    rig.control->task_search_changed("local query");
    rig.control->select_server(REMOTE);
    EXPECT_EQ(rig.control->fields().task_search, "");
    rig.control->task_search_changed("remote query");
    // Coming back must show the local query although another was typed in between, so the field is
    // saved per server on each switch and not just cleared.
    rig.control->select_server(LOCAL);
    EXPECT_EQ(rig.control->fields().task_search, "local query");
}

// A creation without an answer holds the selection in place. The selected server must stay LOCAL
// and the reason must be shown there, because that is the view still on screen.
TEST(CodexControl, ServerSwitchWaitsForAcknowledgementSensitiveWork)
{
    platform::TempFolder folder;
    ControlRig rig(true);
    rig.control->start_task_in(folder.path().string());
    rig.control->select_server(REMOTE);
    EXPECT_EQ(rig.control->servers().selected, LOCAL);
    EXPECT_TRUE(has_line(*rig.control->servers(),
        "Wait for the acknowledgement-sensitive task operation to finish before switching servers"));
    EXPECT_EQ(rig.control->parse_server_label("LOCAL"), LOCAL);
    EXPECT_EQ(rig.control->parse_server_label("REMOTE:team"), REMOTE);
    // Labels have to match exactly: a trailing blank, lower case, a profile that is not configured
    // and an empty profile name all give no server instead of falling back to one.
    for (std::string_view label : { "LOCAL ", "local", "REMOTE:other", "REMOTE:" })
        EXPECT_FALSE(rig.control->parse_server_label(label)) << label;
}

TEST(CodexControl, ImagesAreCheckedCappedAndDeduplicated)
{
    platform::TempFolder folder;
    // The content is one plain character, so acceptance cannot depend on real image data. The path
    // comes back as text, the form add_local_images takes.
    auto file = [&](std::string name) {
        std::ofstream(folder.path() / name) << "x";
        return (folder.path() / name).string();
    };
    std::filesystem::create_directory(folder.path() / "dir.png");
    ControlRig rig;
    rig.control_task("t1");
    // Of five paths two are kept, A.PNG and b.jpeg, so upper-case extensions count. The gif and
    // the folder named like an image are refused with one line each. The repeated A.PNG is dropped
    // without a line, which is why the diagnostics number two and not three.
    rig.control->add_local_images({ file("A.PNG"), file("b.jpeg"), file("c.gif"),
        (folder.path() / "dir.png").string(), file("A.PNG") });
    EXPECT_EQ(rig.control->servers()->thread_mut("t1").local_images.size(), 2u);
    EXPECT_EQ(diagnostics_of(*rig.control->servers()).size(), 2u);

    for (int index = 0; index < 5; ++index)
        rig.control->add_local_images({ file("p" + std::to_string(index) + ".png") });
    // Two images from above and five from the loop make seven, so one of these three still fits
    // and the count ends at eight. The batch is taken up to the limit instead of being refused as
    // a whole.
    rig.control->add_local_images({ file("x.png"), file("y.png"), file("z.png") });
    EXPECT_EQ(rig.control->servers()->thread_mut("t1").local_images.size(), 8u);
    EXPECT_EQ(diagnostics_of(*rig.control->servers()).back(),
        "attachment: At most eight images may be attached to one turn");

    ControlRig none;
    // Images belong to a task, so without a selected one there is nowhere to put them, and the
    // valid file is refused with a reason.
    none.control->add_local_images({ file("x.png") });
    EXPECT_TRUE(has_line(*none.control->servers(), "Select a Codex task before attaching an image"));
}

TEST(CodexControl, RemoteImagesNeedAnHttpSchemeAndAreAttachedOnce)
{
    const std::string scheme = "attachment: Remote images require an http or https URL";
    struct Case {
        std::string url;
        std::vector<std::string> attached;
        std::optional<std::string> said;
    };
    // The refused rows include another scheme, an upper-case "HTTPS", blanks alone and a script
    // URL. The last row shows that blanks round a good address are removed before it is checked
    // and stored.
    for (const Case& c :
        { Case { "ftp://x.test/a.png", {}, scheme }, Case { "HTTPS://x.test/a.png", {}, scheme },
            Case { "   ", {}, scheme }, Case { "javascript:alert(1)", {}, scheme },
            Case { " https://x.test/a.png ", { "https://x.test/a.png" }, std::nullopt } }) {
        ControlRig rig;
        rig.control_task("t1");
        // The field is filled as if typed, so the end of the loop can tell whether it was cleared.
        // It is emptied after success and left alone after a refusal, where the user can correct
        // it.
        rig.control->fields().image_url = c.url;
        EXPECT_EQ(rig.control->add_remote_image(c.url), c.attached.size() == 1) << c.url;
        EXPECT_EQ(rig.control->servers()->thread_mut("t1").remote_images, c.attached) << c.url;
        if (c.said) {
            EXPECT_EQ(diagnostics_of(*rig.control->servers()).back(), *c.said) << c.url;
        }
        EXPECT_EQ(rig.control->fields().image_url, c.said ? c.url : std::string()) << "a refused URL stays";
    }

    ControlRig rig;
    rig.control_task("t1");
    EXPECT_TRUE(rig.control->add_remote_image("http://x.test/a.png"));
    // The result says whether the address is acceptable, not whether the list grew: the second
    // call succeeds and the list still has one entry.
    EXPECT_TRUE(rig.control->add_remote_image("http://x.test/a.png")) << "taken, but not added twice";
    EXPECT_EQ(rig.control->servers()->thread_mut("t1").remote_images.size(), 1u);
}

TEST(CodexControl, SearchesKeepTheirGenerationAndMirrorsSwitchInOrder)
{
    ControlRig rig;
    rig.control->task_search_changed("needle");
    rig.control->search_tasks();
    ASSERT_EQ(command_names(rig.local->sent), Names { "SearchTasks" });
    // Read before the search is cleared, so the answer built below carries the number of the
    // search that was really sent.
    uint64_t generation = rig.control->servers()->task_search.generation;
    rig.control->task_search_changed("   ");
    rig.control->search_tasks();
    EXPECT_EQ(rig.control->servers()->task_search.query, "needle") << "white space keeps the previous search";
    rig.control->clear_task_search();
    state::TaskSearchSnapshot late;
    late.search_generation = generation;
    late.query = "needle";
    late.results.push_back({});
    // Arrives after the search was cleared. Its generation is no longer current, so its one result
    // must not appear in the list that was just emptied.
    rig.deliver(late);
    EXPECT_TRUE(rig.control->servers()->task_search.results.empty());
    EXPECT_TRUE(rig.control->fields().task_search.empty());

    EXPECT_FALSE(rig.control->search_mirror().first) << "no mirror shown";
    rig.control->mirror_task("m1");
    // Switching mirrors stops the old one before starting the new one. The expected list shows
    // StopMirror between the two starts, so the two are not followed side by side.
    rig.control->mirror_task("m2");
    EXPECT_EQ(command_names(rig.local->sent),
        (Names { "SearchTasks", "StartMirror", "StopMirror", "StartMirror" }));
    // The recorded commands are cleared after taking control of c1, so the emptiness check
    // concerns the mirror request alone.
    rig.control_task("c1");
    rig.local->sent.clear();
    rig.control->mirror_task("c1");
    EXPECT_TRUE(rig.local->sent.empty()) << "a controlled task is not mirrored";
}

TEST(CodexControl, NewTaskOffersTheLastWorkspaceAndRemoteTasksNeedARoomAndAnAbsoluteFolder)
{
    platform::TempFolder folder;
    settings::CodexClientSettings base;
    // A path inside the temporary folder that is not created, which stands for a workspace deleted
    // since the last run. Once the setting names the real folder, the same call offers it.
    base.local.last_workspace_path = (folder.path() / "gone").string();
    ControlRig rig(true, base);
    using Kind = control::TaskControl::WorkspaceChoice::Kind;
    EXPECT_EQ(rig.control->choose_workspace().kind, Kind::PickFolder) << "a deleted folder is not offered";
    rig.control->settings_mut().local.last_workspace_path = folder.path().string();
    auto offered = rig.control->choose_workspace();
    EXPECT_EQ(offered.kind, Kind::OfferLastWorkspace);
    EXPECT_EQ(offered.last_workspace, folder.path().string());

    rig.control->select_server(REMOTE);
    rig.remote->sent.clear();
    rig.control->fields().remote_cwd = "  /srv/project  ";
    // Even a usable folder does not help outside a room. The result is Nothing because no picker
    // is to follow; instead the collaboration popup is opened once and the reason reported.
    EXPECT_EQ(rig.control->choose_workspace().kind, Kind::Nothing);
    EXPECT_TRUE(rig.remote->sent.empty());
    EXPECT_TRUE(
        has_line(*rig.control->servers(), "Join a human collaboration room before starting a REMOTE task"));
    EXPECT_EQ(rig.host.popups, 1);

    rig.join_room();
    rig.control->fields().remote_cwd = "relative/dir";
    rig.control->choose_workspace();
    EXPECT_TRUE(rig.remote->sent.empty());
    EXPECT_TRUE(
        has_line(*rig.control->servers(), "remote working directory must be an absolute path on the server"));
    // Blanks round the path are removed, and a path with a drive letter counts as absolute just
    // like one that starts with a slash. The stored default follows the latest accepted folder, so
    // it ends as C:/work.
    for (std::string typed : { "  /srv/project  ", "C:/work" }) {
        rig.control->fields().remote_cwd = typed;
        rig.control->choose_workspace();
    }
    ASSERT_EQ(command_names(rig.remote->sent), (Names { "StartThread", "StartThread" }));
    EXPECT_EQ(std::get<CodexRuntimeCommand::StartThread>(rig.remote->sent[0].value).cwd, "/srv/project");
    EXPECT_EQ(rig.control->settings().remote->profile.default_remote_cwd, "C:/work");
    // Both creations are still waiting for an answer, so both count as pending.
    EXPECT_EQ(rig.control->pending_creations(), 2u);
}

TEST(CodexControl, OnlyADirectExecutableRestartsTheOwnedRuntime)
{
    platform::TempFolder folder;
    auto script = folder.path() / "codex";
    std::ofstream(script) << "#!/bin/sh\nexec codex \"$@\"\n";
    // The script is made executable, so the refusal has to come from its being a script and not
    // from a missing permission. The copy of /bin/true below serves as a real program file.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    auto program = folder.path() / "codex-direct";
    std::filesystem::copy_file("/bin/true", program);

    ControlRig rig(true);
    rig.control_task("t1");
    rig.deliver(turn_started("t1", "turn-1"));
    // Kept because rig.local moves on to the new runtime at the restart, while the Shutdown has to
    // be looked for on the old one. The rig keeps replaced ports, so the pointer stays valid.
    FakePort* old_port = rig.local;
    rig.control->choose_executable(std::nullopt);
    EXPECT_TRUE(old_port->sent.empty()) << "a cancelled picker changes nothing";

    // The rest runs with REMOTE on screen. The refusal must be shown there, where the user is
    // looking, while the restart still concerns the owned LOCAL runtime.
    rig.control->select_server(REMOTE);
    old_port->sent.clear();
    rig.control->choose_executable(script.string());
    EXPECT_TRUE(has_line(
        rig.control->servers().remote->second, "Select a direct executable, not a script or shell wrapper"));
    EXPECT_TRUE(old_port->sent.empty());
    EXPECT_FALSE(rig.control->settings().executable_path);

    rig.control->choose_executable(program.string());
    ASSERT_EQ(command_names(old_port->sent), Names { "Shutdown" });
    // The running turn is named in the Shutdown, so it is interrupted properly before its process
    // goes.
    EXPECT_EQ(std::get<CodexRuntimeCommand::Shutdown>(old_port->sent[0].value).interrupt_turns,
        (std::vector<std::pair<std::string, std::string>> { { "t1", "turn-1" } }));
    EXPECT_NE(rig.local, old_port) << "a new owned runtime";
    EXPECT_EQ(rig.control->settings().executable_path, program.string());
    EXPECT_EQ(rig.control->servers().local.status_text, "Restarting with the selected executable");
    // The new runtime has not reported yet, so the Ready state of the old one must not be left
    // standing.
    EXPECT_EQ(rig.control->servers().local.runtime_state, RuntimeState::NotStarted);
}

// The setup has two steps, checking the endpoint and then copying, with the user's answer between
// them. The first may not create a token; the second creates it, stores it and copies it inside a
// grant.
TEST(CodexControl, ControllerSetupCopiesAGrantOnlyForAWssEndpoint)
{
    ControlRig rig;
    auto vault = std::make_shared<MemoryVault>();
    rig.control->set_vault(vault);
    rig.control->fields().remote_endpoint = "ws://proxy.example.test/codex";
    EXPECT_FALSE(rig.control->controller_setup_endpoint());
    EXPECT_FALSE(diagnostics_of(rig.control->servers().local).empty());

    rig.control->fields().remote_endpoint = "  wss://proxy.example.test/codex  ";
    auto endpoint = rig.control->controller_setup_endpoint();
    // The blanks typed round the address are gone, and this trimmed value is what goes into the
    // grant and the settings.
    ASSERT_EQ(endpoint, "wss://proxy.example.test/codex");
    EXPECT_TRUE(vault->tokens.empty()) << "nothing happens before the answer";
    rig.control->copy_controller_setup(*endpoint);
    ASSERT_EQ(rig.host.copied.size(), 1u);
    auto grant = collaboration::invite::ControllerGrant::decode(rig.host.copied[0]);
    ASSERT_TRUE(grant);
    EXPECT_EQ(grant->public_wss_endpoint, "wss://proxy.example.test/codex");
    EXPECT_EQ(grant->label, "ORVILAN LOCAL");
    // The grant and the vault must hold the same token. Were a fresh one made for either, the
    // receiver of the grant could not connect.
    EXPECT_EQ(grant->capability_token, vault->tokens.at(rig.control->settings().local.credential_target));
    EXPECT_EQ(rig.control->settings().local.public_wss_endpoint, "wss://proxy.example.test/codex");
    EXPECT_TRUE(
        has_line(rig.control->servers().local, "Controller setup copied after explicit confirmation"));
}

// Rotation restarts the owned server, which would cut off turns of other peers too. The test
// therefore blocks it with a task that this peer does not control, then rotates twice: once
// through the queue and once with the queue full.
TEST(CodexControl, TokenRotationWaitsForIdleTasksAndRestartsTheOwnedServer)
{
    ControlRig rig;
    auto vault = std::make_shared<MemoryVault>();
    rig.control->set_vault(vault);
    // A task this peer does not control blocks rotation too.
    rig.control->servers()->thread_mut("elsewhere").status = state::ThreadStatus::WaitingForApproval;
    EXPECT_FALSE(rig.control->token_rotation_allowed());
    EXPECT_TRUE(
        has_line(rig.control->servers().local, "Token rotation requires every owned-server turn to be idle"));
    rig.control->servers()->thread_mut("elsewhere").status = state::ThreadStatus::Idle;
    ASSERT_TRUE(rig.control->token_rotation_allowed());
    rig.control->rotate_local_token();
    const std::string target = rig.control->settings().local.credential_target;
    ASSERT_TRUE(vault->tokens.contains(target));
    EXPECT_EQ(command_names(rig.local->sent), Names { "Restart" });

    // With the queue full the runtime is replaced instead; the same words either way.
    std::string first = vault->tokens.at(target);
    FakePort* old_port = rig.local;
    // The port now refuses the Restart command. The new token is in use all the same, so the old
    // server may not simply run on; the changed port pointer shows that it was replaced.
    old_port->full = true;
    rig.control->rotate_local_token();
    EXPECT_NE(vault->tokens.at(target), first);
    EXPECT_NE(rig.local, old_port);
    size_t said = 0;
    // Adds one for each matching entry. Two are expected, one per rotation, where has_line would
    // already be satisfied by one.
    for (const auto& entry : rig.control->servers().local.diagnostics.entries())
        said += entry.text == "Local capability token rotated; restarting the owned App Server";
    EXPECT_EQ(said, 2u);
}

// Follows a remote profile from grant to removal: preparing checks and stores nothing, importing
// stores the token and selects the server, and forgetting takes back both. The rig starts without
// a profile, so its remote port appears only with the import.
TEST(CodexControl, RemoteGrantImportsIntoTheVaultAndForgettingUndoesIt)
{
    auto token = credentials::CapabilityToken::generate();
    ASSERT_TRUE(token);
    auto grant_for = [&](std::string endpoint) {
        return *collaboration::invite::ControllerGrant::encode(
            { LOCAL, "Lab", std::move(endpoint), token->text() });
    };
    // The id depends on the endpoint and comes out the same for the same input. The credential
    // target is built from it, so an unstable id would make a stored token impossible to find
    // again.
    EXPECT_EQ(control::remote_profile_id(LOCAL, "wss://a.test/codex"),
        control::remote_profile_id(LOCAL, "wss://a.test/codex"));
    EXPECT_NE(control::remote_profile_id(LOCAL, "wss://a.test/codex"),
        control::remote_profile_id(LOCAL, "wss://b.test/codex"));

    ControlRig rig;
    auto vault = std::make_shared<MemoryVault>();
    rig.control->set_vault(vault);
    rig.control->fields().grant = "  " + grant_for("wss://a.test/codex") + "  ";
    rig.control->fields().remote_cwd = "";
    // The grant itself is good here, so the refusal comes from the empty working directory. The
    // fields are left as they are, and the second try needs just the folder.
    EXPECT_FALSE(rig.control->prepare_remote_import()) << "no default working directory";
    rig.control->fields().remote_cwd = " /srv/work ";
    auto plan = rig.control->prepare_remote_import();
    ASSERT_TRUE(plan);
    EXPECT_TRUE(vault->tokens.empty()) << "nothing is stored before the answer";
    const std::string id = control::remote_profile_id(LOCAL, "wss://a.test/codex");
    EXPECT_EQ(plan->profile.id, id);
    EXPECT_EQ(plan->profile.credential_target, "ORVILAN/Codex/remote/" + id);
    EXPECT_EQ(plan->profile.default_remote_cwd, "/srv/work");
    rig.control->import_remote(*plan);
    const server::CodexServerId remote = server::CodexServerId::remote(id);
    EXPECT_EQ(rig.control->servers().selected, remote);
    EXPECT_EQ(vault->tokens.at(plan->profile.credential_target), token->text());
    ASSERT_TRUE(rig.control->settings().remote);
    EXPECT_EQ(rig.control->settings().remote->profile.wss_url, "wss://a.test/codex");
    EXPECT_TRUE(rig.control->fields().grant.empty());
    // The grant field was emptied by the import, and a profile now exists.
    EXPECT_FALSE(rig.control->prepare_remote_import()) << "one remote profile at a time";

    // Forgetting interrupts only the turns this peer may write to and gives its leases back.
    rig.deliver(CodexRuntimeEvent::State { RuntimeState::Ready, "Ready", std::nullopt }, true);
    // The lease covers r1 and not r2, although turns run in both. This is what splits the result
    // below: the Shutdown names r1's turn alone, and one command goes to the room.
    rig.join_room({ { remote, "r1" } });
    rig.control_task("r1");
    rig.control_task("r2");
    rig.deliver(turn_started("r1", "turn-1"), true);
    rig.deliver(turn_started("r2", "turn-2"), true);
    rig.control->forget_remote();
    // Checked before back() is used, which is undefined on an empty vector. The Shutdown is
    // expected as the last command, after anything sent earlier to this runtime.
    ASSERT_FALSE(rig.remote->sent.empty());
    EXPECT_EQ(std::get<CodexRuntimeCommand::Shutdown>(rig.remote->sent.back().value).interrupt_turns,
        (std::vector<std::pair<std::string, std::string>> { { "r1", "turn-1" } }));
    EXPECT_EQ(rig.room_commands.size(), 1u);
    EXPECT_TRUE(vault->tokens.empty());
    EXPECT_FALSE(rig.control->settings().remote);
    EXPECT_FALSE(rig.control->servers().remote);
    EXPECT_EQ(rig.control->servers().selected, LOCAL);
    EXPECT_TRUE(has_line(rig.control->servers().local,
        "REMOTE profile forgotten. Work may still be running if the server was unreachable; any cooperative "
        "lease "
        "will expire."));
}

TEST(CodexControl, StartUpIsIdempotentAndRespectsRoomsAndMeasurements)
{
    // The values lie on both sides of a step: 720 still gives 8 rows and 721 gives 10, so the
    // limit belongs to the narrower range. 900 already gives 12.
    EXPECT_EQ(control::composer_rows_for_width(720), 8u);
    EXPECT_EQ(control::composer_rows_for_width(721), 10u);
    EXPECT_EQ(control::composer_rows_for_width(900), 12u);

    settings::CodexClientSettings base;
    base.local.tasks.replace_local({ "a" }, "a");
    ControlRig rig(true, base);
    FakePort* first = rig.local;
    // The rig has initialised control once already. The second call must keep the runtime and send
    // no more than SetForeground; another runtime would leave the first one running beside it.
    rig.control->initialize(1000);
    EXPECT_EQ(rig.local, first) << "no second runtime";
    EXPECT_EQ(command_names(rig.local->sent), Names { "SetForeground" });

    // In a room the persisted local tasks are not resumed, but the file keeps them.
    settings::CodexClientSettings seen;
    RecordingHost host;
    collaboration::state::CollaborationState room;
    room.phase = collaboration::runtime::CollaborationPhase::Live;
    room.room_id = "r";
    control::TaskControl roomy(base, std::nullopt,
        { .local =
                [&](settings::CodexClientSettings copy) {
                    seen = copy;
                    return std::unique_ptr<control::RuntimePort>(std::make_unique<FakePort>());
                } },
        host);
    // The room has to be known before initialize, because that call decides which tasks the
    // runtime is given to resume.
    roomy.set_room(&room, {});
    roomy.initialize(1000);
    // Two copies are compared: the settings handed to the runtime have lost the task, those kept
    // by control still have it. Stripping both would erase the task from the file at the next
    // save.
    EXPECT_TRUE(seen.local.tasks.attached_task_keys.empty());
    EXPECT_EQ(roomy.settings().local.tasks.attached_task_keys.size(), 1u);
    EXPECT_TRUE(has_line(roomy.servers().local,
        "Persisted LOCAL tasks were left read-only because a collaboration room is active"));

    RecordingHost measuring;
    measuring.measuring_run = true;
    bool started = false;
    // With a host that is measuring, initialize must not create a runtime, as a Codex process
    // would disturb the figures. The factory sets a flag so that any attempt is noticed.
    control::TaskControl benchmark(base, std::nullopt,
        { .local =
                [&](settings::CodexClientSettings) {
                    started = true;
                    return std::unique_ptr<control::RuntimePort>(std::make_unique<FakePort>());
                } },
        measuring);
    benchmark.initialize(1000);
    EXPECT_FALSE(started);
    EXPECT_FALSE(benchmark.polling());
}

TEST(CodexControl, PersistedTasksStartAsReadOnlyMirrorsAndAnIgnoredFileIsNoted)
{
    settings::CodexClientSettings base;
    // The active task is put second on purpose, so a mirror of "chosen" shows that the active key
    // decides and not the position in the list. The remote settings below have no active key and
    // fall back to their first task.
    base.local.tasks.attached_task_keys = { { LOCAL, "first" }, { LOCAL, "chosen" } };
    base.local.tasks.active_task_key = server::CodexTaskKey { LOCAL, "chosen" };
    base.remote = settings::RemoteCodexServerSettings {
        { "team", "Team", "wss://codex.example.test/codex", "team-token", "/srv/work" }, {}
    };
    base.remote->tasks.attached_task_keys.push_back({ REMOTE, "kept" });
    RecordingHost host;
    // The factories are empty and initialize is not called, so the mirrors and their lines must
    // already come from the constructor.
    control::TaskControl control(base, std::nullopt, {}, host);
    const state::CodexViewState& local = control.servers().local;
    ASSERT_TRUE(local.mirror);
    EXPECT_EQ(local.mirror->thread_id, "chosen") << "the active task, else the first attached one";
    EXPECT_EQ(diagnostics_of(local),
        Names { "restore: Persisted LOCAL control is read-only until thread/resume is acknowledged" });
    const state::CodexViewState& remote = control.servers().remote->second;
    ASSERT_TRUE(remote.mirror);
    EXPECT_EQ(remote.mirror->thread_id, "kept");
    EXPECT_EQ(diagnostics_of(remote),
        Names { "controller lease: Persisted REMOTE control was restored read-only; "
                "join a collaboration room and take control again" });

    // The text is passed in complete; control adds the category "settings" and reports it on the
    // LOCAL server.
    control.note_settings_ignored("Codex settings were ignored: the file is not JSON");
    EXPECT_EQ(diagnostics_of(local).back(), "settings: Codex settings were ignored: the file is not JSON");

    // Nothing persisted: no mirror and nothing said.
    control::TaskControl fresh(settings::CodexClientSettings {}, std::nullopt, {}, host);
    EXPECT_FALSE(fresh.servers().local.mirror);
    EXPECT_TRUE(diagnostics_of(fresh.servers().local).empty());
}

// Guards the tasks of a server that is not on screen. The remote view here has "kept" as a mirror
// and not as an attached task, so writing every server from its view would replace the stored list
// with an empty one.
TEST(CodexControl, OnlyTheSelectedServersTasksAreWritten)
{
    platform::TempFolder folder;
    settings::CodexClientSettings base;
    base.remote = settings::RemoteCodexServerSettings {
        { "team", "Team", "wss://codex.example.test/codex", "team-token", "/srv/work" }, {}
    };
    base.remote->tasks.attached_task_keys.push_back({ REMOTE, "kept" });
    RecordingHost host;
    settings::CodexSettingsStore store(folder.path() / "codex-settings.json");
    control::TaskControl control(base, store,
        { .local =
                [](settings::CodexClientSettings) {
                    return std::unique_ptr<control::RuntimePort>(std::make_unique<FakePort>());
                } },
        host);
    control.initialize(1000);
    control.servers()->thread_mut("l1");
    control.servers()->attach("l1");
    control.persist_settings();
    auto loaded = store.load();
    // Two conditions in one: the load worked, and the file held settings. Both are needed before
    // the double dereference below.
    ASSERT_TRUE(loaded && *loaded) << (loaded ? "" : loaded.error().text());
    ASSERT_EQ((*loaded)->local.tasks.attached_task_keys.size(), 1u);
    EXPECT_EQ((*loaded)->local.tasks.attached_task_keys[0].thread_id, "l1");
    // The remote list is read back from the file, not from memory, so it shows what the next start
    // would find: the old entry, untouched by the save of the local task.
    ASSERT_EQ((*loaded)->remote->tasks.attached_task_keys.size(), 1u);
    EXPECT_EQ((*loaded)->remote->tasks.attached_task_keys[0].thread_id, "kept");
}

} // namespace
} // namespace codex::test
