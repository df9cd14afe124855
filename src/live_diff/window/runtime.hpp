// The record that links whoever opens the live diff window (the main window, or the "--live-diff"
// mode) to the window itself: which window is open, where it takes keyboard focus, where it keeps its
// place, and the neighbouring windows it opens. One per process; UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "gui/input/focus.hpp"
#include "platform/result.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace live_diff::hub {
class SessionHub;
}

namespace live_diff::window {

class LiveDiffWindow;

/// Another detached window the live diff window brings up (the brain and git windows), as its host
/// provides it.
struct WindowLink {
    std::function<bool()> is_open;
    /// Opens it when closed (`display`: the live diff window's display), then brings it to the front.
    std::function<Result<void>(gui::App& app, std::optional<gui::DisplayId> display)> show;
};

struct LiveDiffRuntime {
    /// The open live diff window.
    std::optional<gui::WindowId> window;
    /// Its view's focus target.
    std::optional<gui::FocusHandle> focus;
    /// Its view.
    gui::WeakEntity<LiveDiffWindow> view;
    /// True from the moment the window's content is built until it closes.
    bool open = false;
    /// Where the window keeps its place; none: it keeps none.
    std::optional<std::filesystem::path> data_root;
    /// Present when the window may open the brain window (its BRAIN control and the B key).
    std::optional<WindowLink> brain;
    std::optional<WindowLink> git;
    /// The hub the window follows; none: the UI thread's shared hub.
    std::shared_ptr<hub::SessionHub> hub;
    /// The wall clock of the footer's session time and the picker's ages.
    std::function<std::chrono::system_clock::time_point()> wall_clock
        = [] { return std::chrono::system_clock::now(); };
};

using RuntimeHandle = std::shared_ptr<LiveDiffRuntime>;

inline RuntimeHandle new_runtime(std::optional<std::filesystem::path> data_root)
{
    auto runtime = std::make_shared<LiveDiffRuntime>();
    runtime->data_root = std::move(data_root);
    return runtime;
}

} // namespace live_diff::window
