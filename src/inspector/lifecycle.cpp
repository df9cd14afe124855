#include "inspector/lifecycle.hpp"

#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "inspector/window.hpp"

namespace inspector {

const window_host::Kind KIND {
    .key = "inspector",
    .place = { .file = "inspector-window.json",
        .limits = INSPECTOR_LIMITS,
        .default_size = DEFAULT_SIZE,
        .least_size = MIN_SIZE },
    .title = WINDOW_TITLE,
    .tool_options = false,
};

InspectorRuntime::InspectorRuntime()
    : window_host::Record(KIND)
{
}

gui::WindowOptions InspectorRuntime::options(const window_host::Placement& placement) const
{
    gui::WindowOptions options = Record::options(placement);
    options.kind = host_pinned() ? gui::WindowKind::Floating : gui::WindowKind::Normal;
    // The window that started the inspection stays active, so that picking goes on there.
    options.focus = false;
    return options;
}

gui::Entity<gui::kit::Root> InspectorRuntime::make_root(gui::Window& window, gui::App& app)
{
    auto self = std::static_pointer_cast<InspectorRuntime>(shared_from_this());
    window.focus(*focus);
    auto view = app.new_entity<InspectorWindow>(
        [&](gui::Context<InspectorWindow>&) { return InspectorWindow(self, *focus); });
    return gui::kit::Root::wrap(view, window, app);
}

bool InspectorRuntime::save_place(const gui::Window& closing, const gui::App& app) const
{
    return detached_window != closing.id() || save_window_geometry(*this, closing, app);
}

void InspectorRuntime::forget()
{
    active = false;
    brain_snapshot.reset();
    element_states.clear();
    hover.reset();
    locked.reset();
    picking = false;
    just_locked = false;
}

void InspectorRuntime::closed(gui::App& app)
{
    gui::Window* pick = pick_window ? app.window(*pick_window) : nullptr;
    if (!pick)
        return;
    pick->activate_window();
    if (main_focus)
        pick->focus(*main_focus);
    if (gui::inspector_on(*pick))
        gui::set_inspector(*pick, false);
    pick->refresh();
}

Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> preferred, std::optional<gui::Bounds> host_bounds)
{
    InspectorPlacement placement = restored_placement(*runtime, app, preferred, host_bounds);
    return window_host::open_detached_window_at(runtime, app, { placement.bounds, placement.display });
}

Result<void> replace_detached_window(const RuntimeHandle& runtime, gui::App& app,
    const PanelGeometry& present, std::optional<gui::DisplayId> target, PinChange pin)
{
    std::optional<gui::WindowId> old_window = runtime->detached_window;
    bool& flag = runtime->pinned[size_t(runtime->host)];
    bool old_pinned = flag;

    std::vector<gui::DisplayInfo> displays = app.displays();
    auto primary = app.primary_display();
    const window_host::DisplaySet set { displays, primary ? std::optional(primary->id) : std::nullopt };
    // The target, else the display the window is on, else the primary display, else the first.
    const gui::DisplayInfo* display
        = target ? window_host::choose_display(set, target, std::nullopt) : nullptr;
    if (!display || display->id != *target)
        display = window_host::choose_display(set, present.display_id, std::nullopt);
    if (!display)
        return Error(std::string(NO_DISPLAY));

    const gui::Bounds& work = display->visible_bounds;
    gui::Bounds rect = present.bounds;
    if (target)
        rect.origin = { work.origin.x + (work.size.width - rect.size.width) / 2,
            work.origin.y + (work.size.height - rect.size.height) / 2 };
    rect = clamp_to_work_area(rect, work);
    if (pin != PinChange::Keep)
        flag = pin == PinChange::Pin;

    auto opened = window_host::open_detached_window_at(runtime, app, { rect, display->id });
    if (!opened) {
        // The host put the record back on the old window.
        flag = old_pinned;
        return std::move(opened).error();
    }
    if (gui::Window* fresh = app.window(*opened)) {
        fresh->activate_window();
        if (runtime->detached_focus)
            fresh->focus(*runtime->detached_focus);
        save_window_geometry(*runtime, *fresh, app);
    }
    if (old_window && *old_window != *opened)
        app.defer([old = *old_window](gui::App& cx) {
            if (gui::Window* window = cx.window(old))
                window->remove_window();
        });
    refresh_detached_window(runtime, app);
    return {};
}

Result<void> focus_detached_window(const RuntimeHandle& runtime, gui::App& app, bool activate)
{
    gui::Window* window = runtime->detached_window ? app.window(*runtime->detached_window) : nullptr;
    if (!window || !runtime->detached_focus)
        return Error(gui::WINDOW_NOT_FOUND);
    if (activate)
        window->activate_window();
    window->focus(*runtime->detached_focus);
    window->refresh();
    return {};
}

void refresh_detached_window(const RuntimeHandle& runtime, gui::App& app)
{
    if (runtime->detached_window)
        if (gui::Window* window = app.window(*runtime->detached_window))
            window->refresh();
}

void release_other_window(const RuntimeHandle& runtime, gui::WindowId window, gui::App& app)
{
    if (!runtime->pick_window || *runtime->pick_window == window)
        return;
    if (gui::Window* pick = app.window(*runtime->pick_window)) {
        if (gui::inspector_on(*pick))
            gui::set_inspector(*pick, false);
        pick->refresh();
    }
}

void close_from_main(const RuntimeHandle& runtime, gui::App& app)
{
    window_host::close_from_main(*runtime, app);
    runtime->pick_window.reset();
    runtime->main_focus.reset();
}

void release_window(gui::Window& window, gui::App& app)
{
    RuntimeHandle runtime = installed(app);
    if (runtime && targets(*runtime, window.id()))
        close(runtime, window, app);
}

bool close(const RuntimeHandle& runtime, gui::Window& window, gui::App& app)
{
    release_other_window(runtime, window.id(), app);
    bool was_open = runtime->active || runtime->detached_window;
    bool was_on = gui::inspector_on(window);
    if (was_on)
        gui::set_inspector(window, false);
    // The window keeps its place and goes; the inspection ends with it, whether it was open or not.
    window_host::close_from_main(*runtime, app);
    window.refresh();
    return was_on || was_open;
}

} // namespace inspector
