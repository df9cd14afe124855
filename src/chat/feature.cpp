/*
 * Hands the registry four offers for the native chat: the Chat mode, a main part, a discovery
 * source and rows for the general settings page. Each offer carries a function that builds its
 * piece when called, so no view is created during registration.
 */
#include "chat/feature.hpp"

#include "chat/view/brain_part.hpp"
#include "chat/view/discovery_source.hpp"
#include "chat/view/mode.hpp"
#include "chat/view/sound_settings.hpp"
#include "registry/commands.hpp"
#include "registry/registry.hpp"

namespace chat::feature {

void offers(registry::Registry& registry)
{
    registry.add(registry::ModeOffer { app::DesktopMode::Chat,
        [](registry::MainWindow& window, gui::App&) -> std::unique_ptr<registry::ModeView> {
            // The mode is bound to the native source here; the window is passed on, not owned.
            return std::make_unique<chat_view::ChatMode>(window, app::ChatSource::Native);
        } });
    registry.add(registry::MainPartOffer { chat_view::BRAIN_PART,
        [](registry::MainWindow& window, gui::App& app) -> std::unique_ptr<registry::MainPart> {
            return std::make_unique<chat_view::BrainPart>(window, app);
        } });
    registry.add(
        app::DiscoverySourceOffer { [](app::DiscoverySources& sources, registry::MainWindow& window,
                                        gui::App&) { sources.chat = chat_view::discovery_source(window); } });
    registry.add(registry::SettingsPageOffer {
        registry::GENERAL_SETTINGS, "General", [](gui::App&) { return chat_view::sound_settings_rows(); } });
}

} // namespace chat::feature
