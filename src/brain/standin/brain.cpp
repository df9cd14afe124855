/*
 * Builds synthetic brain shapes from seeded random numbers. The human shapes start as unit
 * directions that `hemisphere_point` warps into one hemisphere; the atlas then tags each point
 * with the parcel of its nearest anchor, while the surface repeats the warp over a cube grid and
 * maps it into the frame the atlas was normalised to. Animals instead scatter points over and
 * inside ellipsoids, one parcel per ellipsoid. Atlas and animals share the last steps: normalise
 * first, then wire near neighbours, because the wiring radius is in normalised units. Results
 * depend on the order of random draws, so an added or moved draw changes every later point.
 */
#include "brain/standin/brain.hpp"

#include "brain/standin/nearest_pairs.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <string>

namespace standin::brain {

namespace {

using geometry::Vec3;
using ::rarar::agent::Region;
using ::rarar::fixture::Parcel;
using ::rarar::fixture::RararFixture;
using ::rarar::fixture::SurfaceMesh;

// The seeds fix every generated point: another value gives another cloud or another atlas, with
// different wiring.
constexpr uint64_t ATLAS_SEED = 0x5EEDA71A;
constexpr uint64_t CLOUD_SEED = 0x0B1EC7ED;
// Lower bound for the scale in `normalize`, so that a set of coincident points isn't divided by
// zero.
constexpr float EPSILON = FLT_EPSILON;

class SplitMix64 {
public:
    // Equal seeds give equal sequences, which is what makes the generators repeatable.
    explicit SplitMix64(uint64_t seed)
        : m_state(seed)
    {
    }

