// The detached-window kinds the features register, as the main window's toggles and the command line
// reach them through the window host.
#pragma once

#include "window_host/host.hpp"

#include <string_view>
#include <vector>

namespace gui {
class App;
}

namespace registry {

struct WindowOffer {
    const window_host::Kind* kind = nullptr;
};

/// Every registered kind, in the order the features added them.
std::vector<const window_host::Kind*> window_kinds(gui::App& app);
/// The kind whose key is `key` ("git", "live diff", …); null when none is registered.
const window_host::Kind* window_kind(gui::App& app, std::string_view key);

} // namespace registry
