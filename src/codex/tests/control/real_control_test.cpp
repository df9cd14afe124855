// Task control against the real pinned `codex app-server`, started by the runtime as the application
// starts it, with its model API pointed at a loopback stand-in that streams scripted answers and asks
// for commands.
#include "codex/tests/control/control_support.hpp"
#include "codex/tests/fake_model_service.hpp"
#include "codex/tests/real_codex.hpp"
#include "codex/tests/runtime/runtime_support.hpp"
#include "platform/json/reader.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "platform/testing/fixtures.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace codex::test {
namespace {

using namespace std::chrono_literals;
using runtime::CodexRuntimeCommand;
using Kind = ScriptedOutput::Kind;

// Passes every command to the real runtime and keeps a copy of what it was sent.
struct RecordingPort final : control::RuntimePort {
    // Takes ownership of the wrapped port. The parameter hides the member of the same name, so the
    // initializer moves from the parameter.
    explicit RecordingPort(std::unique_ptr<control::RuntimePort> inner)
        : inner(std::move(inner))
    {
    }
    // The copy has to be taken before the command is moved into the real port. The caller gets the
    // real port's own answer.
    Queued send(CodexRuntimeCommand command) override
    {
        sent.push_back(command);
        return inner->send(std::move(command));
    }
    void drain(std::vector<runtime::CodexRuntimeEvent>& into) override
    {
        // The vector may already hold events from before this call. Starting at the old size notes
        // just the newly appended ones, so nothing is recorded twice.
        size_t before = into.size();
        inner->drain(into);
        for (size_t index = before; index < into.size(); ++index) {
            if (auto* normal = std::get_if<runtime::CodexRuntimeEvent::Normalized>(&into[index].value))
                note_item(normal->event);
            // Commands that finish without an error leave no trace here; a refused one adds a line
            // of the form "method: message".
            if (auto* done = std::get_if<runtime::CodexRuntimeEvent::CommandFinished>(&into[index].value);
                done && done->error)
                refusals += done->method + ": " + done->error->message + "\n";
        }
    }
    // "started userMessage" and the like, for failure messages.
    void note_item(const protocol::NormalizedEvent& event)
    {
        // An item whose type is missing or not a string is noted as "?", so odd input still shows
        // up in a failure message.
        auto note = [&](std::string_view what, const platform::json::Value& item) {
            const platform::json::Value* type = item.find("type");
            const std::string* name = type ? type->as_string() : nullptr;
            items += std::string(what) + " " + (name ? *name : std::string("?")) + "\n";
        };
        if (auto* started = std::get_if<protocol::NormalizedEvent::ItemStarted>(&event.value))
            note("started", started->item);
        else if (auto* completed = std::get_if<protocol::NormalizedEvent::ItemCompleted>(&event.value))
            note("completed", completed->item);
    }
    void stop_and_wait(std::chrono::milliseconds limit) override { inner->stop_and_wait(limit); }

    std::unique_ptr<control::RuntimePort> inner;
    // Kept in sending order, so the last entry is the latest command; the quit test relies on that
    // to find the shutdown.
    std::vector<CodexRuntimeCommand> sent;
    /// What the App Server refused, for failure messages.
    std::string refusals;
    std::string items;
};

// Whether an App Server this process started still runs (it holds its tasks' writer lock until it ends).
bool own_server_running()
{
    // Walks the process table in /proc. Entries that are not processes have no readable stat file,
    // so their line stays empty and is skipped below.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The program name stands in parentheses and may itself contain some, so the search runs
        // from the right. In "123 (codex) S 45 ..." the text after the match starts with "S 45",
        // giving state "S" and parent 45.
        size_t close = line.rfind(") ");
        if (close == std::string::npos || line.find("(codex)") == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        // Checking the parent leaves out any codex the user runs separately. A zombie ("Z") has
        // already ended and merely awaits reaping, so it no longer holds a lock.
        if (parent == ::getpid() && state != "Z")
            return true;
    }
    return false;
}

// The command is pasted into the JSON arguments unescaped, so it must hold no quotes or
// backslashes. Asking for escalated permissions under the "on-request" policy is what leads to the
// approval request the first test waits for.
ScriptedOutput tool_call(std::string id, std::string command)
{
    return {
        Kind::ToolCall, std::move(id), {}, "exec_command",
        R"({"cmd": ")" + command
            + R"(", "yield_time_ms": 10000, "sandbox_permissions": "require_escalated", "justification": "asked"})"
    };
}

