/*
 * Runs the hosted tasks panel in a test window, from session events to a confirmed stop. Events
 * published on the hub reach the panel's board when the host ticks it; the view is then redrawn,
 * and the tests find and click elements by id. Processes come from a fake system, so a stop is
 * only recorded. Notices from clicks and ticks go to a list through the host's callback.
 */
#include "tasks/rarar/tasks_panel_offer.hpp"

#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace rarar::tasks_panel {
namespace {

using namespace std::chrono_literals;
using namespace tasks::testing;
using live_diff::tailer::TailEvent;

/// A window that hosts the panel as the brain window does: its body in a narrow column, its overlay over
/// the whole window, its count on a tab.
struct PanelHostView : gui::Render<PanelHostView> {
    // Borrowed, not owned: it must be set before the first render and outlive the view.
    registry::Panel* panel = nullptr;
    gui::AnyElement render(gui::Window& window, gui::Context<PanelHostView>& cx) override
    {
        gui::Div root = gui::div().size_full().flex().flex_row();
        root.child(
            gui::div().id("host-tab").child(gui::SharedString("TASKS " + std::to_string(panel->count()))));
        root.child(gui::div()
                       .id("host-column")
                       .w(gui::px(300))
                       .h_full()
                       .flex()
                       .flex_col()
                       .child(panel->element(window, cx)));
        // Added to the root and not to the column, so the dialog can cover the whole window
        // instead of 300 pixels of it.
        if (std::optional<gui::AnyElement> dialog = panel->overlay(window, cx))
            root.child(std::move(*dialog));
        return root;
    }
};

class HostedTasksTest : public ::testing::Test {
protected:
    HostedTasksTest()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        std::filesystem::create_directories(folder.path() / "tasks");
        std::ofstream(output()) << "compiling\n";
        // A tree of two: make names 100, the bash process, as its parent. The bash command line
        // contains the output path that the start event will also give.
        system->list = {
            tasks::procs::ProcEntry { .name = "bash",
                .command_line = "bash -c 'make > " + output() + "'",
                .group = 100,
                .started = 500,
                .pid = 100,
                .parent = 1 },
            tasks::procs::ProcEntry { .name = "make", .started = 501, .pid = 101, .parent = 100 },
        };
        registry::PanelHost host;
        // Captures the fixture, so `notices` is declared before `panel` and is destroyed after it.
        host.notice = [this](std::string text, gui::App&) { notices.push_back(std::move(text)); };
        panel = make_hosted(std::move(host), hub, system);
        window.emplace(app.open_window({ 900, 700 }, [&](gui::Window&, gui::App& cx) {
            if (!view)
                view = cx.new_entity<PanelHostView>([&](gui::Context<PanelHostView>&) {
                    PanelHostView made;
                    made.panel = panel.get();
                    return made;
                });
            return *view;
        }));
        window->draw();
    }
    std::string output() const { return (folder.path() / "tasks" / "b1.output").string(); }
    // The session's id is the file name without its extension: "session.jsonl" gives "session".
    // Following another path switches the panel to that session.
    void follow(const std::filesystem::path& transcript)
    {
        live_diff::sessions::SessionSummary summary;
        summary.id = transcript.stem().string();
        summary.path = transcript;
        hub->publish(TailEvent { TailEvent::Following { summary } });
    }
    /// The host's ticks, as the brain window runs them, until `done`; whether any tick said it changed.
    bool tick_until(const std::function<bool()>& done, bool* changed = nullptr)
    {
        for (int tries = 0; tries < 500; ++tries) {
            const bool moved = panel->tick(app.app());
            // Gathers over all rounds, since the tick that reports a change may come before the
            // one in which `done` holds.
            if (changed)
                *changed = *changed || moved;
            // Asks for a redraw in every round, even when the tick reports no change, so `done`
            // looks at elements drawn from the current state.
            view->update(app.app(), [](PanelHostView&, gui::Context<PanelHostView>& cx) { cx.notify(); });
            window->draw();
            if (done())
                return true;
            // Moves the app's own clock by 20 ms, while the short sleep below gives other threads
            // real time to work.
            app.advance(20ms);
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        // A missing element ends only this function, not the test that called it; the failure is
        // still recorded.
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }

    // Declared first, so both variables are unset before the other members are built and restored
    // after they are gone.
    platform::testing::ScopedEnv no_home { { "HOME", std::nullopt }, { "USERPROFILE", std::nullopt } };
    gui::test::TestApp app;
    platform::TempFolder folder = platform::TempFolder::create().value();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::shared_ptr<live_diff::hub::SessionHub> hub
        = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
    std::vector<std::string> notices;
    // Declared before `view` and `window`, which are therefore destroyed first; the view holds a
    // plain pointer to this panel.
    std::unique_ptr<registry::Panel> panel;
    std::optional<gui::Entity<PanelHostView>> view;
    std::optional<gui::test::TestWindow> window;
};

TEST_F(HostedTasksTest, FollowsTheHubsSessionCountsItsTasksAndConfirmsAStopOverTheWholeWindow)
{
    panel->set_shown(true, app.app());
    ASSERT_TRUE(tick_until([&] { return has("brain-tasks-empty"); }));
    EXPECT_EQ(panel->count(), 0u);

    // The hub's history and its new events both reach the board.
    const int64_t now = platform::time::unix_time_ms();
    follow(folder.path() / "session.jsonl");
    hub->publish(TailEvent { TailEvent::Events { { shell_event("tu1", "make", now, "Build it") } } });
    hub->publish(TailEvent { TailEvent::Events {
        { start_event("b1", { .tool_use_id = "tu1", .output_file = output(), .time_ms = now }) } } });
    bool changed = false;
    ASSERT_TRUE(tick_until([&] { return panel->count() == 1 && has("brain-task-b1"); }, &changed));
    EXPECT_TRUE(changed) << "the host redraws its count";
    EXPECT_EQ(window->find("host-tab")->text(), "TASKS 1");
    // The stop button appears in the opened row only after a process sample. If it is not there
    // yet, the second click closes the row again, so the next round's toggle opens it instead of
    // closing it.
    ASSERT_TRUE(tick_until([&] {
        click("brain-task-b1-toggle");
        const bool sampled = has("brain-task-b1-stop");
        if (!sampled)
            click("brain-task-b1-toggle");
        return sampled;
    })) << "the sample never reached the row";

    // A click's notice reaches the host.
    click("brain-task-b1-copy-command");
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back(), "COMMAND COPIED");

