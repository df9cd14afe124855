/*
 * Tracks which recorded element of a window is picked or selected and reports it to the
 * application's hooks. Pointer moves and presses pick from the committed frame's records; after
 * each frame the pick is repeated or the selected id is looked up again, then the state listener
 * and the renderer run in that order. An index is good for one frame only, so the id is what
 * carries a selection across frames. The hooks are an application global, while picking and
 * selection belong to the window.
 */
#include "gui/platform/inspector.hpp"

#include "gui/core/app.hpp"
#include "gui/platform/window.hpp"
#include "gui/platform/window_detail.hpp"

#include <utility>

namespace gui {

namespace detail {

namespace {

/// The application's inspector hooks, one set per application.
struct InspectorHooks {
    // Each hook stays empty until its setter is called, so callers test it first.
    UniqueFn<void(Window&, App&)> renderer;
    UniqueFn<bool(const InspectorElementId&)> pickable;
    UniqueFn<void(const InspectorElementId&, const DivInspectorState&, Window&, App&)> state_listener;
};

// Creates the set on first use, so the setters can be called in any order without wiping each
// other's hooks.
InspectorHooks& inspector_hooks(App& app)
{
    if (!app.has_global<InspectorHooks>())
        app.set_global(InspectorHooks {});
    return app.global<InspectorHooks>();
}

// Records and sites are parallel arrays: index must be within both.
InspectorElementId inspector_id_of(const FrameData& frame, size_t index)
{
    const RecordSite& site = frame.sites[index];
    return { frame.records[index].global_id, site.location.file_name(), site.location.line(),
        site.location.column(), site.instance };
}

/// Whether record `index` is the element `id`, without building its id (run over every record per frame).
bool is_element(const FrameData& frame, size_t index, const InspectorElementId& id)
{
    const RecordSite& site = frame.sites[index];
    // The cheap number comparisons come first, so most records are rejected before a string is
    // compared.
    return site.instance == id.instance && site.location.line() == id.line
        && site.location.column() == id.column && frame.records[index].global_id == id.global_id
        && id.file == site.location.file_name();
}

std::optional<size_t> find_element(const FrameData& frame, const InspectorElementId& id)
{
    for (size_t index = 0; index < frame.records.size() && index < frame.sites.size(); ++index)
        if (is_element(frame, index, id))
            return index;
    return std::nullopt;
}

/// The topmost recorded element under `point` that the filter accepts.
std::optional<size_t> inspector_pick_at(const FrameData& frame, Point point, InspectorHooks* hooks)
{
    // Later records lie on top, hence the backward walk: with three records it tries 2, 1, 0.
    for (size_t index = frame.records.size(); index-- > 0;) {
        if (index >= frame.sites.size() || !frame.records[index].bounds.contains(point))
            continue;
        // Without a filter every element is accepted, and no id is built for the test.
        if (hooks && hooks->pickable && !hooks->pickable(inspector_id_of(frame, index)))
            continue;
        return index;
    }
    return std::nullopt;
}

// The index must belong to the committed frame; its id is copied out so that it outlives that
// frame.
void inspector_set_active(WindowImpl& impl, std::optional<size_t> index)
{
    impl.inspector.active = index;
    if (index)
        impl.inspector.active_id = inspector_id_of(*impl.committed, *index);
    else
        impl.inspector.active_id.reset();
}

// Unlike inspector_hooks, this leaves the application untouched when no hook was ever set and
// returns null.
InspectorHooks* hooks_if_any(AppState& state)
{
    App app(state.app());
    return app.has_global<InspectorHooks>() ? &app.global<InspectorHooks>() : nullptr;
}

} // namespace

void inspector_after_frame(Window& window, App& app)
{
    auto& impl = window.impl();
    InspectorHooks& hooks = inspector_hooks(app);
    // Repeated after every frame, since layout can move another element under a still pointer.
    if (impl.inspector.picking) {
        inspector_set_active(impl, inspector_pick_at(*impl.committed, impl.mouse, &hooks));
    } else if (impl.inspector.active_id) {
        // A selected element keeps its id; its record is found again in the new frame.
        impl.inspector.active = find_element(*impl.committed, *impl.inspector.active_id);
    }
    // Skipped when the selected element is absent from this frame. Its id is kept, so the element
    // becomes active again if it returns.
    if (impl.inspector.active && hooks.state_listener) {
        const ElementRecord& record = impl.committed->records[*impl.inspector.active];
        hooks.state_listener(
            *impl.inspector.active_id, DivInspectorState { record.bounds, record.content_size }, window, app);
    }
    if (hooks.renderer)
        hooks.renderer(window, app);
}

// Picks at the window's stored mouse position, which must be updated before this call.
void inspector_pointer_moved(Window& window)
{
    auto& impl = window.impl();
    InspectorHooks* hooks = hooks_if_any(impl.app);
    inspector_set_active(impl, inspector_pick_at(*impl.committed, impl.mouse, hooks));
    // Within one element the pick can still change (a canvas answers by position): every move redraws,
    // and a still pointer draws nothing.
    window.refresh();
}

bool inspector_take_press(Window& window, const MouseDownEvent& event)
{
    auto& impl = window.impl();
    // Other buttons are left to normal dispatch, and picking goes on.
    if (event.button != MouseButton::Left)
        return false;
    InspectorHooks* hooks = hooks_if_any(impl.app);
    inspector_set_active(impl, inspector_pick_at(*impl.committed, event.position, hooks));
    // A left press ends picking even over empty space, which leaves nothing selected.
    impl.inspector.picking = false;
    window.refresh();
    return true;
}

} // namespace detail

void set_inspector(Window& window, bool on, float panel_width)
{
    auto& inspector = window.impl().inspector;
    // Only divs are recorded for it (records_divs): the frames that repaint a canvas alone or replay the
    // last built tree keep that tree's records, so they stay open to it.
    if (!on && inspector.on) {
        inspector.picking = false;
        inspector.active.reset();
        inspector.active_id.reset();
    }
    inspector.on = on;
    inspector.panel_width = panel_width;
    window.refresh();
}

bool inspector_on(const Window& window)
{
    return window.impl().inspector.on;
}

void start_inspector_picking(Window& window)
{
    auto& inspector = window.impl().inspector;
    if (!inspector.on)
        return;
    inspector.picking = true;
    window.refresh();
}

bool is_inspector_picking(const Window& window)
{
    return window.impl().inspector.picking;
}

// Can name an element that the last frame no longer holds; inspector_state then returns none for
// it.
std::optional<InspectorElementId> inspector_active_element(const Window& window)
{
    return window.impl().inspector.active_id;
}

std::optional<DivInspectorState> inspector_state(const Window& window, const InspectorElementId& id)
{
    const auto& frame = *window.impl().committed;
    std::optional<size_t> index = detail::find_element(frame, id);
    if (!index)
        return std::nullopt;
    return DivInspectorState { frame.records[*index].bounds, frame.records[*index].content_size };
}

Point inspector_pointer(const Window& window)
{
    return window.impl().mouse;
}

// Replaces the previous renderer; there is one per application, shared by its windows.
void set_inspector_renderer(App& app, UniqueFn<void(Window&, App&)> renderer)
{
    detail::inspector_hooks(app).renderer = std::move(renderer);
}

void set_inspector_pickable(App& app, UniqueFn<bool(const InspectorElementId&)> pickable)
{
    detail::inspector_hooks(app).pickable = std::move(pickable);
}

void on_div_inspector_state(
    App& app, UniqueFn<void(const InspectorElementId&, const DivInspectorState&, Window&, App&)> callback)
{
    detail::inspector_hooks(app).state_listener = std::move(callback);
}

} // namespace gui
