/*
 * Opens, focuses and closes the plan window and keeps the PlanRuntime record in step with it. Both
 * show and start_standalone go through open_detached_window, which fills in the open flag, window
 * id, focus handle and view, and then they raise the window. Closing can begin at either end: the
 * window's own close callback clears the record, while close_from_main clears it and then removes
 * the window. Both routes release the inspector and save the geometry while the window still
 * exists.
 */
#include "chrome/titlebar.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/runtime.hpp"
#include "plan_view/window.hpp"
#include "ui/glass.hpp"

namespace plan_view::window {

Result<gui::WindowId> open_detached_window(
    const RuntimeHandle& runtime, gui::App& app, std::optional<gui::DisplayId> display, bool standalone)
{
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    window_host::Placement placement
        = window_host::restored_placement(app, display, PLACE_FILE, runtime->data_root);
    gui::WindowOptions options
        = ui::chrome::tool_window_options(placement.bounds, std::string(WINDOW_TITLE), MIN_SIZE);
    options.display = placement.display;
    auto opened = app.open_window<gui::kit::Root>(options, [&](gui::Window& window, gui::App& cx) {
        gui::FocusHandle focus = cx.focus_handle();
        runtime->open = true;
        runtime->window = window.id();
        runtime->focus = focus;
        // The callback holds its own runtime handle, so the record lives as long as the callback
        // does. For a standalone window a count of 1 means nothing else is open and the app quits;
        // with 2 it keeps running.
        window.on_should_close([runtime, standalone](gui::Window& closing, gui::App& a) {
            inspector::release_window(closing, a);
            window_host::save_window_geometry(closing, a, PLACE_FILE, runtime->data_root);
            close_from_detached(*runtime);
            // The closing window still counts.
            if (standalone && a.windows().size() < 2)
                a.defer([](gui::App& later) { later.quit(); });
            return true;
        });
        auto filter = cx.new_entity<gui::kit::InputState>([&](gui::Context<gui::kit::InputState>& icx) {
            return gui::kit::InputState::single_line(window, icx)
                .placeholder("Filter projects, sessions, plans");
        });
        gui::Instant now = cx.now();
        auto view = cx.new_entity<PlanWindow>(
            [&](gui::Context<PlanWindow>&) { return PlanWindow(runtime, focus, filter, standalone, now); });
        // Only a weak reference is kept, because the view is itself built with a handle to the
        // runtime.
        runtime->view = view.downgrade();
        view.update(cx, [&](PlanWindow& self, gui::Context<PlanWindow>& vcx) {
            self.bounds_observer = vcx.observe_window_bounds(
                window, [](PlanWindow& owner, gui::Window& moved, gui::Context<PlanWindow>& ocx) {
                    owner.save_geometry_if_changed(moved, ocx);
                });
            self.tour = onboarding::layer::TourLayer::make(vcx, onboarding::tour::TourId::Plan);
            self.start_refresh(vcx);
        });
        auto root = gui::kit::Root::wrap(view, window, cx);
        // The view paints its own fill over the whole window.
        root.update(
            cx, [](gui::kit::Root& kit_root, auto&) { kit_root.set_background(gui::TRANSPARENT_BLACK); });
        return root;
    });
    if (!opened)
        return std::move(opened).error();
    runtime->window = opened->id();
    return opened->id();
}

void focus_detached_window(const PlanRuntime& runtime, gui::App& app)
{
    if (!runtime.window || !runtime.focus)
        return;
    gui::Window* window = app.window(*runtime.window);
    if (!window)
        return; // gone already
    window->activate_window();
    window->focus(*runtime.focus);
}

Result<void> show(gui::Window& caller, gui::App& app, bool standalone)
{
    // One record is shared per thread, so a second call raises the window that is already open
    // instead of making another.
    RuntimeHandle runtime = shared_handle();
    if (runtime->open) {
        focus_detached_window(*runtime, app);
        return {};
    }
    std::optional<gui::DisplayInfo> display = caller.display(app);
    ORVILAN_TRY(
        open_detached_window(runtime, app, display ? std::optional(display->id) : std::nullopt, standalone));
    focus_detached_window(*runtime, app);
    return {};
}

void close_from_detached(PlanRuntime& runtime)
{
    // These four fields describe one open window and are cleared together; data_root stays, since
    // saving the geometry still needs it.
    runtime.open = false;
    runtime.window.reset();
    runtime.focus.reset();
    runtime.view = {};
}

void close_from_main(PlanRuntime& runtime, gui::App& app)
{
    // The id is copied first because close_from_detached resets it, and the lookup below would
    // have nothing to search for.
    std::optional<gui::WindowId> closing = runtime.window;
    close_from_detached(runtime);
    if (!closing)
        return;
    if (gui::Window* window = app.window(*closing)) {
        inspector::release_window(*window, app);
        window_host::save_window_geometry(*window, app, PLACE_FILE, runtime.data_root);
        window->remove_window();
    }
}

Result<void> start_standalone(gui::App& app, const RuntimeHandle& runtime)
{
    auto opened = open_detached_window(runtime, app, std::nullopt, true);
    if (!opened)
        return Error("plan window could not open: " + opened.error().text());
    focus_detached_window(*runtime, app);
    return {};
}

} // namespace plan_view::window
