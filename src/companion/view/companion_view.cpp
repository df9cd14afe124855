/*
 * Animates the companion figure and decides how little of the window each step has to repaint. A
 * task waits out the frames that the core's rate skips, then steps: it drains the hub's events,
 * advances the core and asks for a repaint of the figure's canvas, of the card's area or of the
 * whole view. Both a step and a render go through `show`, which lays the figure out, rebuilds its
 * draw list when its inputs changed and fills the shared paint state that the canvas reads as it
 * paints. Input handlers change the core directly and call `wake`, so that a new rate starts at
 * the next frame.
 */
#include "companion/view/companion_view.hpp"

#include "companion/avatar/math_detail.hpp"
#include "companion/avatar/prefs.hpp"
#include "companion/view/paint.hpp"
#include "gui/core/color.hpp"
#include "gui/core/executor.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/paint/primitives.hpp"
#include "gui/platform/window.hpp"
#include "shell/frame_clock.hpp"
#include "shell/frame_trace.hpp"
#include "ui/activity.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace palette = gui::kit::palette;

namespace avatar::companion {

namespace {

using Cx = gui::Context<Companion>;
using gui::px;
using gui::rgba;

// Blends position and size linearly, from `a` at t = 0 to `b` at t = 1: widths 900 and 168 give
// 534 halfway. Sizes stop at zero should `t` run past an end.
gui::Bounds mix_bounds(gui::Bounds a, gui::Bounds b, float t)
{
    auto mix = [t](float x, float y) { return x + (y - x) * t; };
    return { { mix(a.origin.x, b.origin.x), mix(a.origin.y, b.origin.y) },
        { std::max(mix(a.size.width, b.size.width), 0.0f),
            std::max(mix(a.size.height, b.size.height), 0.0f) } };
}

float seconds_between(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b)
{
    return std::chrono::duration<float>(b - a).count();
}

} // namespace

// What the canvas needs to paint the figure, shared between the companion and the canvas closure.
// `show` rewrites it in place, so a tree built earlier paints the newest figure without being
// rebuilt. One value flows the other way: painting records `device_scale` for the next build's
// clip.
struct CardPaint {
    bool card = false;
    gui::Bounds bounds;
    // Scales the alpha of the card's fill and border, and its corner radius: 0 for no card, 1 for
    // the full card.
    float fade = 0;
    // Set once the figure has collapsed; `frame` with a dot in the accent colour is then painted
    // in place of the draw list.
    bool framed = false;
    gui::Bounds frame;
    uint32_t accent = 0;
    float opacity = 1;
    float scale = 1;
    uint64_t ground = 0; // what the card paints under the figure, as a key
    float device_scale = 1; // device pixels per pixel of the figure, as last painted
    std::shared_ptr<render::DrawList> draw_list;
    std::shared_ptr<PaintTimer> timer;
};

// One wait of the stepping task, shared by the task, its timer callback and `wake`. The timer
// fires at `from` plus `passed` frames, so shortening a wait means lowering `passed` and
// scheduling again.
struct FrameWait {
    std::coroutine_handle<> task; // while it waits
    // Zero while no timer is pending, which both `await_ready` and `wake` rely on.
    uint64_t timer = 0;
    gui::Instant from {};
    uint32_t frames = 0;
    /// Frames the wait lasts: `frames`, or fewer when woken.
    uint32_t passed = 0;
};

namespace {

/// Suspends the task until the timer of its frame wait resumes it.
struct AwaitFrames {
    std::shared_ptr<FrameWait> wait;
    // If the timer has already fired, suspending now would leave nothing to resume the task.
    bool await_ready() const noexcept { return wait->timer == 0; }
    void await_suspend(std::coroutine_handle<> task) noexcept { wait->task = task; }
    void await_resume() noexcept { }
    // A task destroyed while it waits (the application going) must not be resumed.
    ~AwaitFrames() { wait->task = {}; }
};

// The deadline counts from the start of the wait and not from now, so a wait that is cut short
// still ends on the same grid of frames.
void resume_at(gui::App& app, const std::shared_ptr<FrameWait>& wait, uint32_t frames)
{
    wait->passed = frames;
    wait->timer = app.schedule_timer(wait->from + frame_clock::FRAME * frames, [wait](gui::App&) {
        // Both fields are cleared before the task resumes, because the resumed task runs on into
        // its next wait and fills them again. Clearing them afterwards would wipe out that new
        // wait.
        wait->timer = 0;
        if (std::coroutine_handle<> task = std::exchange(wait->task, {}))
            task.resume();
    });
}

/// Frames until a step at rate `rate` does work, with `skipped` frames counted so far.
uint32_t frames_until_due(Rate rate, uint8_t skipped)
{
    if (rate.kind != Rate::Kind::Every || rate.n <= 1)
        return 1;
    // At a rate of every third frame, a count of 0 gives a wait of 3 frames and a count of 2 gives
    // 1.
    return uint32_t(rate.n - skipped % rate.n);
}

/// The card and a pixel more for its border's edge.
gui::Bounds card_area(gui::Bounds card)
{
    return { { card.origin.x - 1, card.origin.y - 1 }, { card.size.width + 2, card.size.height + 2 } };
}

/// The card's look, as the key of the pixels kept under the figure.
uint64_t ground_key(const CardPaint& state)
{
    // Opacity, scale and the draw list stay out of the key: they change the figure alone, and the
    // pixels kept beneath it remain good.
    uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&](uint64_t value) { hash = (hash ^ value) * 0x100000001b3ull; };
    // Floats go in by their bits, so the smallest change of a box or of the fade gives another
    // key.
    auto add_float = [&](float value) { add(std::bit_cast<uint32_t>(value)); };
    add(uint64_t(state.card) | uint64_t(state.framed) << 1);
    for (const gui::Bounds& box : { state.bounds, state.frame }) {
        add_float(box.origin.x);
        add_float(box.origin.y);
        add_float(box.size.width);
        add_float(box.size.height);
    }
    add_float(state.fade);
    add(state.accent);
    return hash;
}

// Paints what `show` last left in `state`, in one of three ways: the orb with its dot, the card
// with the figure clipped to it, or the figure standing free in the canvas. It runs again without
// a new tree when a step refreshes the canvas alone, so it must take everything from `state`.
void paint_card(CardPaint& state, gui::Bounds own, gui::Window& window)
{
    auto started = std::chrono::steady_clock::now();
    auto traced = frame_trace::span("avatar.paint");
    // Stored before the early return below, so the next build clips for the current scale even
    // when nothing is painted here.
    state.device_scale = window.transform().scale * window.scale_factor();
    // A frame that repaints only what lies elsewhere (the rows beneath the portrait) leaves the card's
    // pixels as they are: nothing of it need be painted, nor the figure culled dot by dot.
    if ((state.card || state.framed) && !window.ground_restored()) {
        // The boxes are in the figure's own coordinates, so they pass through the window's
        // transform before being compared with the frame's area.
        auto meets
            = [&](gui::Bounds box) { return window.frame_meets(window.transform().apply(card_area(box))); };
        if (!(state.card && meets(state.bounds)) && !(state.framed && meets(state.frame))) {
            // A skipped paint still counts, so the mean paint time covers these frames as well.
            state.timer->count += 1;
            return;
        }
    }
    // A replay over the kept card has its pixels back already.
    if (state.card && !window.ground_restored()) {
        // The tint leaves its low byte empty for the alpha: a fade of 0.5 gives the fill 122 and
        // the border 96.
        uint32_t fill
            = palette::tint(palette::STAGE, 0x00) | uint32_t(std::clamp(state.fade, 0.0f, 1.0f) * 244.0f);
        uint32_t border
            = palette::tint(palette::BORDER, 0x00) | uint32_t(std::clamp(state.fade, 0.0f, 1.0f) * 192.0f);
        window.paint_quad(gui::fill(state.bounds, rgba(fill))
                              .corners(gui::Corners<float>::all(12 * std::min(state.fade, 1.0f)))
                              .borders({ 1, 1, 1, 1 })
                              .border(rgba(border)));
    }
    if (state.framed) {
        window.paint_quad(gui::fill(state.frame, rgba(palette::tint(palette::SURFACE, 0xee)))
                              .corners(gui::Corners<float>::all(15))
                              .borders({ 1, 1, 1, 1 })
                              .border(rgba((state.accent << 8) | 0x88)));
        gui::Disc dot { { state.frame.origin.x + state.frame.size.width / 2,
                            state.frame.origin.y + state.frame.size.height / 2 },
            4.5f, gui::rgb(state.accent) };
        window.paint_discs(std::span(&dot, 1));
    } else if (state.card) {
        // What lies under the figure stays while the card does: the window's content and the card.
        window.keep_ground(state.ground, card_area(state.bounds));
        // This must follow `keep_ground`: with the figure painted first, the kept pixels would
        // hold it, and later steps would draw over its old pose.
        window.with_content_mask(
            state.bounds, [&] { render::paint(window, *state.draw_list, state.opacity, state.scale); });
    } else {
        // Within its own bounds: strokes come out the same whether or not the frame repaints only a part.
        window.with_content_mask(
            own, [&] { render::paint(window, *state.draw_list, state.opacity, state.scale); });
    }
    state.timer->total_ms
        += std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count();
    state.timer->count += 1;
}

} // namespace

