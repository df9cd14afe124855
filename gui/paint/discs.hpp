// Many small antialiased discs rasterised in software, into the frame's pixels or a scratch strip.
#pragma once

#include "gui/paint/primitives.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class QImage;

namespace gui::detail {

/// A rectangle of device pixels.
struct PixelRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

/// Keeps a scratch image and coverage sprites (per quantised radius and subpixel offset) across frames.
class DiscRaster {
public:
    DiscRaster();
    ~DiscRaster();
    DiscRaster(const DiscRaster&) = delete;
    DiscRaster& operator=(const DiscRaster&) = delete;

    /// Draws `discs`, mapped to device pixels by `device`, in order (source over) within `visible`, straight
    /// into premultiplied (or opaque) 32-bit `pixels` whose first is device pixel (`origin_left`,
    /// `origin_top`), `stride` per row; `visible` lies within them.
    void draw(std::span<const Disc> discs, const Transform& device, PixelRect visible, uint32_t* pixels,
        size_t stride, int origin_left = 0, int origin_top = 0);

    /// Opaque pixels that go under the discs: `copy` (device pixels, within `box`) of an image whose first
    /// pixel is device pixel (`box.left`, `box.top`).
    struct Ground {
        const uint32_t* pixels = nullptr;
        size_t stride = 0;
        PixelRect box;
        PixelRect copy;
        /// When set, brings in rows [first, end) of `copy` in its stead (only what of them went stale).
        std::function<void(int first, int end)> rows;
    };
    /// The same as copying `ground` into `pixels` and then drawing the discs over it, but a band of rows
    /// at a time, so that the discs blend into rows the copy has just brought into cache. The first
    /// `steady` discs are kept as placed within `ground.box` for the next such draw, which then places
    /// again only those that moved and takes every colour afresh.
    void draw(std::span<const Disc> discs, const Transform& device, PixelRect visible, uint32_t* pixels,
        size_t stride, const Ground& ground, size_t steady = 0);

    /// Receives the discs strip by strip: the top-left `part.width` × `part.height` pixels of `image`
    /// (premultiplied, transparent where no disc is) belong at device pixels `part`.
    using Sink = std::function<void(const QImage& image, PixelRect part)>;

    /// The same through a scratch strip, for painters that cannot be written to directly.
    void draw(std::span<const Disc> discs, const Transform& device, PixelRect visible, const Sink& sink);

    /// Where the last draw's discs may have blended, band by band (device pixels, within its visible area):
    /// far less than their box where they gather in an ellipse.
    std::span<const PixelRect> covered() const;

    /// How discs are placed and blended: the portable way; eight discs placed at once and a sprite row of
    /// up to eight pixels blended in one step (AVX2); sixteen placed at once and eight pixels blended per
    /// instruction (AVX-512). A new raster takes the widest the processor runs.
    enum class Width { Portable, Eight, Sixteen };
    /// Takes `width` when the processor runs it and returns true; else keeps the one in use.
    bool use_width(Width width);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

/// This thread's raster.
DiscRaster& disc_raster();

} // namespace gui::detail
