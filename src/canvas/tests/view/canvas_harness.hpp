// A canvas view in a headless window with a data folder of its own, driven through real events.
#pragma once

#include "canvas/view/canvas_view.hpp"

#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

namespace canvas::view::testing {

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

struct CanvasHarness {
    // Before the app: the view saves what is pending when the app drops it, and that must land in a folder
    // that is still there to be removed.
    platform::TempFolder folder;
    gui::test::TestApp app;
    std::optional<gui::Entity<CanvasView>> view;
    std::optional<gui::test::TestWindow> window;

    CanvasHarness() { gui::kit::init(app.app(), gui::kit::Theme {}); }

    std::filesystem::path data_root() const { return folder.path() / "ORVILAN-preview"; }
    std::filesystem::path canvas_file() const { return data_root() / "canvases" / "default.json"; }

    ViewOptions options() const
    {
        ViewOptions made;
        made.data_root = data_root();
        made.export_dir = folder.path() / "exports";
        return made;
    }

    void open(std::optional<ViewOptions> with = std::nullopt)
    {
        view = CanvasView::create(app.app(), with ? *with : options());
        auto shown = *view;
        window.emplace(app.open_window(gui::Size { 1280, 800 },
            [shown](gui::Window& w, gui::App& cx) { return gui::kit::Root::wrap(shown, w, cx); }));
        window->draw();
        window->window().focus(state().focus_handle);
        window->draw();
    }
    CanvasView& state()
    {
        return view->update(app.app(), [](CanvasView& v, Cx&) -> CanvasView& { return v; });
    }
    const core::input::Editor& editor() { return state().editor; }
    void frame() { window->draw(); }
    /// Lets the frame clock beat for `span` (ticks, flights, saves) and draws.
    void wait(std::chrono::nanoseconds span)
    {
        app.advance(span);
        window->draw();
    }
    void key(std::string_view stroke)
    {
        window->key(stroke);
        window->draw();
    }
    void click(std::string_view id)
    {
        auto probe = window->find(id);
        ASSERT_TRUE(probe) << id;
        window->click(probe->center());
        window->draw();
    }
    /// A press, moves in steps and a release, at window points.
    void drag(gui::Point from, gui::Point to, gui::Modifiers modifiers = {})
    {
        window->mouse_move(from, modifiers);
        window->mouse_down(from, gui::MouseButton::Left, modifiers);
        for (int step = 1; step <= 4; ++step) {
            float f = float(step) / 4.0f;
            window->mouse_move({ from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f }, modifiers);
        }
        window->mouse_up(to, gui::MouseButton::Left, modifiers);
        window->draw();
    }
    size_t count_shapes()
    {
        size_t shapes = 0;
        for (const auto* node : editor().scene.iter())
            shapes += node->kind.is<orvilan_canvas_core::scene::NodeKind::Shape>() ? 1 : 0;
        return shapes;
    }
};

} // namespace canvas::view::testing