// Places the figure for two blends: `s` runs from 0, filling the stage, to 1, the corner portrait,
// and `c` from 0 to 1, collapsed into the orb. Both are expected already eased. The result holds
// the box, the orb and the framing for the projection, so one layout serves the build, the paint
// and the elements.
Layout lay_out(gui::Bounds slot, const CompanionCore& core, float s, float c)
{
    const float x = slot.origin.x;
    const float y = slot.origin.y;
    const float width = slot.size.width;
    // The host covers `host_inset` at the bottom. This may fall below zero in a short slot, which
    // is why the places using it set a floor.
    const float usable = slot.size.height - core.host_inset;
    const float bottom = y + std::max(usable, 40.0f);
    const float right = x + width;
    Layout layout;
    // Compactness is tested before the `large` preference, so a stage 500 wide gets the small
    // preset even when large is chosen.
    layout.compact = width < 520 || usable < 420;
    gui::Size preset = layout.compact ? gui::Size { 128, 172 }
        : core.large                  ? gui::Size { 272, 360 }
                                      : gui::Size { 168, 224 };
    // The preset shrinks to leave 12 px on either side: a slot of 300 by 200 with an inset of 33
    // has 167 usable, so the compact box becomes 128 by 143.
    layout.box = { std::min(preset.width, std::max(width - 24, 60.0f)),
        std::min(preset.height, std::max(usable - 24, 80.0f)) };
    gui::Bounds full { { x, y }, { width, std::max(usable, 40.0f) } };
    gui::Bounds portrait { { right - layout.box.width - 12, bottom - layout.box.height - 12 }, layout.box };
    layout.orb = { { right - 42, bottom - 42 }, { 30, 30 } };
    // The inner blend goes from stage to corner, and the outer one pulls whatever that gives
    // towards the orb, so both can be under way at once.
    layout.figure = mix_bounds(mix_bounds(full, portrait, s), layout.orb, c);

    // In the stage the figure swings by up to 8 either way, once in 7.5 seconds of `bob_clock`.
    // The swing fades out towards the corner and is absent while the figure is held still.
    float sway = core.still_now() ? 0.0f : (1 - s) * 8 * std::sin(detail::TAU * core.bob_clock / 7.5f);
    render::Framing& framing = layout.framing;
    framing.origin = { layout.figure.origin.x, layout.figure.origin.y };
    // In the stage 46 px at the bottom stay free of the figure, where `stage_chips` puts the chip.
    // The portrait uses its full height, and the floor of 10 keeps the size positive.
    framing.size = { layout.figure.size.width, std::max(layout.figure.size.height - 46 * (1 - s), 10.0f) };
    framing.target = { 0, 0.94f * (1 - s) + 1.3f * s, 0.06f * s };
    // The span shrinks from 2 to 0.98 while the target rises from 0.94 to 1.3, so the portrait
    // closes in on the upper part of the figure.
    framing.span = 2 - 1.02f * s;
    framing.yaw = 30 + 6 * s + sway + core.spin;
    framing.pitch = 5;
    return layout;
}

