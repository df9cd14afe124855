// How the live diff window comes and goes: where it opens ("live-diff-window.json"), bringing it to the
// front, closing it from the main window or itself, and running it as the whole application.
#pragma once

#include "gui/core/display.hpp"
#include "gui/platform/window.hpp"
#include "live_diff/window/runtime.hpp"
#include "window_host/place.hpp"

#include <optional>

namespace live_diff::window {

/// Opens the window at its remembered place (`preferred`, the main window's display, helping to choose
/// the display) and fills the record. With `quit_when_last`, closing it quits the application when it
/// is the last window. The window system's error when it cannot open.
Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> preferred, bool quit_when_last);
/// Brings the open window to the front with keyboard focus in it; nothing when none is open.
void focus_detached_window(const LiveDiffRuntime& runtime, gui::App& app);
/// The main window is closing: the window's place is saved and the window goes, without its own close
/// handler.
void close_from_main(LiveDiffRuntime& runtime, gui::App& app);
/// The window is closing itself: the record forgets it.
void close_from_detached(LiveDiffRuntime& runtime);

/// Runs the window as the only window of the process until it closes: 0, or 4 with the reason on
/// standard error when it could not open. `setup` initialises the kit (the default theme without one)
/// and completes the record (the host's window links) on the UI thread before the window opens.
int run_standalone(std::function<void(LiveDiffRuntime&, gui::App&)> setup);

} // namespace live_diff::window
