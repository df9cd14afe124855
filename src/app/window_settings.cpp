/*
 * Offers the registry a list of settings rows, each with a callback that builds its element when
 * the row is drawn. A row reads the current state while it is built, and its controls write back
 * through one shared helper that re-reads the window's preferences, edits one field and stores the
 * whole set. The glass and material rows show what is in force in the glass layer but write to the
 * stored preferences, so the two can differ. The version row holds no state and only formats the
 * build information.
 */
#include "app/window_settings.hpp"

#include "registry/commands.hpp"
#include "registry/main_window.hpp"
#include "registry/registry.hpp"
#include "shell/build_info.hpp"
#include "ui/glass.hpp"
#include "ui/settings_rows.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"

#include <array>
#include <utility>

namespace app {

namespace palette = gui::kit::palette;
namespace rows = ui::settings_rows;
using desktop_ui_settings::NavigationDensity;
using desktop_ui_settings::SessionPreferences;
using desktop_ui_settings::WindowMaterial;
using gui::px;
using gui::rgb;

// Named apart from the other files' helpers, which share a unity file with these.
namespace window_settings_parts {
namespace {

/// The window compositor offers transparency; never on this platform.
constexpr bool TRANSPARENCY_AVAILABLE = false;

/// The glass preferences as the rows read them: unset counts as off, not forced, solid.
ui::glass::GlassPrefs glass_in_force()
{
    // The glass layer may have no preferences to give, so callers get a complete value either way
    // and need no check of their own.
    if (auto prefs = ui::glass::prefs())
        return *prefs;
    return { .glass = false, .forced_off = false, .material = WindowMaterial::Solid };
}

/// Changes one preference of what the window holds now.
template <class Value, class Edit> auto change(registry::MainWindow& main, Edit edit)
{
    // The window is held by pointer, so it must outlive the controls that keep this callback. The
    // edit is copied into the callback.
    return [window = &main, edit](Value value, gui::Window& w, gui::App& a) {
        // The preferences are read at the click, not when the row was built. Writing back a copy
        // from build time would undo whatever another row changed in between, as the whole set is
        // stored at once.
        SessionPreferences now = window->preferences();
        edit(now, value);
        window->set_preferences(now, w, a);
    };
}

gui::Div version_row()
{
    const auto& info = build_info::DesktopBuildInfo::current();
    // The fields are filled by position: product version, library version, commit, badge. All four
    // are strings, so a swapped pair would still compile and show the wrong text.
    SettingsBuild build { std::string(info.product_version), std::string(info.library_version),
        std::string(info.commit), info.dev_label() };
    return gui::div()
        .min_h(px(88))
        .flex()
        .flex_col()
        .gap(px(6))
        .child(rows::title("ORVILAN"))
        .child(
            gui::div().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child(settings_product_line(build)))
        .child(gui::div().text_xs().text_color(rgb(palette::TEXT_MUTED)).child("Build " + build.commit))
        .child(gui::div()
                   .id("settings-update-section")
                   .mt(px(6))
                   .pt(px(8))
                   .border_t_1()
                   .border_color(rgb(palette::RULE))
                   .flex()
                   .flex_col()
                   .gap(px(6))
                   .child(gui::div().text_xs().text_color(rgb(palette::ACCENT)).child(build.badge))
                   .child(gui::div()
                              .text_xs()
                              .text_color(rgb(palette::TEXT_MUTED))
                              .child("Updates are not in this build.")));
}

gui::Div density_row(registry::MainWindow& main)
{
    static constexpr std::array<std::pair<NavigationDensity, std::string_view>, 3> VALUES = { {
        { NavigationDensity::Full, "Full" },
        { NavigationDensity::SidebarOnly, "Sidebar only" },
        { NavigationDensity::Focus, "Focus" },
    } };
    // The value type has to be named, since `change` cannot deduce it from the window or the edit.
    auto set = change<NavigationDensity>(
        main, [](SessionPreferences& p, NavigationDensity density) { p.navigation_density = density; });
    NavigationDensity now = main.preferences().navigation_density;
    gui::Div buttons = rows::choices();
    for (size_t i = 0; i < VALUES.size(); ++i) {
        auto [value, label] = VALUES[i];
        // The buttons share one id and are told apart by their index, so an entry's place in
        // VALUES is part of its button's identity. Each handler keeps its own copy of the setter
        // and the value, which outlive this loop and the local names.
        buttons.child(rows::choice_button("settings-navigation-density-option", i, label, now == value, true,
            [set, value](gui::Window& w, gui::App& a) { set(value, w, a); }));
    }
    return rows::choice_row("Navigation density",
        "Choose the shell regions that remain visible around the workspace.", std::move(buttons));
}

gui::Div glass_row(registry::MainWindow& main)
{
    // One snapshot serves the description, the switch position and the forced state, so they agree
    // with each other within a build of the row.
    ui::glass::GlassPrefs glass = glass_in_force();
    // A forced-off run swaps the description for the reason and passes the forced state on to the
    // switch. The position shown comes from the glass in force, while a change goes to the stored
    // `glass_ui` preference.
    return rows::switch_row("Frosted glass",
        glass.forced_off ? "Turned off for this run (ORVILAN_DISABLE_GLASS or a benchmark)."
                         : "Menus, HUD cards and sidebars blur what is behind them. Off draws them solid.",
        "settings-glass-ui", glass.glass, glass.forced_off,
        "Frost floating panels with a live blur of what is behind them",
        change<bool>(main, [](SessionPreferences& p, bool on) { p.glass_ui = on; }));
}

gui::Div material_row(registry::MainWindow& main)
{
    static constexpr std::array<std::pair<WindowMaterial, std::string_view>, 3> VALUES = { {
        { WindowMaterial::Solid, "Solid" },
        { WindowMaterial::Mica, "Mica" },
        { WindowMaterial::Acrylic, "Acrylic" },
    } };
    auto set = change<WindowMaterial>(
        main, [](SessionPreferences& p, WindowMaterial material) { p.window_material = material; });
    // The selected button follows the material in force rather than the stored preference, unlike
    // the density row, which reads the preferences directly.
    WindowMaterial now = glass_in_force().material;
    gui::Div buttons = rows::choices();
    for (size_t i = 0; i < VALUES.size(); ++i) {
        auto [value, label] = VALUES[i];
        // Solid needs no transparency and can be chosen regardless. With TRANSPARENCY_AVAILABLE
        // false, Solid gives true, while Mica and Acrylic give false and are still listed, but as
        // unavailable.
        bool available = value == WindowMaterial::Solid || TRANSPARENCY_AVAILABLE;
        buttons.child(rows::choice_button("settings-window-material-option", i, label, now == value,
            available, [set, value](gui::Window& w, gui::App& a) { set(value, w, a); }));
    }
    return rows::choice_row("Window material",
        TRANSPARENCY_AVAILABLE
            ? "Let the desktop show through ORVILAN's windows. Mica and Acrylic need Windows 11 22H2 or "
              "later, go flat while a window is in the background, turn text antialiasing grayscale "
              "(no ClearType), and cost some GPU time."
            : "Unavailable: turn on Windows Settings > Personalization > Colors > Transparency effects "
              "first.",
        std::move(buttons));
}

std::vector<registry::SettingsRow> window_rows()
{
    using Main = registry::MainWindow;
    // The callbacks capture nothing and get the window as an argument when a row is built, so this
    // list can be made without a window. The version row ignores that argument because it depends
    // on the build alone.
    return {
        { "settings-build-information", "ORVILAN version, build and updates", 0,
            [](Main&, gui::Window&, gui::App&) { return version_row(); } },
        { "settings-navigation-density", "Navigation density", 30,
            [](Main& main, gui::Window&, gui::App&) { return density_row(main); } },
        { "settings-glass-row", "Frosted glass", 40,
            [](Main& main, gui::Window&, gui::App&) { return glass_row(main); } },
        { "settings-window-material", "Window material", 50,
            [](Main& main, gui::Window&, gui::App&) { return material_row(main); } },
    };
}

} // namespace
} // namespace window_settings_parts

void window_settings_offers(registry::Registry& registry)
{
    // The rows are listed when the page asks for them, not at registration; only the callback is
    // stored with the offer.
    registry.add(registry::SettingsPageOffer { registry::GENERAL_SETTINGS, "General",
        [](gui::App&) { return window_settings_parts::window_rows(); } });
}

std::string settings_product_line(const SettingsBuild& build)
{
    // The two versions are joined without comparing them, so equal ones both appear: product 0.2.0
    // with library 0.1.5 gives "Product v0.2.0 · v0.1.5".
    return "Product v" + build.product_version + " \u00b7 v" + build.library_version;
}

} // namespace app
