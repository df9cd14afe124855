// How the runtime log window comes and goes: where it opens, keeping its place in
// "runtime-log-window.json", bringing it to the front and closing it from the main window or itself.
#pragma once

#include "gui/core/display.hpp"
#include "gui/platform/window.hpp"
#include "live_diff/window/place.hpp"
#include "runtime_log/runtime.hpp"

#include <optional>
#include <string_view>

namespace runtime_log {

inline constexpr std::string_view PLACE_FILE = "runtime-log-window.json";
/// What the log window keeps in its file, both ways.
inline constexpr live_diff::window::PlaceLimits PLACE_LIMITS { 560, 1600, 320, 1400 };
inline constexpr gui::Size DEFAULT_SIZE { 760, 560 };
inline constexpr gui::Size MIN_SIZE { 560, 320 };
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Runtime Log";

/// Where the log window opens: on the display the tool windows' rules choose, at its saved place when
/// that lies on the display's work area, else 760 × 560 centred there; then fitted into the work area
/// (never below 560 × 320 unless the work area is smaller). (0, 0, 760, 560) when there is no display.
live_diff::window::Placement place_log_window(live_diff::window::DisplaySet set,
    std::optional<gui::DisplayId> preferred,
    const std::optional<live_diff::window::LiveDiffWindowConfig>& record);
/// `place_log_window` over the application's displays and the window's file, which a failure to read
/// leaves unused without a word.
live_diff::window::Placement restored_placement(const gui::App& app, std::optional<gui::DisplayId> preferred,
    const std::optional<std::filesystem::path>& data_root);

gui::WindowOptions window_options(const live_diff::window::Placement& placement);

/// Opens the log window on its remembered place, `preferred` (the main window's display) helping to choose
/// the display, and fills the record. The window system's error, the record untouched, when it cannot.
Result<gui::WindowId> open_detached_window(
    const RuntimeHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred);
/// Brings the open log window to the front with keyboard focus in it; nothing when none is open.
void focus_detached_window(const RuntimeLogRuntime& runtime, gui::App& app);
/// The main window is closing: saves the log window's place and closes it.
void close_from_main(RuntimeLogRuntime& runtime, gui::App& app);
/// The log window is closing itself: the record forgets it.
void close_from_detached(RuntimeLogRuntime& runtime);
/// Writes the window's place under the log window's limits; as `live_diff::window::save_place`.
bool save_window_geometry(
    const gui::Window& window, const gui::App& app, const std::optional<std::filesystem::path>& data_root);

} // namespace runtime_log
