/*
 * Checks the catalogue of brain models, the loading and caching of built models, and the geometry
 * helpers that place, match and wire their points. Most model tests load a finished model and test
 * its points, edges and parcels against a rule, in places worked out again here by a slower,
 * plainer method. Points, parcel indices and edges are tied by position: entry i of the parcel
 * list belongs to point i, and edges hold point indices. Models come back through a result and a
 * shared pointer, so tests assert success before they dereference.
 */
#include "brain/rarar/models.hpp"

#include "brain/rarar/surface.hpp"
#include "brain/standin/brain.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace rarar::models {
namespace {

using agent::Region;

TEST(ModelCatalogue, NamesEveryModel)
{
    struct Row {
        BrainModelId id;
        std::string_view slug, name, caption, debug;
    };
    // Rows follow the order of the model list, since the loop below compares them by position. The
    // slug is not always the name in lower case: Human Rarar has human-atlas.
    const Row rows[] = {
        { BrainModelId::RararParticle, "rarar-particle", "Rarar Particle", "RARAR PARTICLE",
            "RararParticle" },
        { BrainModelId::Neural, "neural", "Neural", "NEURAL", "Neural" },
        { BrainModelId::HumanRarar, "human-atlas", "Human Rarar", "HUMAN RARAR", "HumanRarar" },
        { BrainModelId::Connectome, "connectome", "Connectome", "CONNECTOME", "Connectome" },
        { BrainModelId::ExplodedLobes, "exploded-lobes", "Exploded Lobes", "EXPLODED LOBES",
            "ExplodedLobes" },
        { BrainModelId::Rat, "rat", "Rat", "RAT", "Rat" },
        { BrainModelId::Zebrafish, "zebrafish", "Zebrafish", "ZEBRAFISH", "Zebrafish" },
    };
    // Must be an assert, because the loop uses the row count to index the model list.
    ASSERT_EQ(std::size(rows), ALL_MODELS.size());
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.slug);
        EXPECT_EQ(ALL_MODELS[i], row.id);
        EXPECT_EQ(slug(row.id), row.slug);
        EXPECT_EQ(name(row.id), row.name);
        EXPECT_EQ(caption(row.id), row.caption);
        EXPECT_EQ(debug_name(row.id), row.debug);
        EXPECT_EQ(from_slug(row.slug), row.id);
    }
    EXPECT_EQ(blurb(BrainModelId::RararParticle), "A generated brain as 7,241 neurons");
    EXPECT_EQ(blurb(BrainModelId::Zebrafish), "A generated fish-like brain");
    // Lookup is exact: a capital letter, an underscore for the hyphen or a trailing space finds
    // nothing.
    for (std::string_view wrong : { "Rat", "exploded_lobes", "", "rat " })
        EXPECT_FALSE(from_slug(wrong)) << wrong;
}

TEST(ModelLoad, BuildsEveryModelWithItsPoints)
{
    struct Row {
        BrainModelId id;
        size_t points;
    };
    const Row rows[] = {
        { BrainModelId::RararParticle, 7241 },
        { BrainModelId::Neural, 7241 },
        { BrainModelId::HumanRarar, 7241 },
        { BrainModelId::Connectome, 104 },
        { BrainModelId::ExplodedLobes, 7241 },
        { BrainModelId::Rat, 4201 },
        { BrainModelId::Zebrafish, 3600 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(slug(row.id));
        auto model = load(row.id);
        ASSERT_TRUE(model) << model.error().text();
        const BrainModel& m = **model;
        EXPECT_EQ(m.id, row.id);
        EXPECT_EQ(m.points->size(), row.points);
        ASSERT_EQ(m.parcel_of.size(), row.points);
        EXPECT_EQ(m.credit, "Generated in code");
        EXPECT_EQ(m.tuning, tuning(row.id));
        // These three checks hold in both directions, so an optional part turning up on any other
        // model fails as well.
        EXPECT_EQ(m.surface != nullptr, row.id == BrainModelId::HumanRarar);
        EXPECT_EQ(m.point_scale != nullptr, row.id == BrainModelId::Connectome);
        EXPECT_EQ(m.parcels_approximate, row.id == BrainModelId::Neural);
        for (uint16_t parcel : m.parcel_of)
            ASSERT_LT(parcel, m.parcels->size());
        // Each edge is stored once with the lower index first, which also rules out a point joined
        // to itself. Since a is below b, checking b against the point count bounds both.
        for (auto [a, b] : *m.edges) {
            ASSERT_LT(a, b);
            ASSERT_LT(b, m.points->size());
        }
        auto again = load(row.id);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->get(), model->get()); // the same shared object
    }
}

