/*
 * Registers factories for two main-window parts, a chat source and the discovery sources; each one
 * builds its objects when the registry's user calls it with a window, options or app, so no view
 * object is constructed while offers() itself runs.
 */
#include "codex/feature.hpp"

#include "codex/view/chat_source.hpp"
#include "codex/view/discovery_sources.hpp"
#include "codex/view/room_part.hpp"
#include "codex/view/task_control_part.hpp"
#include "registry/chat_sources.hpp"
#include "registry/registry.hpp"

namespace codex::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::MainPartOffer { view::ROOM_PART,
        [](registry::MainWindow& window, gui::App& app) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<view::RoomPart>(window, app);
        } });
    registry.add(registry::MainPartOffer { view::TASK_CONTROL_PART,
        [](registry::MainWindow& window, gui::App&) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<view::TaskControlPart>(&window);
        } });
    registry.add(registry::ChatSourceOffer { "codex",
        [](const registry::ChatSourceOptions& options,
            gui::App& app) -> std::unique_ptr<registry::ChatSourceView> {
            return std::make_unique<view::ChatSource>(options, app);
        } });
    // Unlike the factories above, this one returns nothing: it fills two members of the caller's
    // DiscoverySources, which codex_discovery also receives.
    registry.add(app::DiscoverySourceOffer {
        [](app::DiscoverySources& sources, registry::MainWindow& window, gui::App&) {
            sources.codex = view::codex_discovery(window, sources);
            sources.room = view::room_discovery(window);
        } });
}

} // namespace codex::feature
