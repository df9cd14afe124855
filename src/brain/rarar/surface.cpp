#include "brain/rarar/surface.hpp"

#include "brain/rarar/color_detail.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace rarar::surface {

namespace {

using geometry::Vec3;

constexpr std::array<uint32_t, 6> LOBE_PALETTE
    = { 0xC98FD4, 0x5FC6C8, 0x78BCF4, 0xA0D490, 0xD6A85F, 0xAEB8C4 };
// The unit vector of (-0.3, 0.4, -1) in view space: light from the upper left, on the viewer's side.
constexpr Vec3 LIGHT { -0.26832816f, 0.35777088f, -0.89442719f };
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float MIN_RANGE = 1.1920929e-7f;

std::vector<Vec3> vertex_normals(const fixture::SurfaceMesh& mesh)
{
    std::vector<Vec3> normals(mesh.vertices.size());
    for (auto [a, b, c] : mesh.triangles) {
        Vec3 face = geometry::cross(mesh.vertices[b] - mesh.vertices[a], mesh.vertices[c] - mesh.vertices[a]);
        normals[a] = normals[a] + face; // area weighted
        normals[b] = normals[b] + face;
        normals[c] = normals[c] + face;
    }
    for (Vec3& n : normals)
        n = geometry::normalized_or_zero(n);
    return normals;
}

struct Vertex {
    SurfaceFrame::Point screen;
    float depth = INF;
    float light = 0;
};

std::vector<Vertex> project_vertices(const Surface& surface, const camera::CameraProjector& projector,
    SurfaceFrame::Point origin, float width, float height)
{
    size_t count = std::min(surface.normals().size(), surface.mesh().vertices.size());
    std::vector<Vertex> vertices(count);
    for (size_t i = 0; i < count; ++i) {
        Vec3 p = surface.mesh().vertices[i];
        if (!geometry::is_finite(p))
            continue;
        Vec3 turned = projector.rotate(p);
        float depth = projector.distance + turned.z;
        if (!(depth > camera::NEAR_LIMIT))
            continue;
        vertices[i].screen = { origin.x + (width / 2.0f + projector.focal * turned.x / depth),
            origin.y + (height / 2.0f - projector.focal * turned.y / depth) };
        vertices[i].depth = depth;
        vertices[i].light = std::max(0.0f, geometry::dot(projector.rotate(surface.normals()[i]), LIGHT));
    }
    return vertices;
}

uint32_t clamp_index(float value, uint32_t count)
{
    if (!(value > 0.0f))
        return 0;
    return value >= float(count - 1) ? count - 1 : uint32_t(value);
}

void stamp(SurfaceFrame& frame, SurfaceFrame::Point low, SurfaceFrame::Point high, float near)
{
    if (high.x < frame.origin.x || high.y < frame.origin.y)
        return;
    uint32_t col_first = clamp_index(std::floor((low.x - frame.origin.x) / DEPTH_CELL), frame.cols);
    uint32_t col_last = clamp_index(std::floor((high.x - frame.origin.x) / DEPTH_CELL), frame.cols);
    uint32_t row_first = clamp_index(std::floor((low.y - frame.origin.y) / DEPTH_CELL), frame.rows);
    uint32_t row_last = clamp_index(std::floor((high.y - frame.origin.y) / DEPTH_CELL), frame.rows);
    for (uint32_t row = row_first; row <= row_last; ++row)
        for (uint32_t col = col_first; col <= col_last; ++col) {
            float& cell = frame.depth[size_t(row) * frame.cols + col];
            cell = std::min(cell, near);
        }
}

uint64_t face_key(float nearness, uint16_t parcel, uint8_t level)
{
    uint64_t band = uint64_t(std::round(nearness * 47.0f));
    uint64_t fine = std::min(uint64_t(nearness * 1073741824.0f), uint64_t(1073741823));
    return band << 50 | uint64_t(parcel) << 34 | uint64_t(level & 0xF) << 30 | fine;
}

uint32_t grid_size(float pixels)
{
    return std::max(uint32_t(std::ceil(pixels / DEPTH_CELL)), uint32_t(1));
}

} // namespace

