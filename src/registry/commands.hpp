// What a feature adds to the application's commands: its key bindings, its palette commands and the
// pages it adds to the settings dialog. UI thread only.
#pragma once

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

/// One row of a settings page, found by its title and its keywords.
struct SettingsRow {
    std::string id;
    std::string title;
    std::vector<std::string> keywords;
    std::function<gui::AnyElement(gui::Window& window, gui::App& app)> build;
};

struct SettingsPageOffer {
    std::string_view id;
    std::string_view title;
    std::function<std::vector<SettingsRow>(gui::App& app)> rows;
};

} // namespace registry
