// The canvas's panel cards whose bodies other subsystems build, plugged into the canvas frame: the git
// card here, the Agent, Telemetry and brain cards in agent_kinds.
#pragma once

#include "canvas/view/agents.hpp"
#include "canvas/view/cards.hpp"

#include <filesystem>
#include <functional>
#include <optional>

namespace canvas::panels {

/// Plugs the panel card kinds into a new canvas view.
void plug_panels(canvas::view::cards::Cards& cards);
/// Every live card kind the application has, terminals and browsers included (`ViewOptions::cards`),
/// without a data folder.
void plug_all(canvas::view::cards::Cards& cards);
/// The same, with the data folder that holds the brain's settings.
std::function<void(canvas::view::cards::Cards&)> plug_all_in(std::optional<std::filesystem::path> data_root);

/// The live card kinds of one canvas view and the live agents they and the view follow, over the UI
/// thread's session and lanes hubs (`ViewOptions::cards` and `ViewOptions::roster`).
struct LiveCards {
    std::function<void(canvas::view::cards::Cards&)> cards;
    std::shared_ptr<canvas::view::agents::Roster> roster;
};
LiveCards live_cards(std::optional<std::filesystem::path> data_root);

} // namespace canvas::panels
