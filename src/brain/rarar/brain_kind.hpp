// The brain window's own steps as the window host carries it: the model it opens with, the cable overlay
// between it and the live diff window, and a record of its own.
#pragma once

#include "brain/rarar/brain_window.hpp"

#include <functional>
#include <optional>

namespace rarar::window {

inline RuntimeHandle new_runtime(std::optional<std::filesystem::path> data_root)
{
    return std::make_shared<BrainRuntime>(std::move(data_root));
}

/// The saved brain settings' model, or the first model when it cannot be built (said on standard error);
/// the first model's error when neither can.
Result<models::SharedModel> startup_model(const std::optional<settings::BrainSettingsStore>& store,
    const std::function<Result<models::SharedModel>(models::BrainModelId)>& load);

/// Opens the cable overlay between the live diff window and this brain window.
Result<void> open_cable(const std::shared_ptr<BrainRuntime>& runtime, gui::App& app);

} // namespace rarar::window
