// How the brain window comes and goes: opened from the main window or as the whole application, placed
// from "brain-window.json" and keeping its place there, brought forward, and closed by the user or with the
// main window.
#pragma once

#include "brain/rarar/brain_window.hpp"
#include "gui/core/display.hpp"

#include <functional>
#include <optional>

namespace rarar::window {

inline RuntimeHandle new_runtime(std::optional<std::filesystem::path> data_root)
{
    auto runtime = std::make_shared<BrainRuntime>();
    runtime->data_root = std::move(data_root);
    return runtime;
}

/// The saved brain settings' model, or the first model when it cannot be built (said on standard error);
/// the first model's error when neither can.
Result<models::SharedModel> startup_model(const std::optional<settings::BrainSettingsStore>& store,
    const std::function<Result<models::SharedModel>(models::BrainModelId)>& load);

/// Opens the brain window at its remembered place, `near_display` (the display of the window that asked)
/// helping to choose the display; `standalone` says it is the whole application. The window system's or
/// the model's error when it cannot open.
Result<gui::WindowId> open_detached_window(const RuntimeHandle& runtime, gui::App& app,
    std::optional<gui::DisplayId> near_display, bool standalone,
    BrainSources sources = BrainSources::thread_hubs());
/// Brings the open brain window to the front with keyboard focus in it; nothing when none is open.
void focus_detached_window(const BrainRuntime& runtime, gui::App& app);
/// The main window is closing: the brain window saves its place and goes, and the cable overlay with it.
void close_from_main(BrainRuntime& runtime, gui::App& app);
/// Opens the cable overlay between the live diff window and this brain window.
Result<void> open_cable(const std::shared_ptr<BrainRuntime>& runtime, gui::App& app);

} // namespace rarar::window
