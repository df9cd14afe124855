#include "canvas/window.hpp"

#include "discovery/onboarding_view/window_tour.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/root.hpp"
#include "shell/build_info.hpp"
#include "window_host/place.hpp"
#include "window_host/titlebar.hpp"

namespace canvas::window {

namespace place = window_host;
using gui::px;
using gui::rgb;

namespace {

void save_place_of(gui::App& app, gui::WindowId id, const std::optional<std::filesystem::path>& data_root)
{
    if (gui::Window* window = app.window(id))
        place::save_window_geometry(*window, app, PLACE_FILE, data_root);
}

} // namespace

RuntimeHandle shared_handle()
{
    thread_local RuntimeHandle shared = std::make_shared<CanvasRuntime>();
    return shared;
}

gui::AnyElement CanvasWindow::render(gui::Window&, gui::Context<CanvasWindow>& cx)
{
    return gui::AnyElement(
        gui::div()
            .id("canvas-window")
            .size_full()
            .flex()
            .flex_col()
            .bg(rgb(0x0b0d12))
            .text_color(rgb(0xebebee))
            // A running tour has the keys before the canvas does.
            .capture_key_down(cx.listener([](CanvasWindow& self, const gui::KeyDownEvent& event, gui::Window&,
                                              gui::Context<CanvasWindow>& wcx) {
                if (self.tour && onboarding::layer::offer_key(*self.tour, event, wcx))
                    wcx.stop_propagation();
            }))
            .child(place::titlebar("ORVILAN · CANVAS",
                gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()), std::nullopt,
                std::nullopt,
                tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour)) : std::nullopt))
            .child(gui::div().id("canvas-body").flex_1().min_h_0().relative().child(canvas))
            .child(tour ? onboarding::layer::mounted(*tour) : gui::empty()));
}

Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> display, bool standalone,
    std::optional<gui::Entity<view::CanvasView>> given, const view::ViewOptions& options)
{
    runtime->data_root = options.data_root;
    place::Placement placement = place::restored_placement(app, display, PLACE_FILE, runtime->data_root);
    gui::WindowOptions window_options;
    window_options.title = std::string(WINDOW_TITLE);
    window_options.bounds.state = gui::WindowBounds::State::Windowed;
    window_options.bounds.restore = placement.bounds;
    window_options.display = placement.display;
    window_options.min_size = MIN_SIZE;
    auto opened = app.open_window<gui::kit::Root>(window_options, [&](gui::Window& window, gui::App& cx) {
        gui::Entity<view::CanvasView> shown = given ? *given : view::CanvasView::create(cx, options);
        if (given)
            shown.update(cx, [](view::CanvasView& v, view::Cx& vcx) { v.rehome(vcx); });
        gui::FocusHandle focus = shown.read(cx).focus_handle;
        runtime->detached = true;
        runtime->window = window.id();
        runtime->focus = focus;
        runtime->view = shown.downgrade();
        window.on_should_close(
            [runtime, weak = shown.downgrade(), standalone](gui::Window& closing, gui::App& a) {
                if (a.is_quitting())
                    return true;
                place::save_window_geometry(closing, a, PLACE_FILE, runtime->data_root);
                (void)weak.update(a, [&](view::CanvasView& v, view::Cx& vcx) { v.save_now(vcx.now()); });
                close_from_detached(*runtime);
                if (standalone)
                    a.defer([](gui::App& later) { later.quit(); });
                return true;
            });
        window.focus(focus);
        auto root_view
            = cx.new_entity<CanvasWindow>([&](gui::Context<CanvasWindow>&) { return CanvasWindow(shown); });
        root_view.update(cx, [](CanvasWindow& self, gui::Context<CanvasWindow>& wcx) {
            self.tour = onboarding::layer::TourLayer::make(
                wcx, onboarding::tour::TourId::Canvas, { "canvas.layout" });
        });
        auto root = gui::kit::Root::wrap(root_view, window, cx);
        root.update(
            cx, [](gui::kit::Root& kit_root, auto&) { kit_root.set_background(gui::TRANSPARENT_BLACK); });
        return root;
    });
    if (!opened)
        return std::move(opened).error();
    runtime->window = opened->id();
    return opened->id();
}

std::optional<gui::Entity<view::CanvasView>> take_from_window(const RuntimeHandle& runtime, gui::App& app)
{
    if (!runtime->detached)
        return std::nullopt;
    std::optional<gui::WindowId> window = runtime->window;
    std::optional<gui::WeakEntity<view::CanvasView>> weak = runtime->view;
    close_from_detached(*runtime);
    std::optional<gui::Entity<view::CanvasView>> taken;
    if (weak)
        taken = weak->upgrade();
    if (taken)
        taken->update(app, [](view::CanvasView& v, view::Cx& vcx) {
            v.save_now(vcx.now());
            v.rehome(vcx);
        });
    if (window) {
        save_place_of(app, *window, runtime->data_root);
        if (gui::Window* open = app.window(*window))
            open->remove_window();
    }
    return taken;
}

void close_from_main(const RuntimeHandle& runtime, gui::App& app)
{
    std::optional<gui::WindowId> window = runtime->window;
    std::optional<gui::WeakEntity<view::CanvasView>> weak = runtime->view;
    close_from_detached(*runtime);
    if (weak)
        (void)weak->update(app, [](view::CanvasView& v, view::Cx& vcx) { v.save_now(vcx.now()); });
    if (window) {
        save_place_of(app, *window, runtime->data_root);
        if (gui::Window* open = app.window(*window))
            open->remove_window();
    }
}

void close_from_detached(CanvasRuntime& runtime)
{
    runtime.detached = false;
    runtime.window.reset();
    runtime.focus.reset();
    runtime.view.reset();
}

void focus_detached_window(gui::App& app, const CanvasRuntime& runtime)
{
    if (!runtime.window || !runtime.focus)
        return;
    gui::Window* window = app.window(*runtime.window);
    if (!window)
        return;
    window->activate_window();
    window->focus(*runtime.focus);
}

} // namespace canvas::window
