// What a feature adds to the application's commands: its key bindings, its palette commands and the
// pages it adds to the settings dialog. UI thread only.
#pragma once

#include "gui/element/div.hpp"
#include "gui/element/element.hpp"
#include "gui/input/keymap.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {
class App;
class Window;
} // namespace gui

namespace registry {

class MainWindow;

struct KeyOffer {
    /// The bindings; `measurement`: a measurement run, which binds only what its script may use.
    std::function<std::vector<gui::KeyBinding>(bool measurement)> bindings;
};

struct CommandOffer {
    /// A stable id ("window.git"), and what the palette shows.
    std::string_view id;
    std::string_view title;
    /// The shortcut's label beside it; empty when it has none.
    std::string_view keys;
    /// Runs it from `window`, where the palette was.
    std::function<void(gui::Window& window, gui::App& app)> run;
};

/// One row of a settings page, found by its title.
struct SettingsRow {
    /// The row's element id ("settings-glass-row"), the flash's and the scroll's target.
    std::string id;
    /// The search text and the result's label.
    std::string title;
    /// Where the row sits on its page, lowest first; rows of several features share a page by it.
    int order = 0;
    /// The row's inside: the dialog gives it the frame every row shares (id, border, flash).
    std::function<gui::Div(MainWindow& main, gui::Window& window, gui::App& app)> build;
};

/// Offers of one page id make one page together.
struct SettingsPageOffer {
    std::string_view id;
    std::string_view title;
    std::function<std::vector<SettingsRow>(gui::App& app)> rows;
};

/// The page every feature's general rows go to.
inline constexpr std::string_view GENERAL_SETTINGS = "general";

} // namespace registry
