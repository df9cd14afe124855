/*
 * Drives the drawn task list and stop dialog in a headless window, clicking elements by id and
 * reading their text. The host view renders its state; a click sends a change through the shared
 * access object, which applies it to the host and asks for a redraw. The tests feed events to the
 * board and pump until the view holds what they wait for, since samples and stops finish in their
 * own time. Elements are found in the last drawn frame, so each helper that changes something
 * draws again. The last test checks, without a window, which files may be opened as logs.
 */
#include "tasks/rarar/tasks_view.hpp"

#include "gui/kit/theme.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace rarar::tasks_panel {
namespace {

using namespace std::chrono_literals;
using namespace tasks::testing;
using platform::time::Instant;

/// A view that hosts the tasks body and the stop dialog, as the brain window does.
struct ListHost : gui::Render<ListHost>, TasksHost {
    TasksState state;
    std::vector<std::string> notices;
    // Created by the first render, then shared by the body and the dialog.
    std::shared_ptr<const TasksAccess> access;

    explicit ListHost(std::shared_ptr<tasks::procs::ProcessSystem> system)
        : state(std::move(system))
    {
    }
    void tasks_notice(std::string text) override { notices.push_back(std::move(text)); }
    TasksState& tasks_state() override { return state; }
    gui::AnyElement render(gui::Window&, gui::Context<ListHost>& cx) override
    {
        // The access object needs a handle from the context, which is at hand here and not in the
        // constructor. The handle is weak because the host owns the access object; a strong one
        // would make the two keep each other alive.
        if (!access)
            access = std::make_shared<const TasksAccess>(
                [weak = cx.weak_entity()](gui::App& app, gui::Window& window, const TasksChange& change) {
                    (void)weak.update(app, [&](ListHost& self, gui::Context<ListHost>& hcx) {
                        // Runs while the host is being updated, so the change can alter it
                        // directly; the notify after it makes the result visible.
                        change(self, window, hcx);
                        hcx.notify();
                    });
                });
        gui::Div root = gui::div().size_full().flex().flex_col().child(render_tasks_body(state, access));
        // Empty unless a stop is waiting for an answer, in which case the dialog follows the body
        // as the last child.
        if (auto dialog = render_stop_dialog(state, access))
            root.child(std::move(*dialog));
        return root;
    }
};

class TasksViewTest : public ::testing::Test {
protected:
    // The theme, the output file and the process list are all in place before the window opens and
    // draws for the first time.
    TasksViewTest()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        std::filesystem::create_directories(folder.path() / "tasks");
        std::ofstream(output()) << "compiling\n";
        system->list = {
            tasks::procs::ProcEntry { .name = "bash",
                .command_line = "bash -c 'make > " + output() + "'",
                .group = 100,
                .started = 500,
                .pid = 100,
                .parent = 1 },
            tasks::procs::ProcEntry { .name = "make", .started = 501, .pid = 101, .parent = 100 },
        };
        // The callback keeps the entity in `host` as well as returning it as the root view, so
        // that the tests can update and read it later.
        window.emplace(app.open_window({ 320, 700 }, [&](gui::Window&, gui::App& cx) {
            host = cx.new_entity<ListHost>([&](gui::Context<ListHost>&) { return ListHost(system); });
            return *host;
        }));
        window->draw();
    }
    std::string output() const { return (folder.path() / "tasks" / "b1.output").string(); }
    // Returns the whole host and not just its TasksState, so notices are read as state().notices.
    const ListHost& state() { return host->read(app.app()); }
    /// Feeds the board and pumps until `done`, drawing after.
    bool pump_until(const std::function<bool(const ListHost&)>& done)
    {
        bool reached = false;
        // Gives up after 500 tries with a 10 ms sleep after each, about five seconds.
        for (int tries = 0; tries < 500 && !reached; ++tries) {
            host->update(app.app(), [&](ListHost& self, gui::Context<ListHost>& cx) {
                // Pumps as a visible view and with the real clock, so sampling runs and the
                // rebuild throttle applies.
                auto made = self.state.pump(true, Instant::now());
                // Keeps only the last notice of a pump.
                if (!made.empty())
                    self.notices.push_back(made.back());
                reached = done(self);
                cx.notify();
            });
            // The wait is outside the update, leaving background work time to finish between
            // pumps.
            if (!reached)
                std::this_thread::sleep_for(10ms);
        }
        // Draws even after a timeout, so the checks that follow see the latest state.
        window->draw();
        return reached;
    }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        // A failed ASSERT leaves only this helper; the test itself goes on.
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        window->draw();
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    std::string text(std::string_view id)
    {
        // A missing element gives a readable mismatch instead of reading an empty optional.
        return window->find(id) ? window->find(id)->text() : "<missing>";
    }

