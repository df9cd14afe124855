// The brain window's record as the window host carries it, made for the application or a test.
#pragma once

#include "brain/rarar/brain_window.hpp"

#include <optional>

namespace rarar::window {

inline RuntimeHandle new_runtime(std::optional<std::filesystem::path> data_root)
{
    return std::make_shared<BrainRuntime>(std::move(data_root));
}

} // namespace rarar::window
