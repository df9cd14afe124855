// A window that one feature lays between two windows of others and that one of those switches on and off
// (the companion's cable between the live diff and brain windows). The owner remembers whether it was left
// on. UI thread only.
#pragma once

#include "gui/core/geometry.hpp"
#include "platform/result.hpp"

#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace gui {
class App;
}

namespace registry {

/// The screen bounds (logical pixels) of the two windows linked, in the order the offer names them; none
/// while either is not open.
using LinkedWindows = std::function<std::optional<std::pair<gui::Bounds, gui::Bounds>>(gui::App&)>;

struct LinkOffer {
    /// "cable".
    std::string_view kind;
    /// Opens it between the two windows, unless it is open.
    std::function<Result<void>(gui::App&, LinkedWindows)> open;
    /// Closes it, when open.
    std::function<void(gui::App&)> close;
    /// Whether it is open.
    std::function<bool()> shown;
    /// Whether it was left on, and the remembering of it.
    std::function<bool()> wanted;
    std::function<void(bool)> remember;
};

/// The offer of `kind`; null when no feature of this build makes one.
const LinkOffer* find_link(gui::App& app, std::string_view kind);

} // namespace registry