TEST(ModelLoad, CachesOnlySuccessfulBuilds)
{
    // A local cache keeps models loaded by other tests from hiding a builder call.
    ModelCache cache;
    int calls = 0;
    auto failing = [&](BrainModelId) -> Result<BrainModel> {
        ++calls;
        return Error("the surface has no triangles");
    };
    auto first = cache.load(BrainModelId::Rat, failing);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().text(), "the surface has no triangles");
    auto working = [&](BrainModelId id) -> Result<BrainModel> {
        ++calls;
        BrainModel model;
        model.id = id;
        return model;
    };
    auto second = cache.load(BrainModelId::Rat, working);
    ASSERT_TRUE(second);
    auto third = cache.load(BrainModelId::Rat, working);
    ASSERT_TRUE(third);
    EXPECT_EQ(second->get(), third->get());
    // One failed build and one good one. The failure was not kept, or the second load would have
    // returned it, and the third load came from the cache without a call.
    EXPECT_EQ(calls, 2);
}

TEST(PointGrid, FindsTheExactNearestPoint)
{
    EXPECT_EQ(PointGrid({}, 0.5f).nearest({ 1, 2, 3 }), std::nullopt);
    // Zero and negative cell sizes are raised to 2^-23, so a cell always has a positive width.
    EXPECT_EQ(PointGrid({ { 1, 1, 1 } }, 0.0f).cell(), 0x1p-23f);
    EXPECT_EQ(PointGrid({ { 1, 1, 1 } }, -3.0f).cell(), 0x1p-23f);

    PointGrid lonely({ { 0.3f, -0.2f, 0.1f } }, 0.08f);
    // With cells of 0.08 this query lies thousands of cells from the only point, so the search
    // must not give up after a fixed number of shells.
    EXPECT_EQ(lonely.nearest({ 500, -900, 40 }), 0u);
    EXPECT_EQ(lonely.nearest({ 0, 0, 0 }), 0u);

    // Equal distances: the lower shell first, then lower dx, dy, dz, then the lower index.
    PointGrid ties({ { 1.5f, 0.5f, 0.5f }, { -0.5f, 0.5f, 0.5f }, { -0.5f, 0.5f, 0.5f } }, 1.0f);
    EXPECT_EQ(ties.nearest({ 0.5f, 0.5f, 0.5f }), 1u); // cell dx = -1 before dx = +1, index 1 before 2
    // With cells of width 1, the query at z = 1.0 is in cell 1. The points at -0.5 and 2.5 are
    // both 1.5 away, but lie in cells -1 and 2, two shells off against one. So index 1 wins over
    // the lower index 0.
    PointGrid shells({ { 0.5f, 0.5f, -0.5f }, { 0.5f, 0.5f, 2.5f } }, 1.0f);
    EXPECT_EQ(shells.nearest({ 0.5f, 0.5f, 1.0f }), 1u); // equal distance, but in the nearer shell

    std::vector<geometry::Vec3> cloud;
    for (int i = 0; i < 400; ++i)
        cloud.push_back({ std::sin(i * 1.7f), std::cos(i * 2.3f), std::sin(i * 0.31f) * 0.5f });
    PointGrid grid(cloud, 0.08f);
    // The queries lie inside the cloud, near its edge and far outside, because the search has to
    // cover very different numbers of shells.
    for (geometry::Vec3 q : { geometry::Vec3 { 0.2f, 0.1f, 0 }, geometry::Vec3 { 3, -4, 2 },
             geometry::Vec3 { -0.99f, 0.99f, 0.49f }, geometry::Vec3 { 40, 0, 0 } }) {
        // Brute force over all points. The strict comparison keeps the lower index on a tie while
        // the grid prefers the nearer shell, so the two agree only where the nearest point is
        // unique.
        uint32_t expected = 0;
        for (uint32_t i = 1; i < cloud.size(); ++i)
            if (geometry::distance_squared(q, cloud[i]) < geometry::distance_squared(q, cloud[expected]))
                expected = i;
        EXPECT_EQ(grid.nearest(q), expected);
    }
}

TEST(MorphStarts, StartsEachPointAtItsNearestPredecessor)
{
    std::vector<geometry::Vec3> to = { { 0, 0, 0 }, { 1, 1, 1 } };
    // With no earlier points there is nothing to start from, so each point starts at its own
    // target.
    EXPECT_EQ(morph_starts({}, to), to);
    std::vector<geometry::Vec3> one = { { 0.5f, 0.5f, 0.5f } };
    EXPECT_EQ(morph_starts(one, to), (std::vector<geometry::Vec3> { one[0], one[0] }));
    // Listed in the opposite order to the targets, so pairing by index would fail. The result
    // follows the order of the targets, not of the starts.
    std::vector<geometry::Vec3> two = { { 0.9f, 1, 1 }, { 0.1f, 0, 0 } };
    EXPECT_EQ(morph_starts(two, to), (std::vector<geometry::Vec3> { two[1], two[0] }));
}

