// What the palette, the attention center and find in chat read and open of the Velk source, whose panel
// the chat shows among its sources. UI thread only.
#pragma once

#include "discovery/app/discovery_sources.hpp"

#include <memory>

namespace velk::view {

/// Reaches the panel through the chat's source in `sources`, when it is asked.
std::shared_ptr<app::VelkDiscovery> discovery_source(const app::DiscoverySources& sources);

} // namespace velk::view
