/*
 * Checks the generated brain geometry: the hemisphere shape, the neighbour links, the atlas with
 * its surface, and the animal models. Small inputs are compared with worked values, while the
 * large generated sets are checked for exact counts and for rules their elements must keep, such
 * as parcel ranges, edge order and triangle winding. The surface is made from an atlas and lies in
 * its centred and scaled coordinates, so those tests build the atlas first. The last test
 * generates things twice and expects equal results.
 */
#include "brain/standin/brain.hpp"
#include "brain/standin/nearest_pairs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace standin {
namespace {

using geometry::Vec3;

TEST(HemispherePoint, ShapesTheAxesAsDrawn)
{
    struct Case {
        Vec3 direction;
        Vec3 left; // side true
    };
    // Measured from the x of 0.126 that the zero direction gives, the outer side reaches 0.49455 -
    // 0.126 = 0.36855 and the medial side 0.126 - 0.015435 = 0.110565. That is 30% of the outer
    // reach, and it keeps the medial wall on its own side of x = 0.
    const Case cases[] = {
        { { 1, 0, 0 }, { 0.49455f, 0, 0 } }, // bump 0.945
        { { -1, 0, 0 }, { 0.015435f, 0, 0 } }, // the medial wall next to the midline
        { { 0, 1, 0 }, { 0.126f, 0.4914f, 0 } },
        { { 0, -1, 0 }, { 0.126f, -0.29813f, 0 } }, // base flattened from -0.4914
        { { 0, 0, 1 }, { 0.126f, 0, 0.60326f } },
        { { 0, 0, -1 }, { 0.126f, 0, -0.60326f } },
        { { 0, 0, 0 }, { 0.126f, 0, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.direction.x << "," << c.direction.y << "," << c.direction.z);
        Vec3 left = brain::hemisphere_point(c.direction, true);
        Vec3 right = brain::hemisphere_point(c.direction, false);
        EXPECT_NEAR(left.x, c.left.x, 1e-5f);
        EXPECT_NEAR(left.y, c.left.y, 1e-5f);
        EXPECT_NEAR(left.z, c.left.z, 1e-5f);
        // Compared exactly, not within a tolerance: the right side must be the left one with x
        // negated and no rounding difference.
        EXPECT_EQ(right.x, -left.x);
        EXPECT_EQ(right.y, left.y);
        EXPECT_EQ(right.z, left.z);
    }
}

TEST(NearestPairs, LinksNearestWithinTheRadius)
{
    using Pairs = std::vector<IndexPair>;
    struct Case {
        const char* name;
        std::vector<Vec3> points;
        size_t k;
        float radius;
        Pairs expected;
    };
    // A pair is (lower index, higher index), listed once and in ascending order. The radius is
    // exclusive: two points 0.5 apart with radius 0.5 stay unlinked, and so do coinciding points
    // when the radius is 0. k limits the links a point picks, not the links it ends up with.
    const Case cases[] = {
        { "a line, sorted", { { 0, 0, 0 }, { 0.05f, 0, 0 }, { 0.1f, 0, 0 } }, 1, 0.12f,
            { { 0, 1 }, { 1, 2 } } },
        // 2's nearest is 1, 1's nearest is 0: one link each, merged, so 1 ends with two.
        { "merged from both ends", { { 0, 0, 0 }, { 0.04f, 0, 0 }, { 0.1f, 0, 0 } }, 1, 0.12f,
            { { 0, 1 }, { 1, 2 } } },
        { "same position", { { 1, 1, 1 }, { 1, 1, 1 } }, 4, 0.12f, { { 0, 1 } } },
        { "exactly at the radius", { { 0, 0, 0 }, { 0.5f, 0, 0 } }, 4, 0.5f, {} },
        { "tie goes to the lower index", { { 0, 0, 0 }, { -0.05f, 0, 0 }, { 0.05f, 0, 0 } }, 1, 0.12f,
            { { 0, 1 }, { 0, 2 } } },
        { "isolated point", { { 0, 0, 0 }, { 0.05f, 0, 0 }, { 5, 5, 5 } }, 4, 0.12f, { { 0, 1 } } },
        { "across zero", { { -0.01f, -0.01f, -0.01f }, { 0.01f, 0.01f, 0.01f } }, 4, 0.12f, { { 0, 1 } } },
        { "far from the origin", { { -1000.01f, 7, 7 }, { -999.95f, 7, 7 } }, 4, 0.12f, { { 0, 1 } } },
        { "k zero", { { 0, 0, 0 }, { 0.05f, 0, 0 } }, 0, 0.12f, {} },
        { "radius zero", { { 0, 0, 0 }, { 0, 0, 0 } }, 4, 0.0f, {} },
        { "no points", {}, 4, 0.12f, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearest_pairs(c.points, c.k, c.radius), c.expected);
    }
}

TEST(Atlas, HasItsPointsAndParcels)
{
    auto built = brain::rarar();
    ASSERT_TRUE(built) << built.error().text();
    const auto& atlas = *built;
    ASSERT_EQ(atlas.points.size(), 7241u);
    ASSERT_EQ(atlas.parcel_of.size(), 7241u);
    ASSERT_EQ(atlas.parcels.size(), 104u);
    EXPECT_EQ(atlas.credit, "Generated in code");
    EXPECT_FALSE(atlas.surface);
    EXPECT_EQ(atlas.labels.size(), 6u);

    float farthest = 0;
    for (size_t i = 0; i < atlas.points.size(); ++i) {
        Vec3 p = atlas.points[i];
        farthest = std::max(farthest, geometry::length(p));
        ASSERT_LE(geometry::length(p), 1.0f + 1e-6f);
        ASSERT_LT(atlas.parcel_of[i], 104);
        // The side of the midline is judged in raw coordinates, so the centring and scaling are
        // undone first. Parcels 0 to 51 lie on the positive side and 52 to 103 on the negative.
        float raw_x = p.x * atlas.scale + atlas.center.x;
        if (atlas.parcel_of[i] < 52)
            ASSERT_GT(raw_x, 0.0019f);
        else
            ASSERT_LT(raw_x, 0.0f);
    }
    EXPECT_NEAR(farthest, 1.0f, 1e-6f);
    // With a below b, checking b alone against the point count keeps both ends in range.
    for (const auto& [a, b] : atlas.edges) {
        ASSERT_LT(a, b);
        ASSERT_LT(b, 7241u);
    }
    EXPECT_TRUE(std::is_sorted(atlas.edges.begin(), atlas.edges.end()));

    const auto& first = atlas.parcels.front();
    EXPECT_EQ(first.id, "L_SF_A");
    EXPECT_EQ(first.code, "SF");
    EXPECT_EQ(first.name, "Superior frontal A");
    EXPECT_EQ(first.regions, rarar::agent::bit(rarar::agent::Region::Planning));
    EXPECT_EQ(first.lobe, 0);
    EXPECT_EQ(first.side, 0);
    const auto& last = atlas.parcels.back();
    EXPECT_EQ(last.id, "R_CG_B");
    EXPECT_EQ(last.code, "CG");
    EXPECT_EQ(last.name, "Cingulate B");
    EXPECT_EQ(last.regions, rarar::agent::bit(rarar::agent::Region::Salience));
    EXPECT_EQ(atlas.labels[last.lobe], "Corpus callosum");
    EXPECT_EQ(last.side, 1);
    for (const auto& parcel : atlas.parcels)
        EXPECT_EQ(std::popcount(parcel.regions), 1) << parcel.id;
}

TEST(HumanSurface, WindsOutwardOverBothHemispheres)
{
    auto atlas = brain::rarar();
    ASSERT_TRUE(atlas);
    auto mesh = brain::human_surface(*atlas);
    ASSERT_EQ(mesh.vertices.size(), 16428u);
    ASSERT_EQ(mesh.triangles.size(), 31104u);
    ASSERT_EQ(mesh.triangle_parcels.size(), 31104u);
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        bool first_half = t < 15552;
        // The zero direction gives the middle of the hemisphere, which has to be moved into the
        // atlas's coordinates because the mesh vertices are already in them.
        Vec3 center = (brain::hemisphere_point({}, first_half) - atlas->center) / atlas->scale;
        auto [a, b, c] = mesh.triangles[t];
        Vec3 p1 = mesh.vertices[a], p2 = mesh.vertices[b], p3 = mesh.vertices[c];
        Vec3 g = (p1 + p2 + p3) / 3.0f;
        // The cross product is the face normal that follows from the vertex order, and it must not
        // point back towards the middle. A triangle of zero area gives 0 and passes.
        ASSERT_GE(geometry::dot(g - center, geometry::cross(p2 - p1, p3 - p1)), 0.0f) << t;
        if (first_half)
            ASSERT_LT(mesh.triangle_parcels[t], 52);
        else
            ASSERT_GE(mesh.triangle_parcels[t], 52);
        ASSERT_LT(mesh.triangle_parcels[t], 104);
    }
}

TEST(Animals, BuildTheirPiecesWithAtLeastEightPointsEach)
{
    struct Case {
        const char* name;
        const std::vector<brain::Piece>& pieces;
        uint64_t seed;
        size_t total;
        size_t parcels;
        size_t points;
    };
    // The total is a request, not a promise: shares are rounded piece by piece and raised to at
    // least 8, so the rat gets 4201 points for 4200.
    const Case cases[] = {
        { "rat", brain::rat_pieces(), brain::RAT_SEED, 4200, 22, 4201 },
        { "zebrafish", brain::zebrafish_pieces(), brain::ZEBRAFISH_SEED, 3600, 13, 3600 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto animal = brain::animal(c.pieces, c.seed, c.total);
        EXPECT_EQ(animal.parcels.size(), c.parcels);
        EXPECT_EQ(animal.points.size(), c.points);
        EXPECT_EQ(animal.labels, (std::vector<std::string> { "Forebrain", "Midbrain", "Hindbrain" }));
        std::map<uint16_t, size_t> population;
        for (uint16_t p : animal.parcel_of)
            ++population[p];
        // A parcel without points would be absent from the map and escape the loop below, so the
        // number of parcels is checked first.
        ASSERT_EQ(population.size(), c.parcels);
        for (auto [parcel, count] : population)
            EXPECT_GE(count, 8u) << animal.parcels[parcel].id;
        float farthest = 0;
        for (Vec3 p : animal.points)
            farthest = std::max(farthest, geometry::length(p));
        EXPECT_NEAR(farthest, 1.0f, 1e-6f);
    }
    auto rat = brain::animal(brain::rat_pieces(), brain::RAT_SEED, 4200);
    EXPECT_EQ(rat.parcels[0].id, "OB");
    // Side 2 marks a parcel that has no left or right twin; the right one of a pair has side 1.
    EXPECT_EQ(rat.parcels[0].side, 2);
    EXPECT_EQ(rat.parcels[1].id, "FrCx-L");
    EXPECT_EQ(rat.parcels[1].code, "FrCx-L");
    EXPECT_EQ(rat.parcels[2].id, "FrCx-R");
    EXPECT_EQ(rat.parcels[2].side, 1);
    EXPECT_EQ(rat.parcels.back().id, "Med");
    EXPECT_EQ(rat.parcels.back().regions, 0);
    // The speck's share, 100 × 0.0003 / 3.0003, rounds to 0.
    const std::vector<brain::Piece> two = {
        { "Big", "Big", {}, { 0, 0, 0 }, { 1, 1, 1 }, 0, false },
        { "Speck", "Speck", {}, { 2, 0, 0 }, { 0.01f, 0.01f, 0.01f }, 0, false },
    };
    auto tiny = brain::animal(two, 1, 100);
    // Big's share, 100 × 3 / 3.0003 = 99.99, rounds to 100, and Speck's 0 is raised to the minimum
    // of 8, so 108 points come out for the 100 asked for.
    EXPECT_EQ(std::count(tiny.parcel_of.begin(), tiny.parcel_of.end(), uint16_t(0)), 100);
    EXPECT_EQ(std::count(tiny.parcel_of.begin(), tiny.parcel_of.end(), uint16_t(1)), 8);
}

TEST(Generators, RepeatBitForBit)
{
    EXPECT_EQ(brain::obj_vertices_uncached(), *brain::obj_vertices());
    // Both calls hand out the same object, so comparing two cached results would prove nothing;
    // the uncached call above is what shows that the generation itself repeats.
    EXPECT_EQ(brain::obj_vertices().get(), brain::obj_vertices().get());
    auto first = brain::rarar(), second = brain::rarar();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->points, second->points);
    EXPECT_EQ(first->parcel_of, second->parcel_of);
    EXPECT_EQ(first->edges, second->edges);
    auto mesh_a = brain::human_surface(*first), mesh_b = brain::human_surface(*second);
    EXPECT_EQ(mesh_a.vertices, mesh_b.vertices);
    EXPECT_EQ(mesh_a.triangles, mesh_b.triangles);
}

} // namespace
} // namespace standin
