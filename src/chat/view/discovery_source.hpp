// What the palette, the attention center and find in chat read and open of the native chat in the main
// window's Chat mode. It reaches the mode when it is asked. UI thread only.
#pragma once

#include "discovery/app/discovery_sources.hpp"

#include <memory>

namespace registry {
class MainWindow;
}

namespace chat_view {

std::shared_ptr<app::ChatDiscovery> discovery_source(registry::MainWindow& window);

} // namespace chat_view
