// Find in chat on screen: the floating bar (query field, count, previous / next / close, the current
// match's preview and the remote-search notice with RETRY) and the marker on every transcript row with a
// match. Built each frame from the find state the application object holds; they keep nothing.
#pragma once

#include "discovery/desktop_discovery/find.hpp"

#include "gui/core/app.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/input.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace discovery_view {

/// What the bar shows, read from the find state.
struct FindBarModel {
    desktop_discovery::FindSurface surface = desktop_discovery::FindSurface::Orvilan;
    std::string count;
    bool previous_enabled = false;
    bool next_enabled = false;
    /// The current match's excerpt, split around its first hit of the query (none: shown unmarked).
    struct Preview {
        std::string excerpt;
        std::optional<std::pair<size_t, size_t>> hit;
        bool operator==(const Preview&) const = default;
    };
    std::optional<Preview> preview;
    std::optional<std::string> notice;
    bool operator==(const FindBarModel&) const = default;
};
/// None while find is closed.
std::optional<FindBarModel> find_bar_model(const desktop_discovery::FindInChatState& state);

/// Container width less the right offset less 14, within [0, 430].
float find_bar_width(float container_width, float right);

/// Whether a row is marked: none, a match ("Find-in-chat result") or the current one.
enum class RowMark : uint8_t { None, Match, Current };
RowMark find_row_mark(const desktop_discovery::FindInChatState& state, std::string_view key);

using FindAction = std::function<void(gui::Window&, gui::App&)>;

struct FindBarFrame {
    FindBarModel model;
    gui::Entity<gui::kit::InputState> input;
    float container_width = 0;
    float top = 0;
    float right = 0;
    /// The window's key context for its overlays.
    gui::SharedString key_context;
    FindAction previous, next, close, retry;
    /// Over the window, in a deferred layer; false draws the bar in place, as the last child of a zoomed
    /// canvas card, which a deferred layer would leave.
    bool layered = true;
};
/// "find-in-chat", in a deferred layer of priority 240 unless the frame says otherwise.
gui::AnyElement find_bar(FindBarFrame frame);

/// A plain part of the preview: a container that may shrink to nothing.
gui::Div find_excerpt_preview(std::string text);

/// The row unchanged without a mark; else wrapped with "find-in-chat-match-{surface}-{key}" and the bar
/// on its left edge (3 px lime on the current match's row, 1 px dark lime on the others).
gui::AnyElement decorate_find_row(
    const desktop_discovery::FindInChatState& state, std::string_view key, gui::AnyElement row);

} // namespace discovery_view
