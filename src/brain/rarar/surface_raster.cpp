#include "brain/rarar/surface_raster.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rarar::surface_raster {

namespace {

using detail::Corner;
using detail::Triangle;

// No screen is this many device pixels wide; larger or non-finite canvases paint nothing, which also keeps
// every pixel index well inside int32.
constexpr float MAX_SIDE = 32768;
constexpr uint32_t OPAQUE = 0xFF000000u;
// Faces are filled one band of rows at a time, all of a band's faces in paint order, so that the rows being
// written stay in the cache; a whole canvas at a scale of 2 does not.
constexpr int32_t BAND_ROWS = 32;

bool above(Corner a, Corner b)
{
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}

/// The first pixel whose centre lies at or beyond `v`, limited to [low, high]. Rounds by hand: without
/// SSE4.1 a library ceil is a call, and this runs twice per row of every face.
int32_t first_centre(float v, int32_t low, int32_t high)
{
    float c = v - 0.5f;
    if (!(c > float(low)))
        return low;
    if (c >= float(high))
        return high;
    int32_t i = int32_t(c);
    return float(i) < c ? i + 1 : i;
}

/// An edge taken from its upper end (ties by x) and walked one row at a time from `first`. Every face
/// starts an edge at the edge's own first row or at the band's, so the two faces sharing it step through
/// the same crossings and meet without gap or overlap.
struct Edge {
    float x; // at the centre of the current row
    float slope;

    Edge(Corner a, Corner b, int32_t first)
        : x(a.x + (float(first) + 0.5f - a.y) * ((b.x - a.x) / (b.y - a.y)))
        , slope((b.x - a.x) / (b.y - a.y))
    {
    }
};

struct Target {
    uint32_t* pixels;
    int32_t width;
};

void fill_span(uint32_t* from, uint32_t* to, uint32_t pixel)
{
    const uint32_t four[4] = { pixel, pixel, pixel, pixel };
    for (; to - from >= 4; from += 4)
        std::memcpy(from, four, sizeof four);
    for (; from < to; ++from)
        *from = pixel;
}

void fill_rows(const Target& target, int32_t first, int32_t end, Edge& one, Edge& other, uint32_t pixel)
{
    uint32_t* row = target.pixels + size_t(first) * size_t(target.width);
    for (int32_t y = first; y < end; ++y, row += target.width) {
        float a = one.x, b = other.x;
        one.x += one.slope;
        other.x += other.slope;
        int32_t left = first_centre(std::min(a, b), 0, target.width);
        int32_t right = first_centre(std::max(a, b), 0, target.width);
        if (left < right)
            fill_span(row + left, row + right, pixel);
    }
}

/// The triangle's rows within [first, end): the pixels whose centres lie inside.
void fill_band(const Target& target, const Triangle& t, int32_t first, int32_t end)
{
    int32_t top = std::max(t.top, first);
    int32_t bottom = std::min(t.bottom, end);
    if (top >= bottom)
        return;
    int32_t middle = std::clamp(t.middle, top, bottom);
    Edge longest(t.a, t.c, top);
    if (top < middle) {
        Edge upper(t.a, t.b, top);
        fill_rows(target, top, middle, longest, upper, t.pixel);
    }
    if (middle < bottom) {
        Edge lower(t.b, t.c, middle);
        fill_rows(target, middle, bottom, longest, lower, t.pixel);
    }
}

PixelBox device_box(Area canvas, DeviceMap map)
{
    float left = std::floor(canvas.x * map.scale + map.dx);
    float top = std::floor(canvas.y * map.scale + map.dy);
    float right = std::ceil((canvas.x + canvas.width) * map.scale + map.dx);
    float bottom = std::ceil((canvas.y + canvas.height) * map.scale + map.dy);
    bool usable = std::fabs(left) < MAX_SIDE && std::fabs(top) < MAX_SIDE && std::fabs(right) < MAX_SIDE
        && std::fabs(bottom) < MAX_SIDE && right > left && bottom > top;
    if (!usable)
        return {};
    return { int32_t(left), int32_t(top), int32_t(right), int32_t(bottom) };
}

} // namespace

