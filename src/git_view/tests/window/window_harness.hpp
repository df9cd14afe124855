// The git window opened as the main window opens it, on a headless app with a data folder of its own and
// a git hub whose session and worker the test drives.
#pragma once

#include "git_view/tests/fixture.hpp"
#include "git_view/tests/window/hub_probe.hpp"
#include "git_view/window/kind.hpp"
#include "git_view/window/view.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "shell/frame_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace git_view::testing {

/// The wall clock of the tests: two hours after the fixture's first commit.
inline constexpr int64_t TEST_WALL_SECONDS = 1700007200;

struct WindowHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    InstalledHub hub;
    window::RuntimeHandle runtime = std::make_shared<window::GitRuntime>();
    std::optional<gui::test::TestWindow> window;

    explicit WindowHarness(bool real_worker = false)
        : hub(real_worker)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime->data_root = data_root();
        runtime->wall_seconds = [] { return TEST_WALL_SECONDS; };
    }
    std::filesystem::path data_root() const { return folder.path() / "ORVILAN-preview"; }

    /// Opens the window 1280 × 800 and lets its first tick run.
    bool open(bool standalone = false)
    {
        runtime->standalone = standalone;
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        if (!opened)
            return false;
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->window().set_bounds({ { 100, 100 }, { 1280, 800 } });
        window->set_exposed(true);
        frame();
        return true;
    }
    gui::Window& win() { return window->window(); }
    bool alive() { return window && app.app().window(window->id()); }
    /// One frame of the refresh loop, then a draw.
    void frame() { advance(frame_clock::FRAME); }
    /// Moves the clock (every tick on the way runs), then draws.
    void advance(std::chrono::nanoseconds delta)
    {
        app.advance(delta);
        if (alive())
            window->draw();
    }
    /// Past the model's rebuild gap, so that what the hub took shows.
    void settle() { advance(std::chrono::milliseconds(520)); }
    /// Real time passes until `done` holds (a real worker answers), ticking meanwhile; at most 20 s.
    template <class F> bool wait_for(F&& done)
    {
        for (int step = 0; step < 2000; ++step) {
            advance(std::chrono::milliseconds(20));
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        if (alive())
            window->draw();
    }
    void key(std::string_view keystroke)
    {
        window->key(keystroke);
        if (alive())
            window->draw();
    }
    std::string text_of(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<missing ") + std::string(id) + ">";
    }
    bool has(std::string_view id) { return window->find(id).has_value(); }
    std::string status_line() { return text_of("git-status-line"); }
};

} // namespace git_view::testing