// The slack is given in the figure's pixels: 4 at a device scale of 1 or more, and 6 at 0.5, where
// a device pixel covers two of them. The lower limit of 1/64 avoids a division by zero.
render::Clip card_clip(gui::Bounds card, float device_scale)
{
    // Two device pixels, for a disc's antialiased rim and the clip's rounding, and two more to spare.
    float slack = 2 + 2 / std::min(std::max(device_scale, 1.0f / 64), 1.0f);
    return { { card.left(), card.top() }, { card.right(), card.bottom() }, slack };
}

// The box around everything in the draw list, including the width of strokes and rims, or nothing
// for an empty list. `step` repaints this box when the figure stands free, so whatever a new kind
// of primitive covers must be added here or its old pixels would remain.
std::optional<gui::Bounds> reach(const render::DrawList& list)
{
    constexpr float FAR = std::numeric_limits<float>::infinity();
    float x0 = FAR, y0 = FAR, x1 = -FAR, y1 = -FAR;
    auto add = [&](render::Point2 at, float radius) {
        x0 = std::min(x0, at.x - radius);
        y0 = std::min(y0, at.y - radius);
        x1 = std::max(x1, at.x + radius);
        y1 = std::max(y1, at.y + radius);
    };
    // Strokes are at most 1.4 px wide; a joint's ring is stroked 1 px wide on its edge.
    for (const auto* lines : { &list.cold_axons, &list.hot_axons, &list.bones })
        for (const auto& [a, b] : *lines) {
            add(a, 1);
            add(b, 1);
        }
    for (const auto* dots : { &list.halos, &list.dots })
        for (const render::Dot& dot : *dots)
            add(dot.pos, dot.diameter / 2);
    for (const render::Dot& mark : list.joint_marks)
        add(mark.pos, mark.diameter / 2 + 1);
    // With nothing added, the left edge is still plus infinity and the right edge minus infinity,
    // so an empty list fails this test.
    if (!(x0 <= x1 && y0 <= y1))
        return std::nullopt;
    // Antialiased edges and boxes snapped out to device pixels; on whole pixels, so that a repaint of
    // the area blends the discs as a whole frame does.
    constexpr float EDGE = 2;
    // Points reaching from 10.3 to 20.2 give a left edge of 8 and a right edge of 23.
    float left = std::floor(x0 - EDGE), top = std::floor(y0 - EDGE);
    return gui::Bounds { { left, top }, { std::ceil(x1 + EDGE) - left, std::ceil(y1 + EDGE) - top } };
}

std::optional<gui::Entity<Companion>> Companion::spawn(
    gui::App& app, std::shared_ptr<live_diff::hub::SessionHub> hub)
{
    // The variable counts as set even with an empty value. It is tested first, so a companion that
    // is switched off loads no preferences and asks for no hub.
    if (std::getenv("ORVILAN_DISABLE_COMPANION"))
        return std::nullopt;
    auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which is replaced by a fixed seed.
    uint64_t seed = since.count() < 0
        ? 0x5EEDA7A7ull
        : uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    const auto& stored = prefs::cache().get().prefs;
    auto core
        = CompanionCore::create(model::shared(), seed, stored.hidden, stored.large, app.reduced_motion());
    if (!core)
        return std::nullopt;
    // The shared hub is fetched after the core has been built, so a failed core does not touch it.
    if (!hub)
        hub = live_diff::hub::shared();
    auto now = app.now();
    auto entity
        = app.new_entity<Companion>([&](Cx&) { return Companion(std::move(core), std::move(hub), now); });
    // The task needs a handle to the finished entity, so it is started here and not in the
    // constructor.
    entity.update(app, [](Companion& self, Cx& cx) { self.start(cx); });
    return entity;
}

