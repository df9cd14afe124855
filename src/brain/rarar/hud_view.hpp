// The agent HUD card on screen: its header (identity, state, ribbon, vitals with the mood field), cues,
// the five foldable sections with their bodies and the thought reader, "More below", and the compact
// state pill. The same view serves every host; the host owns the card and its scroll positions and
// applies the card's clicks through `HudAccess`.
#pragma once

#include "brain/rarar/hud.hpp"
#include "gui/element/div.hpp"
#include "gui/element/scroll_handle.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rarar::hud {

/// A change a click makes to the host's card.
using HudChange = std::function<void(HudCard&)>;
/// Runs a change on the host's card inside an update of the host, which then draws again; holds the host
/// weakly, so a click after the host has gone does nothing.
using HudAccess = std::function<void(gui::App&, const HudChange&)>;

/// The scroll positions of one card, which outlive its elements.
struct HudScrolls {
    gui::ScrollHandle sections;
    gui::ScrollHandle thought;
};

/// The whole card in `base` (the host's id, fill, border and rounding), `width` wide and at most
/// `max_height` high. Scrolls the thought reader to its top when the card asks for it. With `keep` (a key
/// unique in the window), the card keeps its pixels under keys made from it, so that what repaints under
/// or beside it composites them instead of painting it again; what eases or fades in as it paints (bars,
/// mood, ring, reveals) paints over them. Without `publish`, its canvases go on reading the numbers and
/// reveals last handed over: for a build that does not repaint the card.
gui::Div render_agent_card(HudCard& card, gui::Div base, float width, float max_height,
    const HudScrolls& scrolls, std::shared_ptr<const HudAccess> access,
    std::optional<uint64_t> keep = std::nullopt, bool publish = true);
/// The one-line state pill that stands in for the card in a narrow column.
gui::Div render_pill(const HudCard& card, gui::Div element, float width);
/// Whether the canvas of `part` (a `HudLive` part), where it last painted, would draw other pixels from
/// the card's eased numbers or the pill's reveal than it drew: one that moved less than its pixels show
/// draws the same, and a ripple faded to no alpha draws nothing.
bool draws_anew(const HudCard& card, size_t part);

/// What a section's header shows on the right while it is folded.
std::string section_summary(const HudCard& card, size_t section, int64_t now_ms);
/// The state's title, colour and icon for a face kind (an activity, the prompt or nothing).
struct StateLook {
    std::string_view title;
    uint32_t colour = 0;
    std::string_view icon;
};
StateLook state_look(uint8_t kind);
/// The masked thought's bars: one width per word of the first 36, 6 to 66 px.
std::vector<float> mask_bars(std::string_view text);
/// The tooltip of the collapse button.
std::string_view collapse_tooltip(bool collapsed, bool shortcuts);

} // namespace rarar::hud
