/*
 * Registers a single main-part offer whose factory builds a new `DiscoveryPart` for the given
 * window and hands its ownership to the caller.
 */
#include "discovery/feature.hpp"

#include "discovery/discovery_view/discovery_part.hpp"
#include "registry/registry.hpp"

namespace discovery::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::MainPartOffer { discovery_view::DISCOVERY_PART,
        [](registry::MainWindow& window, gui::App& app) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<discovery_view::DiscoveryPart>(window, app);
        } });
}

} // namespace discovery::feature
