#include "velk/feature.hpp"

#include "registry/chat_sources.hpp"
#include "registry/registry.hpp"
#include "velk/view/chat_source.hpp"
#include "velk/view/discovery_source.hpp"

namespace velk::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::ChatSourceOffer { "velk",
        [](const registry::ChatSourceOptions& options,
            gui::App& app) -> std::unique_ptr<registry::ChatSourceView> {
            return std::make_unique<view::ChatSource>(options, app);
        } });
    // The panel is the chat's Velk source, which the overlays reach through the chat's.
    registry.add(
        app::DiscoverySourceOffer { [](app::DiscoverySources& sources, registry::MainWindow&, gui::App&) {
            sources.velk = view::discovery_source(sources);
        } });
}

} // namespace velk::feature