// `hub_in` has been moved from by the time the subscription is made, so that goes through the
// member. Members are initialised in the order of their declaration, so `hub` has to be declared
// before `subscription`.
Companion::Companion(std::unique_ptr<CompanionCore> core_in,
    std::shared_ptr<live_diff::hub::SessionHub> hub_in, gui::Instant now)
    : core(std::move(core_in))
    , hub(std::move(hub_in))
    , subscription(hub->subscribe())
    , created(now)
    , last_tick(now)
    , m_painting(std::make_shared<CardPaint>())
    , m_wait(std::make_shared<FrameWait>())
{
}

// Starts the endless loop that drives the figure: read the rate, wait, step. The task holds the
// entity weakly, so it does not keep the companion alive; once the entity is gone `update` returns
// nothing and the loop ends.
void Companion::start(Cx& cx)
{
    cx.spawn([](gui::WeakEntity<Companion> weak, gui::AsyncApp async) -> gui::Task<> {
          Rate rate = Rate::full();
          for (;;) {
              std::shared_ptr<FrameWait> waiting;
              auto current = weak.update(async, [&waiting](Companion& self, Cx& vcx) {
                  Rate next = self.core->rate();
                  if (next.kind != Rate::Kind::Rest) {
                      // The frames it skips pass in one wait, on the UI layer's timer, which keeps
                      // frame pace and follows a test's clock; `wake` cuts it short.
                      waiting = self.m_wait;
                      waiting->from = vcx.now();
                      waiting->frames = frames_until_due(next, self.skip_count);
                      resume_at(vcx, waiting, waiting->frames);
                      // Has to follow `resume_at`, which sets the length of the wait that the
                      // expected time is worked out from.
                      self.expect_step(vcx);
                  }
                  return next;
              });
              if (!current)
                  co_return;
              rate = *current;
              uint32_t frames = 1;
              if (rate.kind == Rate::Kind::Rest) {
                  // At rest there is no frame wait for `wake` to shorten. The rate is looked at
                  // again after a quarter of a second, which bounds how late a change is noticed.
                  auto wait = async.timer(std::chrono::milliseconds(250));
                  co_await wait;
              } else {
                  // Named, as every wait here: this compiler destroys a temporary awaiter twice.
                  AwaitFrames wait { waiting };
                  co_await wait;
                  // Read after the wait, since `wake` may have lowered it meanwhile.
                  frames = waiting->passed;
              }
              // A step for each frame waited: all but a due one only count the frame.
              auto stepped = weak.update(async, [rate, frames](Companion& self, Cx& vcx) {
                  // At every third frame, starting from a count of 0, three calls count 1, 2 and
                  // 0, and the last one does the work. A wait cut to one frame counts just that
                  // frame, still under the old rate.
                  for (uint32_t frame = 1; frame < frames; ++frame)
                      self.step(rate, vcx);
                  return self.step(rate, vcx);
              });
              if (!stepped)
                  co_return;
          }
      }).detach();
}

// Shortens the current wait after an input that may have changed the rate. It does not step
// itself: the task resumes at the next frame boundary, finishes its count under the old rate and
// then reads the new one.
void Companion::wake(gui::App& app)
{
    FrameWait& wait = *m_wait;
    // There is nothing to shorten at rest, while the task itself is running, or when the wait
    // lasts a single frame.
    if (wait.timer == 0 || !wait.task || wait.passed <= 1)
        return;
    // The first frame boundary after now, as a wait of one frame after another would reach it.
    const auto elapsed = app.now() - wait.from;
    // Rounds up to whole frames: 1.2 frames elapsed give 2, exactly 1 gives 1, and 0 is raised to
    // 1 so that the wait does not end at its own start.
    const auto boundary = uint32_t(std::max<int64_t>(
        (elapsed + frame_clock::FRAME - std::chrono::nanoseconds(1)) / frame_clock::FRAME, 1));
    if (boundary >= wait.passed)
        return;
    // The old timer goes first; left pending, it would fire later and resume some other wait too
    // early.
    app.cancel_timer(wait.timer);
    resume_at(app, m_wait, boundary);
    expect_step(app);
}

void Companion::expect_step(gui::App& app)
{
    // A step that does work repaints the figure: what else waits for a frame of this window may go with it.
    if (gui::Window* window = shown_in ? app.window(*shown_in) : nullptr)
        window->expect_frame(m_wait->from + frame_clock::FRAME * m_wait->passed);
}

