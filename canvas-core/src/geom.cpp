/*
 * Does the canvas arithmetic: camera moves, and distance and overlap tests on points, lines and
 * boxes. A camera's pan is the canvas point at the view's top left corner, and screen lengths
 * divided by the zoom give canvas lengths; zooming, revealing and flying all build on this.
 */
#include "orvilan_canvas_core/geom.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvilan_canvas_core::geom {

namespace {

// How far the pan must move on one axis so that [start, start + size] shows between the margins.
double reveal_shift(double pan, double near_margin, double far_margin, double viewport, double zoom,
    double start, double size)
{
    // Margins and viewport are screen lengths. At pan 0, zoom 1, viewport 100 and margins of 10,
    // the stretch from 10 to 90 shows: a size of 20 at 85 shifts by 15. A size of 80 or more lines
    // up its start instead.
    double visible_start = pan + near_margin / zoom;
    double visible_size = viewport / zoom - near_margin / zoom - far_margin / zoom;
    if (start < visible_start || size >= visible_size)
        return start - visible_start;
    if (start + size > visible_start + visible_size)
        return (start + size) - (visible_start + visible_size);
    return 0.0;
}

double eased(double p)
{
    double e = p < 0.5 ? 4.0 * p * p * p : 1.0 - std::pow(2.0 - 2.0 * p, 3.0) / 2.0;
    return std::clamp(e, 0.0, 1.0);
}

} // namespace

double clamp_zoom(double zoom)
{
    // Needed first because `std::clamp` passes NaN through; infinity also becomes 1 rather than
    // the upper limit.
    if (!std::isfinite(zoom))
        return 1.0;
    return std::clamp(zoom, MIN_ZOOM, MAX_ZOOM);
}

double Rect::outline_distance(double px, double py) const
{
    // Negative on an axis where the point lies inside. For a 10 by 10 box at the origin, (13, 14)
    // gives 5 and (5, 2) gives 2, the way to the nearest edge.
    double dx = std::max(x - px, px - (x + w));
    double dy = std::max(y - py, py - (y + h));
    if (dx > 0.0 || dy > 0.0)
        return std::hypot(std::max(dx, 0.0), std::max(dy, 0.0));
    return -std::max(dx, dy);
}

void Camera::zoom_about(double screen_x, double screen_y, double new_zoom)
{
    double old_zoom = zoom;
    zoom = clamp_zoom(new_zoom);
    // Keeps the canvas point under the screen point in place: from zoom 1 to 2 about x 100, pan 0
    // becomes 50, and 50 + 100 / 2 is still 100.
    pan.x = pan.x + screen_x / old_zoom - screen_x / zoom;
    pan.y = pan.y + screen_y / old_zoom - screen_y / zoom;
}

Camera Camera::revealing(const Rect& rect, const Margin& margin, double viewport_w, double viewport_h) const
{
    double dx = reveal_shift(pan.x, margin.left, margin.right, viewport_w, zoom, rect.x, rect.w);
    double dy = reveal_shift(pan.y, margin.top, margin.bottom, viewport_h, zoom, rect.y, rect.h);
    return Camera { .pan = { pan.x + dx, pan.y + dy }, .zoom = zoom };
}

Camera Camera::sanitized() const
{
    Camera result = *this;
    if (!std::isfinite(pan.x) || !std::isfinite(pan.y))
        result.pan = {};
    result.zoom = clamp_zoom(zoom);
    return result;
}

FlightFrame CameraFlight::at(double t) const
{
    if (duration <= 0.0 || t >= start + duration)
        return { to, true };
    double e = eased(std::clamp((t - start) / duration, 0.0, 1.0));
    if (e <= 0.0)
        return { from, false };
    if (e >= 1.0)
        return { to, false };
    double g = std::log(to.zoom / from.zoom);
    Camera camera;
    double s = e;
    camera.zoom = from.zoom;
    // Zoom changes by equal ratios and the pan follows 1 / zoom, so a point that both ends show at
    // the same screen place stays there. From 1 to 4 at `e` 0.5, zoom is 2 and `s` is 2/3. With
    // `g` at zero the division would be 0 / 0, so `s` stays `e`.
    if (std::isfinite(g) && std::abs(g) >= 1e-9) {
        camera.zoom = from.zoom * std::exp(e * g);
        s = (1.0 - std::exp(-e * g)) / (1.0 - std::exp(-g));
    }
    camera.pan = { from.pan.x + (to.pan.x - from.pan.x) * s, from.pan.y + (to.pan.y - from.pan.y) * s };
    return { camera, false };
}

bool contains_closed(const Rect& r, V2 p)
{
    return r.x <= p.x && p.x <= r.x + r.w && r.y <= p.y && p.y <= r.y + r.h;
}

double distance(V2 a, V2 b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

double polyline_distance(std::span<const V2> points, double px, double py)
{
    if (points.empty())
        return std::numeric_limits<double>::infinity();
    if (points.size() == 1)
        return std::hypot(px - points[0].x, py - points[0].y);
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const V2& a = points[i];
        V2 d { points[i + 1].x - a.x, points[i + 1].y - a.y };
        double length_squared = d.x * d.x + d.y * d.y;
        double distance;
        // Ends that nearly coincide count as one point, since the projection divides by this
        // squared length.
        if (length_squared <= 1e-18) {
            distance = std::hypot(px - a.x, py - a.y);
        } else {
            double t = std::clamp(((px - a.x) * d.x + (py - a.y) * d.y) / length_squared, 0.0, 1.0);
            distance = std::hypot(px - (a.x + d.x * t), py - (a.y + d.y * t));
        }
        if (distance < best)
            best = distance;
    }
    return best;
}

Rect points_box(std::span<const V2> points)
{
    if (points.empty())
        return {};
    double x0 = points.front().x, x1 = x0, y0 = points.front().y, y1 = y0;
    for (const V2& p : points) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return { x0, y0, x1 - x0, y1 - y0 };
}

bool meets(const Rect& a, const Rect& b)
{
    return a.x <= b.x + b.w && b.x <= a.x + a.w && a.y <= b.y + b.h && b.y <= a.y + a.h;
}

} // namespace orvilan_canvas_core::geom
