/*
 * Opens, focuses and closes the brain window and keeps the shared runtime's record of it in step.
 * Opening loads the model, works out the placement, then builds the view, the stage and the shell
 * inside the window callback; the close handler installed there saves the place and clears the
 * runtime. The runtime's window id ties the paths together: focusing and closing from the main
 * window look the window up by it and cope with one that has gone.
 */
#include "brain/rarar/brain_lifecycle.hpp"

#include "chrome/titlebar.hpp"
#include "companion/cable/prefs.hpp"
#include "companion/view/overlay.hpp"
#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/runtime.hpp"
#include "ui/glass.hpp"

#include <iostream>

namespace rarar::window {

namespace place = window_host;

namespace {

// Resets what the runtime knows of its window, so that focus_detached_window returns early and the
// cable's bounds function gives nothing. The data folder and the standalone flag stay.
void forget_window(BrainRuntime& runtime)
{
    runtime.open = false;
    runtime.window.reset();
    runtime.focus.reset();
    runtime.view.reset();
}

} // namespace

Result<models::SharedModel> startup_model(const std::optional<settings::BrainSettingsStore>& store,
    const std::function<Result<models::SharedModel>(models::BrainModelId)>& load)
{
    const models::BrainModelId wanted = store ? store->load().model : models::BrainModelId::RararParticle;
    Result<models::SharedModel> model = load(wanted);
    // The fallback model's own failure returns here; going on would load the same model a second
    // time.
    if (model || wanted == models::BrainModelId::RararParticle)
        return model;
    std::cerr << "orvilan-desktop: brain model " << models::debug_name(wanted)
              << " could not load: " << model.error().text() << "\n";
    return load(models::BrainModelId::RararParticle);
}

Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> near_display, bool standalone, BrainSources sources)
{
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    std::optional<settings::BrainSettingsStore> store;
    if (runtime->data_root)
        store = settings::BrainSettingsStore::in_folder(*runtime->data_root);
    // Filled in before startup_model, which calls the loader without testing it. Sources that
    // bring a loader of their own keep it.
    if (!sources.load_model)
        sources.load_model = [](models::BrainModelId id) { return models::load(id); };
    models::SharedModel model = ORVILAN_TRY(startup_model(store, sources.load_model));

    place::Placement placement = place::restored_placement(app, near_display, PLACE_FILE, runtime->data_root);
    gui::WindowOptions options
        = ui::chrome::tool_window_options(placement.bounds, std::string(WINDOW_TITLE), { 640, 480 });
    options.display = placement.display;
    // This callback captures locals by reference and moves the sources into the view, so it relies
    // on being run before open_window returns, and once.
    auto opened = app.open_window<gui::kit::Root>(options, [&](gui::Window& window, gui::App& cx) {
        gui::FocusHandle focus = cx.focus_handle();
        runtime->open = true;
        runtime->window = window.id();
        runtime->focus = focus;
        runtime->standalone = standalone;
        // Takes the runtime by shared pointer, so the record lives as long as this handler. The
        // order inside counts: the geometry is read while the window still stands, and the flag
        // and the window count are taken before anything is closed.
        window.on_should_close([runtime](gui::Window& closing, gui::App& a) {
            place::save_place(runtime->data_root, PLACE_FILE, place::window_geometry(closing, a),
                place::TOOL_WINDOW_LIMITS);
            const bool whole_application = runtime->standalone;
            // Counted before this window goes, and without the overlay, which goes with it.
            const size_t windows = cable::overlay::app_windows(a);
            // Compares ids first, so that a runtime which already names another window keeps that
            // window's state.
            if (runtime->window == closing.id())
                forget_window(*runtime);
            cable::overlay::close(a);
            // An inspection that picks here ends with the window; its pick callback goes with it.
            if (auto inspection = inspector::installed(a)) {
                // The canvas goes whether or not the inspection picks here; the inspection itself
                // is closed just when this window is the one it picks in.
                inspector::unregister_canvas(*inspection, closing.id());
                if (inspection->pick_window == closing.id())
                    inspector::close_from_main_window(inspection, a);
            }
            // The last window of a run that is only this window ends the run.
            if (whole_application && windows <= 1)
                a.defer([](gui::App& later) { later.quit(); });
            return true;
        });
        auto view = cx.new_entity<BrainWindow>([&](gui::Context<BrainWindow>&) {
            return BrainWindow(model, store, focus, standalone, std::move(sources));
        });
        // Kept weakly: the shell's closure below holds the view, so the view ends with the window
        // rather than with the runtime.
        runtime->view = view.downgrade();
        std::optional<gui::Entity<stage_view::BrainStage>> stage_entity;
        view.update(cx, [&](BrainWindow& self, gui::Context<BrainWindow>& vcx) {
            self.runtime = runtime;
            self.opened_at = self.last_tick = self.current_time = clock_now(vcx);
            self.bounds_observer = vcx.observe_window_bounds(
                window, [](BrainWindow& owner, gui::Window& moved, gui::Context<BrainWindow>& ocx) {
                    owner.save_geometry_if_changed(moved, ocx);
                });
            stage_entity = vcx.new_entity<stage_view::BrainStage>([&](gui::Context<stage_view::BrainStage>&) {
                stage_view::BrainStage shown;
                // Scene, count and meter are shared with the view, so what the stage paints can be
                // read back by the view's ticks.
                shown.scene = self.stage.scene;
                shown.painted = self.drawn_count;
                shown.meter = self.perf;
                return shown;
            });
            self.stage_view = stage_entity;
            self.tour = onboarding::layer::TourLayer::make(vcx, onboarding::tour::TourId::Brain);
            self.start_refresh(vcx);
        });
        auto shell = cx.new_entity<stage_view::BrainShell>([&](gui::Context<stage_view::BrainShell>&) {
            stage_view::BrainShell built;
            built.window = [view](gui::Window&, gui::App&) { return gui::AnyElement(view); };
            built.stage = stage_entity;
            built.placement = view.read(cx).placement;
            built.glass = ui::glass::is_active();
            return built;
        });
        auto root = gui::kit::Root::wrap(shell, window, cx);
        // The shell paints the window's fill; the kit's would be painted for nothing under it.
        root.update(
            cx, [](gui::kit::Root& kit_root, auto&) { kit_root.set_background(gui::TRANSPARENT_BLACK); });
        return root;
    });
    if (!opened)
        return std::move(opened).error();
    // Set again from the returned handle, before open_cable, whose bounds function needs the id.
    runtime->window = opened->id();
    if (cable::prefs::cache().get().prefs.enabled)
        if (auto cable = open_cable(runtime, app); !cable)
            std::cerr << "orvilan-desktop: cable overlay could not open: " << cable.error().text() << "\n";
    return opened->id();
}

