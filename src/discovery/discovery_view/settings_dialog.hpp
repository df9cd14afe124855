// The settings dialog's body: the navigation column with the search field and its results, and the
// "General" page with its six rows. Built each frame from what the application object hands it; every
// change goes back through the callbacks, so the view keeps nothing.
#pragma once

#include "discovery/app/discovery_desk.hpp"
#include "shell/desktop_ui_settings.hpp"

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/kit/input.hpp"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace discovery_view {

/// The dialog's size in a window whose content is `content`, and whether the navigation sits above the
/// page (narrow) or beside it (wide).
struct SettingsLayout {
    float width = 1, height = 1;
    bool narrow = false;
    bool operator==(const SettingsLayout&) const = default;
};
SettingsLayout settings_layout(gui::Size content);

/// The preferences the rows show; read from the application on every frame.
struct SettingsPreferences {
    bool completion_sound = true;
    bool input_request_sound = true;
    desktop_ui_settings::NavigationDensity density = desktop_ui_settings::NavigationDensity::Full;
    bool glass = false;
    bool glass_forced_off = false;
    desktop_ui_settings::WindowMaterial material = desktop_ui_settings::WindowMaterial::Solid;
    /// The window compositor offers transparency; never on this platform.
    bool transparency_available = false;
};

struct SettingsBuild {
    std::string product_version, library_version, commit, badge;
};
/// "Product v0.1.0 · v0.1.0".
std::string settings_product_line(const SettingsBuild& build);

struct SettingsFrame {
    explicit SettingsFrame(gui::Entity<gui::kit::InputState> search)
        : search(std::move(search))
    {
    }
    gui::Size content;
    gui::Entity<gui::kit::InputState> search;
    /// The query without its surrounding blanks is not empty: the results replace the page entry.
    bool searching = false;
    std::vector<app::SettingsRow> results;
    std::optional<app::SettingsRow> highlight;
    gui::ScrollHandle scroll;
    bool sounds_disabled = false;
    std::optional<std::string> save_warning;
    SettingsPreferences preferences;
    SettingsBuild build;
    /// Glass is in effect: surfaces take their translucent fills.
    bool glass_active = false;

    std::function<void(gui::Window&, gui::App&)> close;
    std::function<void(app::SettingsRow, gui::Window&, gui::App&)> select;
    std::function<void(bool, gui::Window&, gui::App&)> set_completion_sound, set_input_request_sound,
        set_glass;
    std::function<void(desktop_ui_settings::NavigationDensity, gui::Window&, gui::App&)> set_density;
    std::function<void(desktop_ui_settings::WindowMaterial, gui::Window&, gui::App&)> set_material;
};

/// "settings-dialog", sized by `settings_layout`; the modal host centres it.
gui::Div settings_dialog(const SettingsFrame& frame);

} // namespace discovery_view
