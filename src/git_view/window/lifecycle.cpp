/*
 * Opens, focuses and closes the git window, with one record per thread as the link between the
 * window and its callers. Opening restores the saved place, builds the view and fills the record;
 * closing saves the place and empties the record again, whether the user closes the window or the
 * main window does it. The record's open flag decides whether show opens a window or just brings
 * the existing one forward. The stand-alone run takes the same opening path, but its last window
 * also ends the application.
 */
#include "git_view/window/lifecycle.hpp"

#include "chrome/titlebar.hpp"
#include "git_view/window/view.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "inspector/runtime.hpp"
#include "shell/app_paths.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <cstdio>

namespace git_view::window {

namespace place = window_host;

namespace {

// Empty until shared_handle first fills it. Being thread_local, it would be a separate record on
// another thread, so callers have to stay on one thread to see the same window.
thread_local RuntimeHandle GIT_RUNTIME;

// Blurred is chosen when glass preferences exist and their backdrop is not opaque; with no
// preferences the window is opaque.
gui::WindowBackground window_background()
{
    std::optional<ui::glass::GlassPrefs> prefs = ui::glass::prefs();
    if (!prefs)
        return gui::WindowBackground::Opaque;
    // Where the platform has no such materials both fall back to opaque in the element layer.
    return ui::glass::window_backdrop(*prefs) == ui::glass::Backdrop::Opaque ? gui::WindowBackground::Opaque
                                                                             : gui::WindowBackground::Blurred;
}

} // namespace

RuntimeHandle shared_handle()
{
    // Later calls skip this block, so whatever a holder has changed in the record, data_root
    // included, stays as it is.
    if (!GIT_RUNTIME) {
        GIT_RUNTIME = std::make_shared<GitRuntime>();
        GIT_RUNTIME->data_root = app_paths::data_root();
    }
    return GIT_RUNTIME;
}

Result<gui::WindowId> open_detached_window(
    const RuntimeHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred, bool standalone)
{
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    place::Placement placement = place::restored_placement(app, preferred, PLACE_FILE, runtime->data_root);
    gui::WindowOptions options
        = ui::chrome::tool_window_options(placement.bounds, "ORVILAN Git", { 640, 480 });
    options.display = placement.display;
    options.background = window_background();
    auto opened = app.open_window<gui::kit::Root>(options, [&](gui::Window& window, gui::App& cx) {
        gui::FocusHandle focus = cx.focus_handle();
        // The record is filled while the window is still being built, before the view is made, so
        // code that runs during the build already finds the window open and knows its id and
        // focus.
        runtime->open = true;
        runtime->window = window.id();
        runtime->focus = focus;
        // The user closes it: its place is kept; the last window of a stand-alone run quits.
        window.on_should_close([runtime, standalone](gui::Window& closing, gui::App& a) {
            // When the whole application is quitting, the close goes ahead without the steps
            // below.
            if (a.is_quitting())
                return true;
            // The inspector is released and the place read here because both need the window,
            // which still exists until this handler has returned true.
            release_inspector(closing, a);
            save_window_geometry(closing, a, runtime->data_root);
            // The record is emptied only if it still names this window; one that already points to
            // another window must not lose it.
            if (runtime->window == closing.id())
                close_from_detached(*runtime);
            // The closing window can still be in the count, hence 1 and not 0: with a single
            // application window left the count is 1 and the run ends.
            if (standalone && app_window_count(a) <= 1)
                a.quit();
            return true;
        });
        auto view = cx.new_entity<GitWindow>(
            [&](gui::Context<GitWindow>& vcx) { return GitWindow(runtime, focus, standalone, vcx.now()); });
        // Done after the view exists because the observer and the tour are stored in it, and the
        // refresh starts last, once both are in place.
        view.update(cx, [&](GitWindow& self, gui::Context<GitWindow>& vcx) {
            self.bounds_observer = vcx.observe_window_bounds(
                window, [](GitWindow& owner, gui::Window& moved, gui::Context<GitWindow>& ocx) {
                    owner.save_geometry_if_changed(moved, ocx);
                });
            self.tour = onboarding::layer::TourLayer::make(vcx, onboarding::tour::TourId::Git);
            self.start_refresh(vcx);
        });
        return gui::kit::Root::wrap(view, window, cx);
    });
    if (!opened)
        return std::move(opened).error();
    ui::glass::clear_root(opened->id(), app);
    if (!app.window(opened->id()))
        return Error("window not found");
    runtime->window = opened->id();
    return opened->id();
}

Result<void> show(const gui::Window& caller, gui::App& app, bool standalone)
{
    RuntimeHandle runtime = shared_handle();
    if (!runtime->open) {
        auto display = caller.display(app);
        // A failure to open returns from here with its error, so the focus call below is not
        // reached.
        ORVILAN_TRY(open_detached_window(
            runtime, app, display ? std::optional(display->id) : std::nullopt, standalone));
    }
    focus_detached_window(*runtime, app);
    return {};
}

void focus_detached_window(const GitRuntime& runtime, gui::App& app)
{
    // Both are set together on opening and cleared together on closing; an empty one means there
    // is no window to raise.
    if (!runtime.window || !runtime.focus)
        return;
    gui::Window* window = app.window(*runtime.window);
    if (!window)
        return; // gone already: nothing to bring forward
    window->activate_window();
    window->focus(*runtime.focus);
}

// Leaves data_root and wall_seconds alone, so a window opened later from the same record uses the
// same folder and clock. Calling it twice does no harm.
void close_from_detached(GitRuntime& runtime)
{
    runtime.open = false;
    runtime.window.reset();
    runtime.focus.reset();
}

void close_from_main(GitRuntime& runtime, gui::App& app)
{
    // Copied first, because emptying the record also clears the id that is needed below to find
    // the window.
    std::optional<gui::WindowId> closing = runtime.window;
    close_from_detached(runtime);
    if (!closing)
        return;
    if (gui::Window* window = app.window(*closing)) {
        // Both calls need the living window, so they come before remove_window.
        release_inspector(*window, app);
        save_window_geometry(*window, app, runtime.data_root);
        window->remove_window();
    }
}

bool save_window_geometry(
    const gui::Window& window, const gui::App& app, const std::optional<std::filesystem::path>& data_root)
{
    return place::save_window_geometry(window, app, PLACE_FILE, data_root);
}

size_t app_window_count(const gui::App& app)
{
    size_t count = 0;
    for (gui::WindowId id : app.windows()) {
        const gui::Window* window = app.window(id);
        // A listed id can have no window behind it; such an id is skipped, like the pop-ups.
        if (window && window->options().kind != gui::WindowKind::PopUp)
            ++count;
    }
    return count;
}

int run_standalone()
{
    // Static and writable, since the argument list is passed as plain char pointers and has to
    // stay valid for the whole run. The null entry ends the list as in main and is not part of the
    // count of 1.
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    return gui::Application::run(1, arguments, [](gui::App& app) {
        app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
        gui::kit::init(app, gui::kit::Theme {});
        ui::motion::follow_system(app);
        inspector::ensure_installed(app, "GIT");
        RuntimeHandle runtime = shared_handle();
        // There is no calling window here, so no display is preferred.
        auto opened = open_detached_window(runtime, app, std::nullopt, true);
        if (!opened) {
            std::fprintf(
                stderr, "orvilan-desktop: git window could not open: %s\n", opened.error().text().c_str());
            // No window exists whose closing could end the run, so it is ended here.
            app.quit();
            return;
        }
        focus_detached_window(*runtime, app);
    });
}

} // namespace git_view::window
