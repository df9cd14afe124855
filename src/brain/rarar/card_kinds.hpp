// The brain's cards on the canvas: the Agent, Telemetry and brain card kinds, each over the agent the
// canvas view follows. UI thread only.
#pragma once

namespace registry {
class Registry;
}

namespace rarar::card_kinds {

/// Offers the three kinds; a view without live agents keeps those cards as tiles.
void offer(registry::Registry& registry);

} // namespace rarar::card_kinds
