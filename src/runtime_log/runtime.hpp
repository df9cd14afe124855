// The record that links the main window to the runtime log window: which window is open and where it
// takes keyboard focus. One per application, created at start-up; UI thread only.
#pragma once

#include "gui/core/app.hpp"
#include "gui/input/focus.hpp"
#include "shell/app_paths.hpp"
#include "shell/runtime_log/store.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace runtime_log {

struct RuntimeLogRuntime {
    /// The application's ring, handed to each new log window.
    std::shared_ptr<RuntimeLogStore> store;
    /// The open log window's focus target.
    std::optional<gui::FocusHandle> focus;
    /// The open log window.
    std::optional<gui::WindowId> window;
    /// True exactly while `window` names a log window that has not been closed.
    bool open = false;
    /// The data folder, where the window keeps its place; none: it keeps none.
    std::optional<std::filesystem::path> data_root;
    /// Read when SAVE LOG is pressed, to find the folder of saved logs.
    app_paths::Environment environment = app_paths::process_environment();
};

using RuntimeHandle = std::shared_ptr<RuntimeLogRuntime>;

inline RuntimeHandle new_runtime(
    std::shared_ptr<RuntimeLogStore> store, std::optional<std::filesystem::path> data_root)
{
    auto runtime = std::make_shared<RuntimeLogRuntime>();
    runtime->store = std::move(store);
    runtime->data_root = std::move(data_root);
    return runtime;
}

} // namespace runtime_log
