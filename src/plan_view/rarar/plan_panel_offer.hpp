// The plan panel as another window hosts it: a `PlanBody` entity made on the host's first tick, refreshed on
// each of the host's ticks with the agent of the session the host shows; and as the canvas's plan card,
// refreshed while the card is live, with no agent of its own.
#pragma once

#include "plan_view/rarar/plan_panel.hpp"
#include "registry/canvas_cards.hpp"
#include "registry/panels.hpp"

#include <functional>
#include <memory>

namespace rarar::plan_panel {

/// A plan panel for a host window over the UI thread's hubs; its sentences and clicks go through `host`.
std::unique_ptr<registry::Panel> make_hosted(gui::App& app, registry::PanelHost host);
/// The same over the state `make_state` gives at the first tick.
std::unique_ptr<registry::Panel> make_hosted(
    registry::PanelHost host, std::function<PlanState(gui::Instant now)> make_state);

/// The canvas's plan card kind: one body for the one live plan card, over the UI thread's hubs.
std::shared_ptr<canvas::view::cards::CardKind> plan_cards(bool standalone);
/// The same over the state `make_state` gives when the body is made.
std::shared_ptr<canvas::view::cards::CardKind> plan_cards(
    bool standalone, std::function<PlanState(gui::Instant now)> make_state);

} // namespace rarar::plan_panel
