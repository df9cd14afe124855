// A scroll position the view owns, so it outlives the element between frames.
#pragma once

#include "gui/core/geometry.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace gui {

/// Shared: copies refer to the same position. Track it with `.track_scroll(handle)` every frame.
class ScrollHandle {
public:
    ScrollHandle();
    Point offset() const { return m_state->offset; }
    /// Clamped to [0, max_offset] at the next frame.
    void set_offset(Point offset) { m_state->offset = offset; }
    Point max_offset() const { return m_state->max_offset; }
    /// The scroll container's bounds in window coordinates, as last painted.
    Bounds bounds() const { return m_state->bounds; }
    std::optional<Bounds> bounds_for_child(size_t index) const;
    /// Brings the child's top edge into view at the next frame.
    void scroll_to_child(size_t index) { m_state->pending_child = index; }

    struct State {
        Point offset;
        Point max_offset;
        Bounds bounds;
        std::vector<Bounds> children; // window coordinates at offset zero
        std::optional<size_t> pending_child;
    };
    State& state() const { return *m_state; }
    bool operator==(const ScrollHandle& other) const { return m_state == other.m_state; }

private:
    std::shared_ptr<State> m_state;
};

} // namespace gui
