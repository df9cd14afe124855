// The canvas's Agent, Telemetry, brain and tasks cards, plugged into the canvas frame over one roster of
// the agents the canvas follows.
#pragma once

#include "canvas/view/agents.hpp"
#include "canvas/view/cards.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace rarar::lanes_hub {
class LanesHub;
}
namespace live_diff::hub {
class SessionHub;
}

namespace canvas::panels {

class Roster;

/// The live agents the panel cards and the view follow: the session the session hub follows and the
/// lanes the lanes hub reports (without hubs: one idle lane).
std::shared_ptr<Roster> make_roster(
    std::shared_ptr<live_diff::hub::SessionHub> sessions, std::shared_ptr<rarar::lanes_hub::LanesHub> hub);
/// The same roster as the view's agents (`ViewOptions::roster`).
std::shared_ptr<canvas::view::agents::Roster> as_view_roster(std::shared_ptr<Roster> roster);

/// Plugs the Agent, Telemetry, Brain and Tasks panel kinds; `data_root` holds "brain-settings.json".
void plug_agent_panels(canvas::view::cards::Cards& cards, std::shared_ptr<Roster> roster,
    std::optional<std::filesystem::path> data_root);

} // namespace canvas::panels
