// The telemetry cards of one followed agent on screen: Context, Session, Tools, Regions and Mood, each
// folding under its header. The same view serves every host; the host owns the cards and applies their
// clicks through `TelemetryAccess`.
#pragma once

#include "brain/rarar/telemetry.hpp"
#include "gui/element/div.hpp"

#include <functional>
#include <memory>
#include <vector>

namespace rarar::telemetry {

/// Runs a change on the host's cards inside an update of the host, which then draws again; holds the host
/// weakly.
using TelemetryAccess = std::function<void(gui::App&, const std::function<void(TelemetryCards&)>&)>;

/// The five cards in order; their bodies are kept in `window` while what they show holds. Without
/// `publish`, the bars go on reading the numbers last handed over.
std::vector<gui::Div> render_cards(const TelemetryCards& cards, std::shared_ptr<const TelemetryAccess> access,
    gui::Window& window, bool publish = true);

/// Whether `bar` (a `TelemetryLive` bar), where it last painted, would draw other pixels from the cards'
/// eased numbers than it drew: numbers that moved less than its pixels show draw the same.
bool draws_anew(const TelemetryCards& cards, size_t bar);

/// A label and a Menlo value at the two ends of a row.
gui::Div row(gui::SharedString label, gui::SharedString value, uint32_t colour);
/// A `width` px bar filled to `fraction` (clamped).
gui::Div track(float fraction, float width, uint32_t colour);

} // namespace rarar::telemetry