// Each piece is streamed on its own, so a reader can see a partial reply: "Approved ", "and ",
// "done." ends as "Approved and done.". The last two fields are for tool calls and stay empty.
ScriptedOutput message(std::string id, std::vector<std::string> pieces)
{
    return { Kind::Message, std::move(id), std::move(pieces), {}, {} };
}

// One application's Codex: a home shared with any other started over the same folder.
struct RealDesk {
    RealDesk(const std::filesystem::path& program, std::shared_ptr<MemoryVault> vault)
    {
        settings::CodexClientSettings settings;
        settings.executable_path = program.string();
        control::RuntimeFactory real = control::real_runtimes(vault);
        // The lambda outlives this constructor, so it holds its own copy of the real factory. It
        // also captures this desk by pointer, so a desk must stay where it was built.
        control::RuntimeFactory factory { .local = [this, real](settings::CodexClientSettings copy) {
            auto wrapped = std::make_unique<RecordingPort>(real.local(std::move(copy)));
            // The raw pointer is taken before ownership moves to the control, which is the one
            // that keeps the port alive.
            port = wrapped.get();
            return std::unique_ptr<control::RuntimePort>(std::move(wrapped));
        } };
        control = std::make_unique<control::TaskControl>(settings, std::nullopt, std::move(factory), host);
        control->initialize(1000);
    }

    /// Drains at the poll cadence until `done` holds.
    bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s)
    {
        // A monotonic clock keeps the limit right even if the system time is changed during a run.
        // Running out of time returns false, and it is up to the caller to assert on it.
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            control->consume_events();
            if (done())
                return true;
            std::this_thread::sleep_for(40ms);
        }
        return false;
    }
    state::CodexViewState& view() { return *control->servers(); }
    // Needs an active thread, so tests first wait until active_thread_id is set.
    state::CodexThreadState& task() { return view().thread_mut(*view().active_thread_id); }
    std::string diagnostics()
    {
        std::string text;
        for (const auto& entry : view().diagnostics.entries())
            text += std::string(entry.category) + ": " + entry.text + "\n";
        // The port is null until the factory has made a runtime, and a failure that early must
        // still be able to print.
        return text + (port ? port->refusals + port->items : std::string());
    }
    bool turn_running() { return task().current_turn_id.has_value(); }
    // Searches from the newest item back, so it also returns a reply that is still being streamed.
    // Commentary counts as agent text; with neither kind present the result is empty.
    std::string last_agent_text()
    {
        for (auto item = task().items.rbegin(); item != task().items.rend(); ++item)
            if (item->kind == state::CodexItemKind::AgentMessage
                || item->kind == state::CodexItemKind::AgentCommentary)
                return item->text;
        return {};
    }
    // Gives the first request in the container's order. The tests have one open at a time, so that
    // is the one being asked.
    std::optional<protocol::RequestId> pending_request()
    {
        if (task().pending_requests.empty())
            return std::nullopt;
        return task().pending_requests.begin()->first;
    }
    // The text has to be in the composer first, because sending takes no argument. While a turn
    // runs the same call steers it instead of starting a new one, so tests that want a fresh turn
    // wait for the last one to end.
    void say(std::string text)
    {
        control->composer_changed(std::move(text));
        control->send_or_steer();
    }

    // Members are destroyed in reverse order, so the control goes first, while the host it was
    // given still exists.
    RecordingHost host;
    // Not owned; valid only while the control keeps its runtime.
    RecordingPort* port = nullptr;
    std::unique_ptr<control::TaskControl> control;
};

class RealControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto found = codex_program();
        if (!found)
            ORVILAN_MISSING_PEER(CODEX_MISSING);
        program = *found;
        // The approved command runs in a login shell: away from the user's profile, whose start-up (a
        // version manager's shim lock, say) can stall it for a minute.
        shell_profile.emplace(std::initializer_list<std::pair<const char*, std::optional<std::string>>> {
            { "HOME", shell_home.path().string() } });
    }
    // Has to run before a desk is built, so that the server finds the model's address and the
    // approval policy when it starts.
    void configure(FakeModelService& model, std::string_view approval)
    {
        std::ofstream(home.path() / "config.toml") << model.codex_config(approval, "read-only");
    }

    std::filesystem::path program;
    platform::TempFolder home;
    platform::TempFolder workspace;
    // Declared after the folder whose path it uses. On teardown the variable is therefore restored
    // before that folder goes away.
    platform::testing::ScopedEnv env { { "CODEX_HOME", home.path().string() } };
    platform::TempFolder shell_home;
    // Empty until SetUp has found the program, then holds the changed HOME for the rest of the
    // test.
    std::optional<platform::testing::ScopedEnv> shell_profile;
    // Shared by the desks of one test, so a second desk sees what the first one stored.
    std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
};

TEST_F(RealControl, StartsStreamsApprovesDeniesInterruptsAndQuits)
{
    // Each inner list answers one model request, in order. A turn with a command uses two: one to
    // ask for it and one to reply after its outcome. The first two turns therefore take four
    // entries, and the fifth falls to the turn that is held.
    FakeModelService model({
        { tool_call("call_1", "touch approved.txt") },
        { message("msg_1", { "Approved ", "and ", "done." }) },
        { tool_call("call_2", "touch denied.txt") },
        { message("msg_2", { "Skipped it." }) },
        { message("msg_3", { "Still working." }) },
    });
    configure(model, "on-request");
    RealDesk desk(program, vault);
    ASSERT_TRUE(desk.pump_until([&] { return desk.view().runtime_state == state::RuntimeState::Ready; }))
        << desk.view().status_text << "\n"
        << desk.diagnostics();

    desk.control->start_task_in(workspace.path().string());
    // Waits for both facts, since the steps below read the active thread and answer requests on
    // it.
    ASSERT_TRUE(desk.pump_until([&] {
        return desk.view().controlled_thread_ids.size() == 1 && desk.view().active_thread_id;
    })) << desk.diagnostics();
    EXPECT_EQ(desk.control->pending_creations(), 0u);

    // A command is asked for; approving it lets it run and the answer streams in.
    desk.say("Create the approved file");
    ASSERT_TRUE(desk.pump_until([&] { return desk.pending_request().has_value(); }))
        << desk.diagnostics() << (model.requests().empty() ? "" : model.requests().front().substr(0, 4000));
    desk.control->answer_fixed(
        *desk.view().active_thread_id, *desk.pending_request(), protocol::ApprovalDecision::Accept);
    // The text alone is not enough: it can be complete while the turn still runs, and the next
    // message would then become a steer.
    ASSERT_TRUE(desk.pump_until([&] {
        return !desk.turn_running() && desk.last_agent_text() == "Approved and done.";
    })) << desk.diagnostics()
        << desk.last_agent_text();
    EXPECT_TRUE(std::filesystem::exists(workspace.path() / "approved.txt"));
    EXPECT_FALSE(desk.task().pending_submission
        && desk.task().pending_submission->status == state::SubmissionStatus::Failed);

    // Declined, the command never runs.
    desk.say("Now the denied one");
    ASSERT_TRUE(desk.pump_until([&] { return desk.pending_request().has_value(); })) << desk.diagnostics();
    desk.control->answer_fixed(
        *desk.view().active_thread_id, *desk.pending_request(), protocol::ApprovalDecision::Decline);
    ASSERT_TRUE(desk.pump_until([&] {
        return !desk.turn_running() && desk.last_agent_text() == "Skipped it.";
    })) << desk.diagnostics();
    // Checked only after the turn has ended, when a command that had been let through would
    // already have left its file.
    EXPECT_FALSE(std::filesystem::exists(workspace.path() / "denied.txt"));

    // A turn held by the model is interrupted.
    // The server knows the turn as running only once it has asked the model: an interrupt sent earlier
    // is answered "no active turn".
    model.hold();
    // Counted before the message is sent, so a larger number proves that this turn's request has
    // arrived: with 4 so far, the wait lasts until the fifth.
    const size_t asked = model.requests().size();
    desk.say("Take your time");
    ASSERT_TRUE(desk.pump_until([&] { return desk.turn_running() && model.requests().size() > asked; }))
        << desk.diagnostics();
    desk.control->interrupt_active_turn();
    ASSERT_TRUE(desk.pump_until([&] { return !desk.turn_running(); })) << desk.diagnostics();

    // Quitting while a turn runs asks first, then interrupts it on the way out.
    desk.say("And again");
    // The model has not been released since the last turn, so this one cannot finish by itself
    // before the quit.
    ASSERT_TRUE(desk.pump_until([&] { return desk.turn_running(); })) << desk.diagnostics();
    // Copied now, because quitting may change the view and the shutdown command is compared with
    // these values afterwards.
    const std::string thread = *desk.view().active_thread_id;
    const std::string turn = *desk.task().current_turn_id;
    // True means that quitting has to wait for an answer; the takeover test gets false with no
    // turn running.
    EXPECT_TRUE(desk.control->request_quit());
    EXPECT_TRUE(desk.control->quit_prompt_open());
    desk.control->answer_quit_prompt(true);
    // Let go only after the quit is answered, so the turn was still running when the shutdown
    // command was put together.
    model.release();
    ASSERT_FALSE(desk.port->sent.empty());
    auto* shutdown = std::get_if<CodexRuntimeCommand::Shutdown>(&desk.port->sent.back().value);
    ASSERT_TRUE(shutdown);
    // Exactly one pair is expected: the earlier turns have ended and must not be interrupted
    // again.
    EXPECT_EQ(
        shutdown->interrupt_turns, (std::vector<std::pair<std::string, std::string>> { { thread, turn } }));
    EXPECT_TRUE(desk.control->shutdown_done());
}