TEST(TransferParcels, MapsEvenAFlatPointSet)
{
    auto atlas = yale();
    ASSERT_TRUE(atlas);
    std::vector<geometry::Vec3> flat = { { -1, 0, 5 }, { 0, 0, 5 }, { 1, 0, 5 } }; // zero width in y and z
    auto parcels = transfer_parcels(flat, **atlas);
    ASSERT_EQ(parcels.size(), 3u);
    // Whatever the flat set maps to, each point must get a usable index into the atlas's 104
    // parcels.
    for (uint16_t p : parcels)
        EXPECT_LT(p, 104);
}

TEST(RegionNeurons, ListsPointsUnderEveryRegionTheirParcelServes)
{
    BrainModel model;
    model.parcels = std::make_shared<const std::vector<fixture::Parcel>>(std::vector<fixture::Parcel> {
        { "a", "a", "A", uint16_t(agent::bit(Region::Visual) | agent::bit(Region::Memory)), 0, 0 },
        { "b", "b", "B", agent::bit(Region::Planning), 0, 0 },
    });
    // Points 1 and 3 are in parcel 0, which serves two regions, so they are listed under both
    // Visual and Memory. Points 0 and 2 are in parcel 1 and appear only under Planning.
    model.parcel_of = { 1, 0, 1, 0 };
    const Region asked[] = { Region::Memory, Region::Social, Region::Visual, Region::Planning };
    auto lists = model.region_neurons(asked);
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_EQ(lists[0], (std::pair<Region, std::vector<uint32_t>> { Region::Memory, { 1, 3 } }));
    // A region that no parcel serves still gets an entry with an empty list, so results line up
    // with the regions asked for.
    EXPECT_EQ(lists[1], (std::pair<Region, std::vector<uint32_t>> { Region::Social, {} }));
    EXPECT_EQ(lists[2], (std::pair<Region, std::vector<uint32_t>> { Region::Visual, { 1, 3 } }));
    EXPECT_EQ(lists[3], (std::pair<Region, std::vector<uint32_t>> { Region::Planning, { 0, 2 } }));
    EXPECT_TRUE(model.region_neurons({}).empty());
}

TEST(NeuralModel, WiresByIndexWithinReachAndFitsTheUnitBall)
{
    auto model = load(BrainModelId::Neural);
    ASSERT_TRUE(model);
    const auto& points = *(*model)->points;
    float farthest = 0;
    for (geometry::Vec3 p : points) {
        farthest = std::max(farthest, geometry::length(p));
        ASSERT_LE(geometry::length(p), 1.0f + 1e-6f);
    }
    // Together with the bound in the loop, this shows that the cloud is scaled until its farthest
    // point touches the unit sphere, not merely that it fits inside.
    EXPECT_NEAR(farthest, 1.0f, 1e-6f);

    // The same rule over all pairs: lower indices first, whatever the distance within reach.
    const auto& vertices = *standin::brain::obj_vertices();
    // Every second vertex with x and z negated, a half turn about the y axis. Order matters, since
    // the edges compared below are index pairs, and the reach of 8 (64 squared) is measured here,
    // before scaling to the unit ball.
    std::vector<geometry::Vec3> raw;
    for (size_t i = 0; i < vertices.size(); i += 2)
        raw.push_back({ -vertices[i].x, vertices[i].y, -vertices[i].z });
    std::vector<int> degree(raw.size(), 0);
    std::vector<std::array<uint32_t, 2>> expected;
    // A point takes at most six edges, counting those that lower points already made to it. It
    // joins the first free points within reach by index, even if a later one is nearer, so
    // changing the loop order changes the wiring.
    for (uint32_t i = 0; i < raw.size(); ++i)
        for (uint32_t j = i + 1; j < raw.size() && degree[i] < 6; ++j)
            if (degree[j] < 6 && geometry::distance_squared(raw[i], raw[j]) < 64.0f) {
                expected.push_back({ i, j });
                ++degree[i];
                ++degree[j];
            }
    EXPECT_EQ(*(*model)->edges, expected);
    // Two empty lists would also be equal, so this makes sure that something was compared.
    EXPECT_FALSE(expected.empty());
}

