// How the git window comes and goes: the UI thread's record of it, where it opens, keeping its place in
// "git-window.json", bringing it forward, closing it from the main window or from itself, and running it
// as the whole application ("--git"). UI thread only.
#pragma once

#include "git_view/window/model.hpp"
#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/input/focus.hpp"
#include "platform/result.hpp"
#include "window_host/place.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace gui {
class Window;
}

namespace git_view::window {

inline constexpr std::string_view PLACE_FILE = "git-window.json";

/// The record that links the other windows to the git window: which window is open and where it takes
/// keyboard focus.
struct GitRuntime {
    std::optional<gui::FocusHandle> focus;
    std::optional<gui::WindowId> window;
    /// True from the window's build until it is closed.
    bool open = false;
    /// Where the window keeps its place; none: it keeps none.
    std::optional<std::filesystem::path> data_root;
    /// The wall clock that ages are counted to, whole seconds since the Unix epoch.
    std::function<int64_t()> wall_seconds = unix_seconds_now;
};
using RuntimeHandle = std::shared_ptr<GitRuntime>;

/// The UI thread's record, made on first use with the application's data folder.
RuntimeHandle shared_handle();

/// Opens the git window at its remembered place, `preferred` helping to choose the display, and fills the
/// record. `standalone`: the window is the whole application, so closing it as the last window quits.
/// The window system's error when it cannot open. Callers call it only while the record is closed.
Result<gui::WindowId> open_detached_window(
    const RuntimeHandle& runtime, gui::App& app, std::optional<gui::DisplayId> preferred, bool standalone);
/// For the git buttons of other windows: focuses the open git window, or opens it on `caller`'s display
/// and focuses it. The error is the caller's to show.
Result<void> show(const gui::Window& caller, gui::App& app, bool standalone);
/// Brings the open git window to the front with keyboard focus in it; nothing when none is open.
void focus_detached_window(const GitRuntime& runtime, gui::App& app);
/// The main window is closing: saves the git window's place and closes it.
void close_from_main(GitRuntime& runtime, gui::App& app);
/// The git window is closing itself: the record forgets it.
void close_from_detached(GitRuntime& runtime);
/// Writes the window's place to "git-window.json"; as `window_host::save_place`.
bool save_window_geometry(
    const gui::Window& window, const gui::App& app, const std::optional<std::filesystem::path>& data_root);
/// The application's windows that keep it running: overlays (pop-up windows) do not count.
size_t app_window_count(const gui::App& app);

/// Runs the git window as the whole application until it closes; the process's exit code.
int run_standalone();

} // namespace git_view::window