// The server takes a steer sent while a reply is being written into the turn once that reply ends, and
// says so with the steer's own user-message item before it asks the model again: the message is
// confirmed then, while the turn still runs, and the turn's end finds nothing unconfirmed.
TEST_F(RealControl, ASteerDuringAStreamingReplyIsConfirmedByItsItemWhileTheTurnRuns)
{
    FakeModelService model({
        { message("msg_1", { "A long ", "answer ", "that keeps going." }) },
        { message("msg_2", { "Shorter, then." }) },
    });
    configure(model, "never");
    RealDesk desk(program, vault);
    ASSERT_TRUE(desk.pump_until([&] { return desk.view().runtime_state == state::RuntimeState::Ready; }))
        << desk.diagnostics();
    desk.control->start_task_in(workspace.path().string());
    ASSERT_TRUE(desk.pump_until([&] { return desk.view().active_thread_id.has_value(); }))
        << desk.diagnostics();

    // Stops the first reply after its opening piece, which is why the wait below looks for just "A
    // long ".
    model.hold_midway();
    desk.say("Write at length");
    ASSERT_TRUE(desk.pump_until([&] { return desk.turn_running() && desk.last_agent_text() == "A long "; }))
        << desk.diagnostics();
    // Confirming a message clears this field. It has to be empty here, or the next check could
    // mistake the first message for the steer.
    ASSERT_FALSE(desk.task().pending_submission) << "the first message was confirmed";

    desk.say("Keep it short");
    ASSERT_TRUE(desk.task().pending_submission);
    EXPECT_EQ(desk.task().pending_submission->expected_turn_id, desk.task().current_turn_id) << "a steer";
    // The condition never holds, so this simply keeps draining events for a full second and its
    // false result is expected. A confirmation that came too early would be picked up here and
    // fail the next check.
    desk.pump_until([&] { return false; }, 1s);
    ASSERT_TRUE(desk.task().pending_submission) << "no echo while the reply is written";
    EXPECT_EQ(desk.task().pending_submission->status, state::SubmissionStatus::Sending);

    // The next model request waits, so the turn cannot end before the echo is seen.
    model.hold();
    model.finish_midway();
    // With the model held, only the steer's echo can clear the submission here, not the end of the
    // turn.
    ASSERT_TRUE(desk.pump_until([&] { return !desk.task().pending_submission; })) << desk.diagnostics();
    EXPECT_TRUE(desk.turn_running());
    EXPECT_EQ(desk.last_agent_text(), "A long answer that keeps going.");
    const auto& items = desk.task().items;
    auto steer = std::find_if(items.begin(), items.end(), [](const state::CodexTimelineItem& item) {
        return item.kind == state::CodexItemKind::UserMessage && item.text == "Keep it short";
    });
    EXPECT_NE(steer, items.end()) << "the steer shows as the user's message";

    // Lets the second request be answered, so the steered turn can write its last reply and end.
    model.release();
    ASSERT_TRUE(desk.pump_until([&] { return !desk.turn_running(); })) << desk.diagnostics();
    EXPECT_FALSE(desk.task().pending_submission);
    EXPECT_EQ(desk.last_agent_text(), "Shorter, then.") << desk.diagnostics();
}

