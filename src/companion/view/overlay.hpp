// The cable overlay: a borderless, transparent pop-up window that never takes focus, laid over the gap
// between the live diff window and the brain window, where it draws the rope and the pulses that the
// followed session's events send along it. One per UI thread; the brain window opens and closes it.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "companion/cable/state.hpp"
#include "gui/core/app.hpp"
#include "gui/core/geometry.hpp"
#include "platform/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace gui {
class Path;
}

namespace cable::overlay {

/// The screen bounds (logical pixels) of the two windows the cable links: the live diff window first, then
/// the brain window; none while either is not open.
using Linked = std::function<std::optional<std::pair<gui::Bounds, gui::Bounds>>(gui::App&)>;

/// The rope's two ends for two window rectangles, in device pixels: the middles of their facing edges.
std::pair<physics::Vec2, physics::Vec2> anchors_between(gui::Bounds first, gui::Bounds second, float scale);
/// The overlay window's bounds (logical pixels) that hold a rope between two anchors with room to sag.
gui::Bounds overlay_bounds(physics::Vec2 a, physics::Vec2 b, float scale);

/// A stroke path of the smoothed line through `points` (window logical pixels); none below 2 points.
std::optional<gui::Path> smooth_path(std::span<const physics::Vec2> points);

class CableOverlay : public gui::Render<CableOverlay> {
public:
    CableOverlay(std::shared_ptr<live_diff::hub::SessionHub> hub, Linked linked, gui::WindowId window);

    gui::AnyElement render(gui::Window& window, gui::Context<CableOverlay>& cx) override;
    void start_refresh(gui::Context<CableOverlay>& cx);
    /// One step: the hub's new events become pulses, the window follows the linked windows, the rope moves.
    /// Returns whether the rope needs the next frame (else the next step is 100 ms away).
    bool update(gui::Context<CableOverlay>& cx);

    state::OverlayState state;
    std::shared_ptr<live_diff::hub::SessionHub> hub;
    std::shared_ptr<live_diff::hub::SubscriberQueue> events;
    Linked linked;
    gui::WindowId window_id;
    std::optional<gui::Bounds> placed;
    gui::Instant last_step {};
};

/// Opens the overlay unless one is open.
platform::Result<void> open(
    gui::App& app, Linked linked, std::shared_ptr<live_diff::hub::SessionHub> hub = nullptr);
/// Closes the open overlay, if any.
void close(gui::App& app);
/// The open overlay's window.
std::optional<gui::WindowId> open_window();
std::optional<gui::Entity<CableOverlay>> open_view();
/// The application's open windows, the overlay left out.
size_t app_windows(gui::App& app);

} // namespace cable::overlay
