// The shaded triangle surface of an atlas model: flat-shaded faces coloured by parcel and tinted by
// region glow, sorted far to near for the painter's algorithm, with a coarse depth grid that hides the
// points behind it. Drawing the runs is the view's job; this module decides their order and colours.
#pragma once

#include "brain/camera/camera.hpp"
#include "brain/rarar/agent.hpp"
#include "brain/rarar/fixture.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace rarar::surface {

using Glows = agent::Glows;

inline constexpr float DEPTH_CELL = 6; // pixels per side of a depth-grid cell

struct Face {
    uint64_t key = 0; // paint order: depth band, parcel, shade level, fine depth
    uint32_t face = 0; // triangle index in the mesh
    uint8_t level = 0; // flat shade, 5..11

    bool operator==(const Face&) const = default;
};

/// Everything a painted colour depends on besides the frame, quantised so that equal inputs repeat.
struct PaintState {
    std::array<std::pair<uint8_t, uint32_t>, agent::REGION_COUNT>
        regions {}; // level 0..8, colour (0 when dark)
    uint32_t background = 0;
    uint8_t fade = 0; // 0..16

    static PaintState from(const Glows& glows, uint32_t background, float fade);
    bool operator==(const PaintState&) const = default;
};

/// Consecutive faces of one colour; the view fills the union of their triangles as one path.
struct SurfaceRun {
    uint32_t color = 0;
    std::vector<uint32_t> triangles; // triangle indices in the mesh, in paint order
};

/// What the view does with a frame on one paint.
enum class RunStep {
    Nothing, // fade 0 or no faces
    Stream, // paint each run at once and keep nothing
    BuildAndKeep, // the state repeated: build the paths, paint them and keep them with `RunCache::keep`
    FillKept, // paint the kept paths again
};

/// A frame's memory of its last paint state; paths are kept only once a state is seen twice in a row.
class RunCache {
public:
    RunStep next(const PaintState& state);
    /// Stores the view's paths after a BuildAndKeep step.
    void keep(std::shared_ptr<const void> paths) { m_kept = std::move(paths); }
    const std::shared_ptr<const void>& kept() const { return m_kept; }

private:
    enum class Kind { Empty, Seen, Built };
    Kind m_kind = Kind::Empty;
    PaintState m_state;
    std::shared_ptr<const void> m_kept;
};

/// The surface projected for one canvas and camera.
struct SurfaceFrame {
    struct Point {
        float x = 0;
        float y = 0;
    };
    std::vector<Point> points; // window coordinates per vertex; (0, 0) when not visible
    std::vector<Face> faces; // visible faces in paint order
    std::vector<float> depth; // cols × rows, row by row; +inf where no face covers a cell
    Point origin;
    uint32_t cols = 1;
    uint32_t rows = 1;
    RunCache cache;
    /// Tells projections apart: a frame kept while the camera holds keeps its serial.
    uint64_t serial = 0;
    /// The box of every point but those at (0, 0), worked out at the first ask (`reach_of`): only a
    /// damage box wants it.
    struct Reach {
        Point low { INFINITY, INFINITY };
        Point high { -INFINITY, -INFINITY }; // left of `low` when no point is shown
        bool found = false;
    };
    Reach reach;

    /// The nearest depth stamped at the cell under a window position, or none outside the grid. Inline and
    /// without a library floor: every dot and signal asks, every frame the camera turns.
    std::optional<float> depth_at(float x, float y) const
    {
        // At or above 0 the cell is the truncation; NaN fails every test.
        float col = (x - origin.x) / DEPTH_CELL, row = (y - origin.y) / DEPTH_CELL;
        if (!(col >= 0.0f) || !(row >= 0.0f) || !(col < float(cols)) || !(row < float(rows)))
            return std::nullopt;
        return depth[size_t(row) * cols + size_t(col)];
    }
};

/// The box of the frame's points, worked out once per projection.
const SurfaceFrame::Reach& reach_of(SurfaceFrame& frame);

class Surface {
public:
    /// `parcels` is the model's parcel list, which every triangle's parcel indexes.
    static Surface create(
        std::shared_ptr<const fixture::SurfaceMesh> mesh, std::span<const fixture::Parcel> parcels);

    /// `origin_x`, `origin_y`: the canvas's top-left corner; width and height at least 1. The new frame
    /// takes over the storage of `recycled`, a frame no longer wanted.
    SurfaceFrame project(const camera::CameraProjector& projector, float origin_x, float origin_y,
        float width, float height, SurfaceFrame recycled = {}) const;
    /// What to do for this paint, advancing the frame's cache.
    static RunStep plan(SurfaceFrame& frame, const PaintState& state);
    /// The painted colour of each of the frame's faces, in paint order, into `out` (whose storage is reused).
    void colors(const SurfaceFrame& frame, const PaintState& state, std::vector<uint32_t>& out) const;
    /// The painted colour of a triangle at a shade level; every triangle of one parcel at one level has
    /// the same.
    uint32_t color(uint32_t triangle, uint8_t level, const PaintState& state) const;
    /// The runs of equal colour, in paint order.
    std::vector<SurfaceRun> runs(const SurfaceFrame& frame, const PaintState& state) const;

    /// Vertex positions and normals one coordinate at a time, for projecting several at once.
    struct Lanes {
        std::vector<float> x, y, z, nx, ny, nz;
    };
    const Lanes& lanes() const { return m_lanes; }
    const std::vector<geometry::Vec3>& normals() const { return m_normals; }
    const std::vector<uint32_t>& face_colors() const { return m_face_colors; }
    const std::vector<uint16_t>& face_regions() const { return m_face_regions; }
    const fixture::SurfaceMesh& mesh() const { return *m_mesh; }
    /// Tells surfaces apart, whatever memory a new one takes.
    uint64_t serial() const { return m_serial; }

private:
    uint64_t m_serial = 0;
    std::vector<geometry::Vec3> m_normals; // unit, zero when undefined
    Lanes m_lanes;
    std::vector<uint32_t> m_face_colors; // base 0xRRGGBB per triangle
    std::vector<uint16_t> m_face_regions; // region set per triangle
    std::shared_ptr<const fixture::SurfaceMesh> m_mesh;
};

/// Where the processor has eight float lanes, vertices are projected eight at a time; off, one at a time
/// (tests compare the two).
void use_wide_projection(bool on);
/// Where the processor gathers bits, faces are sorted by packed keys of eight bytes; off, by the whole
/// faces one byte at a time (tests compare the two).
void use_packed_sort(bool on);

/// The base colour of a parcel's faces: its lobe's palette colour, moved up to 8 % toward black or white by
/// a hash of the parcel index.
uint32_t parcel_color(uint16_t parcel_index, uint8_t lobe);

} // namespace rarar::surface
