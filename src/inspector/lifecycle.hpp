// How the inspector window moves to another display or changes its pin in place. The window host carries
// the window (opened at `restored_placement`, closed with the main window); these are the inspector's own
// steps over it.
#pragma once

#include "gui/core/display.hpp"
#include "gui/core/geometry.hpp"
#include "inspector/placement.hpp"
#include "inspector/runtime.hpp"
#include "platform/result.hpp"

#include <optional>
#include <string_view>

namespace inspector {

inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Inspector";

enum class PinChange : uint8_t { Keep, Pin, Unpin };

/// Moves the open window to `target` (centred there) or leaves it where it is, with the pin changed as
/// asked; it stays the same window. On failure nothing changes.
Result<void> replace_detached_window(const RuntimeHandle& runtime, gui::App& app,
    const PanelGeometry& present, std::optional<gui::DisplayId> target, PinChange pin);

} // namespace inspector
