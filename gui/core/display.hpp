// The displays the window system offers: where each one is, the part of it left to windows, and which
// one is primary.
#pragma once

#include "gui/core/geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gui {

/// Stable for as long as the display keeps its name: a hash of that name.
struct DisplayId {
    uint64_t value = 0;
    bool operator==(const DisplayId&) const = default;
    auto operator<=>(const DisplayId&) const = default;
};

/// The id of the display the window system names `name` (64-bit FNV-1a of its bytes).
DisplayId display_id_for_name(std::string_view name);

// Not named Display: Xlib's global typedef of that name would make Qt's X11 headers ambiguous wherever
// `using namespace gui` is in effect.
struct DisplayInfo {
    DisplayId id;
    std::string name; ///< the window system's name ("HDMI-1")
    /// Lower-case hyphenated; none where the window system gives no display identity (X11 and Qt: here
    /// always none).
    std::optional<std::string> uuid;
    Bounds bounds; ///< in the global desktop space, logical pixels
    Bounds visible_bounds; ///< the work area: without panels and docks
    float scale_factor = 1;
};

} // namespace gui
