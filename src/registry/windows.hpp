// The detached-window kinds the features register, as the main window's toggles and the command line
// reach them through the window host.
#pragma once

#include "window_host/host.hpp"

#include <vector>

namespace registry {

class Registry;

struct WindowOffer {
    const window_host::Kind* kind = nullptr;
};

/// Every kind `registry` holds, in the order the features added them.
std::vector<const window_host::Kind*> window_kinds(const Registry& registry);

} // namespace registry
