/*
 * Opens, focuses and closes the live diff window, keeping one shared runtime record in step with
 * it. Opening fills the record while the window is being built, and focusing later reads the
 * window id and focus handle back from it. Closing has two routes, the window's own close handler
 * and the main window's shutdown; both release the inspector, save the geometry and clear the
 * record. The standalone runner goes through the same opening path inside its own application.
 */
#include "live_diff/window/lifecycle.hpp"

#include "chrome/titlebar.hpp"
#include "companion/view/overlay.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/application.hpp"
#include "inspector/lifecycle.hpp"
#include "live_diff/window/live_diff_window.hpp"
#include "shell/app_paths.hpp"
#include "shell/frame_trace.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <cstdio>

namespace live_diff::window {

using namespace window_host;

Result<gui::WindowId> open_detached_window(
    const RuntimeHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred, bool quit_when_last)
{
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    Placement placement = restored_placement(app, preferred, LIVE_DIFF_PLACE_FILE, runtime->data_root);
    gui::WindowOptions options
        = ui::chrome::tool_window_options(placement.bounds, "ORVILAN IDE", { 480, 480 });
    options.display = placement.display;
    auto opened = app.open_window<gui::kit::Root>(std::move(options), [&](gui::Window& window, gui::App& cx) {
        // Filled first: the bounds reported while the window first shows find the record on it.
        gui::FocusHandle focus = cx.focus_handle();
        runtime->open = true;
        runtime->window = window.id();
        runtime->focus = focus;
        // Runs while the window still exists, so its geometry can be read before the record is
        // cleared. The handler holds its own runtime handle, which keeps the record alive as long
        // as the window can close.
        window.on_should_close([runtime, quit_when_last](gui::Window& closing, gui::App& a) {
            inspector::release_window(closing, a);
            save_window_geometry(closing, a, LIVE_DIFF_PLACE_FILE, runtime->data_root);
            close_from_detached(*runtime);
            // The cable overlay is no window of the run's own.
            if (quit_when_last && cable::overlay::app_windows(a) < 2)
                a.defer([](gui::App& later) { later.quit(); });
            return true;
        });
        auto view = cx.new_entity<LiveDiffWindow>([&](gui::Context<LiveDiffWindow>& vcx) {
            return LiveDiffWindow(runtime, focus, quit_when_last, vcx.now());
        });
        // A weak reference: the view itself holds the runtime, so a strong one here would make the
        // two keep each other alive.
        runtime->view = view.downgrade();
        // These need the finished entity's context, so they are attached after construction rather
        // than in the constructor.
        view.update(cx, [&](LiveDiffWindow& self, gui::Context<LiveDiffWindow>& vcx) {
            self.bounds_observer = vcx.observe_window_bounds(
                window, [](LiveDiffWindow& owner, gui::Window& moved, gui::Context<LiveDiffWindow>& ocx) {
                    owner.save_geometry_if_changed(moved, ocx);
                });
            self.companion = avatar::companion::Companion::spawn(vcx, self.hub);
            self.tour = onboarding::layer::TourLayer::make(vcx, onboarding::tour::TourId::Ide);
            self.start_refresh(vcx);
        });
        auto root = gui::kit::Root::wrap(view, window, cx);
        // The view fills the whole window: a theme fill beneath it would be painted for nothing.
        root.update(
            cx, [](gui::kit::Root& kit_root, auto&) { kit_root.set_background(gui::TRANSPARENT_BLACK); });
        return root;
    });
    if (!opened)
        return std::move(opened).error();
    // Opening can succeed and the window still be gone by now; the caller then gets an error
    // instead of an id that leads nowhere.
    if (!app.window(opened->id()))
        return Error("window not found");
    runtime->window = opened->id();
    return opened->id();
}

void focus_detached_window(const LiveDiffRuntime& runtime, gui::App& app)
{
    if (!runtime.window || !runtime.focus)
        return;
    gui::Window* window = app.window(*runtime.window);
    if (!window)
        return;
    window->activate_window();
    window->focus(*runtime.focus);
}

// Clears only what refers to the window. The data root and the neighbour links stay, so the same
// record can serve a later opening.
void close_from_detached(LiveDiffRuntime& runtime)
{
    runtime.open = false;
    runtime.window.reset();
    runtime.focus.reset();
    runtime.view = {};
}

void close_from_main(LiveDiffRuntime& runtime, gui::App& app)
{
    // Copied first, because clearing the record resets the id that is needed below to find the
    // window.
    std::optional<gui::WindowId> closing = runtime.window;
    close_from_detached(runtime);
    if (!closing)
        return;
    if (gui::Window* window = app.window(*closing)) {
        // Repeats the steps of the close handler, which does not run on this route; the geometry
        // has to be read before the window is removed.
        inspector::release_window(*window, app);
        save_window_geometry(*window, app, LIVE_DIFF_PLACE_FILE, runtime.data_root);
        window->remove_window();
    }
}

int run_standalone(std::function<void(LiveDiffRuntime&, gui::App&)> setup)
{
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    bool failed = false;
    // The start callback writes `failed` by reference, which works because this call returns only
    // once the application has ended.
    int status
        = gui::Application::run(1, arguments, [&failed, setup = std::move(setup)](gui::App& app) mutable {
              app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
              RuntimeHandle runtime = new_runtime(app_paths::data_root());
              if (setup)
                  setup(*runtime, app);
              else
                  gui::kit::init(app, gui::kit::Theme {});
              frame_trace::start(app);
              ui::motion::follow_system(app);
              auto opened = open_detached_window(runtime, app, std::nullopt, true);
              if (!opened) {
                  std::fprintf(stderr, "orvilan-desktop: live diff window could not open: %s\n",
                      opened.error().text().c_str());
                  failed = true;
                  app.quit();
                  return;
              }
              focus_detached_window(*runtime, app);
              // The record lives as long as the application: the window's handlers hold it too.
              app.set_global(runtime);
          });
    return failed ? 4 : status;
}

} // namespace live_diff::window
