/*
 * Ties the inspection's state to the life of its detached window. The kind record tells the window
 * host how to build the window, and the runtime's overrides supply its options, save its place,
 * clear the state and give the pick window back its focus. Moving or re-pinning works on the open
 * window itself: the new placement is found first, then the pin, kind and bounds are applied in
 * that order.
 */
#include "inspector/lifecycle.hpp"

#include "gui/platform/window.hpp"
#include "inspector/window.hpp"

namespace inspector {

const window_host::Kind KIND {
    .key = "inspector",
    .place = { .least_size = MIN_SIZE },
    .title = WINDOW_TITLE,
    .tool_options = false,
    .keys_at_once = true,
    .body = window_host::body<InspectorRuntime, InspectorWindow>,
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

// A closing window that is not the detached one has no place to keep and counts as saved, so the
// geometry file is left as it was.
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
    pick_window.reset();
    main_focus.reset();
}

// This reads pick_window and main_focus, which forget() resets, so it can hand the focus back only
// while they are still set.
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

Result<void> replace_detached_window(const RuntimeHandle& runtime, gui::App& app,
    const PanelGeometry& present, std::optional<gui::DisplayId> target, PinChange pin)
{
    gui::Window* window = runtime->detached_window ? app.window(*runtime->detached_window) : nullptr;
    if (!window)
        return Error(gui::WINDOW_NOT_FOUND);
    // The last step that can fail. The pin, kind and bounds are touched after it, so an error
    // leaves the window as it was.
    window_host::Placement moved = ORVILAN_TRY(moved_placement(app, present, target));
    // The pin is kept per host. It is stored before options() runs below, because options()
    // chooses Floating or Normal from host_pinned().
    if (pin != PinChange::Keep)
        runtime->pinned[size_t(runtime->host)] = pin == PinChange::Pin;
    // The kind first: a window shown again as its new kind must not lose the bounds it is given.
    window->set_kind(runtime->options(moved).kind);
    window->set_bounds(moved.bounds, moved.display);
    window_host::focus_detached_window(*runtime, app);
    refresh_detached_window(runtime, app);
    return {};
}

} // namespace inspector
