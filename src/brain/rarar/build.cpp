// Building the seven atlas models from the generated sources.
#include "brain/rarar/models.hpp"

#include "brain/geometry/cell.hpp"
#include "brain/rarar/surface.hpp"
#include "brain/standin/brain.hpp"
#include "gui/kit/palette.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

namespace palette = gui::kit::palette;

namespace rarar::models {

namespace {

using IndexPair = std::array<uint32_t, 2>;

// Counts links at both ends: a point that earlier points have linked to six times opens none of
// its own.
constexpr size_t NEURAL_MAX_DEGREE = 6;
// The square of NEURAL_CELL (8 * 8), so the two must change together. With a reach no longer than
// a cell's side, the 27 cells around a point hold every partner close enough; a longer reach would
// silently miss some.
constexpr float NEURAL_REACH_SQUARED = 64.0f; // in the vertex cloud's own units
constexpr float NEURAL_CELL = 8.0f;

// Each model's look: edges drawn at most, the dots' size, colour and opacity, the edges' width and the
// colours of their three bands (0xRRGGBBAA).
constexpr render::Tuning RARAR_PARTICLE_LOOK { 4000, 2.4f, 0x4A8DFF, 0.55f, 0.8f,
    { 0x3F7DFF66, 0x2F63E047, 0x2450C02E } };
constexpr render::Tuning NEURAL_LOOK { 4500, 2.2f, 0x3FD8FF, 0.5f, 0.8f,
    { 0x1FA8FF5C, 0x168CE040, 0x1270C02A } };
constexpr render::Tuning HUMAN_LOOK { 1500, 1.9f, 0xE8EEFF, 0.3f, 0.7f,
    { palette::tint(palette::WHITE, 0x38), palette::STROKE_QUIET, palette::tint(palette::WHITE, 0x16) } };
// No limit is needed here: a parcel adds at most three neighbour links and one mirror link, so the
// edge list stays small.
constexpr render::Tuning CONNECTOME_LOOK { render::NO_EDGE_LIMIT, 5.0f, 0x7FB2FF, 0.8f, 1.1f,
    { 0x6F9DFF8C, 0x5583EE66, 0x4169D048 } };
constexpr render::Tuning EXPLODED_LOBES_LOOK { 4000, 2.6f, 0x4A8DFF, 0.6f, 0.8f,
    { 0x3F7DFF66, 0x2F63E047, 0x2450C02E } };
constexpr render::Tuning RAT_LOOK { 4000, 2.4f, 0xFF9E7A, 0.55f, 0.8f,
    { 0xFF8A6660, 0xE0705544, 0xC05A4430 } };
constexpr render::Tuning ZEBRAFISH_LOOK { 4000, 2.4f, 0x52E3BF, 0.55f, 0.8f,
    { 0x3FD6B060, 0x30B89444, 0x26987A30 } };

// Greedy by index, not by distance: a point links to its first qualifying candidates in index order.
std::vector<IndexPair> wire_neural(const std::vector<Vec3>& points)
{
    // Buckets the points by grid cell, so the search below compares a point with nearby ones
    // instead of the whole cloud.
    std::unordered_map<geometry::CellKey, std::vector<uint32_t>, geometry::CellKeyHash> cells;
    for (size_t i = 0; i < points.size(); ++i)
        cells[geometry::cell_key(points[i], NEURAL_CELL)].push_back(uint32_t(i));

    std::vector<uint8_t> degree(points.size(), 0);
    std::vector<IndexPair> edges;
    std::vector<uint32_t> candidates;
    for (uint32_t i = 0; i < points.size(); ++i) {
        if (degree[i] >= NEURAL_MAX_DEGREE)
            continue;
        candidates.clear();
        geometry::CellKey home = geometry::cell_key(points[i], NEURAL_CELL);
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    geometry::CellKey key;
                    // A neighbouring cell whose key cannot be formed is passed over; the remaining
                    // cells are still searched.
                    if (!geometry::offset_key(home, dx, dy, dz, key))
                        continue;
                    // Taking only higher indices means a pair is considered once, from its lower
                    // end, which rules out self-links and duplicate edges.
                    if (auto found = cells.find(key); found != cells.end())
                        for (uint32_t j : found->second)
                            if (j > i)
                                candidates.push_back(j);
                }
        // Candidates arrive cell by cell, so they are sorted to make the greedy choice follow
        // point index rather than the order in which cells are visited.
        std::sort(candidates.begin(), candidates.end());
        for (uint32_t j : candidates) {
            if (degree[i] >= NEURAL_MAX_DEGREE)
                break;
            // A full or distant candidate is skipped without using up a slot, so the search goes
            // on to the next. The comparison is strict: two points exactly 8 units apart stay
            // unlinked.
            if (degree[j] < NEURAL_MAX_DEGREE
                && geometry::distance_squared(points[i], points[j]) < NEURAL_REACH_SQUARED) {
                edges.push_back({ i, j });
                ++degree[i];
                ++degree[j];
            }
        }
    }
    return edges;
}

// Builds a model from a separate vertex cloud and borrows labels and parcels from the atlas. The
// cloud is wired in its raw units first, then normalized, then given parcels.
BrainModel neural(const fixture::RararFixture& atlas)
{
    const auto& vertices = *standin::brain::obj_vertices();
    std::vector<Vec3> points;
    // Enough for odd and even counts: 5 vertices give indices 0, 2 and 4, and 5 / 2 + 1 = 3.
    points.reserve(vertices.size() / 2 + 1);
    // Keeps every second vertex. Negating both x and z is a half turn about the y axis, so left
    // and right are not mirrored.
    for (size_t i = 0; i < vertices.size(); i += 2)
        points.push_back({ -vertices[i].x, vertices[i].y, -vertices[i].z });

    BrainModel model;
    // Must run before normalize, because the reach is measured in the cloud's own units. The edges
    // hold indices, so they stay valid when the points are rescaled.
    model.edges = std::make_shared<const std::vector<IndexPair>>(wire_neural(points));
    standin::brain::normalize(points);
    // Uses the normalized positions, and has to come before points is moved into the model.
    model.parcel_of = transfer_parcels(points, atlas);
    model.points = std::make_shared<const std::vector<Vec3>>(std::move(points));
    model.labels = std::make_shared<const std::vector<std::string>>(atlas.labels);
    model.parcels = std::make_shared<const std::vector<fixture::Parcel>>(atlas.parcels);
    model.credit = std::string(standin::brain::CREDIT);
    // The parcels were transferred from the atlas onto another cloud, so they do not belong to
    // these vertices exactly.
    model.parcels_approximate = true;
    model.tuning = tuning(BrainModelId::Neural);
    model.id = BrainModelId::Neural;
    return model;
}

// Links each parcel to its three nearest centroids on the same side, or fewer if the side is
// small, then joins left and right parcels whose ids match. The result is sorted and free of
// duplicates; centroids must be parallel to parcels.
std::vector<IndexPair> connectome_edges(
    const std::vector<Vec3>& centroids, const std::vector<fixture::Parcel>& parcels)
{
    size_t n = parcels.size();
    std::vector<IndexPair> pairs;
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<std::pair<float, uint32_t>> candidates;
        for (uint32_t j = 0; j < n; ++j)
            if (j != i && parcels[j].side == parcels[i].side)
                candidates.push_back({ geometry::distance_squared(centroids[i], centroids[j]), j });
        // A stable sort leaves equally distant parcels in index order, so the choice of three is
        // repeatable.
        std::stable_sort(candidates.begin(), candidates.end(),
            [](const auto& a, const auto& b) { return geometry::total_less(a.first, b.first); });
        for (size_t c = 0; c < std::min<size_t>(3, candidates.size()); ++c) {
            uint32_t j = candidates[c].second;
            // The smaller index goes first, so that 2 choosing 5 and 5 choosing 2 both give { 2, 5
            // } and collapse below. A parcel may still end up with more than three links, since
            // others can choose it.
            pairs.push_back({ std::min(i, j), std::max(i, j) });
        }
    }
    // The keys are views into the parcels' own id strings, which outlive this map. If an id occurs
    // twice, emplace keeps the first.
    std::map<std::string_view, uint32_t> by_id;
    for (uint32_t k = 0; k < n; ++k)
        by_id.emplace(parcels[k].id, k);
    for (uint32_t k = 0; k < n; ++k) {
        std::string_view id = parcels[k].id;
        if (id.size() < 2 || !id.starts_with("L_"))
            continue;
        // Swaps the prefix, so "L_a" looks for "R_a". Starting from left ids alone is enough to
        // find both halves, and a parcel with no counterpart gets no mirror link.
        if (auto mirror = by_id.find("R_" + std::string(id.substr(2))); mirror != by_id.end())
            pairs.push_back({ std::min(k, mirror->second), std::max(k, mirror->second) });
    }
    // unique removes only adjacent equals, so the sort has to come first.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

// Reduces the atlas to one node per parcel, placed at the mean of the parcel's points and sized by
// how many there are.
BrainModel connectome(const fixture::RararFixture& atlas)
{
    size_t n = atlas.parcels.size();
    std::vector<Vec3> sums(n);
    std::vector<size_t> counts(n, 0);
    // Stops at the shorter of the two arrays. Each parcel_of value must be a valid index into
    // parcels, as it is used directly as a subscript.
    for (size_t i = 0; i < std::min(atlas.points.size(), atlas.parcel_of.size()); ++i) {
        sums[atlas.parcel_of[i]] = sums[atlas.parcel_of[i]] + atlas.points[i];
        ++counts[atlas.parcel_of[i]];
    }
    std::vector<Vec3> centroids(n);
    std::vector<float> scales(n);
    float mean = float(atlas.points.size()) / float(std::max<size_t>(n, 1));
    for (size_t k = 0; k < n; ++k) {
        centroids[k]
            = sums[k] / float(std::max<size_t>(counts[k], 1)); // a parcel without points sits at the origin
        // The square root makes a dot's area, not its width, follow the point count. With a mean
        // of 50, a parcel of 200 points gets sqrt(4) = 2, one of 450 is cut from 3 to 2.4, and one
        // of 5 is raised from about 0.32 to 0.55.
        scales[k] = std::clamp(std::sqrt(float(counts[k]) / mean), 0.55f, 2.4f);
    }

    // Starts from the atlas model, then replaces its edges, points and parcel_of so that all three
    // index parcels instead of atlas points.
    BrainModel model
        = BrainModel::from_fixture(BrainModelId::Connectome, atlas, tuning(BrainModelId::Connectome));
    // Reads centroids, so it must precede the move into model.points.
    model.edges = std::make_shared<const std::vector<IndexPair>>(connectome_edges(centroids, atlas.parcels));
    model.points = std::make_shared<const std::vector<Vec3>>(std::move(centroids));
    model.parcel_of.resize(n);
    for (size_t k = 0; k < n; ++k)
        model.parcel_of[k] = uint16_t(k); // each node is its own parcel
    model.point_scale = std::make_shared<const std::vector<float>>(std::move(scales));
    return model;
}

// Pushes the lobes apart: finds each group's centroid, derives one offset per group, and shifts
// all its points by that offset so the group keeps its shape.
BrainModel exploded(const fixture::RararFixture& atlas)
{
    // A group is one lobe of one hemisphere; the left one (side 0) lies on the +x side.
    auto group_of = [&](size_t point) {
        const fixture::Parcel& parcel = atlas.parcels[atlas.parcel_of[point]];
        return std::pair<uint8_t, bool>(parcel.lobe, parcel.side == 0);
    };
    std::map<std::pair<uint8_t, bool>, std::pair<Vec3, size_t>> groups;
    for (size_t i = 0; i < atlas.points.size(); ++i) {
        auto& [sum, count] = groups[group_of(i)];
        sum = sum + atlas.points[i];
        ++count;
    }
    std::map<std::pair<uint8_t, bool>, Vec3> offsets;
    for (const auto& [group, total] : groups) {
        Vec3 centroid = total.first / float(std::max<size_t>(total.second, 1));
        Vec3 direction = geometry::normalized_or_zero(centroid);
        // A group centred on the origin has no outward direction, so it moves straight up instead.
        if (direction == Vec3 {})
            direction = { 0, 1, 0 };
        // Moves 0.34 away from the origin plus 0.12 to the group's own side. A left group whose
        // direction is (0, 1, 0) shifts by (0.12, 0.34, 0), its right counterpart by (-0.12, 0.34,
        // 0).
        offsets[group] = Vec3 { group.second ? 0.12f : -0.12f, 0, 0 } + direction * 0.34f;
    }
    std::vector<Vec3> points;
    points.reserve(atlas.points.size());
    for (size_t i = 0; i < atlas.points.size(); ++i)
        points.push_back(atlas.points[i] + offsets[group_of(i)]);
    // Runs once over the whole shifted cloud; treating groups separately would undo their spacing.
    standin::brain::normalize(points);

    // Drops edges between groups, which would otherwise stretch across the gaps. The points kept
    // their order and number, so the remaining indices need no remapping.
    std::vector<IndexPair> edges;
    for (const IndexPair& edge : atlas.edges)
        if (group_of(edge[0]) == group_of(edge[1]))
            edges.push_back(edge);

    BrainModel model
        = BrainModel::from_fixture(BrainModelId::ExplodedLobes, atlas, tuning(BrainModelId::ExplodedLobes));
    model.points = std::make_shared<const std::vector<Vec3>>(std::move(points));
    model.edges = std::make_shared<const std::vector<IndexPair>>(std::move(edges));
    return model;
}

} // namespace