    // The confirmation lies over the whole host window, not the panel's column.
    click("brain-task-b1-stop");
    ASSERT_TRUE(has("brain-task-stop-dialog"));
    EXPECT_EQ(window->find("brain-task-stop")->bounds().size.width, 900);
    // Centred in 900 pixels, a dialog 420 wide starts at (900 - 420) / 2 = 240 and ends at 660, so
    // it lies across the column's edge at 300.
    EXPECT_LT(window->find("brain-task-stop-dialog")->bounds().origin.x, 300 + 1)
        << "centred in the window, partly over the column";
    EXPECT_GT(window->find("brain-task-stop-dialog")->bounds().origin.x + 420, 300);
    click("brain-task-stop-confirm");
    EXPECT_FALSE(has("brain-task-stop-dialog"));
    ASSERT_TRUE(tick_until([&] { return notices.back() != "COMMAND COPIED"; }));
    EXPECT_EQ(notices.back(), "STOPPED \u00b7 Build it")
        << "a tick's notice waits for the host's tick to end";
    // A single request was made for the whole tree; the list counts calls, not processes.
    ASSERT_EQ(system->terminated.size(), 1u);

    // Another session: an empty board.
    follow(folder.path() / "other.jsonl");
    ASSERT_TRUE(tick_until([&] { return panel->count() == 0 && has("brain-tasks-empty"); }));
}

} // namespace
} // namespace rarar::tasks_panel
