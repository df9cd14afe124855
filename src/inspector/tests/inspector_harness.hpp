// A host window with a button and a brain stage, and the inspector installed, on a headless app with two
// displays and a data folder of its own.
#pragma once

#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/clipboard.hpp"
#include "gui/test/scene.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/runtime.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace inspector::testing {

inline const gui::DisplayInfo LEFT_DISPLAY
    = gui::test::test_display("left", { { 0, 0 }, { 1920, 1080 } }, gui::Bounds { { 0, 0 }, { 1920, 1040 } });
// Starts at x 1920, exactly where the left display ends, so the two share an edge and together
// span 0 to 3200.
inline const gui::DisplayInfo RIGHT_DISPLAY
    = gui::test::test_display("right", { { 1920, 0 }, { 1280, 1024 } });

// Stacked from the top, the button with its margin of 10 covers x 10 to 130 and y 40 to 80, and
// the stage starts at y 90. The centre of the stage lies outside its 20 px child, so hovering the
// stage does not land on "inner".
inline gui::AnyElement host_scene()
{
    using gui::px;
    return gui::div()
        .id("root")
        .size_full()
        .flex()
        .flex_col()
        .child(gui::div().id("activity-inspector").w(px(80)).h(px(30)))
        .child(gui::div().id("host-button").w(px(120)).h(px(40)).m(px(10)))
        .child(gui::div().id("brain-stage").w(px(300)).h(px(200)).child(gui::div().id("inner").size(px(20))));
}

// Member order matters: `app` is built first because `host_focus` comes from it, and it is
// destroyed last, after both window wrappers. The wrappers are optional because their windows open
// later.
struct InspectorHarness {
    gui::test::TestApp app;
    platform::TempFolder folder;
    RuntimeHandle runtime;
    std::optional<gui::test::TestWindow> host;
    gui::FocusHandle host_focus;
    std::optional<gui::test::TestWindow> inspector;

    InspectorHarness()
        : host_focus(app.app().focus_handle())
    {
        app.set_displays({ LEFT_DISPLAY, RIGHT_DISPLAY }, LEFT_DISPLAY.id);
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime = ensure_installed(app.app(), "BRAIN");
        // Set before any inspection can start, so that the runtime's data root lies inside the
        // temporary folder.
        runtime->data_root = data_root();
        host = gui::test::open_scene(app, { 800, 600 }, [](gui::Window&, gui::App&) { return host_scene(); });
        host->draw();
    }
    std::filesystem::path data_root() const { return folder.path() / "ORVILAN-preview"; }
    gui::Window& host_window() { return host->window(); }

    /// Starts an inspection from the host window as `host_kind`, and draws both windows.
    OpenOutcome open(InspectorHost host_kind = InspectorHost::Main)
    {
        OpenOutcome outcome = open_or_restart(runtime, host_window(), host_focus, host_kind, app.app());
        // Wraps the detached window only when it is new. A restart that keeps the same window id
        // keeps the wrapper, while another id replaces it and sets recording and exposure again.
        if (runtime->detached_window && (!inspector || inspector->id() != *runtime->detached_window)) {
            inspector.emplace(app, *runtime->detached_window);
            inspector->window().set_recording(true);
            inspector->set_exposed(true);
        }
        draw();
        return outcome;
    }
    void draw()
    {
        host->draw();
        // The wrapper stays after its window closes, so the app is asked first whether that id
        // still exists.
        if (inspector && app.app().window(inspector->id()))
            inspector->draw();
    }
    gui::Point center_of(std::string_view id) { return host->find(id)->center(); }
    /// Moves over `id` in the host and draws.
    void hover(std::string_view id)
    {
        host->mouse_move(center_of(id));
        draw();
    }
    std::string clipboard_text()
    {
        auto item = app.app().read_from_clipboard();
        const gui::ClipboardEntry* entry = item ? item->find(gui::ClipboardEntry::Kind::Text) : nullptr;
        // Copied out because `entry` points into the local `item`. An empty result can also mean
        // that there is no text entry.
        return entry ? entry->text : std::string();
    }
};

} // namespace inspector::testing