// Counts one frame and, when the rate says it is due, advances the figure and asks for the
// smallest repaint that shows the change. The cheap paths call `show` here and leave the element
// tree alone, so they are taken when nothing in that tree would read differently.
Rate Companion::step(Rate rate, Cx& cx)
{
    if (rate.kind == Rate::Kind::Every) {
        // The lower limit of 1 guards against a division by zero. The count carries over when the
        // rate changes, and `frames_until_due` reduces it by the new rate.
        skip_count = uint8_t((skip_count + 1) % std::max<uint8_t>(rate.n, 1));
        if (skip_count != 0)
            return rate;
    }
    auto traced = frame_trace::span("avatar.tick");
    steps += 1;
    auto now = cx.now();
    // Capped so that a long gap does not make the figure leap: a step after a rest of 250 ms
    // advances it by 0.1 s. A clock that has not moved gives 0.
    float dt = now > last_tick ? std::min(std::chrono::duration<float>(now - last_tick).count(), 0.1f) : 0.0f;
    last_tick = now;
    core->reduce_motion = cx.reduced_motion();
    // Unlike `dt` this is not capped. It counts seconds since creation, the same base as the time
    // stored with the pointer.
    core->clock = std::chrono::duration<double>(now - created).count();
    hub->pump();
    while (!subscription->empty()) {
        live_diff::hub::TailEvent report = std::move(subscription->front());
        subscription->pop_front();
        core->handle(report);
    }
    // These are noted before the tick so that the comparison afterwards tells whether it moved
    // more than the figure.
    const bool was_dirty = core->dirty;
    const float shown = core->shown;
    const float collapse = core->collapse;
    const Gesture gesture = core->gesture;
    const Gesture chip_gesture = core->animator.gesture();
    const std::string_view mood = mood_word(core->brain);
    if (!core->tick(rate, dt))
        return rate;
    const bool figure_only
        = !was_dirty && core->shown == shown && core->collapse == collapse && core->gesture == gesture;
    gui::Window* window = shown_in ? cx.window(*shown_in) : nullptr;
    // `show` clears `card` and sets it again while the figure is settled, so the area is copied
    // first and `card` is tested once more after the call.
    if (figure_only && card && window) {
        // The card clips the figure: nothing outside it changed.
        const gui::Bounds area = card_area(*card);
        // While its chip says what it said, the figure's canvas paints it over the last frame's tree, or
        // over what it kept of the card and what lies beneath while the card looks as it did.
        if (core->animator.gesture() == chip_gesture && show() && card)
            window->refresh_canvas(FIGURE_CANVAS, area, m_painting->ground);
        else
            window->refresh_area(area);
        return rate;
    }
    // Standing in the stage, the figure paints where it likes: built now, it repaints where it stood and
    // where it stands. The chip under it must say what it said.
    const bool in_stage = core->shown <= 0.0f && core->collapse <= 0.0f;
    // The stage's chip also shows the mood, so a new mood word needs a new tree. The corner's
    // compact chip leaves the mood out, which is why the branch above does not compare it.
    if (figure_only && in_stage && window && *slot && core->animator.gesture() == chip_gesture
        && mood_word(core->brain) == mood) {
        // Must be read before `show`, which rebuilds the draw list and with it the reach.
        // Repainting the new reach alone would leave parts of the old pose on screen.
        std::optional<gui::Bounds> stood = built_reach_now();
        show();
        std::optional<gui::Bounds> standing = built_reach_now();
        if (stood && standing) {
            const gui::Bounds& stands = *standing;
            float left = std::min(stood->left(), stands.left());
            float top = std::min(stood->top(), stands.top());
            // The box around both poses: one from 100 to 300 and one from 120 to 320 give 100 to
            // 320.
            window->refresh_canvas(FIGURE_CANVAS,
                { { left, top },
                    { std::max(stood->right(), stands.right()) - left,
                        std::max(stood->bottom(), stands.bottom()) - top } });
            return rate;
        }
    }
    // Whatever the cheaper paths cannot show, including a figure with no reach before or after,
    // has the whole view rendered again.
    cx.notify();
    return rate;
}

// The host calls this on its refreshes, mostly with values it has sent before, so each one is
// compared with the stored value before it causes work. Opening the canvas bears on the rate, so
// it wakes the task without marking the core dirty.
void Companion::set_host(
    bool active, float inset, std::optional<std::string_view> caption, bool canvas_open, Cx& cx)
{
    if (canvas_open != core->canvas_open) {
        core->canvas_open = canvas_open;
        wake(cx);
    }
    // The comparison is with the last inset accepted, so small drifts are ignored until together
    // they pass half a pixel.
    if (std::fabs(inset - core->host_inset) > 0.5f) {
        core->host_inset = inset;
        core->dirty = true;
    }
    core->set_caption(caption);
    if (active != core->host_active) {
        core->host_active = active;
        core->dirty = true;
        wake(cx);
        cx.notify();
    }
}

void Companion::toggle_hidden(Cx& cx)
{
    core->hidden = !core->hidden;
    // Both values are written together, so the unchanged one has to be passed along.
    prefs::set(core->hidden, core->large);
    core->dirty = true;
    wake(cx);
    cx.notify();
}

// Everything that can alter the built figure: `steps` stands for what a step changes, and the rest
// are inputs that change between steps. A new input changed outside `step` has to be added here,
// or a redraw before the next step would show the old figure.
Companion::BuiltFor Companion::built_key(gui::Bounds at) const
{
    return { steps, at, core->host_inset, core->spin, core->large, core->still, core->reduce_motion };
}

