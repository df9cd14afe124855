// The chat stages of the other sources with something to show: a Codex task whose answer streamed in,
// and a Velk session with records, an approval and the rail of its user messages.
#include "pictures.hpp"

#include "codex/tests/control/control_support.hpp"
#include "codex/tests/test_json.hpp"
#include "codex/view/stage.hpp"
#include "gui/kit/root.hpp"
#include "velk/view/state.hpp"

#include <gtest/gtest.h>

namespace pictures {
namespace {

using namespace std::chrono_literals;

// Gives the function task_body an entity to draw in: at each render the holder passes on the
// control, the memory and its own entity id. The fields are set before the first draw, because
// render uses them as they are.
struct CodexHolder : gui::Render<CodexHolder> {
    std::shared_ptr<codex::control::TaskControl> control;
    std::shared_ptr<codex::view::StageMemory> memory;
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<CodexHolder>& cx) override
    {
        return gui::div().size_full().flex().flex_col().child(
            codex::view::task_body(control, memory, id, cx));
    }
};

TEST(StagePictures, CodexTask)
{
    codex::test::ControlRig rig;
    gui::test::TestApp app;
    auto memory = std::make_shared<codex::view::StageMemory>();
    auto window = app.open_window({ 1000, 700 }, [&](gui::Window&, gui::App& a) {
        return a.new_entity<CodexHolder>([&](gui::Context<CodexHolder>& cx) {
            CodexHolder h;
            // The rig keeps ownership: the deleter does nothing, so the shared pointer is only a
            // view of the rig's control. The rig is declared before the app and the window, so it
            // is destroyed after them and the pointer stays good while they draw.
            h.control = std::shared_ptr<codex::control::TaskControl>(
                rig.control.get(), [](codex::control::TaskControl*) {});
            h.id = cx.weak_entity().entity_id();
            h.memory = memory;
            return h;
        });
    });
    // The control's state is copied into the memory first, since the stage is drawn from both. The
    // second draw shows whatever the idle work changed after the first.
    auto draw = [&] {
        codex::view::sync_transcript(*rig.control, *memory, app.app());
        window.draw();
        app.run_until_idle();
        window.draw();
    };
    draw();
    save(window, "codex-no-task");
    // The events further down carry the same id, t1. The active thread must exist after this call,
    // because its title is set through the pointer without a check.
    rig.control_task("t1");
    rig.control->servers()->active_thread_mut()->title = "Fix the build";
    draw();
    window.click(window.find("codex-composer-input")->center());
    window.type("say hello");
    window.key("enter");
    draw();
    using Event = codex::protocol::NormalizedEvent;
    auto normalized = [](Event e) { return codex::runtime::CodexRuntimeEvent::Normalized { std::move(e) }; };
    // The events follow one turn in order: the turn starts, the answer m1 starts with empty text,
    // and the delta adds its words to m1 by the same task, turn and item ids. No event completes
    // the turn or m1, so the picture catches a turn that is still running.
    rig.deliver(normalized({ Event::TurnStarted {
        "t1", codex::test::json_value(R"({"id": "turn-1", "status": "inProgress"})") } }));
    rig.deliver(normalized({ Event::ItemStarted {
        "t1", "turn-1", codex::test::json_value(R"({"id": "m1", "type": "agentMessage", "text": ""})") } }));
    rig.deliver(normalized({ Event::ItemDelta {
        codex::protocol::DeltaKind::AgentMessage, "t1", "turn-1", "m1", std::nullopt, "Hello there" } }));
    // The user's message arrives as a completed item after the answer has begun, with the same
    // text that was typed into the composer above.
    rig.deliver(normalized({ Event::ItemCompleted { "t1", "turn-1",
        codex::test::json_value(
            R"({"id": "u1", "type": "userMessage", "content": [{"type": "text", "text": "say hello"}]})") } }));
    draw();
    save(window, "codex-turn-running");
}

// Puts the panel's three parts in one row. In the 1400 wide window the sidebar takes 224 and the
// context panel 360, which leaves 816 for the stage.
class VelkHost : public gui::Render<VelkHost> {
public:
    explicit VelkHost(gui::Entity<velk::view::VelkPanel> panel)
        : m_panel(std::move(panel))
    {
    }
    gui::AnyElement render(gui::Window& window, gui::Context<VelkHost>& cx) override
    {
        gui::Div stage = gui::div().id("velk-stage").relative().flex_1().min_w_0().h_full().flex().flex_col();
        // add_stage fills the div it is given by reference, so it has to run before the stage is
        // moved into the row.
        velk::view::add_stage(stage, m_panel, window, cx);
        return gui::div()
            .size_full()
            .flex()
            .flex_row()
            .child(gui::div().w(gui::px(224)).h_full().p(gui::px(8)).child(velk::view::sidebar(m_panel, cx)))
            .child(std::move(stage))
            .child(gui::div()
                       .w(gui::px(360))
                       .h_full()
                       .flex()
                       .flex_col()
                       .child(velk::view::context_panel(m_panel, cx)));
    }

private:
    gui::Entity<velk::view::VelkPanel> m_panel;
};

TEST(StagePictures, Velk)
{
    using PanelCx = gui::Context<velk::view::VelkPanel>;
    gui::test::TestApp app;
    velk::view::PanelOptions options;
    options.credential_service = "ORVILAN pictures velk";
    auto panel = app.app().new_entity<velk::view::VelkPanel>(
        [&](PanelCx& cx) { return velk::view::VelkPanel(options, cx); });
    auto window = app.open_window(gui::Size { 1400, 900 }, [&](gui::Window& w, gui::App& a) {
        auto host = a.new_entity<VelkHost>([&](gui::Context<VelkHost>&) { return VelkHost(panel); });
        return gui::kit::Root::wrap(host, w, a);
    });
    auto draw = [&] {
        window.draw();
        app.run_until_idle();
        window.draw();
    };
    // Changes the product in place, then rebuilds the transcript from it and asks for a redraw.
    // The draw comes after the update has returned, so the panel is not being changed while it
    // renders.
    auto with = [&](auto change) {
        panel.update(app.app(), [&](velk::view::VelkPanel& p, PanelCx& cx) {
            change(p.product());
            p.state->sync_transcript();
            cx.notify();
        });
        draw();
    };
    draw();
    save(window, "velk-initial");
    with([](auto& p) {
        p.runtime_state = velk::state::VelkRuntimeState::Ready;
        p.active_session_id = "s1";
        p.projection = velk::state::VelkProjectionSnapshot {};
        // Cursors 1, 8, 15, 22, 29 and 36 leave 1 when divided by 7 and become the six user
        // messages. Cursor 20 leaves 6, so it is free to be the one error, and the other 33 are
        // answers.
        for (uint64_t c = 1; c <= 40; ++c) {
            velk::state::VelkTrajectoryRecord r;
            r.cursor = c;
            r.record_class = c % 7 == 1 ? velk::state::VelkRecordClass::User
                : c == 20               ? velk::state::VelkRecordClass::Error
                                        : velk::state::VelkRecordClass::Assistant;
            // Uses the same tests in the same order as the class above, so that class and source
            // kind agree in each record.
            r.source_kind = c % 7 == 1 ? "user/message" : c == 20 ? "runtime/error" : "assistant/message";
            p.projection->records.push_back(r);
        }
        // The map key repeats the approval's id, and the cursor 40 ties the approval to the last
        // of the records made above.
        p.approvals["y"]
            = { .id = "y", .operation = "read", .scope = "repo", .risk = "low", .record_cursor = 40 };
    });
    save(window, "velk-session");
}

} // namespace
} // namespace pictures
