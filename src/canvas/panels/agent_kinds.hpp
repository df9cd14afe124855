// The canvas's Agent, Telemetry, brain and tasks cards, plugged into the canvas frame over one roster of
// the agents the canvas follows.
#pragma once

#include "canvas/view/cards.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace rarar::lanes_hub {
class LanesHub;
}

namespace canvas::panels {

class Roster;

/// The agents the live panels follow: the lanes the hub reports (none without a hub: one idle lane).
std::shared_ptr<Roster> make_roster(std::shared_ptr<rarar::lanes_hub::LanesHub> hub);

/// Plugs the Agent, Telemetry, Brain and Tasks panel kinds; `data_root` holds "brain-settings.json".
void plug_agent_panels(canvas::view::cards::Cards& cards, std::shared_ptr<Roster> roster,
    std::optional<std::filesystem::path> data_root);

} // namespace canvas::panels
