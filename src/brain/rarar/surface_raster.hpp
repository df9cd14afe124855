// A projected surface filled straight into device pixels: each face in paint order, in its painted
// colour, so that every run covers exactly the union of its triangles. Building and filling an outline
// path per run cost several times more, and a turning camera pays it every frame.
#pragma once

#include "brain/rarar/surface.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace rarar::surface_raster {

/// Window position to device pixel: position × scale + offset, on each axis.
struct DeviceMap {
    float scale = 1;
    float dx = 0;
    float dy = 0;

    bool operator==(const DeviceMap&) const = default;
};

/// Device pixels, right and bottom exclusive.
struct PixelBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    bool empty() const { return right <= left || bottom <= top; }
    PixelBox intersect(const PixelBox& other) const;
    bool operator==(const PixelBox&) const = default;
};

/// A canvas in window coordinates.
struct Area {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
};

/// The canvas's device pixels, rounded outward; empty when not finite or beyond any screen.
PixelBox device_box(Area canvas, DeviceMap map);

/// Premultiplied 0xAARRGGBB pixels that faces are written into as they are (they are opaque).
struct Target {
    uint32_t* pixels = nullptr; // the pixel at (bounds.left, bounds.top)
    size_t length = 0; // pixels that may be read and written from `pixels` on
    int32_t stride = 0; // pixels from one row to the next
    PixelBox bounds; // the device pixels the buffer holds
    PixelBox clip; // within bounds: the only pixels written
    /// What a whole frame's clip would be, when this paint is a part of one: a part then shows the very
    /// pixels a whole frame gives it. Empty: the clip.
    PixelBox stage;
};

namespace detail {
struct Corner {
    float x = 0;
    float y = 0;
};
/// A face ready to fill: corners from top to bottom and its pixel value.
struct Triangle {
    Corner a, b, c;
    uint32_t pixel = 0;
};
} // namespace detail

/// Fills surfaces. Keeps its own pixels for `paint`, and the storage of its scratch for every call.
class Raster {
public:
    /// Fills the frame's faces over the device pixels of `canvas`, into this raster's own pixels; pixels
    /// that no face covers are transparent. A pixel belongs to a triangle when its centre lies inside
    /// (left and top edges included), so faces sharing an edge neither overlap nor leave a gap.
    void paint(const surface::Surface& surface, const surface::SurfaceFrame& frame,
        const surface::PaintState& state, Area canvas, DeviceMap map);
    /// The same fill straight into `target`, over what it holds; returns a box of device pixels that
    /// holds every pixel written.
    PixelBox paint_into(const Target& target, const surface::Surface& surface,
        const surface::SurfaceFrame& frame, const surface::PaintState& state, DeviceMap map);

    /// Where `target` holds what this raster's last paint wrote there (`frame` in the state `was`, with
    /// the same map, clip and stage) and nothing over it, brings it to `state` by writing again only the
    /// pixels of faces whose colour may move: those whose regions' glows changed. Returns false, and writes
    /// nothing, when the last paint was of anything else; the caller then paints whole.
    bool recolour_into(const Target& target, const surface::Surface& surface,
        const surface::SurfaceFrame& frame, const surface::PaintState& was, const surface::PaintState& state,
        DeviceMap map);
    /// The stretches of rows, each one pixel high, the last `recolour_into` wrote: no pixel outside them
    /// changed. Empty after a refusal.
    const std::vector<PixelBox>& recoloured() const { return m_recoloured; }

    /// The device pixels held by the last `paint`: the canvas's, rounded outward.
    PixelBox bounds() const { return m_bounds; }
    /// The part of `bounds` that holds every painted pixel; empty when nothing was painted.
    PixelBox painted() const { return m_painted; }
    const DeviceMap& map() const { return m_map; }
    /// The pixel at a device position inside `bounds`.
    uint32_t at(int32_t x, int32_t y) const
    {
        return m_pixels[size_t(y - m_bounds.top) * size_t(stride()) + size_t(x - m_bounds.left)];
    }
    /// The first pixel of `painted`; rows are `stride` pixels apart.
    const uint32_t* painted_pixels() const
    {
        return m_pixels.data() + size_t(m_painted.top - m_bounds.top) * size_t(stride())
            + size_t(m_painted.left - m_bounds.left);
    }
    int32_t stride() const { return m_bounds.right - m_bounds.left; }

private:
    void colour_faces(const surface::Surface& surface, const surface::SurfaceFrame& frame,
        const surface::PaintState& state);
    void place_corners(const surface::SurfaceFrame& frame, DeviceMap map);
    void record(const surface::Surface& surface, const surface::SurfaceFrame& frame);

    std::vector<uint32_t> m_pixels;
    PixelBox m_bounds;
    PixelBox m_painted;
    DeviceMap m_map;
    // Scratch of one paint, kept for its storage.
    std::vector<uint32_t> m_colors; // per face
    std::vector<detail::Corner> m_corners; // per vertex, in device pixels
    /// Which face shows at each pixel of a projection painted more than once: while the camera holds,
    /// another paint state only recolours those pixels instead of filling every face again.
    struct Shown {
        uint64_t serial = 0; // the projection's
        DeviceMap map;
        PixelBox stage; // recorded whole, so that parts of it in any clip are recoloured from it
        PixelBox clip; // the last paint's
        size_t faces = 0;
        bool recorded = false;
        PixelBox written; // what the fill wrote
        std::vector<uint32_t> ids; // per pixel of `stage`: 0, or 0xFF000000 | the face's place in paint order
        /// Per run of pixels of each row of `stage` (from its left edge): the regions of the faces shown
        /// there; empty until a recolour asks.
        std::vector<uint16_t> regions;
    };
    Shown m_shown;
    /// The colours of the last paint state by parcel and shade level, worked out as faces ask: a turning
    /// camera keeps its state from frame to frame.
    struct Palette {
        uint64_t surface = 0; // its serial
        std::optional<surface::PaintState> state;
        std::vector<uint32_t> colors; // 0 until worked out, else 0xFF000000 | the colour
    };
    Palette m_palette;
    std::vector<uint32_t> m_places; // 0, 1, 2, … for the record's fill
    std::vector<PixelBox> m_recoloured;
};

/// Where the processor has AVX2, faces are set up eight at a time (and spans written with masked stores
/// where it has AVX-512); off, always one at a time with plain stores (tests compare the two).
void set_up_eight_at_a_time(bool on);
/// A projection painted again is recoloured from which face each pixel shows; off, every paint fills
/// every face (tests compare the two).
void record_shown_faces(bool on);

} // namespace rarar::surface_raster
