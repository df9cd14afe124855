// The live diff window opened the way its host opens it, on a headless app with a hub of its own that
// the test feeds (no transcript reader), a data folder of its own and a fixed wall clock.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "live_diff/window/live_diff_window.hpp"
#include "platform/temp_folder.hpp"
#include "platform/testing/environment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace live_diff::window::testing {

using transcript::FileEdit;
using transcript::SessionEvent;

inline constexpr int64_t IDE_T0 = 1'700'000'000'000;

/// An edit of `path` adding `added` numbered lines after `context` context lines, at `time_ms`.
inline SessionEvent ide_edit(std::string path, size_t added, int64_t time_ms, size_t context = 0,
    std::optional<std::string> cwd = std::string("/repo"))
{
    FileEdit edit;
    edit.path = std::move(path);
    edit.stamp.time_ms = time_ms;
    edit.stamp.cwd = std::move(cwd);
    edit.kind = transcript::EditKind::Update;
    transcript::Hunk hunk { 1, 1, {} };
    for (size_t line = 0; line < context; ++line)
        hunk.lines.push_back({ transcript::LineKind::Context, "// context " + std::to_string(line) });
    for (size_t line = 0; line < added; ++line)
        hunk.lines.push_back({ transcript::LineKind::Added, "const value" + std::to_string(line) + " = 1;" });
    edit.hunks.push_back(std::move(hunk));
    return SessionEvent::Edit { transcript::Shared<FileEdit>::make(std::move(edit)) };
}

inline sessions::SessionSummary ide_session(std::string id, std::optional<std::string> title)
{
    sessions::SessionSummary summary;
    summary.id = std::move(id);
    summary.path = "/home/dev/.claude/projects/-repo/" + summary.id + ".jsonl";
    summary.project = "repo";
    summary.title = std::move(title);
    summary.modified = std::chrono::system_clock::time_point(std::chrono::milliseconds(IDE_T0));
    return summary;
}

struct IdeHarness {
    platform::TempFolder folder;
    // No home while the hub starts: it runs no reader, and the test feeds it.
    platform::testing::ScopedEnv no_home { { "HOME", std::nullopt }, { "USERPROFILE", std::nullopt } };
    std::shared_ptr<hub::SessionHub> hub = std::make_shared<hub::SessionHub>(hub::SessionHub::start());
    platform::testing::ScopedEnv home { { "HOME", folder.path().string() } };
    // These tests count the window's own frames; the companion over the stage animates on its own.
    platform::testing::ScopedEnv no_companion { { "ORVILAN_DISABLE_COMPANION", "1" } };
    gui::test::TestApp app;
    RuntimeHandle runtime = new_runtime(folder.path() / "ORVILAN-preview");
    std::optional<gui::test::TestWindow> window;
    std::chrono::system_clock::time_point wall { std::chrono::milliseconds(IDE_T0 + 60'000) };

    IdeHarness()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime->hub = hub;
        runtime->wall_clock = [this] { return wall; };
    }
    ~IdeHarness()
    {
        if (window && app.app().window(window->id()))
            app.app().window(window->id())->remove_window();
        app.run_until_idle();
    }

    bool open(gui::Size size = { 1200, 800 })
    {
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        if (!opened)
            return false;
        window.emplace(app, *opened);
        win().set_bounds({ { 100, 100 }, size }, std::nullopt);
        window->window().set_recording(true);
        window->set_exposed(true);
        window->draw();
        return true;
    }
    gui::Window& win() { return window->window(); }
    const LiveDiffWindow& view() { return runtime->view.upgrade()->read(app.app()); }
    /// Runs `f` inside an update of the view.
    template <class F> void update(F&& f)
    {
        runtime->view.upgrade()->update(
            app.app(), [&](LiveDiffWindow& self, LiveDiffWindow::Cx& cx) { f(self, cx); });
    }
    /// Sends the hub's messages as the reader would: the followed session, its history.
    void follow(
        std::vector<SessionEvent> history, sessions::SessionSummary summary = ide_session("abc", "Fix it"))
    {
        hub->publish(hub::TailEvent { hub::TailEvent::Following { std::move(summary) } });
        hub->publish(hub::TailEvent { hub::TailEvent::History {
            std::make_shared<const std::vector<SessionEvent>>(std::move(history)) } });
    }
    void arrive(std::vector<SessionEvent> events)
    {
        hub->publish(hub::TailEvent { hub::TailEvent::Events { std::move(events) } });
    }
    /// Lets the refresh task run for `span`; the frames that fall due are drawn.
    void run(std::chrono::nanoseconds span) { app.advance(span); }
    void idle() { run(IDLE_TICK); }
    /// Ticks until the edit on screen has its colouring answer (a first colouring compiles its
    /// language's queries, which may outlast one quiet spell of the harness).
    void settle_colours()
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            idle();
            app.run_until_idle();
        } while (view().player.current && view().colours.pending(view().player.current->edit)
            && std::chrono::steady_clock::now() < deadline);
        idle();
    }
    std::string text_of(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<missing ") + std::string(id) + ">";
    }
    void click(std::string_view id, gui::Modifiers modifiers = {})
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center(), gui::MouseButton::Left, modifiers);
        window->draw();
    }
    void key(std::string_view keystroke)
    {
        window->key(keystroke);
        window->draw();
    }
};

} // namespace live_diff::window::testing