    uint64_t next()
    {
        // Unsigned arithmetic wraps modulo 2^64, so the overflow here is well defined. The step is
        // odd, so the state visits all 2^64 values before it repeats.
        m_state += 0x9E3779B97F4A7C15ull;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// In [0, 1), from the top 24 bits.
    float unit() { return float(next() >> 40) / 16777216.0f; }
    // In [-1, 1): a unit value of 0 gives -1, 0.5 gives 0, and 1 is never reached.
    float coordinate() { return 2.0f * unit() - 1.0f; }

    /// A direction on the unit sphere, by rejection from the cube.
    Vec3 direction()
    {
        while (true) {
            // Braces evaluate the three draws from left to right; as arguments of an ordinary
            // function call their order would be up to the compiler, and so would the points.
            Vec3 d { coordinate(), coordinate(), coordinate() };
            float l = d.x * d.x + d.y * d.y + d.z * d.z;
            // Vectors outside the ball are dropped because the cube's corners would otherwise
            // crowd the diagonals. Those with a length of 0.1 or less are dropped too, which keeps
            // the division below away from zero. The number of draws per direction therefore
            // varies.
            if (l > 1.0f || l <= 0.01f)
                continue;
            return d / std::sqrt(l);
        }
    }

    /// A point inside the unit ball.
    Vec3 interior()
    {
        while (true) {
            Vec3 d { coordinate(), coordinate(), coordinate() };
            if (d.x * d.x + d.y * d.y + d.z * d.z <= 1.0f)
                return d;
        }
    }

private:
    uint64_t m_state;
};

// Period 1, range [-1, 1]: t = 0 gives -1, 0.25 gives 0, 0.5 gives 1, 0.75 gives 0 again. Taking
// off the floor first makes negative t follow the same pattern.
float triangle_wave(float t)
{
    return 1.0f - 4.0f * std::fabs(t - std::floor(t) - 0.5f);
}

// One row yields two parcels on each side. The place of a row matters: row k owns anchors 2k and
// 2k + 1, and `atlas_parcels` numbers its parcels by the same order. `ANCHOR_COUNT` must stay
// twice the number of rows. The direction needn't have unit length, as `anchors` normalises it.
struct AtlasRow {
    std::string_view code;
    std::string_view name;
    Vec3 direction;
    uint8_t lobe;
};

// +x points away from the midline, +y up, +z forward.
const std::array<AtlasRow, 26> ATLAS_ROWS = { {
    { "SF", "Superior frontal", { 0.25f, 0.85f, 0.45f }, 0 },
    { "MF", "Middle frontal", { 0.65f, 0.55f, 0.55f }, 0 },
    { "FP", "Frontal pole", { 0.2f, 0.1f, 1.0f }, 0 },
    { "OP", "Opercular", { 0.95f, 0.05f, 0.35f }, 0 },
    { "TR", "Triangular", { 0.85f, -0.1f, 0.6f }, 0 },
    { "OR", "Orbital", { 0.6f, -0.45f, 0.65f }, 0 },
    { "FO", "Fronto-orbital", { 0.2f, -0.8f, 0.6f }, 0 },
    { "M2", "Premotor", { 0.4f, 0.85f, 0.25f }, 0 },
    { "M1", "Motor strip", { 0.6f, 0.8f, 0.02f }, 0 },
    { "T1", "Superior temporal", { 0.95f, -0.15f, -0.05f }, 1 },
    { "T2.1", "Middle temporal", { 0.85f, -0.5f, -0.2f }, 1 },
    { "TP", "Temporal pole", { 0.65f, -0.55f, 0.5f }, 1 },
    { "H", "Hippocampal", { -0.4f, -0.75f, -0.1f }, 1 },
    { "PH", "Parahippocampal", { -0.25f, -0.85f, -0.4f }, 1 },
    { "S", "Sensory strip", { 0.6f, 0.78f, -0.15f }, 2 },
    { "SM", "Supramarginal", { 0.9f, 0.35f, -0.3f }, 2 },
    { "AN", "Angular", { 0.75f, 0.25f, -0.6f }, 2 },
    { "P1", "Superior parietal", { 0.25f, 0.85f, -0.45f }, 2 },
    { "P2", "Inferior parietal", { 0.5f, 0.6f, -0.6f }, 2 },
    { "O1", "Upper occipital", { 0.35f, 0.3f, -0.9f }, 3 },
    { "O2.1", "Lateral occipital", { 0.75f, -0.05f, -0.75f }, 3 },
    { "L", "Lingual", { -0.1f, -0.35f, -0.95f }, 3 },
    { "LOT", "Occipito-temporal", { 0.45f, -0.65f, -0.6f }, 3 },
    { "I", "Insular", { 1.0f, 0.1f, 0.1f }, 4 },
    { "A", "Anterior medial", { -0.2f, -0.75f, 0.3f }, 4 },
    { "CG", "Cingulate", { -1.0f, 0.35f, 0.0f }, 5 },
} };

// Indexed by the `lobe` of a row: "O1" carries 3, which is "Occipital". Reordering the labels
// means renumbering the rows.
const std::array<std::string_view, 6> ATLAS_LABELS
    = { "Frontal", "Temporal", "Parietal", "Occipital", "Insula", "Corpus callosum" };
const std::array<std::string_view, 3> ANIMAL_LABELS = { "Forebrain", "Midbrain", "Hindbrain" };

// In region order; "X*" matches every code that starts with "X".
const std::array<std::vector<std::string_view>, ::rarar::agent::REGION_COUNT> REGION_PATTERNS = { {
    { "MF*", "SF*", "FP*" },
    { "O1", "O2.1", "O2.2", "O3", "O4", "L", "LOT", "MOT" },
    { "T1", "T2*", "AN*", "SM*" },
    { "OP", "TR*", "OR" },
    { "M1", "M2", "S" },
    { "P1", "P2", "P3", "P4" },
    { "TP*", "FO*" },
    { "CG", "I*", "A" },
    { "H", "PH" },
} };

// Without a trailing star the whole code must match. "T2*" accepts "T2.1", while "O1" accepts
// nothing but "O1".
bool pattern_matches(std::string_view pattern, std::string_view code)
{
    if (pattern.ends_with('*'))
        return code.starts_with(pattern.substr(0, pattern.size() - 1));
    return pattern == code;
}

// Sets bit r when a pattern in list r matches: "T2.1" meets "T2*" in list 2, so the result is 1 <<
// 2 = 4. A code could collect several bits, and one that no pattern matches gets 0.
uint16_t regions_of_code(std::string_view code)
{
    uint16_t regions = 0;
    for (size_t r = 0; r < REGION_PATTERNS.size(); ++r)
        for (std::string_view pattern : REGION_PATTERNS[r])
            if (pattern_matches(pattern, code))
                regions |= uint16_t(1u << r);
    return regions;
}

/// The anchor most aligned with `direction`; the lowest index wins ties.
uint16_t nearest_anchor(std::span<const Vec3> anchor_list, Vec3 direction)
{
    // The lowest finite float, so that the first anchor wins even when its alignment is negative.
    // An empty list returns 0.
    float best = -3.4028235e+38f;
    uint16_t best_index = 0;
    for (size_t k = 0; k < anchor_list.size(); ++k) {
        float alignment = geometry::dot(anchor_list[k], direction);
        if (alignment > best) {
            best = alignment;
            best_index = uint16_t(k);
        }
    }
    return best_index;
}

// The loop order defines the parcel number as 52 * side + 2 * row + half. "R_M1_B" is on side 1,
// row 8, half 1, hence 52 + 16 + 1 = 69. `rarar` and `human_surface` compute the same numbers from
// the anchor index plus 0 or 52, so the nesting here can't change alone.
std::vector<Parcel> atlas_parcels()
{
    std::vector<Parcel> parcels;
    parcels.reserve(2 * ANCHOR_COUNT);
    const std::array<std::string_view, 2> sides = { "L", "R" };
    const std::array<std::string_view, 2> halves = { "A", "B" };
    for (uint8_t side = 0; side < sides.size(); ++side)
        for (const AtlasRow& row : ATLAS_ROWS)
            for (std::string_view half : halves) {
                parcels.push_back(Parcel {
                    .id = std::string(sides[side]) + "_" + std::string(row.code) + "_" + std::string(half),
                    .code = std::string(row.code),
                    .name = std::string(row.name) + " " + std::string(half),
                    .regions = regions_of_code(row.code),
                    .side = side,
                    .lobe = row.lobe,
                });
            }
    return parcels;
}

// Turns the views into strings that the fixture owns.
template <size_t N> std::vector<std::string> label_list(const std::array<std::string_view, N>& labels)
{
    return std::vector<std::string>(labels.begin(), labels.end());
}

} // namespace

// Works in the frame of the positive-x hemisphere and mirrors only at the end, so both sides have
// the same shape. A zero direction is allowed and gives (0.126, 0, 0) or its mirror image, which
// `human_surface` uses as the hemisphere's centre.
Vec3 hemisphere_point(Vec3 direction, bool side)
{
    float x = direction.x, y = direction.y, z = direction.z;
    // Two ripples imitate folds. Their amplitudes add up to 0.055, so the factor stays between
    // 0.945 and 1.055.
    float bump
        = 1.0f + 0.02f * triangle_wave(11.0f * (x - z)) + 0.035f * triangle_wave(7.0f * (y + 0.6f * z));

    // Narrows the back: the width factor falls from 0.39 at z = 0 to 0.2925 at z = -1, and stays
    // 0.39 for all of the front.
    float out_x = x * (0.39f * (1.0f - 0.25f * std::max(-z, 0.0f))) * bump;
    if (x > 0.0f && y < 0.0f)
        out_x = out_x - 0.05f * x * y * (1.0f - std::fabs(z)); // the temporal bulge
    if (x < 0.0f)
        out_x = 0.3f * out_x; // the flat medial wall
    // For unit directions the medial wall reaches inward by at most 0.39 * 1.055 * 0.3, about
    // 0.123. The shift of 0.126 is larger, so the two hemispheres don't meet. Widening the wall or
    // raising the ripples uses up that margin.
    out_x = out_x + 0.126f; // half the gap between the hemispheres
    if (!side)
        out_x = -out_x;

    float out_y = y * (0.52f * (1.0f + 0.3f * z)) * bump;
    // Only the part below the floor is shrunk, so the surface has no step there. Straight down, y
    // = -1 and z = 0, the height is -0.491; it lies 0.351 under the floor of -0.14 and becomes
    // -0.14 - 0.45 * 0.351, about -0.298.
    float floor_y = 0.07f * z - 0.14f;
    if (out_y < floor_y)
        out_y = floor_y + 0.45f * (out_y - floor_y); // the flattened base

    float out_z = z * 0.62f * bump;
    return { out_x, out_y, out_z };
}

std::vector<Vec3> obj_vertices_uncached()
{
    SplitMix64 random(CLOUD_SEED);
    std::vector<Vec3> vertices;
    vertices.reserve(OBJ_VERTEX_COUNT);
    for (size_t i = 0; i < OBJ_VERTEX_COUNT; ++i) {
        // The side is drawn in a statement of its own, before the direction, which fixes the order
        // of the draws.
        float side = random.unit();
        Vec3 p = hemisphere_point(random.direction(), side < 0.5f);
        // Negating both x and z is a half turn about the y axis, so the shape isn't mirrored. It
        // does put points made with `side` true at negative x.
        vertices.push_back({ -100.0f * p.x, 100.0f * p.y, -100.0f * p.z });
    }
    return vertices;
}

// Every caller gets the same list, const so that readers on several threads need no lock.
std::shared_ptr<const std::vector<Vec3>> obj_vertices()
{
    // A function-local static: one thread generates, concurrent callers wait for it.
    static const std::shared_ptr<const std::vector<Vec3>> POINTS
        = std::make_shared<const std::vector<Vec3>>(obj_vertices_uncached());
    return POINTS;
}

std::vector<Vec3> anchors()
{
    std::vector<Vec3> list;
    list.reserve(ANCHOR_COUNT);
    // Splits each row in two: "A" leans up and forward, "B" down and back. The tilt is about 0.127
    // long, too short to cancel a unit vector, so the second normalisation is well defined.
    const Vec3 tilt { 0.0f, 0.09f, 0.09f };
    for (const AtlasRow& row : ATLAS_ROWS) {
        Vec3 d = geometry::normalized(row.direction);
        list.push_back(geometry::normalized(d + tilt));
        list.push_back(geometry::normalized(d - tilt));
    }
    return list;
}

// A point of the old frame is `p * scale + center`, so callers keep the pair to bring other shapes
// into the same frame. The middle of the box is used, not the mean, so dense areas don't pull the
// centre.
std::pair<Vec3, float> normalize(std::vector<Vec3>& points)
{
    if (points.empty())
        return { Vec3 {}, 1.0f };
    Vec3 low = points.front(), high = points.front();
    for (Vec3 p : points) {
        low = geometry::min(low, p);
        high = geometry::max(high, p);
    }
    Vec3 center = (low + high) / 2.0f;
    float scale = 0.0f;
    for (Vec3 p : points)
        scale = std::max(scale, geometry::length(p - center));
    scale = std::max(scale, EPSILON);
    for (Vec3& p : points)
        p = (p - center) / scale;
    return { center, scale };
}

Result<RararFixture> rarar()
{
    std::vector<Vec3> anchor_list = anchors();
    SplitMix64 random(ATLAS_SEED);
    RararFixture atlas;
    atlas.points.reserve(ATLAS_POINT_COUNT);
    atlas.parcel_of.reserve(ATLAS_POINT_COUNT);
    for (size_t i = 0; i < ATLAS_POINT_COUNT; ++i) {
        float side = random.unit();
        Vec3 d = random.direction();
        bool left = side < 0.5f;
        atlas.points.push_back(hemisphere_point(d, left));
        // The parcel is chosen by the direction before the warp, so one anchor list serves both
        // hemispheres and the ripples don't shift parcel borders.
        atlas.parcel_of.push_back(uint16_t(nearest_anchor(anchor_list, d) + (left ? 0 : ANCHOR_COUNT)));
    }
    auto [center, scale] = normalize(atlas.points);
    atlas.center = center;
    atlas.scale = scale;
    // Needs the normalised points: 0.12 is a fraction of the atlas's radius, which is now 1.
    atlas.edges = nearest_pairs(atlas.points, 4, 0.12f);
    atlas.labels = label_list(ATLAS_LABELS);
    atlas.parcels = atlas_parcels();
    atlas.credit = std::string(CREDIT);
    return atlas;
}

namespace {

// Each cube face has 36 by 36 cells and so 37 by 37 vertices. Over both hemispheres that makes
// 16428 vertices and 31104 triangles.
constexpr uint32_t CUBE_STEPS = 36;
constexpr uint32_t CUBE_SIDE = CUBE_STEPS + 1;

// What differs between the two halves of the surface; `center` must be in the same normalised
// frame as the mesh vertices, since the winding test subtracts one from the other.
struct Hemisphere {
    bool flag;
    uint16_t parcel_offset;
    Vec3 center; // in the atlas frame
};

// A point on the face where `axis` equals `sign`; a and b fill the other two axes in x, y, z
// order.
Vec3 cube_point(int axis, float sign, float a, float b)
{
    if (axis == 0)
        return { sign, a, b };
    if (axis == 1)
        return { a, sign, b };
    return { a, b, sign };
}

void add_cube_face(SurfaceMesh& mesh, std::vector<Vec3>& directions, const Hemisphere& half, int axis,
    float sign, const RararFixture& atlas, std::span<const Vec3> anchor_list)
{
    // Faces share one vertex list, so the indices of this face start after those already there.
    uint32_t base = uint32_t(mesh.vertices.size());
    for (uint32_t i = 0; i < CUBE_SIDE; ++i)
        for (uint32_t j = 0; j < CUBE_SIDE; ++j) {
            // Runs exactly from -1 to 1, with 0 at i = 18. Neighbouring faces thus compute
            // identical points along their common edge, and the surface has no gap although the
            // vertices are duplicated.
            float a = float(2 * i) / float(CUBE_STEPS) - 1.0f;
            float b = float(2 * j) / float(CUBE_STEPS) - 1.0f;
            Vec3 d = geometry::normalized(cube_point(axis, sign, a, b));
            directions.push_back(d);
            mesh.vertices.push_back((hemisphere_point(d, half.flag) - atlas.center) / atlas.scale);
        }
    auto emit = [&](std::array<uint32_t, 3> t) {
        Vec3 p1 = mesh.vertices[t[0]], p2 = mesh.vertices[t[1]], p3 = mesh.vertices[t[2]];
        Vec3 centroid = (p1 + p2 + p3) / 3.0f;
        // The grid's own winding differs from face to face. A negative product means the normal
        // points towards the centre, and swapping two corners turns it round.
        if (geometry::dot(centroid - half.center, geometry::cross(p2 - p1, p3 - p1)) < 0.0f)
            std::swap(t[1], t[2]); // wind outward from the hemisphere's centre
        // One parcel per triangle, taken from the mean of its three directions; borders between
        // parcels therefore run along triangle edges.
        Vec3 sum = directions[t[0]] + directions[t[1]] + directions[t[2]];
        float sum_length = geometry::length(sum);
        Vec3 direction = sum_length > 0.0f ? sum / sum_length : Vec3 { 0.0f, 1.0f, 0.0f };
        mesh.triangles.push_back(t);
        mesh.triangle_parcels.push_back(
            uint16_t(nearest_anchor(anchor_list, direction) + half.parcel_offset));
    };
    for (uint32_t i = 0; i < CUBE_STEPS; ++i)
        for (uint32_t j = 0; j < CUBE_STEPS; ++j) {
            // For i = 1 and j = 2 the corners are base + 39, + 76, + 77 and + 40. Both triangles
            // use the diagonal from c00 to c11.
            uint32_t c00 = base + CUBE_SIDE * i + j;
            uint32_t c10 = c00 + CUBE_SIDE, c11 = c00 + CUBE_SIDE + 1, c01 = c00 + 1;
            emit({ c00, c10, c11 });
            emit({ c00, c11, c01 });
        }
}

} // namespace

// The atlas must already be normalised: its centre and scale are applied to each vertex so that
// the surface lies over the atlas points.
SurfaceMesh human_surface(const RararFixture& atlas)
{
    std::vector<Vec3> anchor_list = anchors();
    SurfaceMesh mesh;
    constexpr size_t faces = 6, per_face = CUBE_SIDE * CUBE_SIDE,
                     triangles_per_face = 2 * CUBE_STEPS * CUBE_STEPS;
    mesh.vertices.reserve(2 * faces * per_face);
    mesh.triangles.reserve(2 * faces * triangles_per_face);
    mesh.triangle_parcels.reserve(2 * faces * triangles_per_face);
    std::vector<Vec3> directions; // parallel to the vertices
    directions.reserve(2 * faces * per_face);
    for (bool flag : { true, false }) {
        Hemisphere half {
            .flag = flag,
            .parcel_offset = uint16_t(flag ? 0 : ANCHOR_COUNT),
            .center = (hemisphere_point(Vec3 {}, flag) - atlas.center) / atlas.scale,
        };
        for (int axis = 0; axis < 3; ++axis)
            for (float sign : { 1.0f, -1.0f })
                add_cube_face(mesh, directions, half, axis, sign, atlas, anchor_list);
    }
    return mesh;
}

namespace {

struct Blob {
    Vec3 center;
    Vec3 radii;
    float weight;
};

// An empty list, as for the rat's medulla, gives 0; a region named twice sets its bit once.
uint16_t region_bits(std::span<const Region> regions)
{
    uint16_t bits = 0;
    for (Region region : regions)
        bits |= ::rarar::agent::bit(region);
    return bits;
}

Piece piece(std::string_view code, std::string_view name, std::vector<Region> regions, Vec3 center,
    Vec3 radii, uint8_t lobe, bool paired)
{
    return Piece { code, name, std::move(regions), center, radii, lobe, paired };
}

} // namespace

// The order is part of the result: it sets the parcel numbers and which random draws each piece
// receives. Paired pieces give the centre of their positive-x side; the others sit at x = 0. With
// 7 of the 15 paired, the rat has 22 parcels.
const std::vector<Piece>& rat_pieces()
{
    using enum Region;
    static const std::vector<Piece> pieces = {
        piece("OB", "Olfactory bulb", { Social }, { 0, -0.02f, 0.78f }, { 0.09f, 0.08f, 0.13f }, 0, false),
        piece("FrCx", "Frontal cortex", { Planning, Speech }, { 0.13f, 0.12f, 0.45f }, { 0.12f, 0.1f, 0.16f },
            0, true),
        piece("MoCx", "Motor cortex", { Motor }, { 0.15f, 0.18f, 0.2f }, { 0.13f, 0.09f, 0.14f }, 0, true),
        piece("SsCx", "Sensory cortex", { Motor, Attention }, { 0.2f, 0.12f, 0 }, { 0.12f, 0.11f, 0.15f }, 0,
            true),
        piece("AuCx", "Auditory cortex", { Language }, { 0.26f, -0.02f, -0.12f }, { 0.07f, 0.08f, 0.1f }, 0,
            true),
        piece(
            "VisCx", "Visual cortex", { Visual }, { 0.17f, 0.15f, -0.3f }, { 0.12f, 0.08f, 0.13f }, 0, true),
        piece("Hip", "Hippocampus", { Memory }, { 0.14f, 0.02f, -0.12f }, { 0.09f, 0.07f, 0.15f }, 0, true),
        piece(
            "Ins", "Insular cortex", { Salience }, { 0.25f, -0.1f, 0.2f }, { 0.05f, 0.06f, 0.12f }, 0, true),
        piece("Th", "Thalamus", { Attention }, { 0, -0.02f, -0.02f }, { 0.1f, 0.08f, 0.1f }, 0, false),
        piece("Hy", "Hypothalamus", { Salience, Social }, { 0, -0.16f, 0.08f }, { 0.06f, 0.05f, 0.1f }, 0,
            false),
        piece("SC", "Superior colliculus", { Visual, Attention }, { 0, 0.06f, -0.33f },
            { 0.1f, 0.05f, 0.06f }, 1, false),
        piece("PAG", "Periaqueductal grey", { Speech }, { 0, -0.04f, -0.36f }, { 0.05f, 0.05f, 0.07f }, 1,
            false),
        piece("Cb", "Cerebellum", { Motor }, { 0, 0.08f, -0.58f }, { 0.2f, 0.14f, 0.13f }, 2, false),
        piece("Pons", "Pons", { Salience }, { 0, -0.14f, -0.42f }, { 0.08f, 0.06f, 0.09f }, 2, false),
        piece("Med", "Medulla", {}, { 0, -0.1f, -0.72f }, { 0.07f, 0.06f, 0.12f }, 2, false),
    };
    return pieces;
}

// Same rules as for the rat; 4 of the 9 pieces are paired, which makes 13 parcels.
const std::vector<Piece>& zebrafish_pieces()
{
    using enum Region;
    static const std::vector<Piece> pieces = {
        piece("OB", "Olfactory bulb", { Social }, { 0.06f, -0.08f, 0.82f }, { 0.06f, 0.06f, 0.08f }, 0, true),
        piece(
            "Tel", "Telencephalon", { Planning, Memory }, { 0.1f, 0, 0.55f }, { 0.1f, 0.1f, 0.16f }, 0, true),
        piece("Hb", "Habenula", { Salience }, { 0.05f, 0.12f, 0.32f }, { 0.03f, 0.03f, 0.04f }, 0, true),
        piece("Th", "Thalamus", { Attention }, { 0, 0, 0.25f }, { 0.06f, 0.06f, 0.07f }, 0, false),
        piece("Hyp", "Hypothalamus", { Social, Salience }, { 0, -0.25f, 0.15f }, { 0.12f, 0.08f, 0.15f }, 0,
            false),
        piece("TeO", "Optic tectum", { Visual, Attention }, { 0.2f, 0.15f, 0.05f }, { 0.15f, 0.12f, 0.22f },
            1, true),
        piece(
            "TS", "Torus semicircularis", { Language }, { 0, 0, -0.05f }, { 0.08f, 0.06f, 0.08f }, 1, false),
        piece("CCe", "Cerebellum", { Motor }, { 0, 0.18f, -0.35f }, { 0.12f, 0.1f, 0.12f }, 2, false),
        piece("MO", "Medulla", { Speech }, { 0, -0.05f, -0.68f }, { 0.08f, 0.07f, 0.2f }, 2, false),
    };
    return pieces;
}

RararFixture animal(std::span<const Piece> pieces, uint64_t seed, size_t total)
{
    RararFixture fixture;
    std::vector<Blob> blobs;
    float total_weight = 0.0f;
    for (const Piece& p : pieces) {
        struct Side {
            float sign;
            uint8_t side;
            std::string_view suffix;
        };
        // Sides are 0 for left at positive x, 1 for right, and 2 for a piece on the midline, whose
        // code gets no suffix.
        std::vector<Side> sides = p.paired ? std::vector<Side> { { 1.0f, 0, "-L" }, { -1.0f, 1, "-R" } }
                                           : std::vector<Side> { { 1.0f, 2, "" } };
        for (const Side& s : sides) {
            std::string id = std::string(p.code) + std::string(s.suffix);
            fixture.parcels.push_back(
                Parcel { id, id, std::string(p.name), region_bits(p.regions), s.side, p.lobe });
            Vec3 r = p.radii;
            float weight = r.z * r.x + (r.x * r.y + r.z * r.y);
            blobs.push_back({ { s.sign * p.center.x, p.center.y, p.center.z }, r, weight });
            total_weight += weight;
        }
    }

    SplitMix64 random(seed);
    fixture.points.reserve(total);
    fixture.parcel_of.reserve(total);
    for (size_t k = 0; k < blobs.size(); ++k) {
        const Blob& blob = blobs[k];
        // Rounding and the minimum of 8 let the sum differ from `total`. Without the minimum a
        // tiny piece could end up with no points at all.
        size_t count = std::max(size_t(std::round(blob.weight * float(total) / total_weight)), size_t(8));
        for (size_t i = 0; i < count; ++i) {
            // Seven in ten on the ellipsoid's shell, the rest inside it.
            Vec3 d = i % 10 < 7 ? random.direction() : random.interior();
            fixture.points.push_back(blob.center + d * blob.radii);
            // Parcels and blobs were added in pairs, so the blob's index is also its parcel's.
            fixture.parcel_of.push_back(uint16_t(k));
        }
    }
    auto [center, scale] = normalize(fixture.points);
    fixture.center = center;
    fixture.scale = scale;
    fixture.edges = nearest_pairs(fixture.points, 3, 0.12f);
    fixture.labels = label_list(ANIMAL_LABELS);
    fixture.credit = std::string(CREDIT);
    return fixture;
}

} // namespace standin::brain
