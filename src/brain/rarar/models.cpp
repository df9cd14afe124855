/*
 * Looks up the fixed texts of each model, copies generated fixtures into immutable shared records,
 * caches built models, and matches point clouds by nearest neighbour. A load goes through one
 * process-wide cache, which builds a model on a miss and hands out shared pointers to it. The
 * nearest-point work rests on a hash grid of cubic cells searched in growing shells around the
 * query. Morph starts and parcel transfer both build such a grid over one cloud and query it once
 * per point of the other.
 */
#include "brain/rarar/models.hpp"

#include "brain/geometry/cell.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace rarar::models {

namespace {

struct Catalogue {
    std::string_view slug;
    std::string_view name;
    std::string_view caption;
    std::string_view blurb;
    std::string_view debug;
};

// Rows are found by the numeric value of BrainModelId, so their order must follow the enum; a
// model added to one needs its row at the same position in the other.
constexpr std::array<Catalogue, 7> CATALOGUE = { {
    { "rarar-particle", "Rarar Particle", "RARAR PARTICLE", "A generated brain as 7,241 neurons",
        "RararParticle" },
    { "neural", "Neural", "NEURAL", "The IDE's particle brain", "Neural" },
    { "human-atlas", "Human Rarar", "HUMAN RARAR", "The solid surface, coloured by lobe", "HumanRarar" },
    { "connectome", "Connectome", "CONNECTOME", "Its parcels as a network of nodes", "Connectome" },
    { "exploded-lobes", "Exploded Lobes", "EXPLODED LOBES", "Each lobe pulled apart from the rest",
        "ExplodedLobes" },
    { "rat", "Rat", "RAT", "A generated rat-like brain", "Rat" },
    { "zebrafish", "Zebrafish", "ZEBRAFISH", "A generated fish-like brain", "Zebrafish" },
} };

const Catalogue& entry(BrainModelId id)
{
    return CATALOGUE[size_t(id)];
}

constexpr float SMALLEST_CELL = 1.1920929e-7f; // 2^-23

template <typename T> std::shared_ptr<const std::vector<T>> share(const std::vector<T>& list)
{
    return std::make_shared<const std::vector<T>>(list);
}

} // namespace

std::string_view slug(BrainModelId id)
{
    return entry(id).slug;
}
std::string_view name(BrainModelId id)
{
    return entry(id).name;
}
std::string_view caption(BrainModelId id)
{
    return entry(id).caption;
}
std::string_view blurb(BrainModelId id)
{
    return entry(id).blurb;
}
std::string_view debug_name(BrainModelId id)
{
    return entry(id).debug;
}

std::optional<BrainModelId> from_slug(std::string_view text)
{
    for (BrainModelId id : ALL_MODELS)
        if (slug(id) == text)
            return id;
    return std::nullopt;
}

// Copies the lists, so the model does not depend on the fixture's lifetime. The dot scale and the
// surface stay null and parcels_approximate stays false; a builder that needs them sets them
// afterwards.
BrainModel BrainModel::from_fixture(
    BrainModelId id, const fixture::RararFixture& fixture, const render::Tuning& tuning)
{
    BrainModel model;
    model.parcel_of = fixture.parcel_of;
    model.credit = fixture.credit;
    model.points = share(fixture.points);
    model.edges = share(fixture.edges);
    model.labels = share(fixture.labels);
    model.parcels = share(fixture.parcels);
    model.tuning = tuning;
    model.id = id;
    return model;
}

// Scans all the points once per region. A point whose parcel serves two requested regions appears
// in both lists, and a region without points still gets an empty list, so the result lines up with
// the request. Each entry of parcel_of must be a valid index into parcels, as the lookup is
// unchecked.
std::vector<std::pair<agent::Region, std::vector<uint32_t>>> BrainModel::region_neurons(
    std::span<const agent::Region> regions) const
{
    std::vector<std::pair<agent::Region, std::vector<uint32_t>>> lists;
    lists.reserve(regions.size());
    for (agent::Region region : regions) {
        uint16_t mask = agent::bit(region);
        std::vector<uint32_t> members;
        for (size_t i = 0; i < parcel_of.size(); ++i)
            if ((*parcels)[parcel_of[i]].regions & mask)
                members.push_back(uint32_t(i));
        lists.push_back({ region, std::move(members) });
    }
    return lists;
}

