// The discovery overlays on screen: the command palette's dialog and the attention panel, built each frame
// from what the application object hands them (the ranked entries or the queue, the selection, the
// scroll and focus handles) and answering through the callbacks it gives. They keep no state.
#pragma once

#include "discovery/app/discovery_sources.hpp"
#include "discovery/desktop_discovery/attention.hpp"
#include "discovery/desktop_discovery/palette.hpp"

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/element/list.hpp"
#include "gui/input/focus.hpp"
#include "gui/kit/input.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace discovery_view {

struct Placement {
    float left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Placement&) const = default;
};

/// Centred near the top: at most 720 × 620, at least 8 from the left edge, 54 from the top.
Placement palette_placement(gui::Size viewport);
/// Under the title bar near the left: at most 430 × 560, left W − width − 12 within [8, 104], top 42.
Placement attention_placement(gui::Size viewport);

/// What the remote Codex and Velk searches show under the palette's rows.
struct SearchStatus {
    bool loading = false;
    bool more = false;
    std::optional<std::string> error;
    bool operator==(const SearchStatus&) const = default;
};
using RemoteSearches = app::RemoteSearches;
/// A search counts only while its query is the trimmed query; a blank query shows nothing.
SearchStatus search_status(std::string_view trimmed_query, const RemoteSearches& searches);

/// Calls into the application object; each gets the window and the app of the event.
using Action = std::function<void(gui::Window&, gui::App&)>;

struct PaletteFrame {
    std::shared_ptr<const std::vector<desktop_discovery::PaletteEntry>> entries;
    size_t selection = 0;
    gui::UniformListScrollHandle scroll;
    gui::Entity<gui::kit::InputState> input;
    gui::Size viewport;
    /// The window's key context for its overlays, so that the window's single-key bindings stay off.
    gui::SharedString key_context;
    SearchStatus status;
    /// A row was clicked: select it and activate it.
    std::function<void(size_t, gui::Window&, gui::App&)> activate_row;
    Action load_more, retry;
};
/// "global-search-dialog" in a deferred layer of priority 250.
gui::AnyElement palette_overlay(PaletteFrame frame);

struct AttentionFrame {
    std::shared_ptr<const std::vector<desktop_discovery::AttentionItem>> items;
    size_t selection = 0;
    gui::UniformListScrollHandle scroll;
    gui::FocusHandle focus;
    gui::Size viewport;
    gui::SharedString key_context;
    Action close;
    std::function<void(desktop_discovery::AttentionItem, gui::Window&, gui::App&)> activate, retry;
    std::function<void(std::string, gui::Window&, gui::App&)> dismiss;
};
/// "attention-panel" in a deferred layer of priority 250.
gui::AnyElement attention_overlay(AttentionFrame frame);

/// "Attention. {} pending item(s)", or "Attention. No pending items" for none.
std::string attention_button_label(size_t count);

} // namespace discovery_view