uint32_t parcel_color(uint16_t parcel_index, uint8_t lobe)
{
    uint32_t base = LOBE_PALETTE[lobe % LOBE_PALETTE.size()];
    uint32_t h = uint32_t(parcel_index) * 0x7feb352du; // lowbias32
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    float f = float(h % 7) / 6.0f;
    if (f < 0.5f)
        return detail::mix(base, 0x000000, std::clamp((0.5f - f) * 0.16f, 0.0f, 1.0f));
    return detail::mix(base, 0xFFFFFF, std::clamp((f - 0.5f) * 0.16f, 0.0f, 1.0f));
}

Surface Surface::create(
    std::shared_ptr<const fixture::SurfaceMesh> mesh, std::span<const fixture::Parcel> parcels)
{
    Surface surface;
    surface.m_normals = vertex_normals(*mesh);
    surface.m_face_colors.reserve(mesh->triangle_parcels.size());
    surface.m_face_regions.reserve(mesh->triangle_parcels.size());
    for (uint16_t k : mesh->triangle_parcels) {
        surface.m_face_colors.push_back(parcel_color(k, parcels[k].lobe));
        surface.m_face_regions.push_back(parcels[k].regions);
    }
    surface.m_mesh = std::move(mesh);
    return surface;
}

SurfaceFrame Surface::project(
    const camera::CameraProjector& projector, float origin_x, float origin_y, float width, float height) const
{
    SurfaceFrame frame;
    frame.origin = { origin_x, origin_y };
    frame.cols = grid_size(width);
    frame.rows = grid_size(height);
    frame.depth.assign(size_t(frame.cols) * frame.rows, INF);
    std::vector<Vertex> vertices = project_vertices(*this, projector, frame.origin, width, height);
    frame.points.reserve(vertices.size());
    for (const Vertex& v : vertices)
        frame.points.push_back(v.screen);

    struct Kept {
        uint32_t face;
        uint8_t level;
        float depth;
    };
    std::vector<Kept> kept;
    kept.reserve(m_mesh->triangles.size() / 2 + 1);
    for (size_t t = 0; t < m_mesh->triangles.size(); ++t) {
        auto [a, b, c] = m_mesh->triangles[t];
        if (std::max({ a, b, c }) >= vertices.size())
            continue;
        const Vertex &v0 = vertices[a], &v1 = vertices[b], &v2 = vertices[c];
        if (!std::isfinite(v0.depth) || !std::isfinite(v1.depth) || !std::isfinite(v2.depth))
            continue;
        float e1x = v1.screen.x - v0.screen.x, e1y = v1.screen.y - v0.screen.y;
        float e2x = v2.screen.x - v0.screen.x, e2y = v2.screen.y - v0.screen.y;
        if (!(e1x * e2y > e1y * e2x))
            continue; // facing away on screen (a NaN culls too)
        float mean_light = (v0.light + v1.light + v2.light) / 3.0f;
        uint8_t level = detail::to_byte((mean_light * 0.55f + 0.45f) * 11.0f);
        float near = std::min({ v0.depth, v1.depth, v2.depth });
        float far = std::max({ v0.depth, v1.depth, v2.depth });
        SurfaceFrame::Point low { std::min({ v0.screen.x, v1.screen.x, v2.screen.x }),
            std::min({ v0.screen.y, v1.screen.y, v2.screen.y }) };
        SurfaceFrame::Point high { std::max({ v0.screen.x, v1.screen.x, v2.screen.x }),
            std::max({ v0.screen.y, v1.screen.y, v2.screen.y }) };
        stamp(frame, low, high, near);
        kept.push_back({ uint32_t(t), level, (near + far) / 2.0f });
    }

    float dmin = INF, dmax = -INF;
    for (const Kept& k : kept) {
        dmin = std::min(dmin, k.depth);
        dmax = std::max(dmax, k.depth);
    }
    float range = std::max(dmax - dmin, MIN_RANGE);
    frame.faces.reserve(kept.size());
    for (const Kept& k : kept) {
        float nearness = std::clamp((dmax - k.depth) / range, 0.0f, 1.0f);
        frame.faces.push_back(
            { face_key(nearness, m_mesh->triangle_parcels[k.face], k.level), k.face, k.level });
    }
    // Far faces first, so that painting in order draws near faces over far ones.
    std::sort(
        frame.faces.begin(), frame.faces.end(), [](const Face& a, const Face& b) { return a.key < b.key; });
    return frame;
}

