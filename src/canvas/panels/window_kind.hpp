// The canvas window as the application registers it: the canvas kind, whose views carry the canvas's own
// live cards (terminals, browsers), the card kinds other features offer, and follow the live agents.
#pragma once

#include "canvas/window.hpp"

namespace canvas::panels {

extern const window_host::Kind WINDOW_KIND;

/// The canvas's own live card kinds: the terminal and the browser cards (`ViewOptions::cards`).
void plug_own(canvas::view::cards::Cards& cards);

/// The options of a canvas view of the application: the profile's, its data folder, the canvas's own
/// cards and the live agents over the UI thread's session and lanes hubs.
canvas::view::ViewOptions view_options(
    bool standalone, const std::optional<std::filesystem::path>& data_root);

} // namespace canvas::panels
