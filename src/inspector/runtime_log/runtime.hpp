// The runtime log window as a kind of detached window: its record, shared by the main window and the
// window itself, and what it registers with the window host ("runtime-log-window.json", fitted into the
// work area). One per application, created at start-up; UI thread only.
#pragma once

#include "shell/app_paths.hpp"
#include "shell/runtime_log/store.hpp"
#include "window_host/host.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

namespace runtime_log {

inline constexpr std::string_view PLACE_FILE = "runtime-log-window.json";
/// What the log window keeps in its file, both ways.
inline constexpr window_host::PlaceLimits PLACE_LIMITS { 560, 1600, 320, 1400 };
inline constexpr gui::Size DEFAULT_SIZE { 760, 560 };
inline constexpr gui::Size MIN_SIZE { 560, 320 };
inline constexpr std::string_view WINDOW_TITLE = "ORVILAN Runtime Log";

/// The kind: no flag of its own, no tour, no INSPECT toggle.
extern const window_host::Kind KIND;

struct RuntimeLogRuntime : window_host::Record {
    explicit RuntimeLogRuntime(
        std::shared_ptr<RuntimeLogStore> store_in, std::optional<std::filesystem::path> data_root)
        : window_host::Record(KIND, std::move(data_root))
        , store(std::move(store_in))
    {
    }

    /// The application's ring, handed to each new log window.
    std::shared_ptr<RuntimeLogStore> store;
    /// Read when SAVE LOG is pressed, to find the folder of saved logs.
    app_paths::Environment environment = app_paths::process_environment();
};

using RuntimeHandle = std::shared_ptr<RuntimeLogRuntime>;

inline RuntimeHandle new_runtime(
    std::shared_ptr<RuntimeLogStore> store, std::optional<std::filesystem::path> data_root)
{
    return std::make_shared<RuntimeLogRuntime>(std::move(store), std::move(data_root));
}

} // namespace runtime_log
