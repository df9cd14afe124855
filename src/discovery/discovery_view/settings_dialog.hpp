// The settings dialog's body: the navigation column with the search field and its results, and the
// "General" page with the rows the features offer. Built each frame from what the discovery part hands
// it; every change goes back through the callbacks and the rows' own handlers, so the view keeps nothing.
#pragma once

#include "discovery/app/discovery_desk.hpp"
#include "registry/commands.hpp"

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/scroll_handle.hpp"
#include "gui/kit/input.hpp"

#include <cstddef>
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

struct SettingsFrame {
    explicit SettingsFrame(gui::Entity<gui::kit::InputState> search)
        : search(std::move(search))
    {
    }
    gui::Size content;
    gui::Entity<gui::kit::InputState> search;
    /// The query without its surrounding blanks is not empty: the results replace the page entry.
    bool searching = false;
    /// The page's rows, in page order, and the page positions the query finds.
    std::vector<registry::SettingsRow> rows;
    std::vector<size_t> results;
    /// The flashed row's id.
    std::optional<std::string> highlight;
    gui::ScrollHandle scroll;
    bool sounds_disabled = false;
    std::optional<std::string> save_warning;
    /// Glass is in effect: surfaces take their translucent fills.
    bool glass_active = false;
    /// What the rows read and change.
    registry::MainWindow* main = nullptr;

    std::function<void(gui::Window&, gui::App&)> close;
    /// A result was chosen, by its page position.
    std::function<void(size_t, gui::Window&, gui::App&)> select;
};

/// "settings-dialog", sized by `settings_layout`; the modal host centres it.
gui::Div settings_dialog(const SettingsFrame& frame, gui::Window& window, gui::App& app);

} // namespace discovery_view
