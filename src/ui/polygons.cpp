#include "ui/polygons.hpp"

#include <algorithm>
#include <cmath>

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

bool finite(gui::Point p)
{
    return std::isfinite(p.x) && std::isfinite(p.y);
}

gui::Path path_of(std::span<const Segment> segments)
{
    // The path constructor chains directed edges into closed loops filled by winding. Its input is
    // reused from call to call, so that building outlines allocates only the finished paths.
    thread_local std::vector<std::pair<gui::Point, gui::Point>> edges;
    edges.clear();
    for (const Segment& segment : segments)
        edges.emplace_back(segment.start, segment.end);
    return gui::PathBuilder::from_directed_edges(edges);
}

void sort_keys(std::span<uint64_t> keys)
{
    if (keys.size() > 20) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    for (size_t i = 1; i < keys.size(); ++i) {
        uint64_t key = keys[i];
        size_t j = i;
        for (; j > 0 && keys[j - 1] > key; --j)
            keys[j] = keys[j - 1];
        keys[j] = key;
    }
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

uint64_t edge_key(uint32_t a, uint32_t b)
{
    uint64_t low = std::min(a, b);
    uint64_t high = std::max(a, b);
    return low << 33 | high << 1 | (a > b ? 1 : 0);
}

void outline(std::span<const uint64_t> keys, std::vector<IndexEdge>& out)
{
    size_t at = 0;
    while (at < keys.size()) {
        uint64_t edge = keys[at] >> 1;
        int64_t surplus = 0;
        for (; at < keys.size() && keys[at] >> 1 == edge; ++at)
            surplus += (keys[at] & 1) == 0 ? 1 : -1;
        auto low = uint32_t(edge >> 32);
        auto high = uint32_t(edge & 0x7fffffff);
        for (; surplus > 0; --surplus)
            out.push_back({ low, high });
        for (; surplus < 0; ++surplus)
            out.push_back({ high, low });
    }
}

void MeshPatches::triangle(uint32_t a, uint32_t b, uint32_t c)
{
    edges.insert(edges.end(), { edge_key(a, b), edge_key(b, c), edge_key(c, a) });
    if (ends.empty())
        ends.push_back(edges.size());
    else
        ends.back() = edges.size();
}

template <class F>
void MeshPatches::each_outline(std::span<const uint32_t> ids, std::span<const gui::Point> points, F&& take)
{
    thread_local std::vector<IndexEdge> edges_scratch;
    thread_local std::vector<Segment> segments_scratch;
    size_t begin = 0;
    for (size_t patch = 0; patch < ends.size() && patch < ids.size(); ++patch) {
        std::span<uint64_t> keys(edges.data() + begin, ends[patch] - begin);
        begin = ends[patch];
        sort_keys(keys);
        edges_scratch.clear();
        outline(keys, edges_scratch);
        bool usable = std::all_of(edges_scratch.begin(), edges_scratch.end(),
            [&](const IndexEdge& edge) { return finite(points[edge.from]) && finite(points[edge.to]); });
        if (!usable)
            continue;
        segments_scratch.clear();
        for (const IndexEdge& edge : edges_scratch) {
            gui::Point start = points[edge.from];
            gui::Point end = points[edge.to];
            if (start.x != end.x || start.y != end.y)
                segments_scratch.push_back({ start, end });
        }
        if (!segments_scratch.empty())
            take(ids[patch], std::span<const Segment>(segments_scratch));
    }
}

std::vector<std::pair<uint32_t, std::vector<Segment>>> MeshPatches::outlines(
    std::span<const uint32_t> ids, std::span<const gui::Point> points)
{
    std::vector<std::pair<uint32_t, std::vector<Segment>>> result;
    each_outline(ids, points, [&](uint32_t id, std::span<const Segment> segments) {
        result.emplace_back(id, std::vector<Segment>(segments.begin(), segments.end()));
    });
    return result;
}

std::vector<std::pair<uint32_t, gui::Path>> MeshPatches::build(
    std::span<const uint32_t> ids, std::span<const gui::Point> points)
{
    std::vector<std::pair<uint32_t, gui::Path>> paths;
    each_outline(ids, points,
        [&](uint32_t id, std::span<const Segment> segments) { paths.emplace_back(id, path_of(segments)); });
    return paths;
}

} // namespace ui::polygons
