// The main window's own rows of the settings dialog's General page: the version, the navigation density,
// frosted glass and the window material.
#pragma once

#include <string>

namespace registry {
class Registry;
}

namespace app {

/// The main window's entry among the features: offers its rows.
void window_settings_offers(registry::Registry& registry);

struct SettingsBuild {
    std::string product_version, library_version, commit, badge;
};
/// "Product v0.1.0 · v0.1.0".
std::string settings_product_line(const SettingsBuild& build);

} // namespace app
