// The pictures of the windows and cards, drawn in the headless harness at fixed sizes and states and
// written as PNG files, so that two builds can be compared pixel for pixel.
#pragma once

#include "gui/test/test_app.hpp"

#include <string_view>

namespace pictures {

/// Writes the window's current frame, drawn at one device pixel per logical pixel, as `name`.png into the
/// folder ORVILAN_PICTURES_DIR names.
void save(gui::test::TestWindow& window, std::string_view name);

} // namespace pictures
