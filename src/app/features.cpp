#include "app/features.hpp"

#include "app/window_settings.hpp"
#include "brain/feature.hpp"
#include "canvas/feature.hpp"
#include "chat/feature.hpp"
#include "codex/feature.hpp"
#include "companion/feature.hpp"
#include "discovery/feature.hpp"
#include "git_view/feature.hpp"
#include "inspector/feature.hpp"
#include "live_diff/feature.hpp"
#include "measurement/feature.hpp"
#include "memory_view/feature.hpp"
#include "plan_view/feature.hpp"
#include "registry/registry.hpp"
#include "tasks/feature.hpp"
#include "velk/feature.hpp"

namespace app {

std::shared_ptr<registry::Registry> features()
{
    // Detached windows first, in the order of the main window's launchers.
    static const registry::Feature FEATURES[] = {
        inspector::feature::offers,
        live_diff::feature::offers,
        rarar::feature::offers,
        git_view::feature::offers,
        plan_view::feature::offers,
        memory_view::feature::offers,
        canvas::feature::offers,
        // Cards on the canvas, and the tasks panel the brain window hosts.
        tasks::feature::offers,
        // The companion over the live diff stage and the cable the brain window switches.
        avatar::feature::offers,
        // The Chat mode, its other sources, and Codex's and the human room's shares of the main window.
        chat::feature::offers,
        velk::feature::offers,
        codex::feature::offers,
        // The palette, attention, find, the settings dialog and the tours.
        discovery::feature::offers,
        // A measurement run's share of the main window.
        benchmark::feature::offers,
        // The window's own settings rows.
        window_settings_offers,
    };
    static const std::shared_ptr<registry::Registry> made = registry::make(FEATURES);
    return made;
}

void install_features(gui::App& app)
{
    registry::install(app, features());
}

} // namespace app