// Takes the mesh by value and moves it into shared ownership. An empty triangle list is refused
// before any model is built.
Result<BrainModel> build_human(const fixture::RararFixture& atlas, fixture::SurfaceMesh generated)
{
    auto mesh = std::make_shared<const fixture::SurfaceMesh>(std::move(generated));
    if (mesh->triangles.empty())
        return Error("the surface has no triangles");
    BrainModel model
        = BrainModel::from_fixture(BrainModelId::HumanRarar, atlas, tuning(BrainModelId::HumanRarar));
    model.surface
        = std::make_shared<const surface::Surface>(surface::Surface::create(std::move(mesh), atlas.parcels));
    return model;
}

// The switch has no default, so a compiler with switch warnings enabled can point out a new
// enumerator. The final return serves values outside the enum.
render::Tuning tuning(BrainModelId id)
{
    switch (id) {
    case BrainModelId::RararParticle:
        return RARAR_PARTICLE_LOOK;
    case BrainModelId::Neural:
        return NEURAL_LOOK;
    case BrainModelId::HumanRarar:
        return HUMAN_LOOK;
    case BrainModelId::Connectome:
        return CONNECTOME_LOOK;
    case BrainModelId::ExplodedLobes:
        return EXPLODED_LOBES_LOOK;
    case BrainModelId::Rat:
        return RAT_LOOK;
    case BrainModelId::Zebrafish:
        return ZEBRAFISH_LOOK;
    }
    return {};
}

