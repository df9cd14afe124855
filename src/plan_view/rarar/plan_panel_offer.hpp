// The plan panel as another window hosts it: a `PlanBody` entity made on the host's first tick, refreshed on
// each of the host's ticks with the agent of the session the host shows.
#pragma once

#include "plan_view/rarar/plan_panel.hpp"
#include "registry/panels.hpp"

#include <functional>
#include <memory>

namespace rarar::plan_panel {

/// A plan panel for a host window over the UI thread's hubs; its sentences and clicks go through `host`.
std::unique_ptr<registry::Panel> make_hosted(gui::App& app, registry::PanelHost host);
/// The same over the state `make_state` gives at the first tick.
std::unique_ptr<registry::Panel> make_hosted(
    registry::PanelHost host, std::function<PlanState(gui::Instant now)> make_state);

} // namespace rarar::plan_panel