void Companion::build(const Layout& layout, gui::Bounds at, float s)
{
    // A frame the window draws for its own reasons shows the figure as the last step left it.
    BuiltFor key = built_key(at);
    if (built_for == key)
        return;
    CompanionCore& c = *core;
    render::Look look;
    // Over the first 4.5 seconds of `bob_clock` the scan runs down from 1.88 to -0.07, passing
    // 0.905 halfway.
    if (!c.still_now() && c.bob_clock < 4.5f)
        look.scan = 1.88f - 1.95f * (c.bob_clock / 4.5f);
    // The region map is taken from the brain while the figure is held still; otherwise the look
    // carries none.
    if (c.still_now())
        look.regions = region_map(c.brain);
    look.accent = palette::CLAUDE;
    look.flash = c.flash;
    look.glow = c.energy * (1 - c.collapse);
    // The card clips the figure to its bounds (the same as the card's own paint takes): points beyond
    // it are left out, unless the performance line counts them.
    std::optional<render::Clip> clip;
    // The threshold is the one at which `show` turns the card on. A list clipped to the card but
    // painted without it would show the figure cut off.
    if (s > 0.01f && !perf_on())
        clip = card_clip(layout.figure, m_painting->device_scale);
    render::build(*draw_list, { c.model, c.rig, c.cache, c.pose, c.neural, c.nerve_pulses, c.heart_pulses },
        layout.framing, s <= 0.5f ? render::Detail::a() : render::Detail::b(), look, clip);
    builds += 1;
    // A head that cannot be projected clears the anchor, so that no position from an earlier pose
    // lingers.
    if (auto head = render::project(layout.framing, c.pose.positions[c.rig.head_bone]))
        c.head_anchor = head->point;
    else
        c.head_anchor.reset();
    c.laid_out = true;
    // Stored with the finished list, so an equal key later means the list can be used as it
    // stands. The reach is only marked stale, since measuring it walks the whole list and the
    // corner view does not need it.
    built_for = key;
    reach_stale = true;
}

// Measures the list at most once for each build, however often it is asked.
std::optional<gui::Bounds> Companion::built_reach_now()
{
    if (reach_stale) {
        built_reach = reach(*draw_list);
        reach_stale = false;
    }
    return built_reach;
}

// The environment is read on the first call and the answer kept, so setting the variable later has
// no effect on this companion.
bool Companion::perf_on()
{
    if (perf_state == PerfState::Unset)
        perf_state = std::getenv("ORVILAN_COMPANION_PERF") ? PerfState::On : PerfState::Off;
    return perf_state == PerfState::On;
}

// Gathers build times and prints their mean about every two seconds: 60 frames with 90 ms of
// building over 2 s print 1.50 ms and 30 fps. The paint timer is filled by `paint_card` and
// emptied here.
void Companion::record_perf(float build_ms)
{
    if (!perf_on())
        return;
    auto now = std::chrono::steady_clock::now();
    if (!perf_since)
        perf_since = now;
    perf_frames += 1;
    perf_build_ms += build_ms;
    // A joint mark counts twice, while lines are not counted.
    perf_primitives = draw_list->halos.size() + draw_list->dots.size() + 2 * draw_list->joint_marks.size();
    float elapsed = seconds_between(*perf_since, now);
    if (elapsed < 2.0f)
        return;
    // Nothing may have been painted in the period, so the count is raised to 1 before dividing.
    float paint_ms = paint_timer->total_ms / float(std::max<uint32_t>(paint_timer->count, 1));
    paint_timer->total_ms = 0;
    paint_timer->count = 0;
    std::fprintf(stderr, "companion: %.2f ms build, %.2f ms paint, %llu primitives, %.0f fps\n",
        perf_build_ms / float(std::max<uint32_t>(perf_frames, 1)), paint_ms,
        (unsigned long long)perf_primitives, float(perf_frames) / elapsed);
    perf_since = now;
    perf_frames = 0;
    perf_build_ms = 0;
}

gui::Div Companion::chip(bool compact) const
{
    Gesture gesture = core->animator.gesture();
    // The colour is 0xRRGGBB; shifted up by a byte it makes room for the alpha, so 0xD97757
    // becomes 0xD9775724 for the background.
    uint32_t colour = gesture_colour(gesture);
    std::string text(gesture_label(gesture));
    // `step` compares the gesture and the mood to decide whether this text still holds. Anything
    // else shown here needs a comparison there too, or it would go stale while the figure moves.
    if (gesture != Gesture::Rest && gesture != Gesture::Idle && !compact)
        text += " · " + std::string(mood_word(core->brain));
    return gui::div()
        .id("ide-companion-chip")
        .flex()
        .flex_row()
        .items_center()
        .gap(px(6))
        .p_x(px(compact ? 7 : 10))
        .p_y(px(compact ? 2 : 4))
        .rounded_full()
        .bg(rgba((colour << 8) | 0x24))
        .border_1()
        .border_color(rgba((colour << 8) | 0x55))
        .font_family("Menlo")
        .text_size(px(compact ? 9.5f : 11))
        .text_color(gui::rgb(palette::TEXT))
        .child(gui::div().size(px(compact ? 5 : 6)).rounded_full().bg(gui::rgb(colour)))
        .child(gui::SharedString(std::move(text)));
}

// `act` is a plain function pointer, so an action can capture nothing and works on the companion
// it is handed. That lets the listener keep a copy of it beyond this render.
gui::Div Companion::control(
    std::string_view id, std::string_view icon, std::string_view tip, Cx& cx, void (*act)(Companion&, Cx&))
{
    return gui::div()
        .id(gui::ElementId(gui::SharedString(std::string(id))))
        .size(px(22))
        .flex()
        .items_center()
        .justify_center()
        .rounded(px(5))
        .cursor_pointer()
        .bg(rgba(palette::tint(palette::SURFACE, 0xd8)))
        .hover([](gui::Style& s) { s.bg(rgba(palette::tint(palette::RAISED, 0xf0))); })
        .tooltip(gui::kit::tooltip(gui::SharedString(std::string(tip))))
        .on_click(cx.listener(
            [act](Companion& self, const gui::ClickEvent&, gui::Window&, Cx& vcx) { act(self, vcx); }))
        .child(ui::activity::compact_icon_sized(
            gui::SharedString(std::string(icon)), palette::TEXT_SECONDARY, 13));
}

