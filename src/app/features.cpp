#include "app/features.hpp"

#include "brain/feature.hpp"
#include "canvas/feature.hpp"
#include "chat/feature.hpp"
#include "chrome/window_settings.hpp"
#include "codex/feature.hpp"
#include "companion/feature.hpp"
#include "discovery/feature.hpp"
#include "git_view/feature.hpp"
#include "inspector/feature.hpp"
#include "live_diff/feature.hpp"
#include "measurement/feature.hpp"
#include "memory_view/feature.hpp"
#include "plan_view/feature.hpp"
#include "registry/commands.hpp"
#include "registry/main_window.hpp"
#include "registry/registry.hpp"
#include "tasks/feature.hpp"
#include "velk/feature.hpp"

namespace app {

namespace {

using desktop_ui_settings::SessionPreferences;

/// A row's choice changes one preference of what the window holds now.
template <class Value, class Edit>
ui::chrome::SettingsChange<Value> change(registry::MainWindow& main, Edit edit)
{
    return [window = &main, edit](Value value, gui::Window& w, gui::App& a) {
        SessionPreferences now = window->preferences();
        edit(now, value);
        window->set_preferences(now, w, a);
    };
}

/// The glass preferences as the rows read them: unset counts as off, not forced, solid.
ui::glass::GlassPrefs glass_in_force()
{
    return ui::glass::prefs().value_or(ui::glass::GlassPrefs {
        .glass = false, .forced_off = false, .material = desktop_ui_settings::WindowMaterial::Solid });
}

/// The main window's own rows, around the sounds' (10, 20).
void window_settings_offers(registry::Registry& registry)
{
    using Main = registry::MainWindow;
    using namespace desktop_ui_settings;
    registry.add(registry::SettingsPageOffer {
        registry::GENERAL_SETTINGS, "General", [](gui::App&) {
            return std::vector<registry::SettingsRow> {
                { "settings-build-information", "ORVILAN version, build and updates", 0,
                    [](Main&, gui::Window&, gui::App&) {
                        return ui::chrome::version_row(ui::chrome::current_build());
                    } },
                { "settings-navigation-density", "Navigation density", 30,
                    [](Main& main, gui::Window&, gui::App&) {
                        return ui::chrome::density_row(main.preferences().navigation_density,
                            change<NavigationDensity>(main, [](SessionPreferences& p, NavigationDensity d) {
                                p.navigation_density = d;
                            }));
                    } },
                { "settings-glass-row", "Frosted glass", 40,
                    [](Main& main, gui::Window&, gui::App&) {
                        return ui::chrome::glass_row(glass_in_force(),
                            change<bool>(main, [](SessionPreferences& p, bool on) { p.glass_ui = on; }));
                    } },
                { "settings-window-material", "Window material", 50,
                    [](Main& main, gui::Window&, gui::App&) {
                        return ui::chrome::material_row(glass_in_force().material, false,
                            change<WindowMaterial>(main,
                                [](SessionPreferences& p, WindowMaterial m) { p.window_material = m; }));
                    } },
            };
        } });
}

} // namespace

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