    // Members are destroyed in reverse order, so the window goes first, then the entity handle,
    // and the app outlives both.
    gui::test::TestApp app;
    platform::TempFolder folder = platform::TempFolder::create().value();
    std::shared_ptr<FakeSystem> system = std::make_shared<FakeSystem>();
    std::optional<gui::Entity<ListHost>> host;
    std::optional<gui::test::TestWindow> window;
};

TEST_F(TasksViewTest, EmptyRunningAndFinishedLists)
{
    // The condition holds at once, so this is a single pump that builds the empty view.
    ASSERT_TRUE(pump_until([](const ListHost&) { return true; }));
    EXPECT_TRUE(has("brain-tasks-empty"));
    EXPECT_FALSE(has("brain-tasks-finished-fold"));

    const int64_t now = platform::time::unix_time_ms();
    host->update(app.app(), [&](ListHost& self, auto&) {
        // Start and finish are 65'000 ms apart, which the header later shows as 1:05.
        self.state.board.observe(start_event("f1", { .description = "Old build", .time_ms = now - 65'000 }));
        self.state.board.observe(finish_event("f1", live_diff::transcript::TaskOutcome::Failed, "", 2, now));
        // The empty view was built just now; clearing its time lets the next pump rebuild without
        // waiting for the throttle.
        self.state.view.built_at.reset();
    });
    ASSERT_TRUE(pump_until([](const ListHost& self) { return self.state.view.finished.size() == 1; }));
    EXPECT_TRUE(has("brain-tasks-idle")) << "Nothing running.";
    // The fold shows the number of finished tasks and an arrow that points right when closed and
    // down when open.
    EXPECT_EQ(text("brain-tasks-finished-fold"), "FINISHED \u00b7 1 \u25b8");
    EXPECT_FALSE(has("brain-task-f1")) << "finished cards wait behind the fold";
    click("brain-tasks-finished-fold");
    EXPECT_EQ(text("brain-tasks-finished-fold"), "FINISHED \u00b7 1 \u25be");
    ASSERT_TRUE(has("brain-task-f1"));
    // The header carries the status chip.
    EXPECT_NE(text("brain-task-f1-toggle").find("FAILED 2 \u00b7 1:05"), std::string::npos)
        << text("brain-task-f1-toggle");
}

TEST_F(TasksViewTest, OpenCardShowsOutputCopiesTheCommandAndStopsThroughTheDialog)
{
    const int64_t now = platform::time::unix_time_ms();
    host->update(app.app(), [&](ListHost& self, auto&) {
        // The command has two lines on purpose: the card shows only the first, while copying must
        // give both.
        self.state.board.observe(shell_event("tu1", "make\n--jobs 8", now, "Build it"));
        self.state.board.observe(
            start_event("b1", { .tool_use_id = "tu1", .output_file = output(), .time_ms = now }));
    });
    // Waits for both parts, as the dialog needs the root process and the open card needs output
    // lines.
    ASSERT_TRUE(pump_until([](const ListHost& self) {
        const auto& running = self.state.view.running;
        return !running.empty() && running.front().root && !running.front().lines.empty();
    })) << "the sample and the output never reached the row";
    EXPECT_FALSE(has("brain-task-b1-output")) << "closed";
    click("brain-task-b1-toggle");
    ASSERT_TRUE(has("brain-task-b1-output"));
    // The file holds "compiling" and a line break; the break ends the line and adds no empty one.
    EXPECT_EQ(text("brain-task-b1-output"), "compiling");
    EXPECT_NE(window->find_text("$ make"), std::nullopt) << "the command's first line";
    click("brain-task-b1-copy-command");
    EXPECT_EQ(app.app().read_from_clipboard()->find(gui::ClipboardEntry::Kind::Text)->text, "make\n--jobs 8");
    EXPECT_EQ(state().notices.back(), "COMMAND COPIED");
    click("brain-task-b1-toggle");
    EXPECT_FALSE(has("brain-task-b1-output")) << "the header closes an open card";
    // Leaves the card open for the steps below.
    click("brain-task-b1-toggle");

    click("brain-task-b1-stop");
    ASSERT_TRUE(has("brain-task-stop-dialog"));
    EXPECT_NE(window->find_text("STOP BACKGROUND TASK?"), std::nullopt);
    EXPECT_NE(window->find_text("make  PID 101"), std::nullopt);
    EXPECT_NE(window->find_text("bash  PID 100"), std::nullopt);
    // Cancel must close the dialog and leave the task able to be stopped, which the second round
    // relies on.
    click("brain-task-stop-cancel");
    EXPECT_FALSE(has("brain-task-stop-dialog"));
    EXPECT_TRUE(system->terminated.empty()) << "cancel stops nothing";

    click("brain-task-b1-stop");
    click("brain-task-stop-confirm");
    EXPECT_FALSE(has("brain-task-stop-dialog"));
    // The copy notice is still the last one, so a different text marks the end of the stop. A
    // refusal would end the wait too, which is why the text is checked next.
    ASSERT_TRUE(pump_until([](const ListHost& self) {
        return !self.notices.empty() && self.notices.back() != "COMMAND COPIED";
    }));
    EXPECT_EQ(state().notices.back(), "STOPPED \u00b7 Build it");
    ASSERT_EQ(system->terminated.size(), 1u);
    EXPECT_EQ(system->terminated[0].size(), 2u) << "the whole tree";
}

TEST(TasksViewLog, OnlyPlainTextFilesAreOpened)
{
    platform::TempFolder folder = platform::TempFolder::create().value();
    const auto text = folder.path() / "task.output";
    // Plain text without the executable bit, so being readable text is not enough to be opened.
    const auto entry = folder.path() / "evil.desktop";
    const auto script = folder.path() / "run.sh";
    const auto binary = folder.path() / "blob.output";
    std::ofstream(text) << "hello\n";
    std::ofstream(entry) << "[Desktop Entry]\nExec=xterm\n";
    std::ofstream(script) << "#!/bin/sh\n";
    // Adds the owner's executable bit and keeps the other permissions, so the file is a runnable
    // script by name, content and mode.
    std::filesystem::permissions(
        script, std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    // The explicit length 5 is needed: without it the string would end at the zero byte. The name
    // ends in .output like the accepted file, so the content is what rules it out.
    std::ofstream(binary, std::ios::binary) << std::string("ab\0cd", 5);
    EXPECT_TRUE(openable_log(text));
    EXPECT_FALSE(openable_log(entry));
    EXPECT_FALSE(openable_log(script));
    EXPECT_FALSE(openable_log(binary));
    EXPECT_FALSE(openable_log(folder.path())) << "a folder";
    // A path that does not exist gives false, not an error.
    EXPECT_FALSE(openable_log(folder.path() / "missing.output"));
}

} // namespace
} // namespace rarar::tasks_panel