namespace {

/// The stage's own figure turns under a drag and follows the pointer with its eyes.
gui::Div with_stage_drag(gui::Div root, Cx& cx)
{
    root.on_mouse_move(
            cx.listener([](Companion& self, const gui::MouseMoveEvent& event, gui::Window&, Cx& vcx) {
                CompanionCore& core = *self.core;
                // The time goes with the position, on the same scale as the core's clock, so the
                // core can tell how old the pointer is.
                core.pointer = Pointer { { event.position.x, event.position.y },
                    std::chrono::duration<double>(vcx.now() - self.created).count() };
                if (!core.dragging)
                    return;
                // A button released outside the window sends no release here. The next move
                // without the button ends the drag instead.
                if (event.pressed_button == gui::MouseButton::Left) {
                    // Measured from where the drag began, so repeated moves add no error: 100 px
                    // turn the figure by 35, and the limit of 75 is reached after about 214 px.
                    core.spin = std::clamp(
                        core.drag_start_spin + 0.35f * (event.position.x - core.drag_start_x), -75.0f, 75.0f);
                } else {
                    core.dragging = false;
                    self.wake(vcx);
                }
            }))
        .on_mouse_down(gui::MouseButton::Left,
            cx.listener([](Companion& self, const gui::MouseDownEvent& event, gui::Window&, Cx& vcx) {
                // The present spin is kept as the start, so a figure caught while still turned
                // does not jump.
                self.core->dragging = true;
                self.core->drag_start_x = event.position.x;
                self.core->drag_start_spin = self.core->spin;
                self.wake(vcx);
            }))
        .on_mouse_up(gui::MouseButton::Left,
            cx.listener([](Companion& self, const gui::MouseUpEvent&, gui::Window&, Cx& vcx) {
                self.core->dragging = false;
                self.wake(vcx);
            }));
    return root;
}

/// Under the stage's figure: its chip and, while it follows no session, the caption.
gui::Div stage_chips(const CompanionCore& c, float s, gui::Div chip)
{
    // The opacity falls twice as fast as `s` rises: 0.5 at s = 0.25 and 0 at s = 0.5, the point
    // where `render` stops adding these chips.
    gui::Div column = gui::div()
                          .id("ide-companion-chips")
                          .absolute()
                          .left(px(0))
                          .right(px(0))
                          .bottom(px(c.host_inset + 14))
                          .flex()
                          .flex_col()
                          .items_center()
                          .gap(px(5))
                          .opacity(detail::clamp01(1 - 2 * s))
                          .child(std::move(chip));
    if (!c.following && c.caption)
        column.child(gui::div()
                         .id("ide-companion-caption")
                         .text_size(px(11))
                         .text_color(gui::rgb(palette::TEXT_MUTED))
                         .child(gui::SharedString(*c.caption)));
    return column;
}

/// The orb a hidden portrait leaves; a click shows the portrait again.
gui::Div hidden_orb(float bottom, Cx& cx)
{
    // Paints nothing of its own, as the canvas draws the orb. The size of 30 and the margin of 12
    // must match the orb in `lay_out`, or clicks would miss what is seen.
    return std::move(
        gui::div()
            .id("ide-companion-orb")
            .absolute()
            .right(px(12))
            .bottom(px(bottom))
            .size(px(30))
            .rounded_full()
            .cursor_pointer()
            .tooltip(gui::kit::tooltip("Show the avatar (A)"))
            .on_click(cx.listener([](Companion& self, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                self.core->hidden = false;
                prefs::set(false, self.core->large);
                self.core->dirty = true;
                self.wake(vcx);
                vcx.notify();
            })));
}

/// The corner portrait: its chip and, while hovered, its controls.
gui::Div portrait(gui::Size box, float bottom, bool ready, gui::Div chip, gui::Div controls, Cx& cx)
{
    // A clear box over the card that the canvas paints, there to take the hover and hold the chip
    // and controls. Its margin and size have to agree with the portrait in `lay_out`.
    return std::move(
        gui::div()
            .id("ide-companion-portrait")
            .absolute()
            .right(px(12))
            .bottom(px(bottom))
            .w(px(box.width))
            .h(px(box.height))
            .on_hover(cx.listener([](Companion& self, const bool& hovered, gui::Window&, Cx& vcx) {
                self.core->hover = hovered;
                self.wake(vcx);
                vcx.notify();
            }))
            .child(gui::div()
                       .id("ide-companion-chip-box")
                       .absolute()
                       .left(px(8))
                       .bottom(px(8))
                       .opacity(ready ? 1.0f : 0.0f)
                       .child(std::move(chip)))
            .child(std::move(controls)));
}

} // namespace

