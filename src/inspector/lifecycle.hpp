// How the inspector window comes and goes: moving it to another display or pinning it in place, and
// closing it with the main window. The window host carries the window (opened at `restored_placement`); these
// are the inspector's own steps over it.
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
/// The main window closes: as above, and the pick window is forgotten.
void close_from_main(const RuntimeHandle& runtime, gui::App& app);

} // namespace inspector
