/*
 * Keeps a transparent pop-up window stretched between two other windows and draws a hanging rope
 * in it, with pulses running along the rope. A per-thread slot remembers the open window and its
 * view. Once opened, a detached task steps the view on a timer: hub events go into the state, the
 * window is moved to fit the two anchors, the rope advances, and a repaint is requested while
 * there is something to show. Rendering copies the state into a snapshot that is painted
 * afterwards. Anchors, rope points and the origin are device pixels on the screen, whereas window
 * bounds and painting use logical pixels, so each crossing applies the scale factor.
 */
#include "companion/view/overlay.hpp"

#include "gui/core/color.hpp"
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_clock.hpp"
#include "shell/frame_trace.hpp"

#include <algorithm>
#include <cmath>

namespace palette = gui::kit::palette;

namespace cable::overlay {

namespace {

using Cx = gui::Context<CableOverlay>;
using physics::Vec2;

// Logical pixels kept free below the lower anchor, where the rope hangs.
constexpr float SAG_ROOM = 260;
// Just the end caps beside the anchors: the overlay takes no more of the linked windows than it must.
constexpr float SIDE_ROOM = 10;

// The view is held weakly, so the slot does not keep it alive after its window has let it go.
struct OpenOverlay {
    gui::WindowId window;
    gui::WeakEntity<CableOverlay> view;
};

// The one overlay of this UI thread.
std::optional<OpenOverlay>& overlay_slot()
{
    thread_local std::optional<OpenOverlay> slot;
    return slot;
}

// Owns copies of what the painter needs, because the canvas callback runs after render has
// returned.
struct RopePaint {
    std::optional<physics::Rope> rope;
    std::vector<state::CablePulse> pulses;
    Vec2 origin;
    float flash = 0;
    bool interactive = false;
};

// Clamps before the cast, since converting a float outside the byte's range is undefined: 300
// becomes 255 and -4 becomes 0.
uint8_t rounded_channel(float value)
{
    return uint8_t(std::clamp(std::round(value), 0.0f, 255.0f));
}

void paint_rope(const RopePaint& snapshot, gui::Window& window)
{
    if (!snapshot.rope)
        return;
    // The floor keeps the divisions below from dividing by zero.
    const float k = std::max(window.scale_factor(), 0.01f);
    std::array<Vec2, physics::ROPE_POINTS> local;
    // From screen device pixels to window logical pixels: with origin (200, 100) and k = 2, a
    // point at (300, 150) lands on (50, 25).
    for (size_t i = 0; i < physics::ROPE_POINTS; ++i)
        local[i] = (snapshot.rope->points[i].position - snapshot.origin) * (1.0f / k);
    auto to_local = [&](Vec2 screen) { return (screen - snapshot.origin) * (1.0f / k); };
    // The flash fades the rope from (200, 240, 0) at 0 to white at 1.
    float t = std::clamp(snapshot.flash, 0.0f, 1.0f);
    uint32_t colour = uint32_t(rounded_channel(200 + 55 * t)) << 16
        | uint32_t(rounded_channel(240 + 15 * t)) << 8 | rounded_channel(255 * t);
    // One path is stroked twice: a wide translucent glow first, then the narrow, nearly opaque
    // core over it. With no flash and no interaction the glow's alpha is 0.22 * 255, rounded to
    // 56.
    if (auto path = smooth_path(local)) {
        float glow = std::clamp(snapshot.flash * 0.3f + (snapshot.interactive ? 0.45f : 0.22f), 0.0f, 1.0f);
        window.paint_stroke(*path,
            { 9, gui::rgba(colour << 8 | rounded_channel(glow * 255)), gui::LineJoin::Round,
                gui::LineCap::Round });
        window.paint_stroke(
            *path, { 3, gui::rgba(colour << 8 | 0xF2), gui::LineJoin::Round, gui::LineCap::Round });
    }
    std::vector<gui::Disc> discs;
    discs.push_back({ { local[0].x, local[0].y }, 6, gui::rgba(palette::tint(palette::CONTEXT, 0xe6)) });
    discs.push_back({ { local[physics::LAST_POINT].x, local[physics::LAST_POINT].y }, 7,
        gui::rgba(palette::tint(palette::CONTEXT, 0xe6)) });
    for (const auto& pulse : snapshot.pulses) {
        // The position is found on the rope in device pixels and converted afterwards. The wide
        // faint disc goes in before the small opaque one, so the core ends up on top.
        Vec2 at = to_local(physics::along(*snapshot.rope, pulse.progress));
        discs.push_back({ { at.x, at.y }, 8, gui::rgba(pulse.colour << 8 | 0x59) });
        discs.push_back({ { at.x, at.y }, 5, gui::rgba(pulse.colour << 8 | 0xFF) });
    }
    window.paint_discs(discs);
}

} // namespace

// The centres decide which window counts as the left one, and a tie favours the first. With the
// first spanning x 0 to 100, the second starting at 300 and scale 2, the ends are at x 200 and
// 600. The pair keeps the order of the arguments, not left to right.
std::pair<Vec2, Vec2> anchors_between(gui::Bounds first, gui::Bounds second, float scale)
{
    bool first_left = first.origin.x + first.size.width / 2 <= second.origin.x + second.size.width / 2;
    float first_x = first_left ? first.right() : first.left();
    float second_x = first_left ? second.left() : second.right();
    Vec2 a { first_x * scale, (first.top() + first.size.height / 2) * scale };
    Vec2 b { second_x * scale, (second.top() + second.size.height / 2) * scale };
    return { a, b };
}

// Takes the anchors in either order. For (200, 80) and (600, 120) at scale 2 the edges are left
// 90, right 310, top 30 and bottom 320, giving origin (90, 30) and size 220 by 290. The scale must
// not be zero.
gui::Bounds overlay_bounds(Vec2 a, Vec2 b, float scale)
{
    float left = std::min(a.x, b.x) / scale - SIDE_ROOM;
    float right = std::max(a.x, b.x) / scale + SIDE_ROOM;
    float top = std::min(a.y, b.y) / scale - SIDE_ROOM;
    float bottom = std::max(a.y, b.y) / scale + SAG_ROOM;
    return { { std::floor(left), std::floor(top) }, { std::ceil(right - left), std::ceil(bottom - top) } };
}

std::optional<gui::Path> smooth_path(std::span<const Vec2> points)
{
    // Without this check, an empty span would make size() - 1 wrap round to a huge count.
    if (points.size() < 2)
        return std::nullopt;
    std::vector<physics::Curve> curves(points.size() - 1);
    physics::catmull_rom(points.data(), points.size(), curves.data());
    gui::PathBuilder builder;
    // One starting point is enough, as each curve begins where the previous one ended.
    builder.move_to({ points[0].x, points[0].y });
    for (const auto& curve : curves)
        builder.cubic_to(
            { curve.c1.x, curve.c1.y }, { curve.c2.x, curve.c2.y }, { curve.end.x, curve.end.y });
    return std::move(builder).build();
}

// The queue is subscribed through the member, not the moved-from parameter; this works because hub
// is declared before events. The hub must not be null, which open ensures by falling back to the
// shared one.
CableOverlay::CableOverlay(
    std::shared_ptr<live_diff::hub::SessionHub> hub_in, Linked linked_in, gui::WindowId window)
    : hub(std::move(hub_in))
    , events(hub->subscribe())
    , linked(std::move(linked_in))
    , window_id(window)
{
}

void CableOverlay::start_refresh(Cx& cx)
{
    // The lambda captures nothing and takes its handles as parameters, which live in the coroutine
    // frame; captures would dangle once the closure is gone. The weak handle lets the view die,
    // and the failed update then ends the loop.
    cx.spawn([](gui::WeakEntity<CableOverlay> weak, gui::AsyncApp async) -> gui::Task<> {
          bool every_frame = true;
          for (;;) {
              auto wait = async.timer(every_frame ? std::chrono::nanoseconds(frame_clock::FRAME)
                                                  : std::chrono::nanoseconds(std::chrono::milliseconds(100)));
              co_await wait;
              auto stepped = weak.update(async, [](CableOverlay& self, Cx& vcx) { return self.update(vcx); });
              if (!stepped)
                  co_return;
              every_frame = *stepped;
          }
      }).detach();
}

bool CableOverlay::update(Cx& cx)
{
    gui::Window* window = cx.window(window_id);
    // A missing window slows the loop to one step per 100 ms instead of ending it.
    if (!window)
        return false;
    hub->pump();
    // The reports are moved out and the queue is then cleared, so no later step takes the same
    // ones again.
    std::vector<live_diff::hub::TailEvent> reports(
        std::make_move_iterator(events->begin()), std::make_move_iterator(events->end()));
    events->clear();
    state.take(reports);

    auto now = cx.now();
    // Capped at 0.1 s, so a stall of 3 s, or the first step with its default last_step, does not
    // fling the rope. A clock that has not advanced gives 0.
    float dt = now > last_step ? std::min(std::chrono::duration<float>(now - last_step).count(), 0.1f) : 0.0f;
    last_step = now;
    std::optional<std::pair<Vec2, Vec2>> anchors;
    if (auto rects = linked(cx)) {
        float k = std::max(window->scale_factor(), 0.01f);
        anchors = anchors_between(rects->first, rects->second, k);
        gui::Bounds bounds = overlay_bounds(anchors->first, anchors->second, k);
        // Bounds are set just when they change; the first step finds placed empty and so always
        // sets them.
        if (bounds != placed) {
            window->set_bounds(bounds, std::nullopt);
            placed = bounds;
        }
        // Taken from the floored window corner rather than the anchors, so that painted points
        // line up with the real window.
        state.origin = { bounds.origin.x * k, bounds.origin.y * k };
    }
    // Read before the step, so the step in which the rope disappears still asks for the repaint
    // that wipes it.
    bool had_rope = state.rope.has_value();
    state.advance(dt, anchors);
    bool moving = state.rope.has_value() || had_rope || !state.pulses.empty();
    if (moving)
        cx.notify();
    return moving;
}

gui::AnyElement CableOverlay::render(gui::Window&, Cx& cx)
{
    RopePaint snapshot { state.rope, state.pulses, state.origin, state.flash, state.interactive };
    return gui::div()
        .id("cable-overlay")
        .size_full()
        .on_mouse_down(gui::MouseButton::Left,
            cx.listener([](CableOverlay& self, const gui::MouseDownEvent& event, gui::Window& window, Cx&) {
                self.state.mouse_down({ event.position.x, event.position.y }, window.scale_factor());
            }))
        .on_mouse_move(
            cx.listener([](CableOverlay& self, const gui::MouseMoveEvent& event, gui::Window& window, Cx&) {
                self.state.mouse_move({ event.position.x, event.position.y }, window.scale_factor());
            }))
        .on_mouse_up(gui::MouseButton::Left,
            cx.listener([](CableOverlay& self, const gui::MouseUpEvent&, gui::Window&, Cx&) {
                self.state.mouse_up();
            }))
        .child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return 0; },
            [snapshot = std::move(snapshot)](gui::Bounds, int&, gui::Window& window, gui::App&) {
                paint_rope(snapshot, window);
            }).size_full());
}