// Takes the lock twice, once to look and once to store. Two threads that miss together both build;
// the later store wins in the map, while the earlier caller keeps its own model alive through its
// shared pointer.
Result<SharedModel> ModelCache::load(BrainModelId id, const Builder& build)
{
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_models.find(id); found != m_models.end())
            return found->second;
    }
    // Built without the lock, so that a long first build does not hold up loads of cached models.
    auto built = build(id);
    if (!built)
        return std::move(built).error();
    auto shared = std::make_shared<const BrainModel>(std::move(*built));
    std::lock_guard lock(m_mutex);
    m_models[id] = shared; // a racing build of the same id is replaced: both are equal
    return SharedModel(shared);
}

Result<SharedModel> load(BrainModelId id)
{
    static ModelCache MODELS;
    return MODELS.load(id, [](BrainModelId wanted) { return build(wanted); });
}

struct PointGrid::Impl {
    std::vector<Vec3> points;
    std::unordered_map<geometry::CellKey, std::vector<uint32_t>, geometry::CellKeyHash> cells;
    float cell = SMALLEST_CELL;
    int32_t reach = 0;
    geometry::CellKey low; // occupied key box, to skip empty parts of a shell
    geometry::CellKey high;

    void visit(geometry::CellKey key, Vec3 p, std::optional<uint32_t>& best, float& best_distance) const
    {
        auto found = cells.find(key);
        if (found == cells.end())
            return;
        for (uint32_t i : found->second) {
            float d = geometry::distance_squared(p, points[i]);
            // The strict comparison keeps the earlier point on a tie, so the order in which cells
            // and their indices are visited decides which of two equally near points is returned.
            if (!best || d < best_distance) {
                best = i;
                best_distance = d;
            }
        }
    }

    void visit_shell(
        geometry::CellKey c, int64_t w, Vec3 p, std::optional<uint32_t>& best, float& best_distance) const;
};

namespace {

/// The offsets from `center` in [-w, w] that stay inside [low, high], as a half-open range.
std::pair<int64_t, int64_t> offsets_within(int64_t center, int64_t w, int64_t low, int64_t high)
{
    // With center 5, w 2 and a box from 4 to 10 this gives [-1, 3), that is cells 4 to 7. For a
    // box from 9 to 10 it gives [4, 3), which the callers' loops treat as empty.
    return { std::max(-w, low - center), std::min(w, high - center) + 1 };
}

} // namespace

// Cells at Chebyshev distance w in ascending (dx, dy, dz) order; cells outside the occupied box are empty,
// so they are skipped without changing the order of the others.
void PointGrid::Impl::visit_shell(
    geometry::CellKey c, int64_t w, Vec3 p, std::optional<uint32_t>& best, float& best_distance) const
{
    auto [x_begin, x_end] = offsets_within(c.x, w, low.x, high.x);
    auto [y_begin, y_end] = offsets_within(c.y, w, low.y, high.y);
    auto [z_begin, z_end] = offsets_within(c.z, w, low.z, high.z);
    auto visit_at = [&](int64_t dx, int64_t dy, int64_t dz) {
        visit({ int32_t(c.x + dx), int32_t(c.y + dy), int32_t(c.z + dz) }, p, best, best_distance);
    };
    for (int64_t dx = x_begin; dx < x_end; ++dx)
        for (int64_t dy = y_begin; dy < y_end; ++dy) {
            // A column on a side face belongs to the shell over its full height. For w = 1 the
            // eight outer columns give three cells each and the middle one only its two caps, 26
            // in all.
            if (std::llabs(dx) == w || std::llabs(dy) == w) {
                for (int64_t dz = z_begin; dz < z_end; ++dz)
                    visit_at(dx, dy, dz);
                continue;
            }
            // Inside the shell's faces only the two caps dz = -w and dz = +w belong to it.
            if (-w >= z_begin && -w < z_end)
                visit_at(dx, dy, -w);
            if (w > -w && w >= z_begin && w < z_end)
                visit_at(dx, dy, w);
        }
}

