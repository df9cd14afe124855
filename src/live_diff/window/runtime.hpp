// The live diff window as a kind of detached window: the record that links whoever opens it (the main
// window, "--live-diff", "--studio") to the window itself, with the neighbouring windows it opens, and
// what it registers with the window host ("live-diff-window.json", the ide tour, INSPECT under "IDE").
// One per process; UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/display.hpp"
#include "platform/result.hpp"
#include "window_host/host.hpp"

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

inline constexpr std::string_view LIVE_DIFF_PLACE_FILE = "live-diff-window.json";

extern const window_host::Kind KIND;
/// Its tour ("ide"): the companion's stage, the session picker, playback, the links and the footer.
extern const onboarding::tour::Tour TOUR;

/// Another detached window the live diff window brings up (the brain and git windows).
using WindowLink = window_host::Neighbour;

struct LiveDiffRuntime : window_host::Record {
    explicit LiveDiffRuntime(std::optional<std::filesystem::path> data_root = std::nullopt)
        : window_host::Record(KIND, std::move(data_root))
    {
    }
    void forget() override { view = {}; }

    /// Its view.
    gui::WeakEntity<LiveDiffWindow> view;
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
    return std::make_shared<LiveDiffRuntime>(std::move(data_root));
}

} // namespace live_diff::window
