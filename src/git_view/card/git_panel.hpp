// The git card as another window hosts it (the brain window's HUD): the host's place holds the card's
// facts, or its title and state in one line; the panel keeps its own model and a lease on the git hub for
// as long as it lives.
#pragma once

#include "registry/panels.hpp"

#include <memory>

namespace rarar::git_card {

/// A git panel over the UI thread's git hub.
std::unique_ptr<registry::Panel> make_hosted(gui::App& app, registry::PanelHost host);

} // namespace rarar::git_card
