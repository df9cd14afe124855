// Many small shapes into one filled path: quads as directed outline segments of one orientation.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/paint/primitives.hpp"

#include <cstddef>
#include <vector>

namespace ui::polygons {

/// A directed segment from `start` to `end`, in px.
struct Segment {
    gui::Point start, end;
    bool operator==(const Segment&) const = default;
};

/// Quads as outline segments, all wound the same way so that overlapping quads add up.
class Polygons {
public:
    /// Ignores a quad whose doubled signed area is 0 or not finite.
    Polygons& quad(gui::Point p0, gui::Point p1, gui::Point p2, gui::Point p3);
    const std::vector<Segment>& segments() const { return m_segments; }
    size_t quads() const { return m_quads; }
    /// The filled outline of every quad so far.
    gui::Path path() const;

private:
    std::vector<Segment> m_segments;
    size_t m_quads = 0;
};

} // namespace ui::polygons
