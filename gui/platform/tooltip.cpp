// Tooltips: the hover tooltip after a delay, and the per-frame window tooltip that wins over it.
#include "gui/element/anchored.hpp"
#include "gui/platform/window_detail.hpp"

namespace gui::detail {

namespace {

constexpr auto HOVER_DELAY = std::chrono::milliseconds(500);
constexpr float HOVER_OFFSET = 20; // below the pointer
constexpr float ANCHOR_OFFSET = 4; // below the window tooltip's anchor
constexpr float ABOVE_OFFSET = 8; // above the pointer, when there is no room below
constexpr float WINDOW_MARGIN = 8;

// Goes through the committed frame's tooltip hitboxes from last to first, so where several are
// hovered the one added last wins; 0 means none is.
uint64_t topmost_tooltip_element(const WindowImpl& impl)
{
    const auto& entries = impl.committed->tooltip_hitboxes;
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (contains_sorted(impl.hovered, entry->hitbox))
            return entry->element;
    return 0;
}

void cancel_delay(WindowImpl& impl)
{
    // The id is zeroed as it is handed over, so 0 means no pending timer and a second call does
    // nothing.
    if (impl.tooltips.hover_timer)
        impl.app.cancel_timer(std::exchange(impl.tooltips.hover_timer, 0));
}

} // namespace

// Acts only when the hovered element changes: moving within one element neither restarts the delay
// nor moves a shown tooltip. After hide_hover_tooltip the element stays recorded, so its tooltip
// comes back only once the pointer has left it.
void update_hover_tooltip(Window& window, App& app)
{
    auto& impl = window.impl();
    auto& tips = impl.tooltips;
    uint64_t element = topmost_tooltip_element(impl);
    if (element == tips.hover_element)
        return;
    cancel_delay(impl);
    if (std::exchange(tips.hover_shown, false))
        window.refresh();
    tips.hover_element = element;
    if (!element)
        return;
    WindowId id = impl.id;
    // Captures the window's id, not a reference, since the window may be gone when the delay ends.
    tips.hover_timer = app.schedule_timer(app.now() + HOVER_DELAY, [id, element](App& later) {
        Window* target = later.window(id);
        if (!target)
            return;
        auto& state = target->impl().tooltips;
        state.hover_timer = 0;
        if (state.hover_element != element)
            return;
        state.hover_shown = true;
        // The position is taken when the delay ends, not when it began.
        state.hover_at = target->impl().mouse;
        target->refresh();
    });
}

void hide_hover_tooltip(Window& window)
{
    auto& impl = window.impl();
    cancel_delay(impl);
    if (std::exchange(impl.tooltips.hover_shown, false))
        window.refresh();
}

void check_window_tooltip(Window& window, App& app)
{
    auto& tips = window.impl().tooltips;
    if (!tips.shown_check || tips.shown_check(window, app))
        return;
    // Dropped once it fails, so the refresh is asked for once; the next prepaint judges the
    // request afresh.
    tips.shown_check = {};
    window.refresh();
}

// Needs the request and hover builder set earlier in the same frame, as run_frame clears both
// before building.
void prepaint_tooltip(Window& window, App& app)
{
    auto& impl = window.impl();
    auto& tips = impl.tooltips;
    tips.has_shown = false;
    tips.shown_check = {};
    TooltipBuilder build;
    Point position;
    Corner corner = Corner::TopLeft;
    bool centred = false;
    if (tips.request && tips.request->build && (!tips.request->check || tips.request->check(window, app))) {
        build = tips.request->build;
        position = tips.request->anchor + Point { 0, ANCHOR_OFFSET };
        centred = true;
        tips.shown_check = std::move(tips.request->check);
    } else if (tips.hover_shown && tips.hover_builder) {
        build = *tips.hover_builder;
        position = tips.hover_at + Point { 0, HOVER_OFFSET };
    } else {
        return;
    }
    AnyElement element = build(window, app);
    layout::NodeId node = element->request_layout(window, app);
    impl.tree.compute(node, { layout::AvailableSpace::max_content(), layout::AvailableSpace::max_content() });
    Size size = impl.tree.layout(node).bounds.size;
    // An anchor at x 100 with a tooltip 60 wide gives a left edge at 70.
    if (centred)
        position.x -= size.width / 2;
    // Near the window's bottom a hover tooltip goes above the pointer rather than over it.
    if (!centred && position.y + size.height > window.viewport_size().height - WINDOW_MARGIN
        && tips.hover_at.y - ABOVE_OFFSET - size.height >= WINDOW_MARGIN)
        position.y = tips.hover_at.y - ABOVE_OFFSET - size.height;
    // In a window 600 high, a pointer at y 570 with a tooltip 30 high would end at 620, past 592,
    // so it starts at 532 instead.
    Bounds placed = place_anchored(position, size, corner, AnchoredFitMode::SnapToWindowWithMargin,
        WINDOW_MARGIN, { {}, window.viewport_size() });
    element->prepaint(placed.origin, window, app);
    tips.shown = element;
    tips.has_shown = true;
}

void paint_tooltip(Window& window, App& app)
{
    auto& tips = window.impl().tooltips;
    // The flag decides, as `shown` may still hold an earlier frame's element.
    if (tips.has_shown)
        tips.shown->paint(window, app);
}

} // namespace gui::detail
