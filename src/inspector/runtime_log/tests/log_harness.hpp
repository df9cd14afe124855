// The runtime log window opened the way the main window opens it, on a headless app with two displays
// and a data folder of its own.
#pragma once

#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "inspector/runtime_log/runtime.hpp"
#include "inspector/runtime_log/window.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

namespace runtime_log::testing {

inline const gui::DisplayInfo LEFT_DISPLAY
    = gui::test::test_display("left", { { 0, 0 }, { 1920, 1080 } }, gui::Bounds { { 0, 0 }, { 1920, 1040 } });
inline const gui::DisplayInfo RIGHT_DISPLAY
    = gui::test::test_display("right", { { 1920, 0 }, { 1280, 1024 } });

struct LogHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    std::shared_ptr<RuntimeLogStore> store = RuntimeLogStore::create();
    RuntimeHandle runtime;
    std::optional<gui::test::TestWindow> window;
    std::map<std::string, std::string> environment;

    LogHarness()
    {
        app.set_displays({ LEFT_DISPLAY, RIGHT_DISPLAY }, LEFT_DISPLAY.id);
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime = new_runtime(store, data_root());
        runtime->environment = [this](std::string_view name) -> std::optional<std::string> {
            auto found = environment.find(std::string(name));
            if (found == environment.end() || found->second.empty())
                return std::nullopt;
            return found->second;
        };
    }
    std::filesystem::path data_root() const { return folder.path() / "ORVILAN-preview"; }

    /// Opens the log window as the main window on `preferred` would, and draws it once.
    bool open(std::optional<gui::DisplayId> preferred = std::nullopt)
    {
        auto opened = window_host::open_detached_window(runtime, app.app(), preferred);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
        if (!opened)
            return false;
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->set_exposed(true);
        window->draw();
        return true;
    }
    gui::Window& win() { return window->window(); }
    /// Lets the refresh task run once (100 ms) and draws.
    void tick()
    {
        app.advance(REFRESH_PERIOD);
        if (window && app.app().window(window->id()))
            window->draw();
    }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        window->draw();
    }
    std::string text_of(std::string_view id)
    {
        auto probe = window->find(id);
        return probe ? probe->text() : std::string("<missing ") + std::string(id) + ">";
    }
    std::string footer() { return text_of("runtime-log-footer"); }
    bool is_open() const { return runtime->open; }
    /// Whether the text is on screen inside the log list.
    bool shown_in_list(std::string_view text)
    {
        auto line = window->find_text(text);
        auto list = window->find("runtime-log-scroll");
        if (!line || !list)
            return false;
        gui::Bounds area = list->bounds();
        return line->bounds.top() >= area.top() && line->bounds.bottom() <= area.bottom();
    }
};

} // namespace runtime_log::testing
