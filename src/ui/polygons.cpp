#include "ui/polygons.hpp"

#include <cmath>
#include <span>
#include <utility>

namespace ui::polygons {
namespace {

float cross(gui::Point u, gui::Point v)
{
    return u.x * v.y - u.y * v.x;
}

gui::Point minus(gui::Point a, gui::Point b)
{
    return { a.x - b.x, a.y - b.y };
}

gui::Path path_of(std::span<const Segment> segments)
{
    // The path constructor chains directed edges into closed loops filled by winding. Its input is
    // reused from call to call, so that building a path allocates only the path.
    thread_local std::vector<std::pair<gui::Point, gui::Point>> edges;
    edges.clear();
    for (const Segment& segment : segments)
        edges.emplace_back(segment.start, segment.end);
    return gui::PathBuilder::from_directed_edges(edges);
}

} // namespace

Polygons& Polygons::quad(gui::Point p0, gui::Point p1, gui::Point p2, gui::Point p3)
{
    float area = cross(minus(p1, p0), minus(p2, p0)) + cross(minus(p2, p0), minus(p3, p0));
    if (area == 0 || !std::isfinite(area))
        return *this;
    if (area > 0)
        m_segments.insert(m_segments.end(), { { p0, p1 }, { p1, p2 }, { p2, p3 }, { p3, p0 } });
    else
        m_segments.insert(m_segments.end(), { { p0, p3 }, { p3, p2 }, { p2, p1 }, { p1, p0 } });
    ++m_quads;
    return *this;
}

gui::Path Polygons::path() const
{
    return path_of(m_segments);
}

} // namespace ui::polygons
