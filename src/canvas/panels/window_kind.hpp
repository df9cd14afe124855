// The canvas window as the application registers it: the canvas kind, whose views carry every live card
// kind and follow the live agents.
#pragma once

#include "canvas/window.hpp"

namespace canvas::panels {

extern const window_host::Kind WINDOW_KIND;

/// The options of a canvas view of the application: the profile's, its data folder, the live cards.
canvas::view::ViewOptions view_options(
    bool standalone, const std::optional<std::filesystem::path>& data_root);

} // namespace canvas::panels
