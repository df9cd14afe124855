/*
 * Draws an overlay scrollbar and scrolls different kinds of content through one handle interface.
 * On each frame a canvas first measures the handle and works out the thumb, then paints it and
 * registers mouse listeners that carry a copy of that measurement. Press, move and release share a
 * grab cell kept in window state, so a drag goes on when the elements are built again.
 * thumb_geometry turns an offset into a thumb position, and drag_to does the reverse.
 */
#include "gui/kit/scrollbar.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/component_detail.hpp"
#include "gui/kit/theme.hpp"

#include <algorithm>

namespace gui::kit {

namespace {

constexpr float THUMB = 6;
constexpr float THUMB_HOVERED = 8;
constexpr float MIN_THUMB = 24;
// Thickness of the whole bar, which is also its hitbox. The hovered thumb of 8 px and its 1 px gap
// to the edge take 9 of these 10.
constexpr float TRACK = 10;

class ScrollHandleBar final : public ScrollbarHandle {
public:
    explicit ScrollHandleBar(ScrollHandle handle)
        : m_handle(std::move(handle))
    {
    }
    Point offset() const override { return m_handle.offset(); }
    void set_offset(Point offset) override { m_handle.set_offset(offset); }
    Size content_size() const override
    {
        Bounds view = m_handle.bounds();
        // Rebuilt from the maximum offset, so content minus viewport gives exactly that offset
        // again: a view 300 high with a maximum of 700 reports 1000.
        return { view.size.width + m_handle.max_offset().x, view.size.height + m_handle.max_offset().y };
    }
    Bounds viewport() const override { return m_handle.bounds(); }

private:
    ScrollHandle m_handle;
};

class UniformListBar final : public ScrollbarHandle {
public:
    explicit UniformListBar(UniformListScrollHandle handle)
        : m_handle(std::move(handle))
    {
    }
    // This list scrolls vertically only. Its content width equals its viewport width, so a
    // horizontal bar over it would not show.
    Point offset() const override { return { 0, m_handle.offset() }; }
    void set_offset(Point offset) override { m_handle.set_offset(offset.y); }
    Size content_size() const override
    {
        Bounds view = m_handle.viewport();
        return { view.size.width, view.size.height + m_handle.max_offset() };
    }
    Bounds viewport() const override { return m_handle.viewport(); }

private:
    UniformListScrollHandle m_handle;
};

class ListBar final : public ScrollbarHandle {
public:
    explicit ListBar(ListState state)
        : m_state(std::move(state))
    {
    }
    Point offset() const override { return m_state.scroll_px_offset_for_scrollbar(); }
    void set_offset(Point offset) override { m_state.set_offset_from_scrollbar(offset); }
    Size content_size() const override
    {
        Bounds view = m_state.viewport_bounds();
        Point max = m_state.max_offset_for_scrollbar();
        return { view.size.width + max.x, view.size.height + max.y };
    }
    Bounds viewport() const override { return m_state.viewport_bounds(); }
    // Only this handle passes on the start and end of a drag; the other two keep the empty base
    // versions.
    void drag_started() override { m_state.scrollbar_drag_started(); }
    void drag_ended() override { m_state.scrollbar_drag_ended(); }

private:
    // Mutable so that the const getters above may call members of ListState that are not const.
    mutable ListState m_state;
};

float along(Point point, Axis axis)
{
    return axis == Axis::Vertical ? point.y : point.x;
}
float along(Size size, Axis axis)
{
    return axis == Axis::Vertical ? size.height : size.width;
}
// Replaces one coordinate and keeps the other, so dragging one bar leaves the offset of the other
// axis alone.
Point on_axis(Point base, float value, Axis axis)
{
    if (axis == Axis::Vertical)
        base.y = value;
    else
        base.x = value;
    return base;
}

// Made while the bar is measured, then copied into the listeners. The hitbox is registered only
// when the thumb is shown.
struct BarState {
    Hitbox hitbox;
    Bounds track;
    ThumbGeometry thumb;
};

/// Moves the content so the thumb starts at `thumb_start` along the track.
void drag_to(ScrollbarHandle& handle, Axis axis, const BarState& bar, float thumb_start)
{
    // The distance the thumb can travel. With a track of 200, a thumb of 50 and content 600 longer
    // than the viewport, a thumb start of 75 is half of the 150 available and gives an offset of
    // 300.
    float room = along(bar.track.size, axis) - bar.thumb.length;
    float max = along(handle.content_size(), axis) - along(handle.viewport().size, axis);
    // A pointer dragged past either end is held at that end. A thumb as long as its track has no
    // room, and the test avoids dividing by zero.
    float fraction = room > 0 ? std::clamp(thumb_start / room, 0.0f, 1.0f) : 0;
    handle.set_offset(on_axis(handle.offset(), fraction * std::max(0.0f, max), axis));
}

void paint_bar(const std::shared_ptr<ScrollbarHandle>& handle, Axis axis,
    const std::shared_ptr<std::optional<float>>& grab, Bounds bounds, const BarState& bar, Window& window,
    App& app)
{
    if (!bar.thumb.shown)
        return;
    // The grab keeps the thumb wide while a drag takes the pointer off the bar.
    bool wide = bar.hitbox.is_hovered(window) || grab->has_value();
    float thickness = wide ? THUMB_HOVERED : THUMB;
    // Measured from the far edge, so the thumb grows inward: in a 10 px bar it spans 3 to 9 when
    // thin and 1 to 9 when wide.
    float cross = (axis == Axis::Vertical ? bounds.size.width : bounds.size.height) - thickness - 1;
    Bounds thumb = axis == Axis::Vertical
        ? Bounds { { bounds.left() + cross, bounds.top() + bar.thumb.start },
              { thickness, bar.thumb.length } }
        : Bounds { { bounds.left() + bar.thumb.start, bounds.top() + cross },
              { bar.thumb.length, thickness } };
    Color color = theme(app).muted.alpha(wide ? 0.7f : 0.45f);
    window.paint_quad(fill(thumb, color).corners(Corners<float>::all(thickness / 2)));
    window.on_mouse_event<MouseDownEvent>(
        [handle, axis, bar, grab](const MouseDownEvent& event, DispatchPhase phase, Window& target, App& cx) {
            if (phase != DispatchPhase::Bubble || event.button != MouseButton::Left
                || !bar.hitbox.is_hovered(target))
                return;
            // Event positions and the track origin share one coordinate space, so the difference
            // is the distance along the track.
            float at = along(event.position, axis) - along(bar.track.origin, axis);
            bool on_thumb = at >= bar.thumb.start && at < bar.thumb.start + bar.thumb.length;
            // A press on the thumb keeps its distance from the thumb's start, so nothing jumps. A
            // press elsewhere centres the thumb: at 100 with a length of 50, the thumb starts at
            // 75 and is held at 25.
            float held = on_thumb ? at - bar.thumb.start : bar.thumb.length / 2;
            if (!on_thumb)
                drag_to(*handle, axis, bar, at - held);
            *grab = held;
            handle->drag_started();
            cx.stop_propagation();
            target.prevent_default();
            target.refresh();
        });
    window.on_mouse_event<MouseMoveEvent>(
        [handle, axis, bar, grab](const MouseMoveEvent& event, DispatchPhase phase, Window& target, App&) {
            // Hover is not tested here, so the drag follows the pointer outside the bar.
            if (phase != DispatchPhase::Bubble || !grab->has_value())
                return;
            float at = along(event.position, axis) - along(bar.track.origin, axis);
            drag_to(*handle, axis, bar, at - **grab);
            target.refresh();
        });
    window.on_mouse_event<MouseUpEvent>(
        [handle, grab](const MouseUpEvent&, DispatchPhase phase, Window& target, App&) {
            // The grab is set only by a press, so drag_ended follows an earlier drag_started.
            if (phase != DispatchPhase::Bubble || !grab->has_value())
                return;
            grab->reset();
            handle->drag_ended();
            target.refresh();
        });
}

} // namespace

ThumbGeometry thumb_geometry(float track, float viewport, float content, float offset)
{
    ThumbGeometry thumb;
    // Overflow of up to half a pixel counts as none, which also keeps the maximum offset below
    // above zero.
    if (content <= viewport + 0.5f || track <= 0 || viewport <= 0)
        return thumb;
    thumb.shown = true;
    // A track and viewport of 200 over content of 4000 would give a 10 px thumb, raised here to
    // 24. The outer minimum keeps it within a track shorter than that.
    thumb.length = std::min(track, std::max(MIN_THUMB, track * viewport / content));
    float max = content - viewport;
    // Continuing those numbers, an offset of 1900 out of 3800 puts the thumb at 88, half of the
    // 176 px left over.
    thumb.start = (track - thumb.length) * std::clamp(offset / max, 0.0f, 1.0f);
    return thumb;
}

std::shared_ptr<ScrollbarHandle> scrollbar_handle(ScrollHandle handle)
{
    return std::make_shared<ScrollHandleBar>(std::move(handle));
}
std::shared_ptr<ScrollbarHandle> scrollbar_handle(UniformListScrollHandle handle)
{
    return std::make_shared<UniformListBar>(std::move(handle));
}
std::shared_ptr<ScrollbarHandle> scrollbar_handle(ListState state)
{
    return std::make_shared<ListBar>(std::move(state));
}

Scrollbar::Scrollbar(std::shared_ptr<ScrollbarHandle> handle, Axis axis, std::source_location location)
    : m_div(location)
{
    if (axis == Axis::Vertical)
        m_div.absolute().top(px(0)).bottom(px(0)).right(px(0)).w(px(TRACK));
    else
        m_div.absolute().left(px(0)).right(px(0)).bottom(px(0)).h(px(TRACK));
    m_div.child(detail::component([handle, axis](Window& window, App&) -> AnyElement {
        // Where the pointer holds the thumb, along the bar, while a drag lasts.
        auto& grab = detail::state_for<std::shared_ptr<std::optional<float>>>(
            window, ElementId("scrollbar-drag", uint64_t(axis)), 0xd7a6ull);
        // The slot is empty on first use. The cell lives on the heap so that listeners from
        // successive frames share the same one.
        if (!grab)
            grab = std::make_shared<std::optional<float>>();
        return canvas(
            [handle, axis](Bounds bounds, Window& target, App&) {
                BarState bar;
                bar.track = bounds;
                bar.thumb = thumb_geometry(along(bounds.size, axis), along(handle->viewport().size, axis),
                    along(handle->content_size(), axis), along(handle->offset(), axis));
                // A hidden bar registers no hitbox, so it does not block the mouse over the
                // content beneath it.
                if (bar.thumb.shown)
                    bar.hitbox = target.insert_hitbox(bounds, HitboxBehavior::BlockMouse);
                return bar;
            },
            [handle, axis, grab = grab](Bounds bounds, BarState& bar, Window& target, App& app) {
                paint_bar(handle, axis, grab, bounds, bar, target, app);
            })
            .size_full();
    }));
}

Scrollbar& Scrollbar::id(ElementId id)
{
    m_div.id(std::move(id));
    return *this;
}

Scrollbar scrollbar(std::shared_ptr<ScrollbarHandle> handle, Axis axis, std::source_location location)
{
    return Scrollbar(std::move(handle), axis, location);
}

AnyElement horizontal_scroll_area(ElementId id, AnyElement child, std::source_location location)
{
    return detail::component([id = std::move(id), child, location](Window& window, App&) -> AnyElement {
        // Kept in window state, so the offset outlives this element. The scrolling div and the bar
        // are both given this handle.
        ScrollHandle& handle = detail::state_for<ScrollHandle>(window, id, 0x5c011ull);
        // The outer div is the positioned parent the bar needs, and the bar is a sibling of the
        // scrolling div so that it does not move with the content. The bottom padding reserves the
        // bar's 10 px under the child.
        return div(location)
            .id(id)
            .relative()
            .min_w_0()
            .child(div(location).id("scroll").overflow_x_scroll().track_scroll(handle).pb(px(TRACK)).child(
                child))
            .child(scrollbar(scrollbar_handle(handle), Axis::Horizontal, location));
    });
}

} // namespace gui::kit