// Brings the draw list and the paint state up to date with the core, without touching the element
// tree. Returns nothing until the canvas has recorded its bounds. It also decides whether `card`
// is set, which opens the cheap repaint path in `step`.
std::optional<Layout> Companion::show()
{
    card.reset();
    auto started = std::chrono::steady_clock::now();
    CompanionCore& c = *core;
    const float s = animation::ease(detail::clamp01(c.shown));
    const float collapse = animation::ease(detail::clamp01(c.collapse));
    const std::optional<gui::Bounds> p = *slot;

    CardPaint& paint_state = *m_painting;
    // The scale comes from the last paint and has to survive the reset below, since `build` uses
    // it for the clip.
    const float device_scale = paint_state.device_scale;
    paint_state = CardPaint {};
    paint_state.device_scale = device_scale;
    paint_state.draw_list = draw_list;
    paint_state.timer = paint_timer;
    // Without a slot the list and its key are both dropped, so the first call with a slot builds
    // afresh.
    if (!p) {
        draw_list->clear();
        built_for.reset();
        built_reach.reset();
        reach_stale = false;
        return std::nullopt;
    }
    Layout layout = lay_out(*p, c, s, collapse);
    build(layout, *p, s);
    record_perf(std::chrono::duration<float, std::milli>(std::chrono::steady_clock::now() - started).count());

    paint_state.card = s > 0.01f;
    paint_state.bounds = layout.figure;
    // Reaches 1 only when the figure is fully in the corner and not collapsed at all.
    paint_state.fade = (1 - collapse) * s;
    paint_state.framed = collapse > 0.99f;
    paint_state.frame = layout.orb;
    paint_state.accent = gesture_colour(c.animator.gesture());
    paint_state.opacity = (1 - collapse) * c.energy;
    // Dot sizes follow the size of the figure: a portrait 224 high with a span of 0.98 gives about
    // 0.76.
    paint_state.scale = layout.framing.size.y / layout.framing.span / 300.0f;
    // Hashes the fields set above, so it has to come after them.
    paint_state.ground = ground_key(paint_state);
    // Settled in the corner, the card holds everything that moves.
    if (paint_state.card && !paint_state.framed && c.shown >= 1.0f && c.collapse <= 0.0f)
        card = paint_state.bounds;
    return layout;
}

// Builds the tree around the figure: one canvas that paints it, then either the stage's chips and
// drag handling or the corner's orb or portrait. `show` runs first because the corner elements
// take their size from its layout.
gui::AnyElement Companion::render(gui::Window& drawn_in, Cx& cx)
{
    shown_in = drawn_in.id();
    CompanionCore& c = *core;
    const float s = animation::ease(detail::clamp01(c.shown));
    const std::optional<gui::Bounds> p = *slot;
    const bool was_laid_out = c.laid_out;
    const std::optional<Layout> layout = show();
    // The first layout can change the rate, so the wait in progress is cut short.
    if (c.laid_out != was_laid_out)
        wake(cx);

    // The canvas writes its bounds here during layout and the next `show` reads them, so the
    // figure uses the slot of the frame before. The first render has none and draws no figure.
    auto recorded = slot;
    gui::Div root = gui::div().id("ide-companion").size_full().relative();
    root.child(gui::canvas(
        [recorded](gui::Bounds bounds, gui::Window&, gui::App&) {
            *recorded = bounds;
            return 0;
        },
        // Read as it paints: a step that moves the figure alone repaints this canvas over the last tree.
        [painting = m_painting](gui::Bounds bounds, int&, gui::Window& window, gui::App&) {
            window.keep_canvas(FIGURE_CANVAS, false);
            paint_card(*painting, bounds, window);
        })
                   .absolute()
                   .inset_0());

    if (s < 0.5f) {
        root = with_stage_drag(std::move(root), cx);
        root.child(stage_chips(c, s, chip(false)));
    } else if (layout && p) {
        // The distance from the slot's bottom, with the same floor of 40 as `lay_out`. A slot 60
        // high with an inset of 50 gives 60 - 40 + 12 = 32, where the painted portrait ends.
        float bottom = p->size.height - std::max(p->size.height - c.host_inset, 40.0f) + 12;
        if (c.hidden) {
            root.child(hidden_orb(bottom, cx));
        } else {
            // The chip and the controls stay transparent until the figure has all but arrived in
            // the corner.
            bool ready = s > 0.98f;
            gui::Div controls = gui::div()
                                    .id("ide-companion-controls")
                                    .absolute()
                                    .top(px(6))
                                    .right(px(6))
                                    .flex()
                                    .flex_row()
                                    .gap(px(4))
                                    .opacity(ready && c.hover ? 1.0f : 0.0f);
            controls.child(control("ide-companion-still",
                c.still ? "activity/plan-play.svg" : "activity/plan-pause.svg",
                c.still ? "Animate the avatar" : "Hold the avatar still", cx, [](Companion& self, Cx& vcx) {
                    // Holding still lasts as long as this companion; unlike the size and the
                    // hidden state it is not written to the preferences.
                    self.core->still = !self.core->still;
                    self.core->dirty = true;
                    self.wake(vcx);
                    vcx.notify();
                }));
            controls.child(control("ide-companion-size",
                c.large ? "activity/avatar-shrink.svg" : "activity/avatar-enlarge.svg",
                c.large ? "Make the avatar smaller" : "Make the avatar bigger", cx,
                [](Companion& self, Cx& vcx) {
                    self.core->large = !self.core->large;
                    prefs::set(self.core->hidden, self.core->large);
                    self.core->dirty = true;
                    vcx.notify();
                }));
            controls.child(control("ide-companion-hide", "activity/avatar-hide.svg", "Hide the avatar (A)",
                cx, [](Companion& self, Cx& vcx) {
                    // Sets the state where `toggle_hidden` flips it, so a repeated click cannot
                    // bring the portrait back.
                    self.core->hidden = true;
                    prefs::set(true, self.core->large);
                    self.core->dirty = true;
                    self.wake(vcx);
                    vcx.notify();
                }));
            root.child(portrait({ layout->box.width, layout->box.height }, bottom, ready, chip(true),
                std::move(controls), cx));
        }
    }
    return root;
}

} // namespace avatar::companion
