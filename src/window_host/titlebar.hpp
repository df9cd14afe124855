// The frame every detached window draws for itself: its title bar, the small bordered text buttons of its
// control rows, and rows of controls that scroll sideways when the window is narrower than they are.
// Stateless builders, called every frame; the press flash lives in `ui::motion`, a row's scroll position
// in the caller's handle.
#pragma once

#include "gui/core/shared_string.hpp"
#include "gui/element/div.hpp"
#include "gui/element/scroll_handle.hpp"

#include <optional>
#include <string_view>

namespace window_host {

/// The 34 px bar: title, optional build badge and detail on the left (which drags the window), then the
/// optional extra and help controls, then the caption buttons (restore in place of maximise while
/// `maximized`).
gui::Div titlebar(gui::SharedString title, std::optional<gui::SharedString> badge,
    std::optional<gui::SharedString> detail, std::optional<gui::AnyElement> extra,
    std::optional<gui::AnyElement> help, bool maximized = false);

/// A 28 px bordered text button, in the active colours when `active`; it flashes when pressed. `id` lives
/// as long as the program (a literal): it keys the flash. The caller adds its click handler.
gui::Div control_button(std::string_view id, gui::SharedString label, bool active);

/// `content` (laid out as a row) in a row that scrolls sideways through `scroll` when it is wider than
/// the window, with a thin position line and back and more buttons at the ends that have more.
gui::Div scrolling_row(std::string_view id, const gui::ScrollHandle& scroll, gui::AnyElement content);

} // namespace window_host
