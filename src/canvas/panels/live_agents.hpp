// The live agents a canvas view of the application follows, over one roster: the agents the view shows,
// the agent its panel cards follow and the edits its IDE card replays.
#pragma once

#include "canvas/view/canvas_view.hpp"

#include <memory>

namespace rarar::lanes_hub {
class LanesHub;
}
namespace live_diff::hub {
class SessionHub;
}

namespace canvas::panels {

/// Gives `options` one roster of the live agents (`roster`, `followed` and `edits`) over `sessions`, the
/// session the session hub follows, and `lanes`, every other live session. Either hub may be missing;
/// without hubs the cards follow one idle lane.
void follow_agents(canvas::view::ViewOptions& options, std::shared_ptr<live_diff::hub::SessionHub> sessions,
    std::shared_ptr<rarar::lanes_hub::LanesHub> lanes);

/// The canvas's own live card kinds: the terminal and the browser cards (`ViewOptions::cards`).
void plug_own(canvas::view::cards::Cards& cards);

/// The options of a canvas view of the application: the profile's, its data folder, the canvas's own
/// cards and the live agents over the UI thread's session and lanes hubs.
canvas::view::ViewOptions view_options(
    bool standalone, const std::optional<std::filesystem::path>& data_root);

} // namespace canvas::panels
