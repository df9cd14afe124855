// The avatar companion on screen: the view entity that the live diff window places over its stage. Its
// frame-paced task ticks the companion's state at the rate the state asks for, and its render lays the
// figure out as the stage view or the corner portrait, builds the draw list and returns the canvas, the
// activity chip, the caption, the orb and the portrait's controls. UI thread only.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "companion/avatar/companion.hpp"
#include "companion/avatar/render.hpp"
#include "gui/core/app.hpp"
#include "gui/core/clock.hpp"
#include "gui/core/geometry.hpp"
#include "gui/element/div.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

namespace avatar::companion {

/// Milliseconds spent in the companion's paint callback and how many paints, for the performance line.
struct PaintTimer {
    float total_ms = 0;
    uint32_t count = 0;
};

/// The figure's rectangle, the portrait box and the framing for one render (window pixels).
struct Layout {
    gui::Bounds figure;
    gui::Size box;
    gui::Bounds orb;
    bool compact = false;
    render::Framing framing;
};

/// Lays the figure out in `slot` (the companion's own bounds) for eased presence `s` and collapse `c`.
Layout lay_out(gui::Bounds slot, const CompanionCore& core, float s, float c);

/// Where painting `list` can touch pixels (window coordinates, antialiased edges included); none for an
/// empty list.
std::optional<gui::Bounds> reach(const render::DrawList& list);

/// What a list painted within `card` (the figure's clip) may leave out, for a device of `device_scale`
/// pixels per pixel: how far past the card a dot's pixels may still show.
render::Clip card_clip(gui::Bounds card, float device_scale);

enum class PerfState : uint8_t { Unset, On, Off };

/// What the figure's canvas paints, read when it paints.
struct CardPaint;

/// The task's wait for its next step, in whole frames.
struct FrameWait;

class Companion : public gui::Render<Companion> {
public:
    /// None when ORVILAN_DISABLE_COMPANION is set (to anything) or the rig cannot be built.
    static std::optional<gui::Entity<Companion>> spawn(
        gui::App& app, std::shared_ptr<live_diff::hub::SessionHub> hub = nullptr);

    Companion(std::unique_ptr<CompanionCore> core, std::shared_ptr<live_diff::hub::SessionHub> hub,
        gui::Instant now);

    gui::AnyElement render(gui::Window& window, gui::Context<Companion>& cx) override;

    /// The host's inputs on each of its refreshes: whether an edit replay is on screen, the height kept
    /// free at the stage's bottom, its status text and whether the detached canvas window is open.
    void set_host(bool active, float inset, std::optional<std::string_view> caption, bool canvas_open,
        gui::Context<Companion>& cx);
    /// The host's "a" key: hides or shows the portrait and remembers it.
    void toggle_hidden(gui::Context<Companion>& cx);
    /// One step of the task; returns the rate before the next wait. A step that only moves the figure
    /// repaints what the figure covers (its portrait card, or where it stood and stands in the stage);
    /// any other change redraws the window.
    Rate step(Rate rate, gui::Context<Companion>& cx);
    /// Forgets the frame built last, so that the next render builds afresh (tests compare the two).
    void forget_built() { built_for.reset(); }
    /// Something the rate rule reads changed from outside the steps: a wait of several frames ends at the
    /// next frame, so that the new rate applies as soon as with a wake-up every frame.
    void wake(gui::App& app);

    /// The key the figure's canvas repaints under without a new tree (gui::Window::refresh_canvas).
    static constexpr uint64_t FIGURE_CANVAS = 0x434f'4d50'4649'4755; // "COMPFIGU"

    std::unique_ptr<CompanionCore> core;
    std::shared_ptr<live_diff::hub::SessionHub> hub;
    std::shared_ptr<live_diff::hub::SubscriberQueue> subscription;
    std::shared_ptr<render::DrawList> draw_list = std::make_shared<render::DrawList>();
    std::shared_ptr<std::optional<gui::Bounds>> slot = std::make_shared<std::optional<gui::Bounds>>();
    std::shared_ptr<PaintTimer> paint_timer = std::make_shared<PaintTimer>();
    gui::Instant created {};
    gui::Instant last_tick {};
    uint8_t skip_count = 0;
    PerfState perf_state = PerfState::Unset;
    std::optional<std::chrono::steady_clock::time_point> perf_since;
    uint32_t perf_frames = 0;
    float perf_build_ms = 0;
    uint64_t perf_primitives = 0;
    /// Frames built, for tests and the benchmark.
    uint64_t builds = 0;
    /// Steps that did work: each may have moved anything the figure shows.
    uint64_t steps = 0;
    /// The window the last frame drew the companion in, and its portrait card there (none while the
    /// figure fills the stage, shrinks into the orb or is moving between the two).
    std::optional<gui::WindowId> shown_in;
    std::optional<gui::Bounds> card;

private:
    /// What a built frame depends on besides the state the steps move.
    struct BuiltFor {
        uint64_t steps = 0;
        gui::Bounds slot;
        float host_inset = 0;
        float spin = 0;
        bool large = false;
        bool still = false;
        bool reduce_motion = false;
        bool operator==(const BuiltFor&) const = default;
    };
    BuiltFor built_key(gui::Bounds slot) const;
    /// Builds the draw list for `layout` unless the one kept was built from the same state.
    void build(const Layout& layout, gui::Bounds slot, float s);
    /// Lays the figure out in the slot the last frame gave it, builds it and hands its canvas what to
    /// paint; none without a slot.
    std::optional<Layout> show();
    std::shared_ptr<CardPaint> m_painting;
    std::shared_ptr<FrameWait> m_wait;
    std::optional<BuiltFor> built_for;
    /// Where the draw list built last paints; taken when a step asks (only the stage's steps do).
    std::optional<gui::Bounds> built_reach;
    bool reach_stale = false;
    std::optional<gui::Bounds> built_reach_now();

    void start(gui::Context<Companion>& cx);
    /// Tells the window when the step waited for comes.
    void expect_step(gui::App& app);
    /// Whether the performance line is printed (ORVILAN_COMPANION_PERF, read once).
    bool perf_on();
    void record_perf(float build_ms);
    gui::Div chip(bool compact) const;
    gui::Div control(std::string_view id, std::string_view icon, std::string_view tip,
        gui::Context<Companion>& cx, void (*act)(Companion&, gui::Context<Companion>&));
};

} // namespace avatar::companion
