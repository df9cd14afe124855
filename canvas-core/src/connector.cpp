/*
 * Works out the points a connector runs through between two rects. Anchors, given as fractions of
 * each rect, become points first; route then picks the elbow or the straight router and checks
 * what comes back. The straight router clips the line between the two points against slightly
 * enlarged rects, so its ends stop short of the shapes. The functions here keep no state.
 */
#include "orvilan_canvas_core/connector.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace orvilan_canvas_core::connector {

namespace {

constexpr double STRAIGHT_CLEARANCE = 6.0;
constexpr double ANCHOR_LIMIT = 10.0;

double anchor_component(double a)
{
    // A NaN or infinite anchor falls back to the middle of the rect.
    if (!std::isfinite(a))
        return 0.5;
    return std::clamp(a, -ANCHOR_LIMIT, ANCHOR_LIMIT);
}

Rect grown(const Rect& r, double by)
{
    return { r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by };
}

bool all_finite(const std::vector<V2>& points)
{
    return std::all_of(
        points.begin(), points.end(), [](const V2& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

} // namespace

V2 bound_point(const Rect& rect, V2 anchor)
{
    return { rect.x + anchor_component(anchor.x) * rect.w, rect.y + anchor_component(anchor.y) * rect.h };
}

std::vector<V2> route(const Rect& from, const Rect& to, V2 anchor_from, V2 anchor_to, Route kind)
{
    V2 pa = bound_point(from, anchor_from);
    V2 pb = bound_point(to, anchor_to);
    std::vector<V2> points
        = kind == Route::Elbow ? route_elbow(from, to, pa, pb) : route_straight(from, to, pa, pb);
    // A route that is too short or has a non-finite coordinate is replaced by the plain line
    // between the anchors.
    if (points.size() >= 2 && all_finite(points))
        return points;
    return { pa, pb };
}

std::vector<V2> route_straight(const Rect& from, const Rect& to, V2 pa, V2 pb)
{
    V2 a = outline_hit(grown(from, STRAIGHT_CLEARANCE), pa, pb).value_or(pa);
    V2 b = outline_hit(grown(to, STRAIGHT_CLEARANCE), pb, pa).value_or(pb);
    // Boxes spanning 0 to 10 and 12 to 22, joined from 5 to 17, clip to 16 and 6: 12 times -10 is
    // negative, so the unclipped points are used.
    double dot = (pb.x - pa.x) * (b.x - a.x) + (pb.y - pa.y) * (b.y - a.y);
    // Clipping that reversed or collapsed the segment means the grown boxes overlap.
    if (dot <= 0.0)
        return { pa, pb };
    return { a, b };
}

std::optional<double> segment_crossing(V2 p, V2 q, V2 e0, V2 e1)
{
    V2 d { q.x - p.x, q.y - p.y };
    V2 f { e1.x - e0.x, e1.y - e0.y };
    double den = d.x * f.y - d.y * f.x;
    // Parallel or zero-length segments have no single crossing, and dividing by this would blow
    // up.
    if (std::abs(den) < 1e-12)
        return std::nullopt;
    double t = ((e0.x - p.x) * f.y - (e0.y - p.y) * f.x) / den;
    double s = ((e0.x - p.x) * d.y - (e0.y - p.y) * d.x) / den;
    if (t >= 0.0 && t <= 1.0 && s >= 0.0 && s <= 1.0)
        return t;
    return std::nullopt;
}

std::optional<V2> outline_hit(const Rect& r, V2 p, V2 q)
{
    const std::array<V2, 5> corners { { { r.x, r.y }, { r.x + r.w, r.y }, { r.x + r.w, r.y + r.h },
        { r.x, r.y + r.h }, { r.x, r.y } } };
    std::optional<V2> best;
    double best_distance = 0.0;
    for (size_t i = 0; i < 4; ++i) {
        auto t = segment_crossing(p, q, corners[i], corners[i + 1]);
        if (!t)
            continue;
        V2 crossing { p.x + *t * (q.x - p.x), p.y + *t * (q.y - p.y) };
        // Of several crossings the one nearest q wins, which is where the line finally leaves the
        // box on its way there.
        double distance = std::hypot(crossing.x - q.x, crossing.y - q.y);
        if (!best || distance < best_distance) {
            best = crossing;
            best_distance = distance;
        }
    }
    return best;
}

} // namespace orvilan_canvas_core::connector