TEST(ConnectomeModel, JoinsNearSameSideParcelsAndMirrors)
{
    auto model = load(BrainModelId::Connectome);
    auto atlas = yale();
    ASSERT_TRUE(model && atlas);
    const BrainModel& m = **model;
    ASSERT_EQ(m.points->size(), 104u);
    std::vector<size_t> population(104, 0);
    for (uint16_t p : (*atlas)->parcel_of)
        ++population[p];
    // About 69.6 points per parcel. A parcel with four times that gets scale 2, the square root of
    // 4; up to 21 points are held at 0.55 and from 402 on at 2.4.
    float mean = 7241.0f / 104.0f;
    for (size_t k = 0; k < 104; ++k) {
        EXPECT_EQ(m.parcel_of[k], k);
        EXPECT_FLOAT_EQ((*m.point_scale)[k], std::clamp(std::sqrt(float(population[k]) / mean), 0.55f, 2.4f));
        // An empty parcel has no points to take a position from, so it sits at the origin. It
        // still keeps its entry, so that point k remains parcel k.
        if (population[k] == 0) {
            EXPECT_EQ((*m.points)[k], geometry::Vec3 {});
        }
    }
    EXPECT_TRUE(std::is_sorted(m.edges->begin(), m.edges->end()));
    size_t mirrors = 0;
    for (auto [a, b] : *m.edges) {
        // Edge ends index the parcels directly, which works only because each point of this model
        // is its own parcel.
        const auto &pa = (*m.parcels)[a], &pb = (*m.parcels)[b];
        if (pa.side == pb.side)
            continue;
        ++mirrors;
        // Without the two-character side prefix the ids must match, so an edge across the sides
        // joins a parcel only to its mirror.
        EXPECT_EQ(pa.id.substr(2), pb.id.substr(2));
        EXPECT_TRUE(pa.id.starts_with("L_") && pb.id.starts_with("R_"));
    }
    // 104 parcels form 52 left and right pairs, each joined once.
    EXPECT_EQ(mirrors, 52u);
}

TEST(ExplodedLobesModel, KeepsEdgesInsideOneLobeOfOneHemisphere)
{
    auto model = load(BrainModelId::ExplodedLobes);
    auto particle = load(BrainModelId::RararParticle);
    ASSERT_TRUE(model && particle);
    const BrainModel& m = **model;
    for (auto [a, b] : *m.edges) {
        const auto &pa = (*m.parcels)[m.parcel_of[a]], &pb = (*m.parcels)[m.parcel_of[b]];
        ASSERT_EQ(pa.lobe, pb.lobe);
        ASSERT_EQ(pa.side, pb.side);
    }
    // The full particle model has edges across lobes, and dropping those must leave fewer.
    EXPECT_LT(m.edges->size(), (*particle)->edges->size());
    // The hemispheres part along x.
    float left_min = 1, right_max = -1;
    for (size_t i = 0; i < m.points->size(); ++i) {
        if ((*m.parcels)[m.parcel_of[i]].side == 0)
            left_min = std::min(left_min, (*m.points)[i].x);
        else
            right_max = std::max(right_max, (*m.points)[i].x);
    }
    EXPECT_GT(left_min, right_max);
}

TEST(HumanModel, SharesTheParticleGeometryAndNeedsTriangles)
{
    auto human = load(BrainModelId::HumanRarar);
    auto particle = load(BrainModelId::RararParticle);
    ASSERT_TRUE(human && particle);
    // Compares the contents, not the pointers, so the two models may hold separate copies.
    EXPECT_EQ(*(*human)->points, *(*particle)->points);
    EXPECT_EQ(*(*human)->edges, *(*particle)->edges);
    ASSERT_TRUE((*human)->surface);
    EXPECT_EQ((*human)->surface->mesh().triangles.size(), 31104u);

    auto atlas = yale();
    ASSERT_TRUE(atlas);
    // Has vertices but no triangles, so the build must return an error instead of a model with an
    // empty surface.
    fixture::SurfaceMesh bare;
    bare.vertices = { { 0, 0, 0 }, { 1, 0, 0 }, { 0, 1, 0 } };
    auto built = build_human(**atlas, bare);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), "the surface has no triangles");
}

TEST(ModelBuild, RepeatsExactly)
{
    for (BrainModelId id : ALL_MODELS) {
        SCOPED_TRACE(slug(id));
        // Calls the builder directly. Loading twice would return one shared object, and comparing
        // it with itself would prove nothing.
        auto first = build(id), second = build(id);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(*first->points, *second->points);
        EXPECT_EQ(*first->edges, *second->edges);
        EXPECT_EQ(first->parcel_of, second->parcel_of);
    }
}

} // namespace
} // namespace rarar::models