void Raster::paint(const surface::Surface& surface, const surface::SurfaceFrame& frame,
    const surface::PaintState& state, Area canvas, DeviceMap map)
{
    PixelBox bounds = device_box(canvas, map);
    int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    if (width != stride() || height != m_bounds.bottom - m_bounds.top) {
        m_pixels.assign(size_t(width) * size_t(height), 0);
    } else if (!m_painted.empty()) {
        // Only what the last paint covered needs clearing.
        int32_t from = m_painted.left - m_bounds.left, to = m_painted.right - m_bounds.left;
        for (int32_t row = m_painted.top - m_bounds.top; row < m_painted.bottom - m_bounds.top; ++row)
            std::fill(m_pixels.begin() + size_t(row) * size_t(width) + from,
                m_pixels.begin() + size_t(row) * size_t(width) + to, 0u);
    }
    m_bounds = bounds;
    m_map = map;
    m_painted = {};
    if (bounds.empty())
        return;

    float dx = map.dx - float(bounds.left), dy = map.dy - float(bounds.top);
    m_corners.resize(frame.points.size());
    for (size_t i = 0; i < frame.points.size(); ++i)
        m_corners[i] = { frame.points[i].x * map.scale + dx, frame.points[i].y * map.scale + dy };

    surface.colors(frame, state, m_colors);
    const auto& triangles = surface.mesh().triangles;
    int32_t bands = (height + BAND_ROWS - 1) / BAND_ROWS;
    m_band_starts.assign(size_t(bands) + 1, 0);
    m_triangles.clear();
    PixelBox painted { width, height, 0, 0 }; // local to the buffer
    for (size_t i = 0; i < frame.faces.size(); ++i) {
        const auto& corners = triangles[frame.faces[i].face];
        Corner a = m_corners[corners[0]], b = m_corners[corners[1]], c = m_corners[corners[2]];
        if (!std::isfinite(a.x + a.y + b.x + b.y + c.x + c.y))
            continue;
        if (above(b, a))
            std::swap(a, b);
        if (above(c, b))
            std::swap(b, c);
        if (above(b, a))
            std::swap(a, b);
        Triangle t { a, b, c, first_centre(a.y, 0, height), first_centre(b.y, 0, height),
            first_centre(c.y, 0, height), OPAQUE | m_colors[i] };
        int32_t left = first_centre(std::min({ a.x, b.x, c.x }), 0, width);
        int32_t right = first_centre(std::max({ a.x, b.x, c.x }), 0, width);
        if (t.top >= t.bottom || left >= right)
            continue;
        painted = { std::min(painted.left, left), std::min(painted.top, t.top),
            std::max(painted.right, right), std::max(painted.bottom, t.bottom) };
        for (int32_t band = t.top / BAND_ROWS; band <= (t.bottom - 1) / BAND_ROWS; ++band)
            ++m_band_starts[size_t(band) + 1];
        m_triangles.push_back(t);
    }
    if (painted.empty())
        return;
    m_painted = { painted.left + bounds.left, painted.top + bounds.top, painted.right + bounds.left,
        painted.bottom + bounds.top };

    // Each band's triangles in paint order.
    for (size_t band = 1; band < m_band_starts.size(); ++band)
        m_band_starts[band] += m_band_starts[band - 1];
    m_band_triangles.resize(m_band_starts.back());
    for (uint32_t i = 0; i < uint32_t(m_triangles.size()); ++i) {
        const Triangle& t = m_triangles[i];
        for (int32_t band = t.top / BAND_ROWS; band <= (t.bottom - 1) / BAND_ROWS; ++band)
            m_band_triangles[m_band_starts[size_t(band)]++] = i;
    }
    // The fill above moved every start to the next band's; walk the bands from the top again.
    Target target { m_pixels.data(), width };
    uint32_t from = 0;
    for (int32_t band = 0; band < bands; ++band) {
        uint32_t to = m_band_starts[size_t(band)];
        int32_t first = band * BAND_ROWS, end = std::min(first + BAND_ROWS, height);
        for (uint32_t k = from; k < to; ++k)
            fill_band(target, m_triangles[m_band_triangles[k]], first, end);
        from = to;
    }
}

} // namespace rarar::surface_raster
