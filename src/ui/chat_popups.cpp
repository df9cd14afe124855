/*
 * Places the message menu, builds the popup surfaces and draws the context ring and the tools
 * trigger. `context_ring` stores the state in a canvas that calls `paint_context_ring` at paint
 * time; that gets its outlines from `ring_points` through `ring_path` and the arc's colour from
 * `ring_color`. `popup_surface` is the opaque base, and `frosted_popup` restyles an element while
 * glass is active.
 */
#include "ui/chat.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/theme.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/chat_frame.hpp"
#include "ui/glass.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace palette = gui::kit::palette;

namespace ui::chat {
namespace {

// The chat popups' own frost: a dark tint over the backdrop.
constexpr uint32_t POPUP_FROST = 0x141414d1;

// NaN would slip past the `<= 0` size tests, since comparisons with it are false, and then spread
// through the placement arithmetic.
bool finite(gui::Bounds b)
{
    return std::isfinite(b.origin.x) && std::isfinite(b.origin.y) && std::isfinite(b.size.width)
        && std::isfinite(b.size.height);
}

} // namespace

std::optional<MenuPlacement> message_more_menu_placement(gui::Bounds viewport, gui::Bounds anchor)
{
    if (!finite(viewport) || !finite(anchor) || viewport.size.width <= 0 || viewport.size.height <= 0
        || anchor.size.width <= 0 || anchor.size.height <= 0)
        return std::nullopt;
    // The margin is 8 px, less in a tiny viewport so that some width remains: 800 px gives 8,
    // while 11 px gives 5 and leaves 1 px.
    float mx = std::min(std::max(viewport.size.width - 1, 0.0f) * 0.5f, 8.0f);
    float left = viewport.origin.x + mx;
    float right = viewport.origin.x + viewport.size.width - mx;
    float width = std::min(right - left, 220.0f);
    // The inner `max` keeps the upper bound from falling below `left`, as `std::clamp` requires.
    // In an 800 px viewport at 0, an anchor at x 700 puts the menu at 792 - 220 = 572.
    float x = std::clamp(anchor.origin.x, left, std::max(right - width, left));

    float my = std::min(std::max(viewport.size.height - 1, 0.0f) * 0.5f, 8.0f);
    float top = viewport.origin.y + my;
    float bottom = viewport.origin.y + viewport.size.height - my;
    float anchor_top = std::clamp(anchor.origin.y, top, bottom);
    float anchor_bottom = std::clamp(anchor.origin.y + anchor.size.height, top, bottom);

    // A 4 px gap separates menu and anchor on either side, and both edges are held inside the
    // margins.
    float below = std::min(anchor_bottom + 4, bottom);
    float space_below = std::max(bottom - below, 0.0f);
    float above_end = std::max(anchor_top - 4, top);
    float space_above = std::max(above_end - top, 0.0f);

    float preferred = std::min(bottom - top, 118.0f);
    // The menu flips above only when it does not fit below and there is more room above; a tie
    // stays below. With a 600 px high viewport at 0 and an anchor from 540 to 560, 28 px remain
    // below and 528 above, so it opens upwards at 536 - 118 = 418.
    bool above = space_below < preferred && space_above > space_below;
    float space = above ? space_above : space_below;
    // The anchor covers the whole usable height, so the menu overlaps it from the top margin.
    if (space <= 0)
        return MenuPlacement { x, top, width, preferred, above };
    float height = std::min(preferred, space);
    return MenuPlacement { x, above ? above_end - height : below, width, height, above };
}

uint32_t ring_color(const ContextRingState& state)
{
    constexpr uint32_t TONES[] = { palette::ACCENT_BRIGHT, palette::WARNING, palette::TEXT_MUTED,
        palette::CLAUDE, palette::CODEX, palette::MYRD };
    // Fullness overrides the tone: 0.8 already gives WARNING and 0.95 DANGER. The higher threshold
    // must be tested first.
    if (state.fraction >= 0.95f)
        return palette::DANGER;
    if (state.fraction >= 0.8f)
        return palette::WARNING;
    // A tone past the end of the table takes its last entry.
    return TONES[std::min<size_t>(state.tone, std::size(TONES) - 1)];
}

std::vector<gui::Point> ring_points(float cx, float cy, float radius, float sweep)
{
    // NaN is replaced first because `std::clamp` would pass it on and converting it to `int` is
    // undefined.
    sweep = std::isnan(sweep) ? 0.0f : std::clamp(sweep, 0.0f, 1.0f);
    // A full circle has 64 segments, so a sweep of 0.25 gives 16 segments and 17 points. The
    // minimum of 1 avoids dividing by zero and guarantees `ring_path` two points.
    int segments = std::max(int(std::ceil(64 * sweep)), 1);
    std::vector<gui::Point> points;
    points.reserve(size_t(segments) + 1);
    for (int i = 0; i <= segments; ++i) {
        // Starts at the top and runs clockwise, as y grows downwards.
        float theta = -std::numbers::pi_v<float> / 2
            + 2 * std::numbers::pi_v<float> * sweep * float(i) / float(segments);
        points.push_back({ cx + radius * std::cos(theta), cy + radius * std::sin(theta) });
    }
    return points;
}

std::optional<gui::Path> ring_path(float cx, float cy, float radius, float sweep)
{
    std::vector<gui::Point> points = ring_points(cx, cy, radius, sweep);
    gui::PathBuilder builder;
    builder.move_to(points.front());
    for (size_t i = 1; i < points.size(); ++i)
        builder.line_to(points[i]);
    return std::move(builder).build();
}

void paint_context_ring(gui::Bounds bounds, const ContextRingState& state, gui::Window& window)
{
    float d = std::min(bounds.size.width, bounds.size.height);
    // Written as a negation so that a NaN size is rejected too.
    if (!(d > RING_STROKE))
        return;
    float cx = bounds.origin.x + d / 2;
    float cy = bounds.origin.y + d / 2;
    // Insetting by a full stroke width keeps the outer half of the stroke within the bounds.
    float r = (d - 2 * RING_STROKE) / 2;
    auto stroke = [&](const std::optional<gui::Path>& path, uint32_t color) {
        if (path)
            window.paint_stroke(*path, gui::Stroke { .width = RING_STROKE, .color = gui::rgb(color) });
    };
    // The full track goes first so that the arc is painted over it. A state neither known nor
    // unavailable shows the track alone.
    stroke(ring_path(cx, cy, r, 1), palette::BORDER);
    if (state.kind == ContextRingState::Kind::Known) {
        stroke(ring_path(cx, cy, r, state.fraction), ring_color(state));
    } else if (state.kind == ContextRingState::Kind::Unavailable) {
        gui::PathBuilder slash;
        // The ends lie about 1.02 radii from the centre (0.72 times the square root of 2), so the
        // slash just reaches the ring.
        slash.move_to({ cx - 0.72f * r, cy + 0.72f * r });
        slash.line_to({ cx + 0.72f * r, cy - 0.72f * r });
        stroke(std::move(slash).build(), palette::TEXT_MUTED);
    }
}

gui::Div context_ring(const ContextRingState& state, gui::SharedString label, gui::SharedString tooltip)
{
    return gui::div()
        .id("chat-context-ring")
        .role(gui::Role::Image)
        .aria_label(std::move(label))
        .size(gui::px(18))
        .flex_none()
        .tooltip(gui::kit::tooltip(std::move(tooltip)))
        .child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
            [state](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
                // `state` is captured by value because painting happens after `context_ring` has
                // returned.
                paint_context_ring(bounds, state, window);
            }).size_full());
}

