#include "inspector/lifecycle.hpp"

#include "gui/kit/root.hpp"
#include "gui/platform/window.hpp"
#include "inspector/window.hpp"

namespace inspector {

namespace {

Result<void> window_missing()
{
    return Error(gui::WINDOW_NOT_FOUND);
}

gui::WindowOptions inspector_options(std::optional<gui::DisplayId> display, gui::Bounds bounds, bool pinned)
{
    gui::WindowOptions options;
    options.title = std::string(WINDOW_TITLE);
    options.bounds.state = gui::WindowBounds::State::Windowed;
    options.bounds.restore = bounds;
    options.display = display;
    options.min_size = MIN_SIZE;
    options.kind = pinned ? gui::WindowKind::Floating : gui::WindowKind::Normal;
    // The window that started the inspection stays active, so that picking goes on there.
    options.focus = false;
    return options;
}

/// Ends the inspection in the runtime; the inspector window it named, if any, is returned.
std::optional<gui::WindowId> end_inspection(InspectorRuntime& runtime)
{
    runtime.active = false;
    runtime.brain_snapshot.reset();
    runtime.element_states.clear();
    runtime.hover.reset();
    runtime.locked.reset();
    runtime.picking = false;
    runtime.just_locked = false;
    runtime.detached_focus.reset();
    return std::exchange(runtime.detached_window, std::nullopt);
}

} // namespace

Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> preferred, std::optional<gui::Bounds> host_bounds)
{
    InspectorPlacement placement = restored_placement(*runtime, app, preferred, host_bounds);
    return open_detached_window_at(runtime, app, placement.display, placement.bounds, runtime->host_pinned());
}

Result<gui::WindowId> open_detached_window_at(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> display, gui::Bounds bounds, bool pinned)
{
    auto opened = app.open_window<gui::kit::Root>(
        inspector_options(display, bounds, pinned), [&](gui::Window& window, gui::App& cx) {
            runtime->detached_window = window.id();
            window.on_should_close([runtime](gui::Window& closing, gui::App& a) {
                if (runtime->detached_window == closing.id()) {
                    save_window_geometry(*runtime, closing, a);
                    close_from_detached(runtime, a);
                }
                return true;
            });
            gui::FocusHandle focus = cx.focus_handle();
            runtime->detached_focus = focus;
            window.focus(focus);
            auto view = cx.new_entity<InspectorWindow>(
                [&](gui::Context<InspectorWindow>&) { return InspectorWindow(runtime, focus); });
            view.update(cx, [&](InspectorWindow& self, gui::Context<InspectorWindow>& vcx) {
                self.bounds_observer = vcx.observe_window_bounds(window,
                    [](InspectorWindow& owner, gui::Window& moved, gui::Context<InspectorWindow>& ocx) {
                        owner.save_geometry_if_changed(moved, ocx);
                    });
            });
            auto root = gui::kit::Root::wrap(view, window, cx);
            root.update(
                cx, [](gui::kit::Root& kit_root, auto&) { kit_root.set_background(gui::TRANSPARENT_BLACK); });
            return root;
        });
    if (!opened)
        return std::move(opened).error();
    gui::WindowId id = opened->id();
    if (pinned && !app.window(id)) {
        if (runtime->detached_window == id) {
            runtime->detached_window.reset();
            runtime->detached_focus.reset();
        }
        return Error(gui::WINDOW_NOT_FOUND);
    }
    return id;
}

Result<void> replace_detached_window(const RuntimeHandle& runtime, gui::App& app,
    const PanelGeometry& present, std::optional<gui::DisplayId> target, PinChange pin)
{
    std::optional<gui::WindowId> old_window = runtime->detached_window;
    std::optional<gui::FocusHandle> old_focus = runtime->detached_focus;
    bool& flag = runtime->pinned[size_t(runtime->host)];
    bool old_pinned = flag;

    std::vector<gui::DisplayInfo> displays = app.displays();
    auto find = [&](std::optional<gui::DisplayId> id) -> const gui::DisplayInfo* {
        if (id)
            for (const gui::DisplayInfo& display : displays)
                if (display.id == *id)
                    return &display;
        return nullptr;
    };
    const gui::DisplayInfo* display = find(target);
    if (!display)
        display = find(present.display_id);
    if (!display) {
        auto primary = app.primary_display();
        display = find(primary ? std::optional(primary->id) : std::nullopt);
    }
    if (!display && !displays.empty())
        display = &displays.front();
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

    auto opened = open_detached_window_at(runtime, app, display->id, rect, flag);
    if (!opened) {
        runtime->pinned[size_t(runtime->host)] = old_pinned;
        runtime->detached_window = old_window;
        runtime->detached_focus = old_focus;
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

Result<void> focus_detached_window(const RuntimeHandle& runtime, gui::App& app)
{
    gui::Window* window = runtime->detached_window ? app.window(*runtime->detached_window) : nullptr;
    if (!window || !runtime->detached_focus)
        return window_missing();
    window->focus(*runtime->detached_focus);
    window->refresh();
    return {};
}

Result<void> surface_detached_window(const RuntimeHandle& runtime, gui::App& app)
{
    gui::Window* window = runtime->detached_window ? app.window(*runtime->detached_window) : nullptr;
    if (!window || !runtime->detached_focus)
        return window_missing();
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

void close_from_detached(const RuntimeHandle& runtime, gui::App& app)
{
    end_inspection(*runtime);
    if (!runtime->pick_window)
        return;
    if (gui::Window* pick = app.window(*runtime->pick_window)) {
        pick->activate_window();
        if (runtime->main_focus)
            pick->focus(*runtime->main_focus);
        if (gui::inspector_on(*pick))
            gui::set_inspector(*pick, false);
        pick->refresh();
    }
}

void close_from_main_window(const RuntimeHandle& runtime, gui::App& app)
{
    std::optional<gui::WindowId> closing = end_inspection(*runtime);
    if (!closing)
        return;
    if (gui::Window* window = app.window(*closing)) {
        save_window_geometry(*runtime, *window, app);
        window->remove_window();
    }
}

void close_from_main(const RuntimeHandle& runtime, gui::App& app)
{
    close_from_main_window(runtime, app);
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
    close_from_main_window(runtime, app);
    window.refresh();
    return was_on || was_open;
}

} // namespace inspector
