// Many small shapes into few filled paths: quads as directed outline segments of one orientation, and
// triangle-mesh patches reduced to their boundaries, where the edges two triangles share cancel.
#pragma once

#include "gui/core/geometry.hpp"
#include "gui/paint/primitives.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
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

/// The key of the directed edge a→b (indices below 2^31): the smaller index << 33 | the larger << 1 |
/// 1 when the edge runs from the larger to the smaller. Both directions of an edge sort side by side.
uint64_t edge_key(uint32_t a, uint32_t b);

/// A directed edge between two vertex indices.
struct IndexEdge {
    uint32_t from, to;
    bool operator==(const IndexEdge&) const = default;
};

/// The edges that survive in ascending `keys`: per undirected edge, the surplus of one direction over
/// the other, as that many copies in the winning direction. Appends to `out`.
void outline(std::span<const uint64_t> keys, std::vector<IndexEdge>& out);

/// A projected mesh's triangles grouped into patches.
class MeshPatches {
public:
    /// Adds the edges a→b, b→c, c→a to the current patch (the first one when there is none).
    void triangle(uint32_t a, uint32_t b, uint32_t c);
    /// Starts a new, empty patch for the triangles that follow.
    void start_patch() { ends.push_back(edges.size()); }

    /// Each patch's boundary as directed segments between the projected `points`, in patch order and
    /// paired with `ids`; a patch that touches a point that is not finite, or whose edges all cancel,
    /// gets none. Sorts each patch's keys in place.
    std::vector<std::pair<uint32_t, std::vector<Segment>>> outlines(
        std::span<const uint32_t> ids, std::span<const gui::Point> points);
    /// The same outlines as filled paths.
    std::vector<std::pair<uint32_t, gui::Path>> build(
        std::span<const uint32_t> ids, std::span<const gui::Point> points);

    std::vector<uint64_t> edges; ///< three keys per triangle
    std::vector<size_t> ends; ///< per patch, where its keys end in `edges`

private:
    template <class F>
    void each_outline(std::span<const uint32_t> ids, std::span<const gui::Point> points, F&& take);
};

} // namespace ui::polygons