TEST_F(RealControl, FindsAndTakesOverATaskStartedElsewhere)
{
    FakeModelService model({ { message("msg_1", { "The lighthouse ", "is noted." }) } });
    configure(model, "never");
    std::string thread;
    {
        // Lives only inside this block, so its control and server are torn down before the second
        // desk starts.
        RealDesk elsewhere(program, vault);
        ASSERT_TRUE(elsewhere.pump_until([&] {
            return elsewhere.view().runtime_state == state::RuntimeState::Ready;
        })) << elsewhere.diagnostics();
        elsewhere.control->start_task_in(workspace.path().string());
        ASSERT_TRUE(elsewhere.pump_until([&] { return elsewhere.view().active_thread_id.has_value(); }));
        // Copied into the outer variable, because the view it comes from goes away with this desk.
        thread = *elsewhere.view().active_thread_id;
        elsewhere.say("Remember the lighthouse");
        ASSERT_TRUE(elsewhere.pump_until([&] {
            return elsewhere.last_agent_text() == "The lighthouse is noted." && !elsewhere.turn_running();
        })) << elsewhere.diagnostics();
        // Nothing is running, so quitting needs no confirmation.
        EXPECT_FALSE(elsewhere.control->request_quit());
    }
    // The other application has quit: its server gives the task's writer lock back as it ends.
    auto deadline = std::chrono::steady_clock::now() + 15s;
    while (own_server_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // Going on with the old server alive would make the takeover below compete for the task's
    // writer lock.
    ASSERT_FALSE(own_server_running());

    // Uses the same CODEX_HOME as the first desk, which is how it can find a task it never
    // started.
    RealDesk desk(program, vault);
    ASSERT_TRUE(desk.pump_until([&] { return desk.view().runtime_state == state::RuntimeState::Ready; }))
        << desk.diagnostics();
    desk.control->task_search_changed("lighthouse");
    desk.control->search_tasks();
    auto found = [&] {
        for (const auto& result : desk.view().task_search.results)
            if (result.thread.id == thread)
                return true;
        return false;
    };
    // Also stops when the search has ended with a notice instead of a match. The check below then
    // fails at once and prints that notice, without waiting out the full minute.
    ASSERT_TRUE(desk.pump_until([&] {
        return found() || (!desk.view().task_search.loading && desk.view().task_search.notice);
    })) << desk.diagnostics();
    EXPECT_TRUE(found()) << desk.view().task_search.notice.value_or("") << "\n" << desk.diagnostics();

    desk.control->mirror_task(thread);
    // Holds right after the call, before any event is drained: mirroring makes the task active but
    // does not yet control it.
    EXPECT_TRUE(desk.view().active_is_mirror());
    desk.control->request_takeover(thread);
    desk.control->request_takeover(thread);
    ASSERT_TRUE(desk.pump_until([&] { return desk.view().is_controlled(thread); })) << desk.diagnostics();
    // The takeover replaces the mirror and keeps the same thread active.
    EXPECT_FALSE(desk.view().mirror);
    EXPECT_EQ(desk.view().active_thread_id, thread);
    // This desk ran no turn of its own, and the one scripted reply was used up by the first desk,
    // so the text can only come from the task's stored history.
    ASSERT_TRUE(desk.pump_until([&] { return desk.last_agent_text() == "The lighthouse is noted."; }))
        << desk.diagnostics();
}

} // namespace
} // namespace codex::test
