// The tasks panel as another window hosts it: the background tasks of the session the session hub follows,
// fed from the panel's own subscription to the hub. The host places its body, lays its stop confirmation
// over the whole window and shows how many tasks run on its tab.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "registry/panels.hpp"
#include "tasks/procs.hpp"

#include <memory>

namespace rarar::tasks_panel {

/// A tasks panel over the UI thread's session hub and the system's processes; its notices go to `host`.
std::unique_ptr<registry::Panel> make_hosted(registry::PanelHost host);
/// The same over `hub` (none: no session) and `processes`.
std::unique_ptr<registry::Panel> make_hosted(registry::PanelHost host,
    std::shared_ptr<live_diff::hub::SessionHub> hub, std::shared_ptr<tasks::procs::ProcessSystem> processes);

} // namespace rarar::tasks_panel
