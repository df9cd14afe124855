// What the palette, the attention center and find in chat read and open of Codex task control and the
// human room in the main window. Each reaches its part of the window when it is asked. UI thread only.
#pragma once

#include "discovery/app/discovery_sources.hpp"

#include <memory>

namespace registry {
class MainWindow;
}

namespace codex::view {

/// Task control's share; a transcript it moves is redrawn through the chat's source in `sources`.
std::shared_ptr<app::CodexDiscovery> codex_discovery(
    registry::MainWindow& window, const app::DiscoverySources& sources);
std::shared_ptr<app::RoomDiscovery> room_discovery(registry::MainWindow& window);

} // namespace codex::view