Result<void> open_cable(const std::shared_ptr<BrainRuntime>& runtime, gui::App& app)
{
    // Weak, since the overlay keeps this function and would otherwise hold the runtime after its
    // window closed. It reads both windows' bounds afresh at each call and gives nothing when
    // either is missing.
    std::weak_ptr<BrainRuntime> weak = runtime;
    cable::overlay::Linked linked
        = [weak](gui::App& a) -> std::optional<std::pair<gui::Bounds, gui::Bounds>> {
        auto record = weak.lock();
        if (!record || !record->window || !record->live_diff_window)
            return std::nullopt;
        std::optional<gui::WindowId> ide = record->live_diff_window();
        gui::Window* brain = a.window(*record->window);
        gui::Window* live_diff = ide ? a.window(*ide) : nullptr;
        if (!brain || !live_diff)
            return std::nullopt;
        return std::pair { live_diff->bounds(), brain->bounds() };
    };
    return cable::overlay::open(app, std::move(linked));
}

void focus_detached_window(const BrainRuntime& runtime, gui::App& app)
{
    // Both are needed: the id finds the window and the handle says where the keyboard goes.
    // forget_window clears the two together.
    if (!runtime.window || !runtime.focus)
        return;
    gui::Window* window = app.window(*runtime.window);
    if (!window)
        return; // gone already: nothing to bring forward
    window->activate_window();
    window->focus(*runtime.focus);
}

void close_from_main(BrainRuntime& runtime, gui::App& app)
{
    // Copied out before forget_window resets it; the copy is what finds the window to save and
    // remove below.
    std::optional<gui::WindowId> closing = runtime.window;
    forget_window(runtime);
    cable::overlay::close(app);
    if (!closing)
        return;
    if (gui::Window* window = app.window(*closing)) {
        // Saved before remove_window, because the geometry is read from the window itself.
        place::save_place(
            runtime.data_root, PLACE_FILE, place::window_geometry(*window, app), place::TOOL_WINDOW_LIMITS);
        window->remove_window();
    }
}

} // namespace rarar::window
