// The main window's own rows of the settings dialog's General page: the version, the navigation density,
// frosted glass and the window material. Each is drawn from the value in force; a choice goes to `set`.
#pragma once

#include "shell/desktop_ui_settings.hpp"
#include "ui/glass.hpp"

#include "gui/element/div.hpp"

#include <functional>
#include <string>

namespace gui {
class App;
class Window;
} // namespace gui

namespace ui::chrome {

struct SettingsBuild {
    std::string product_version, library_version, commit, badge;
};
/// "Product v0.1.0 · v0.1.0".
std::string settings_product_line(const SettingsBuild& build);
/// The running build's versions, commit and badge.
SettingsBuild current_build();

template <class Value> using SettingsChange = std::function<void(Value, gui::Window&, gui::App&)>;

gui::Div version_row(const SettingsBuild& build);
gui::Div density_row(
    desktop_ui_settings::NavigationDensity now, SettingsChange<desktop_ui_settings::NavigationDensity> set);
gui::Div glass_row(const ui::glass::GlassPrefs& glass, SettingsChange<bool> set);
/// `transparency`: the window compositor offers it (never on this platform).
gui::Div material_row(desktop_ui_settings::WindowMaterial now, bool transparency,
    SettingsChange<desktop_ui_settings::WindowMaterial> set);

} // namespace ui::chrome