platform::Result<void> open(gui::App& app, Linked linked, std::shared_ptr<live_diff::hub::SessionHub> hub)
{
    // A second call succeeds without effect: its arguments are dropped and the open overlay stays
    // as it was.
    if (overlay_slot())
        return {};
    if (!hub)
        hub = live_diff::hub::shared();
    gui::WindowOptions options;
    options.title = "ORVILAN Cable";
    options.bounds.restore = { { 0, 0 }, { 1, 1 } };
    options.system_titlebar = false;
    options.kind = gui::WindowKind::PopUp;
    options.focus = false;
    // Shown from the start at 1 × 1: a pop-up never takes focus, and the element layer shows a window only
    // when it opens.
    options.show = true;
    options.movable = false;
    options.resizable = false;
    options.minimizable = false;
    options.background = gui::WindowBackground::Transparent;
    gui::WeakEntity<CableOverlay> made;
    // The callback captures locals by reference and moves linked out, so it must run once, before
    // open returns.
    auto opened = app.open_window<CableOverlay>(std::move(options), [&](gui::Window& window, gui::App& cx) {
        auto view = cx.new_entity<CableOverlay>(
            [&](gui::Context<CableOverlay>&) { return CableOverlay(hub, std::move(linked), window.id()); });
        view.update(cx, [](CableOverlay& self, gui::Context<CableOverlay>& vcx) { self.start_refresh(vcx); });
        made = view.downgrade();
        return view;
    });
    if (!opened)
        return std::move(opened).error();
    // Filled after success alone, so a failed attempt leaves the slot empty and can be repeated.
    overlay_slot() = OpenOverlay { opened->id(), made };
    frame_trace::set_cable_window(opened->id());
    return {};
}

void close(gui::App& app)
{
    // The slot is emptied before the window is removed, so code that runs during the removal
    // already sees no overlay.
    std::optional<OpenOverlay> closing = std::exchange(overlay_slot(), std::nullopt);
    if (!closing)
        return;
    frame_trace::set_cable_window(std::nullopt);
    if (gui::Window* window = app.window(closing->window))
        window->remove_window();
}

std::optional<gui::WindowId> open_window()
{
    if (!overlay_slot())
        return std::nullopt;
    return overlay_slot()->window;
}

std::optional<gui::Entity<CableOverlay>> open_view()
{
    if (!overlay_slot())
        return std::nullopt;
    return overlay_slot()->view.upgrade();
}

size_t app_windows(gui::App& app)
{
    auto windows = app.windows();
    // With no overlay open, the comparison is against an empty optional, which differs from each
    // id, so all windows count.
    return size_t(
        std::count_if(windows.begin(), windows.end(), [](gui::WindowId id) { return id != open_window(); }));
}

} // namespace cable::overlay
