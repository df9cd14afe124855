/*
 * Builds the settings rows that belong to the main window, without keeping any state of its own.
 * Each row is drawn from the values passed in, and a choice calls the supplied callback, so the
 * caller must store the new value and draw again for the mark to move. The two lists of choices
 * work alike: a constant table pairs each value with its label, and its order is the order of the
 * buttons.
 */
#include "chrome/window_settings.hpp"

#include "shell/build_info.hpp"
#include "ui/settings_rows.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"

#include <array>
#include <utility>

namespace ui::chrome {

namespace palette = gui::kit::palette;
namespace rows = ui::settings_rows;
using desktop_ui_settings::NavigationDensity;
using desktop_ui_settings::WindowMaterial;
using gui::px;
using gui::rgb;

SettingsBuild current_build()
{
    // The texts are copied into strings, so the result does not depend on the build info staying
    // around.
    const auto& info = build_info::DesktopBuildInfo::current();
    return { std::string(info.product_version), std::string(info.library_version), std::string(info.commit),
        info.dev_label() };
}

gui::Div version_row(const SettingsBuild& build)
{
    // The height is a minimum, so the row can grow with its text. The badge stands on its own line
    // in the update section, under a rule.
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

gui::Div density_row(NavigationDensity now, SettingsChange<NavigationDensity> set)
{
    static constexpr std::array<std::pair<NavigationDensity, std::string_view>, 3> VALUES = { {
        { NavigationDensity::Full, "Full" },
        { NavigationDensity::SidebarOnly, "Sidebar only" },
        { NavigationDensity::Focus, "Focus" },
    } };
    gui::Div buttons = rows::choices();
    for (size_t i = 0; i < VALUES.size(); ++i) {
        auto [value, label] = VALUES[i];
        // The index tells apart the options that share one id. The callback is copied into each
        // handler because several buttons need it, and the value is captured by copy since the
        // loop variables are gone when a click comes.
        buttons.child(rows::choice_button("settings-navigation-density-option", i, label, now == value, true,
            [set, value](gui::Window& w, gui::App& a) { set(value, w, a); }));
    }
    return rows::choice_row("Navigation density",
        "Choose the shell regions that remain visible around the workspace.", std::move(buttons));
}

gui::Div glass_row(const ui::glass::GlassPrefs& glass, SettingsChange<bool> set)
{
    // When glass is forced off, the switch still shows the stored preference; the flag changes the
    // description and is also handed to the switch.
    return rows::switch_row("Frosted glass",
        glass.forced_off ? "Turned off for this run (ORVILAN_DISABLE_GLASS or a benchmark)."
                         : "Menus, HUD cards and sidebars blur what is behind them. Off draws them solid.",
        "settings-glass-ui", glass.glass, glass.forced_off,
        "Frost floating panels with a live blur of what is behind them", std::move(set));
}

gui::Div material_row(WindowMaterial now, bool transparency, SettingsChange<WindowMaterial> set)
{
    static constexpr std::array<std::pair<WindowMaterial, std::string_view>, 3> VALUES = { {
        { WindowMaterial::Solid, "Solid" },
        { WindowMaterial::Mica, "Mica" },
        { WindowMaterial::Acrylic, "Acrylic" },
    } };
    gui::Div buttons = rows::choices();
    for (size_t i = 0; i < VALUES.size(); ++i) {
        auto [value, label] = VALUES[i];
        // Solid can be chosen at all times. Without transparency Mica and Acrylic are unavailable,
        // yet a stored Mica is still marked as the current one, because the mark depends only on
        // `now`.
        bool available = value == WindowMaterial::Solid || transparency;
        buttons.child(rows::choice_button("settings-window-material-option", i, label, now == value,
            available, [set, value](gui::Window& w, gui::App& a) { set(value, w, a); }));
    }
    return rows::choice_row("Window material",
        transparency
            ? "Let the desktop show through ORVILAN's windows. Mica and Acrylic need Windows 11 22H2 or "
              "later, go flat while a window is in the background, turn text antialiasing grayscale "
              "(no ClearType), and cost some GPU time."
            : "Unavailable: turn on Windows Settings > Personalization > Colors > Transparency effects "
              "first.",
        std::move(buttons));
}

std::string settings_product_line(const SettingsBuild& build)
{
    // Both "v" prefixes are added here, so the version fields must come without one: "1.2.0" and
    // "0.9.1" give "Product v1.2.0 · v0.9.1".
    return "Product v" + build.product_version + " \u00b7 v" + build.library_version;
}

} // namespace ui::chrome
