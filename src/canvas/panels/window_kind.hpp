// The canvas window as the application registers it: the canvas kind, whose views take the options of a
// canvas view of the application (its live cards and agents, `view_options`).
#pragma once

#include "canvas/panels/live_agents.hpp"
#include "canvas/window.hpp"

namespace canvas::panels {

extern const window_host::Kind WINDOW_KIND;

} // namespace canvas::panels
