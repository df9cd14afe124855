#include "ui/polygons.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui::polygons {
namespace {

using gui::Point;

constexpr float INF = std::numeric_limits<float>::infinity();

std::vector<IndexEdge> sorted(std::vector<IndexEdge> edges)
{
    std::sort(edges.begin(), edges.end(), [](const IndexEdge& a, const IndexEdge& b) {
        return std::pair(a.from, a.to) < std::pair(b.from, b.to);
    });
    return edges;
}

std::vector<IndexEdge> outline_of(std::vector<uint64_t> keys)
{
    std::sort(keys.begin(), keys.end());
    std::vector<IndexEdge> edges;
    outline(keys, edges);
    return sorted(edges);
}

std::vector<uint64_t> keys_of(std::initializer_list<std::array<uint32_t, 3>> triangles)
{
    MeshPatches mesh;
    for (auto [a, b, c] : triangles)
        mesh.triangle(a, b, c);
    return mesh.edges;
}

TEST(Polygons, EveryAcceptedQuadIsWoundTheSameWay)
{
    Point p0 { 0, 0 }, p1 { 10, 0 }, p2 { 10, 10 }, p3 { 0, 10 };
    Polygons forward, reverse;
    forward.quad(p0, p1, p2, p3);
    reverse.quad(p0, p3, p2, p1);
    std::vector<Segment> expected = { { p0, p1 }, { p1, p2 }, { p2, p3 }, { p3, p0 } };
    EXPECT_EQ(forward.segments(), expected);
    EXPECT_EQ(reverse.segments(), expected);
    EXPECT_EQ(forward.quads(), 1u);

    Polygons ignored;
    ignored.quad({ 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 })
        .quad({ 0, 0 }, { INF, 0 }, { 10, 10 }, { 0, 10 })
        .quad({ 0, 0 }, { NAN, 0 }, { 10, 10 }, { 0, 10 });
    EXPECT_TRUE(ignored.segments().empty());
    EXPECT_EQ(ignored.quads(), 0u);
}

TEST(Polygons, EdgeKeysPairBothDirections)
{
    EXPECT_EQ(edge_key(2, 5), (uint64_t(2) << 33) | (uint64_t(5) << 1));
    EXPECT_EQ(edge_key(5, 2), edge_key(2, 5) | 1);
    EXPECT_EQ(edge_key(0x7fffffff, 0), (uint64_t(0x7fffffff) << 1) | 1);
}

TEST(Polygons, SharedEdgesCancelAndTheBoundaryKeepsItsDirection)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> keys;
        std::vector<IndexEdge> expected;
    };
    const Case cases[] = {
        { "two triangles sharing 0-2", keys_of({ { 0, 1, 2 }, { 0, 2, 3 } }),
            { { 0, 1 }, { 1, 2 }, { 2, 3 }, { 3, 0 } } },
        { "one triangle", keys_of({ { 4, 2, 7 } }), { { 2, 7 }, { 4, 2 }, { 7, 4 } } },
        { "the same triangle twice", keys_of({ { 0, 1, 2 }, { 0, 1, 2 } }),
            { { 0, 1 }, { 0, 1 }, { 1, 2 }, { 1, 2 }, { 2, 0 }, { 2, 0 } } },
        { "a closed tetrahedron", keys_of({ { 0, 2, 1 }, { 0, 1, 3 }, { 1, 2, 3 }, { 0, 3, 2 } }), {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(outline_of(c.keys), sorted(c.expected)) << c.name;
}

TEST(Polygons, PatchesGetOutlinesOnlyWhereTheyAreUsable)
{
    // A 4 × 4 grid of cells split into triangles (longer than the short-sort limit), a square of two
    // triangles whose corner 9 is not finite, a closed surface, and a fan whose centre is not finite
    // but cancels out.
    std::vector<Point> points = {
        { 0, 0 }, { 10, 0 }, { 10, 10 }, { 0, 10 }, // 0-3
        { 20, 20 }, { 30, 20 }, { 30, 30 }, { 20, 30 }, // 4-7
        { 50, 50 }, { INF, 50 }, // 8, 9
    };
    auto grid = [&](int x, int y) { return uint32_t(10 + y * 5 + x); };
    for (int y = 0; y <= 4; ++y)
        for (int x = 0; x <= 4; ++x)
            points.push_back({ 100.0f + x * 10, 100.0f + y * 10 });
    uint32_t centre = uint32_t(points.size());
    points.push_back({ NAN, NAN });

    MeshPatches mesh;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            mesh.triangle(grid(x, y), grid(x + 1, y), grid(x + 1, y + 1));
            mesh.triangle(grid(x, y), grid(x + 1, y + 1), grid(x, y + 1));
        }
    mesh.start_patch();
    mesh.triangle(8, 9, 2);
    mesh.triangle(8, 2, 3);
    mesh.start_patch();
    for (auto [a, b, c] : { std::array<uint32_t, 3> { 0, 2, 1 }, { 0, 1, 3 }, { 1, 2, 3 }, { 0, 3, 2 } })
        mesh.triangle(a, b, c);
    mesh.start_patch();
    mesh.triangle(centre, 4, 5);
    mesh.triangle(centre, 5, 6);
    mesh.triangle(centre, 6, 7);
    mesh.triangle(centre, 7, 4);
    // A degenerate triangle whose edge collapses onto one point adds nothing drawable.
    mesh.start_patch();
    mesh.triangle(0, 0, 0);

    std::vector<uint32_t> ids = { 11, 12, 13, 14, 15 };
    auto outlines = mesh.outlines(ids, points);
    ASSERT_EQ(outlines.size(), 2u);
    EXPECT_EQ(outlines[0].first, 11u);
    EXPECT_EQ(outlines[0].second.size(), 16u); // the grid's boundary only
    for (const Segment& segment : outlines[0].second) {
        bool on_boundary = segment.start.x == 100 || segment.start.x == 140 || segment.start.y == 100
            || segment.start.y == 140;
        EXPECT_TRUE(on_boundary) << segment.start.x << "," << segment.start.y;
    }
    EXPECT_EQ(outlines[1].first, 14u);
    // In key order: 4-5, 4-7, 5-6, 6-7.
    std::vector<Segment> square = { { points[4], points[5] }, { points[7], points[4] },
        { points[5], points[6] }, { points[6], points[7] } };
    EXPECT_EQ(outlines[1].second, square);

    MeshPatches again;
    again.triangle(0, 1, 2);
    again.start_patch();
    again.triangle(4, 5, 6);
    auto paths = again.build(std::vector<uint32_t> { 7, 8 }, points);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].first, 7u);
    EXPECT_FALSE(paths[0].second.empty());
    EXPECT_EQ(paths[1].first, 8u);
}

} // namespace
} // namespace ui::polygons
