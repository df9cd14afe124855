// How the inspector window comes and goes: opening it at its place, re-creating it on another display or
// pinned, bringing it forward, and ending the inspection from the host window, the main window or itself.
// The window host carries the window; these are the inspector's own steps over it.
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
inline constexpr std::string_view NO_DISPLAY = "ORVILAN has no available display for the inspector";

enum class PinChange : uint8_t { Keep, Pin, Unpin };

/// Opens the window at the host's place (`preferred`: the display of the window that started it).
Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> preferred, std::optional<gui::Bounds> host_bounds);
/// Re-creates the window on `target` (centred there) or where it is, with the pin changed as asked; the old
/// window goes at the end of the update. On failure nothing changes.
Result<void> replace_detached_window(const RuntimeHandle& runtime, gui::App& app,
    const PanelGeometry& present, std::optional<gui::DisplayId> target, PinChange pin);
/// Keyboard focus into the inspector window (activated first when `activate`), then a redraw; "window not
/// found" when it is gone.
Result<void> focus_detached_window(const RuntimeHandle& runtime, gui::App& app, bool activate = false);
void refresh_detached_window(const RuntimeHandle& runtime, gui::App& app);
/// Switches picking off in the pick window when that is not `window`.
void release_other_window(const RuntimeHandle& runtime, gui::WindowId window, gui::App& app);
/// The main window closes: as above, and the pick window is forgotten.
void close_from_main(const RuntimeHandle& runtime, gui::App& app);
/// A host window closes: ends the inspection that picks in it, if one does.
void release_window(gui::Window& window, gui::App& app);
/// Ends the inspection from `window`; true when anything was open there.
bool close(const RuntimeHandle& runtime, gui::Window& window, gui::App& app);

} // namespace inspector
