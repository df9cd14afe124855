// Hit testing and mouse dispatch: capture from the first painted listener to the last, then bubble back.
#include "gui/platform/window_detail.hpp"

#include <algorithm>
#include <cmath>

namespace gui {

namespace detail {

// Requires ids in ascending order, which `hit_test` ensures by sorting both of its results.
bool contains_sorted(const std::vector<HitboxId>& ids, HitboxId id)
{
    return std::binary_search(ids.begin(), ids.end(), id);
}

// Walks from the last painted hitbox, the topmost, down to the first. If box 3 is on top with
// `BlockMouseExceptScroll` and an ordinary box 2 lies beneath it, `hovered` becomes {3} and
// `scroll_hovered` becomes {2, 3}.
void hit_test(const std::vector<HitboxRecord>& hitboxes, Point point, std::vector<HitboxId>& hovered,
    std::vector<HitboxId>& scroll_hovered)
{
    hovered.clear();
    scroll_hovered.clear();
    bool blocked = false;
    for (auto hitbox = hitboxes.rbegin(); hitbox != hitboxes.rend(); ++hitbox) {
        if (!hitbox->bounds.contains(point))
            continue;
        if (!blocked)
            hovered.push_back(hitbox->id);
        scroll_hovered.push_back(hitbox->id);
        // Tested after the pushes, so the blocking hitbox is itself hit while whatever lies below
        // it is not, even for scrolling.
        if (hitbox->behavior == HitboxBehavior::BlockMouse)
            break;
        if (hitbox->behavior == HitboxBehavior::BlockMouseExceptScroll)
            blocked = true;
    }
    // The order found here is top to bottom. Sorting by id makes binary search possible and lets
    // `move_pointer` compare two sets directly.
    std::sort(hovered.begin(), hovered.end());
    std::sort(scroll_hovered.begin(), scroll_hovered.end());
}

std::optional<CursorStyle> resolve_cursor(const FrameData& frame, const std::vector<HitboxId>& hovered)
{
    // Later requests were painted above earlier ones.
    for (auto request = frame.cursors.rbegin(); request != frame.cursors.rend(); ++request)
        if (contains_sorted(hovered, request->hitbox))
            return request->style;
    return std::nullopt;
}

namespace {

constexpr auto CLICK_INTERVAL = std::chrono::milliseconds(400);
constexpr float CLICK_DISTANCE = 4;

template <class E> void dispatch_mouse(Window& window, App& app, const E& event)
{
    auto& impl = window.impl();
    const auto& listeners = impl.committed->listeners;
    constexpr MouseEventType type = mouse_event_type<E>();
    // A reference to the app-wide flag, so a listener that stops propagation is noticed at the
    // next loop test. It isn't cleared between the phases: a stop during capture skips the bubble
    // phase too.
    auto& stopped = impl.app.propagation_stopped;
    stopped = false;
    for (size_t index = 0; index < listeners.size() && !stopped; ++index) {
        const ListenerRecord& listener = listeners[index];
        if (listener.every_type || listener.type == type)
            listener.thunk(listener.target, &event, type, DispatchPhase::Capture, window, app);
    }
    // Counts from size down to 1 and indexes with `index - 1`, as an unsigned index could never
    // drop below zero to end the loop. With three listeners, capture runs 0, 1, 2 and bubble runs
    // 2, 1, 0.
    for (size_t index = listeners.size(); index > 0 && !stopped; --index) {
        const ListenerRecord& listener = listeners[index - 1];
        if (listener.every_type || listener.type == type)
            listener.thunk(listener.target, &event, type, DispatchPhase::Bubble, window, app);
    }
}

/// Moves the pointer; returns whether the hovered set changed (and then runs hover callbacks).
bool move_pointer(Window& window, App& app, Point position)
{
    auto& impl = window.impl();
    impl.mouse = position;
    std::vector<HitboxId> previous = std::move(impl.hovered);
    // A moved-from vector has an unspecified value, so it is cleared explicitly before reuse.
    impl.hovered.clear();
    hit_test(impl.committed->hitboxes, position, impl.hovered, impl.scroll_hovered);
    bool changed = previous != impl.hovered;
    // The position and `scroll_hovered` are already up to date here; the early return skips just
    // the work that depends on `hovered`.
    if (!changed)
        return false;
    const auto& hovers = impl.committed->hovers;
    // States are matched to hover records by index. New entries start as not hovered, so an
    // element already under the pointer gets its enter callback.
    impl.hover_states.resize(hovers.size(), 0);
    for (size_t index = 0; index < hovers.size(); ++index) {
        bool now = contains_sorted(impl.hovered, hovers[index].hitbox);
        // Callbacks run on a transition only, and the state is stored first so that it is current
        // while the callback runs.
        if (now != bool(impl.hover_states[index])) {
            impl.hover_states[index] = now;
            (*hovers[index].callback)(now, window, app);
        }
    }
    auto cursor = resolve_cursor(*impl.committed, impl.hovered);
    if (cursor != impl.cursor) {
        impl.cursor = cursor;
        if (impl.platform)
            impl.platform->set_cursor(cursor.value_or(CursorStyle::Arrow));
    }
    update_hover_tooltip(window, app);
    window.refresh();
    return true;
}

// Each press is compared with the one before it, not with the first of the series. Presses at 0,
// 300 and 600 ms in one spot count 1, 2, 3; another at 1100 ms comes 500 ms later and restarts at
// 1. A shift of (3, 2) is about 3.6 and continues the series, while (3, 3) is about 4.2 and
// restarts it.
int count_click(WindowImpl& impl, const MouseDownEvent& event)
{
    Instant now = impl.app.clock->now();
    auto& last = impl.last_click;
    float dx = event.position.x - last.position.x, dy = event.position.y - last.position.y;
    bool continues = last.count > 0 && event.button == last.button && now - last.time <= CLICK_INTERVAL
        && std::sqrt(dx * dx + dy * dy) <= CLICK_DISTANCE;
    // Overwrites what `continues` was computed from, so it has to come after that test.
    last = { now, event.position, event.button, continues ? last.count + 1 : 1 };
    return last.count;
}

/// A left press on a drag area of a frameless window moves it; a double press toggles maximise.
void control_area_default(Window& window, const MouseDownEvent& event)
{
    auto& impl = window.impl();
    if (event.button != MouseButton::Left || impl.hovered.empty())
        return;
    for (const ControlAreaRecord& area : impl.committed->control_areas) {
        // The ids are sorted, so `back()` is the highest one hovered. A button with a higher id
        // over the drag area therefore keeps the press from moving the window.
        if (area.area != WindowControlArea::Drag || area.hitbox != impl.hovered.back())
            continue;
        // The count must be exactly 2; a third quick press starts a move again.
        if (event.click_count == 2)
            window.titlebar_double_click();
        else
            window.start_window_move();
        return;
    }
}

} // namespace

} // namespace detail

void Window::dispatch_event(const PlatformInput& input, App& app)
{
    auto& impl = *m_impl;
    // Saved so that an event dispatched from inside a handler can put the outer value back. A
    // mouse event nested in a key event still counts as part of the key event.
    bool outer_key_event = impl.focus.in_key_event;
    impl.focus.in_key_event = outer_key_event || std::holds_alternative<KeyDownEvent>(input)
        || std::holds_alternative<KeyUpEvent>(input);
    app.begin_update();
    impl.dispatching = true;
    impl.default_prevented = false;
    std::visit(
        [&](const auto& event) {
            using E = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<E, MouseMoveEvent>) {
                impl.modifiers = event.modifiers;
                // Updates the hover state before the listeners run, so they see what is under the
                // new position.
                detail::move_pointer(*this, app, event.position);
                if (impl.inspector.picking)
                    detail::inspector_pointer_moved(*this);
                detail::dispatch_mouse(*this, app, event);
            } else if constexpr (std::is_same_v<E, MouseExitEvent>) {
                // A point far outside any realistic hitbox empties the hovered set, which makes
                // the hover callbacks report the leave.
                detail::move_pointer(*this, app, { -1e9f, -1e9f });
                detail::dispatch_mouse(*this, app, event);
            } else if constexpr (std::is_same_v<E, MouseDownEvent>) {
                // The incoming event is const, so the click count goes into a copy, and that copy
                // is what listeners receive.
                MouseDownEvent down = event;
                down.click_count = detail::count_click(impl, event);
                impl.modifiers = event.modifiers;
                impl.pressed_button = event.button;
                impl.pending_clicks.clear();
                detail::move_pointer(*this, app, event.position);
                detail::hide_hover_tooltip(*this);
                // The inspector's pick takes the press; its release goes on as usual.
                bool picked = impl.inspector.picking && detail::inspector_take_press(*this, down);
                if (!picked)
                    detail::dispatch_mouse(*this, app, down);
                // Stopping propagation leaves the default alone: only prevent_default cancels it.
                if (!impl.default_prevented && !picked) {
                    // Runs after the listeners, which gives them the chance to call
                    // `prevent_default` first.
                    detail::focus_on_press(*this);
                    detail::control_area_default(*this, down);
                }
            } else if constexpr (std::is_same_v<E, MouseUpEvent>) {
                MouseUpEvent up = event;
                // A release repeats the count of its press, so both halves of a double click
                // report 2. With no press recorded it falls back to 1.
                up.click_count = impl.last_click.count > 0 ? impl.last_click.count : 1;
                impl.modifiers = event.modifiers;
                detail::move_pointer(*this, app, event.position);
                detail::dispatch_mouse(*this, app, up);
                // Cleared after dispatch, so the pressed button is still recorded while release
                // listeners run.
                impl.pressed_button.reset();
                impl.pending_clicks.clear();
                if (impl.active_element != 0) {
                    impl.active_element = 0;
                    refresh();
                }
            } else if constexpr (std::is_same_v<E, ScrollWheelEvent>) {
                impl.modifiers = event.modifiers;
                detail::move_pointer(*this, app, event.position);
                detail::hide_hover_tooltip(*this);
                detail::dispatch_mouse(*this, app, event);
            } else if constexpr (std::is_same_v<E, PinchEvent>) {
                impl.modifiers = event.modifiers;
                detail::move_pointer(*this, app, event.position);
                detail::hide_hover_tooltip(*this);
                detail::dispatch_mouse(*this, app, event);
            } else if constexpr (std::is_same_v<E, KeyDownEvent>) {
                impl.key_handled = detail::dispatch_key_down(*this, app, event);
            } else if constexpr (std::is_same_v<E, KeyUpEvent>) {
                detail::dispatch_key_up(*this, app, event);
            } else if constexpr (std::is_same_v<E, ModifiersChangedEvent>) {
                detail::dispatch_modifiers_changed(*this, app, event);
            } else if constexpr (std::is_same_v<E, InputMethodEvent>) {
                detail::dispatch_input_method(*this, app, event);
            }
        },
        input);
    detail::check_window_tooltip(*this, app);
    // Both flags are reset before `end_update`, so work deferred until then doesn't start with
    // leftovers from this event.
    impl.app.propagation_stopped = false;
    impl.default_prevented = false;
    impl.dispatching = false;
    app.end_update(); // focus moved by a deferred update of a key handler still came from the keyboard
    impl.focus.in_key_event = outer_key_event;
}

// Has an effect only while an event is being dispatched, since `dispatch_event` clears the flag at
// both ends. For a mouse press it cancels the focus change and the window drag, but other
// listeners still run.
void Window::prevent_default()
{
    m_impl->default_prevented = true;
}

bool Window::default_prevented() const
{
    return m_impl->default_prevented;
}

} // namespace gui