// Generates the atlas on first use and shares that one instance afterwards. A failure is returned
// but not stored, so the next call tries again.
Result<std::shared_ptr<const fixture::RararFixture>> yale()
{
    static std::mutex mutex;
    static std::shared_ptr<const fixture::RararFixture> YALE;
    {
        std::lock_guard lock(mutex);
        if (YALE)
            return YALE;
    }
    auto generated = standin::brain::rarar(); // not under the lock; a racing copy is identical
    if (!generated)
        return std::move(generated).error();
    auto shared = std::make_shared<const fixture::RararFixture>(std::move(*generated));
    // Checks again under the lock because another thread may have stored its copy meanwhile. The
    // first one stored wins and the later one is dropped, so all callers hold the same instance.
    std::lock_guard lock(mutex);
    if (!YALE)
        YALE = std::move(shared);
    return YALE;
}

Result<BrainModel> build(BrainModelId id)
{
    auto atlas
        = ORVILAN_TRY(yale()); // every model waits for the atlas, so a failing generator fails all seven
    // The local shared pointer keeps the atlas alive while build_from works on the reference.
    return build_from(id, *atlas);
}

// Builds a fresh model on each call. Rat and Zebrafish ignore the atlas argument and generate
// their own fixture, a temporary that lasts until the return expression ends.
Result<BrainModel> build_from(BrainModelId id, const fixture::RararFixture& atlas)
{
    switch (id) {
    case BrainModelId::RararParticle:
        return BrainModel::from_fixture(id, atlas, tuning(id));
    case BrainModelId::Neural:
        return neural(atlas);
    case BrainModelId::HumanRarar:
        return build_human(atlas, standin::brain::human_surface(atlas));
    case BrainModelId::Connectome:
        return connectome(atlas);
    case BrainModelId::ExplodedLobes:
        return exploded(atlas);
    case BrainModelId::Rat:
        return BrainModel::from_fixture(id,
            standin::brain::animal(standin::brain::rat_pieces(), standin::brain::RAT_SEED, 4200), tuning(id));
    case BrainModelId::Zebrafish:
        return BrainModel::from_fixture(id,
            standin::brain::animal(standin::brain::zebrafish_pieces(), standin::brain::ZEBRAFISH_SEED, 3600),
            tuning(id));
    }
    return Error("unknown brain model");
}

} // namespace rarar::models