std::optional<float> SurfaceFrame::depth_at(float x, float y) const
{
    float col = std::floor((x - origin.x) / DEPTH_CELL);
    float row = std::floor((y - origin.y) / DEPTH_CELL);
    if (!(col >= 0.0f) || !(row >= 0.0f) || col >= float(cols) || row >= float(rows))
        return std::nullopt;
    return depth[size_t(row) * cols + size_t(col)];
}

PaintState PaintState::from(const Glows& glows, uint32_t background, float fade)
{
    PaintState state;
    for (size_t r = 0; r < glows.size(); ++r) {
        uint8_t level = detail::to_byte(std::clamp(glows[r].first, 0.0f, 1.0f) * 8.0f);
        state.regions[r] = { level, level != 0 ? glows[r].second : 0 };
    }
    state.background = background;
    state.fade = detail::to_byte(std::clamp(fade, 0.0f, 1.0f) * 16.0f);
    return state;
}

RunStep RunCache::next(const PaintState& state)
{
    bool same = m_kind != Kind::Empty && m_state == state;
    if (same && m_kind == Kind::Built)
        return RunStep::FillKept;
    if (same && m_kind == Kind::Seen) {
        m_kind = Kind::Built;
        return RunStep::BuildAndKeep;
    }
    m_kind = Kind::Seen;
    m_state = state;
    m_kept.reset();
    return RunStep::Stream;
}

RunStep Surface::plan(SurfaceFrame& frame, const PaintState& state)
{
    if (state.fade == 0 || frame.faces.empty())
        return RunStep::Nothing;
    return frame.cache.next(state);
}

namespace {

uint32_t face_color(uint32_t base, uint8_t level, uint16_t regions, const PaintState& state)
{
    float s = std::min(float(level) / 11.0f, 1.0f);
    auto c = detail::channels(base);
    uint32_t shaded
        = detail::pack(detail::to_byte(s * c[0]), detail::to_byte(s * c[1]), detail::to_byte(s * c[2]));

    std::optional<size_t> strongest;
    for (size_t r = 0; r < state.regions.size(); ++r) {
        bool active = (regions >> r & 1) && state.regions[r].first != 0;
        if (active && (!strongest || state.regions[r].first > state.regions[*strongest].first))
            strongest = r;
    }
    uint32_t color = shaded;
    if (strongest) {
        auto [level_of_region, region_color] = state.regions[*strongest];
        uint32_t lifted = detail::mix(region_color, 0xFFFFFF, std::min(s * 0.15f, 1.0f));
        color = detail::mix(shaded, lifted, std::min(float(level_of_region) / 8.0f * 0.65f, 1.0f));
    }
    if (state.fade <= 15)
        color = detail::mix(state.background, color, float(state.fade) / 16.0f);
    return color;
}

uint16_t active_regions(uint16_t regions, const PaintState& state)
{
    uint16_t active = 0;
    for (size_t r = 0; r < state.regions.size(); ++r)
        if (state.regions[r].first != 0)
            active |= uint16_t(1u << r);
    return regions & active;
}

} // namespace

std::vector<SurfaceRun> Surface::runs(const SurfaceFrame& frame, const PaintState& state) const
{
    std::vector<SurfaceRun> runs;
    struct Previous {
        uint32_t base;
        uint8_t level;
        uint16_t active;
        uint32_t color;
    };
    std::optional<Previous> previous;
    for (const Face& face : frame.faces) {
        uint32_t base = m_face_colors[face.face];
        uint16_t active = active_regions(m_face_regions[face.face], state);
        uint32_t color = previous && previous->base == base && previous->level == face.level
                && previous->active == active
            ? previous->color
            : face_color(base, face.level, m_face_regions[face.face], state);
        previous = Previous { base, face.level, active, color };
        if (runs.empty() || runs.back().color != color)
            runs.push_back({ color, {} });
        runs.back().triangles.push_back(face.face);
    }
    return runs;
}

} // namespace rarar::surface