PointGrid::PointGrid(std::vector<Vec3> points, float cell)
    : m_impl(std::make_unique<Impl>())
{
    // The comparison is also false for NaN, so a NaN size falls back to the smallest cell as well.
    m_impl->cell = cell > SMALLEST_CELL ? cell : SMALLEST_CELL;
    for (size_t i = 0; i < points.size(); ++i) {
        geometry::CellKey key = geometry::cell_key(points[i], m_impl->cell);
        m_impl->cells[key].push_back(uint32_t(i));
        int64_t norm = std::max({ std::llabs(key.x), std::llabs(key.y), std::llabs(key.z) });
        m_impl->reach = int32_t(std::max<int64_t>(m_impl->reach, std::min<int64_t>(norm, INT32_MAX)));
        // The box starts from the first key, so that the default-constructed corners never widen
        // it.
        if (i == 0) {
            m_impl->low = m_impl->high = key;
            continue;
        }
        m_impl->low = { std::min(m_impl->low.x, key.x), std::min(m_impl->low.y, key.y),
            std::min(m_impl->low.z, key.z) };
        m_impl->high = { std::max(m_impl->high.x, key.x), std::max(m_impl->high.y, key.y),
            std::max(m_impl->high.z, key.z) };
    }
    m_impl->points = std::move(points);
}

PointGrid::PointGrid(PointGrid&&) noexcept = default;
PointGrid& PointGrid::operator=(PointGrid&&) noexcept = default;
PointGrid::~PointGrid() = default;

float PointGrid::cell() const
{
    return m_impl->cell;
}
int32_t PointGrid::reach() const
{
    return m_impl->reach;
}

std::optional<uint32_t> PointGrid::nearest(Vec3 p) const
{
    geometry::CellKey c = geometry::cell_key(p, m_impl->cell);
    // No occupied cell is farther from c than the largest key component in the grid plus that of
    // c, so a walk to this limit has met every point. A query so far out that the limit passes
    // INT32_MAX gets no answer, even from a filled grid; callers need a fallback.
    int64_t limit
        = int64_t(m_impl->reach) + std::max({ std::llabs(c.x), std::llabs(c.y), std::llabs(c.z) }) + 1;
    if (limit > INT32_MAX || m_impl->points.empty())
        return std::nullopt;
    std::optional<uint32_t> best;
    float best_distance = 0;
    for (int64_t w = 0;; ++w) {
        m_impl->visit_shell(c, w, p, best, best_distance);
        // A point in shell w + 1 has w whole cells between it and p, so it is at least this radius
        // away. With 0.08 cells, a hit at 0.05 in p's own cell does not end the search at w = 0,
        // where the radius is 0, because a neighbouring cell may hold a closer point; after shell
        // 1 the radius is 0.08 and it does.
        float radius = m_impl->cell * float(w);
        if ((best && best_distance <= radius * radius) || w >= limit)
            return best;
    }
}

std::vector<Vec3> morph_starts(std::span<const Vec3> from, std::span<const Vec3> to)
{
    // With nothing to start from, each point starts at its own target and does not move.
    if (from.empty())
        return std::vector<Vec3>(to.begin(), to.end());
    PointGrid grid(std::vector<Vec3>(from.begin(), from.end()), 0.08f);
    std::vector<Vec3> starts;
    starts.reserve(to.size());
    for (Vec3 q : to) {
        auto nearest = grid.nearest(q);
        starts.push_back(nearest ? from[*nearest] : q);
    }
    return starts;
}

namespace {

std::pair<Vec3, Vec3> bounding_box(std::span<const Vec3> points)
{
    // An empty list leaves this inverted box, with low above high.
    Vec3 low { FLT_MAX, FLT_MAX, FLT_MAX }, high { -FLT_MAX, -FLT_MAX, -FLT_MAX };
    for (Vec3 p : points) {
        low = geometry::min(low, p);
        high = geometry::max(high, p);
    }
    return { low, high };
}

} // namespace

std::vector<uint16_t> transfer_parcels(std::span<const Vec3> points, const fixture::RararFixture& atlas)
{
    auto [point_low, point_high] = bounding_box(points);
    auto [atlas_low, atlas_high] = bounding_box(atlas.points);
    // A flat axis would divide by zero below; with this floor its points all land on the atlas's
    // low side of that axis.
    Vec3 width = geometry::max(point_high - point_low, Vec3 { SMALLEST_CELL, SMALLEST_CELL, SMALLEST_CELL });
    // Each axis is fitted on its own. If x runs from 0 to 2 here and from -1 to 3 in the atlas,
    // the stretch is 2 and x = 0.5 maps to -1 + 0.5 * 2 = 0.
    Vec3 stretch = (atlas_high - atlas_low) / width;
    PointGrid grid(atlas.points, 0.08f);
    std::vector<uint16_t> parcels;
    parcels.reserve(points.size());
    for (Vec3 p : points) {
        auto nearest = grid.nearest(atlas_low + (p - point_low) * stretch);
        parcels.push_back(nearest ? atlas.parcel_of[*nearest] : 0);
    }
    return parcels;
}

} // namespace rarar::models
