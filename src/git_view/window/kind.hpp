// The git window as a kind of detached window: the UI thread's record of it, shared by the main window,
// the other windows' git buttons and the window itself, and what it registers with the window host
// ("git-window.json", "--git", the git tour, INSPECT under "GIT"). UI thread only.
#pragma once

#include "git_view/window/model.hpp"
#include "window_host/host.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace git_view::window {

inline constexpr std::string_view PLACE_FILE = "git-window.json";
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Git";

extern const window_host::Kind KIND;
/// Its tour: the side list, the commits and the jump to the agent's commit.
extern const onboarding::tour::Tour TOUR;

struct GitRuntime : window_host::Record {
    explicit GitRuntime(std::optional<std::filesystem::path> data_root = std::nullopt)
        : window_host::Record(KIND, std::move(data_root))
    {
    }

    /// The wall clock that ages are counted to, whole seconds since the Unix epoch.
    std::function<int64_t()> wall_seconds = unix_seconds_now;
};
using RuntimeHandle = std::shared_ptr<GitRuntime>;

/// The UI thread's record, made on first use with the application's data folder.
RuntimeHandle shared_handle();

} // namespace git_view::window
