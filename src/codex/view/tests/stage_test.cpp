// The Codex task stage in a headless window over task control on fake runtimes: its states, the
// activity switch, the composer's gate and approval cards answered by pointer and by keyboard.
#include "codex/tests/control/control_support.hpp"
#include "codex/view/stage.hpp"

#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

namespace {

using namespace codex;

struct StageHolder : gui::Render<StageHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<StageHolder>& cx) override
    {
        return gui::div().size_full().flex().flex_col().child(view::task_body(control, memory, id, cx));
    }
};

struct CodexStage {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;

    CodexStage()
    {
        window = app.open_window({ 1000, 700 }, [&](gui::Window&, gui::App& a) {
            return a.new_entity<StageHolder>([&](gui::Context<StageHolder>& cx) {
                StageHolder h;
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.id = cx.weak_entity().entity_id();
                return h;
            });
        });
        draw();
    }
    void draw()
    {
        window->draw();
        app.run_until_idle();
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    gui::test::ElementProbe get(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? *probe : gui::test::ElementProbe({});
    }
    void click(std::string_view id)
    {
        window->click(get(id).center());
        draw();
    }
    state::CodexThreadState& task() { return *rig.control->servers()->active_thread_mut(); }
    void add_request(int64_t id)
    {
        auto rid = protocol::RequestId::integer(id);
        task().pending_requests.emplace(rid,
            protocol::CodexApprovalRequest { protocol::CodexApprovalRequest::Command { .id = rid,
                .thread_id = "t1",
                .turn_id = "turn",
                .item_id = "c",
                .command = "rm -rf build" } });
    }
    std::vector<std::string> answers()
    {
        std::vector<std::string> out;
        for (const auto& command : rig.local->sent)
            if (auto* answer = std::get_if<runtime::CodexRuntimeCommand::AnswerServerRequest>(&command.value))
                out.push_back(answer->request_id.debug_text());
        return out;
    }
};

TEST(CodexStage, WithoutATaskTheStageSaysSoAndRefusesToSend)
{
    CodexStage s;
    EXPECT_EQ(s.get("codex-task-title").text(), "No active task");
    EXPECT_TRUE(s.window->find_text("No active task. Start one with NEW TASK or open a stored task."));
    EXPECT_EQ(s.get("codex-composer-text").text(), "Start or open a task to write to Codex");
    s.rig.control->fields().composer = "hello";
    s.draw();
    s.click("codex-send");
    EXPECT_TRUE(s.rig.local->sent.empty());
    EXPECT_FALSE(s.has("codex-runtime-status")) << "the runtime is ready";
}

TEST(CodexStage, TaskRowsFollowTheActivitySwitchAndSendGoesThroughControl)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.task().title = "Fix the build";
    state::CodexTimelineItem user;
    user.id = "u";
    user.turn_id = "turn";
    user.kind = state::CodexItemKind::UserMessage;
    user.text = "why is it red";
    user.completed = true;
    s.task().items.push_back(user);
    state::CodexTimelineItem command;
    command.id = "c";
    command.turn_id = "turn";
    command.kind = state::CodexItemKind::CommandExecution;
    command.text = "ninja -C build";
    command.completed = true;
    s.task().items.push_back(command);
    s.rig.control->settings_mut().ui.show_developer_activity = false;
    s.draw();
    EXPECT_EQ(s.get("codex-task-title").text(), "Fix the build");
    EXPECT_EQ(s.get("codex-developer-activity-toggle").text(), "SHOW ACTIVITY");
    EXPECT_FALSE(s.window->find_text("ninja -C build"));

    s.click("codex-developer-activity-toggle");
    EXPECT_TRUE(s.rig.control->settings().ui.show_developer_activity);
    EXPECT_EQ(s.get("codex-developer-activity-toggle").text(), "HIDE ACTIVITY");
    EXPECT_TRUE(s.window->find_text("COMMAND"));
    EXPECT_FALSE(s.window->find_text("ninja -C build")) << "activity rows start closed";
    s.click(gui::ElementId("codex-row-toggle", 1).text());
    EXPECT_TRUE(s.window->find_text("ninja -C build"));

    s.rig.control->fields().composer = "try again";
    s.draw();
    s.click("codex-send");
    EXPECT_EQ(test::command_names(s.rig.local->sent), std::vector<std::string> { "StartTurn" });
}

TEST(CodexStage, ApprovalCardsAnswerByPointerAndByKeyboard)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.add_request(7);
    s.add_request(8);
    s.draw();
    EXPECT_TRUE(s.window->find_text("Run command: rm -rf build"));

    // Pointer: DECLINE on the first card.
    s.click(gui::ElementId("codex-approval-decline", 0).text());
    EXPECT_EQ(s.answers(), std::vector<std::string> { "Integer(7)" });
    EXPECT_TRUE(s.window->find_text("Sending the answer\u2026"));

    // Keyboard: focus the second card, Y accepts it; a held key or a modifier does nothing.
    s.click(gui::ElementId("codex-approval", 1).text());
    s.window->key("ctrl-y");
    s.window->key("y", true);
    s.draw();
    EXPECT_EQ(s.answers().size(), 1u);
    s.window->key("y");
    s.draw();
    EXPECT_EQ(s.answers(), (std::vector<std::string> { "Integer(7)", "Integer(8)" }));
}

TEST(CodexStage, AMirrorShowsItsStripAndIsReadOnly)
{
    CodexStage s;
    auto& view = *s.rig.control->servers();
    view.thread_mut("m1").title = "Stored task";
    view.begin_mirror("m1");
    view.active_thread_id = "m1";
    s.rig.control->fields().composer = "hello";
    s.draw();
    ASSERT_TRUE(s.has("codex-mirror-strip"));
    EXPECT_NE(s.get("codex-mirror-strip").text().find("READ-ONLY"), std::string::npos);
    s.click("codex-send");
    EXPECT_TRUE(s.rig.local->sent.empty());

    // The runtime going down says so over the rows.
    view.runtime_state = state::RuntimeState::Failed;
    view.status_text = "Codex stopped";
    s.draw();
    EXPECT_EQ(s.get("codex-runtime-status").text(), "Failed: Codex stopped");
}

} // namespace

namespace {

TEST(CodexStage, NoFrameIsDrawnWhileNothingChanges)
{
    CodexStage s;
    s.rig.control_task("t1");
    s.add_request(3);
    s.draw();
    s.app.advance(std::chrono::seconds(1));
    uint64_t frames = s.window->frames_drawn();
    s.app.advance(std::chrono::seconds(5));
    EXPECT_EQ(s.window->frames_drawn(), frames);
    s.click("codex-developer-activity-toggle");
    s.app.advance(std::chrono::seconds(1));
    EXPECT_GT(s.window->frames_drawn(), frames) << "a change draws";
    uint64_t after = s.window->frames_drawn();
    s.app.advance(std::chrono::seconds(5));
    EXPECT_EQ(s.window->frames_drawn(), after);
}

} // namespace
