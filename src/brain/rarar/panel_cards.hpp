// The canvas's Agent and Telemetry cards: views that hold the HUD card and the telemetry cards of the
// agent the canvas follows, decide on each canvas tick whether anything they draw changed, and draw.
// The same card models serve the brain window. UI thread only.
#pragma once

#include "brain/rarar/hud.hpp"
#include "brain/rarar/hud_view.hpp"
#include "brain/rarar/telemetry.hpp"
#include "gui/core/app.hpp"
#include "gui/kit/palette.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace rarar::agent_card {

/// The canvas's own surface for its HUD card.
inline constexpr uint32_t CANVAS_SURFACE = gui::kit::palette::opaque(gui::kit::palette::CANVAS_CARD);
/// The step a card's first tick takes, long enough for every eased value to reach its target.
inline constexpr float SETTLE_SECONDS = 2.0f;

class AgentCardBody : public gui::Render<AgentCardBody> {
public:
    std::optional<uint64_t> last_drawn;
    std::optional<uint64_t> last_eased;
    std::optional<uint64_t> last_revealed;
    /// The window the card was last built in: where a change of the eased values or the reveals alone
    /// repaints them.
    std::optional<gui::WindowId> window;
    hud::HudCard hud;
    std::array<float, 2> size {};
    hud::HudScrolls scrolls;

    /// Reads the HUD settings from "brain-settings.json" in `data_root` (defaults without one, and then
    /// nothing is saved). The canvas names no keys, so the tooltips name none.
    AgentCardBody(uint32_t surface, const std::optional<std::filesystem::path>& data_root);

    /// The canvas's tick: true when the card must be drawn again. When only the eased vitals and mood or
    /// the reveals moved it asks the card's window to repaint just those.
    bool tick(agent::AgentBrain& brain, const std::optional<lanes::LaneKey>& lane, hud::HudWho who,
        platform::time::Instant now, bool snap, float dt, float width, float height, gui::App& app);
    gui::AnyElement render(gui::Window& window, gui::Context<AgentCardBody>& cx) override;
};

} // namespace rarar::agent_card

namespace rarar::telemetry_card {

class TelemetryCardBody : public gui::Render<TelemetryCardBody> {
public:
    telemetry::TelemetryCards cards;
    std::optional<uint64_t> last_drawn;
    std::optional<platform::time::Instant> last_paint;
    hud::HudWho who;

    /// True when the card must be drawn again: something it shows changed, the followed agent changed,
    /// or a second has passed since it was last drawn (the ages it shows move on).
    bool tick(
        const agent::AgentBrain& brain, hud::HudWho next, platform::time::Instant now, bool snap, float dt);
    gui::AnyElement render(gui::Window& window, gui::Context<TelemetryCardBody>& cx) override;
};

/// The nine glows the Regions card shows: the brain's own, with Memory lit by the context's fill and a
/// compaction.
std::array<float, agent::REGION_COUNT> region_glows(const agent::AgentBrain& brain);

} // namespace rarar::telemetry_card
