// Where each tour anchor was last drawn, per window: the controls register their bounds under names such
// as "git.commits", and the window's tour layer looks them up to place its spotlight. UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace onboarding::anchors {

/// Logical pixels in the window's content coordinates.
struct Bounds {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const Bounds&) const = default;
};

/// A window's identity, as the element layer numbers its windows.
using WindowId = uint64_t;

/// Replaces the entry; entries are never removed, so an anchor keeps its last bounds after its element
/// stops being drawn.
void record(WindowId window, std::string_view anchor, Bounds bounds);
std::optional<Bounds> get(WindowId window, std::string_view anchor);

} // namespace onboarding::anchors