gui::Div popup_surface(gui::ElementId id)
{
    return gui::div()
        .id(std::move(id))
        .border_1()
        .border_color(gui::rgb(palette::BORDER))
        .rounded(gui::px(10))
        .shadow_lg()
        .bg(gui::rgb(palette::SURFACE))
        .occlude();
}

gui::Div frosted_popup(gui::Div element)
{
    if (!ui::glass::is_active())
        return element;
    element.border_color(gui::rgba(palette::GLASS_BORDER));
    // The radius of 10 must match the one in `popup_surface`, or the frost and the border part at
    // the corners.
    return ui::glass::frosted(
        std::move(element), { .corner_radii = gui::Corners<float>::all(10), .tint = POPUP_FROST, .edge = 1 });
}

gui::Div popup_inner_highlight()
{
    return gui::div()
        .w_full()
        .h(gui::px(1))
        .flex_none()
        .bg(ui::glass::scope_depth() > 0 ? gui::rgba(palette::WASH_STRONG) : gui::rgb(palette::RAISED));
}

gui::Div tools_menu_inspector_aliases()
{
    // Keeps two ids present in the element tree without taking up layout space or showing
    // anything.
    return gui::div()
        .absolute()
        .top(gui::px(0))
        .left(gui::px(0))
        .w(gui::px(0))
        .h(gui::px(0))
        .overflow_hidden()
        .child(gui::div().id("chat-attach-image"))
        .child(gui::div().id("chat-prompts-trigger"));
}

gui::Div focus_tooltip(gui::Div element, gui::FocusHandle focus, gui::SharedString text)
{
    return element.child(gui::measure_layer([focus = std::move(focus), text = std::move(text)](
                                                gui::Bounds bounds, gui::Window& window, gui::App&) {
        // The tooltip is requested only while the element has focus. Its check holds a weak
        // handle, so the tooltip does not keep the focus handle alive, and it fails once focus
        // moves or the handle is gone.
        if (!focus.is_focused(window))
            return;
        window.request_tooltip({ .anchor = { bounds.center().x, bounds.bottom() },
            .build = gui::kit::tooltip(text),
            .check = [weak = focus.downgrade()](gui::Window& target, gui::App&) {
                auto handle = weak.upgrade();
                return handle && handle->is_focused(target);
            } });
    }));
}

void align_native_popup_background(gui::App& app)
{
    // Edits a copy of the current theme, so every value but `popover` is carried over when it is
    // installed again.
    gui::kit::Theme theme = gui::kit::theme(app);
    theme.popover = gui::rgb(palette::SURFACE);
    gui::kit::init(app, std::move(theme));
}

gui::Div ToolsTrigger::render() const
{
    using namespace detail;
    // `description` doubles as the tooltip below. The fills here use `gui::rgb` rather than
    // `fill`, so they do not follow the glass surfaces.
    gui::Div element
        = control("chat-tools-trigger", gui::Role::Button, "Tools and attachments", disabled, false, &focus)
              .aria_description(description)
              .aria_keyshortcuts("Enter Space")
              .aria_expanded(selected);
    fixed_square(element, 32)
        .rounded(gui::px(2))
        .border_color(gui::rgb(disabled ? palette::RULE
                : selected              ? palette::ACCENT_DIM
                                        : palette::BORDER))
        .bg(gui::rgb(selected ? palette::RAISED : palette::STAGE))
        .tooltip(gui::kit::tooltip(description));
    enable(element, disabled,
        [](gui::Style& s) { s.bg(gui::rgb(palette::RAISED)).border_color(gui::rgb(palette::ACCENT_DIM)); });
    return element.child(ui::activity::icon("activity/chat-new.svg",
        disabled       ? palette::TEXT_FAINT
            : selected ? palette::ACCENT_BRIGHT
                       : palette::TEXT_SECONDARY));
}

} // namespace ui::chat
