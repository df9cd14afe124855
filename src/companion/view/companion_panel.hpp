// The companion as a panel that another window lays over its stage (the live diff window): one companion
// view, told on each of the host's refreshes what the stage shows, hidden and shown by the host's key.
#pragma once

#include "agents/live_diff/hub.hpp"
#include "companion/view/companion_view.hpp"
#include "registry/panels.hpp"

#include <memory>

namespace avatar::companion {

class CompanionPanel final : public registry::Panel {
public:
    explicit CompanionPanel(gui::Entity<Companion> entity);

    gui::AnyElement element(gui::Window& window, gui::App& app) override;
    void stage(const registry::PanelStage& stage, gui::App& app) override;
    void toggle_hidden(gui::App& app) override;

    gui::Entity<Companion> entity;
};

/// The companion over `hub` (none: the UI thread's); null when it is switched off or cannot be built.
std::unique_ptr<registry::Panel> make_hosted(
    gui::App& app, std::shared_ptr<live_diff::hub::SessionHub> hub = nullptr);

} // namespace avatar::companion
