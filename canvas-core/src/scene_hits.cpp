// Which nodes lie under a point and which a selection box takes. Each kind is hit by the shape drawn
// for it: filled shapes by their area, strokes within a tolerance, frames by their border and title band.
#include "orvilan_canvas_core/scene.hpp"

#include <algorithm>
#include <cmath>

namespace orvilan_canvas_core::scene {

namespace {

// max(v, 0) that also turns NaN into 0.
double at_least_zero(double v)
{
    return v > 0.0 ? v : 0.0;
}

Rect grown(const Rect& r, double by)
{
    return { r.x - by, r.y - by, r.w + 2 * by, r.h + 2 * by };
}

// Adds `grow` to both half axes, then tests the ellipse or diamond equation about the centre. In a
// box 0, 0, 100, 60 with no growth, (80, 45) gives 0.36 + 0.25 = 0.61 for the ellipse, inside, but
// 0.6 + 0.5 = 1.1 for the diamond, outside.
bool inside_round(const Rect& r, ShapeKind shape, V2 p, double grow)
{
    double ax = r.w / 2.0 + grow;
    double ay = r.h / 2.0 + grow;
    // A negative `grow` can shrink the shape to nothing, and then no point is inside.
    if (ax <= 0.0 || ay <= 0.0)
        return false;
    double dx = p.x - (r.x + r.w / 2.0);
    double dy = p.y - (r.y + r.h / 2.0);
    if (shape == ShapeKind::Ellipse)
        return (dx / ax) * (dx / ax) + (dy / ay) * (dy / ay) <= 1.0;
    return std::abs(dx) / ax + std::abs(dy) / ay <= 1.0;
}

bool shape_hit(const Rect& r, const NodeKind::Shape& shape, V2 p, double t)
{
    // The stroke is centred on the outline, so half its width adds to the tolerance: width 4 and t
    // = 3 reach 5 units.
    double m = t + at_least_zero(shape.style.stroke_width) / 2.0;
    bool filled = shape.style.fill.has_value();
    switch (shape.shape) {
    case ShapeKind::Rect:
        return filled ? contains_closed(grown(r, t), p) : r.outline_distance(p.x, p.y) <= m;
    case ShapeKind::Ellipse:
    case ShapeKind::Diamond:
        if (filled)
            return inside_round(r, shape.shape, p, t);
        // An unfilled outline is a ring, inside the grown shape but outside the shrunken one. When
        // the shape is too thin to shrink, the ring has no hole.
        return inside_round(r, shape.shape, p, m) && !inside_round(r, shape.shape, p, -m);
    case ShapeKind::Line:
    // Lines and arrows ignore any fill and are measured as the segment between their two ends.
    case ShapeKind::Arrow:
        break;
    }
    auto [a, b] = segment_of(r, shape);
    const V2 ends[] = { a, b };
    return geom::polyline_distance(ends, p.x, p.y) <= m;
}

bool frame_hit(const Rect& r, V2 p, double t, double band)
{
    // The title band lies above the top edge: a frame at y = 100 with a band of 20 is hit from 80
    // to 100. The interior is not hit away from the border, which leaves clicks there to other
    // nodes.
    bool in_band = r.x <= p.x && p.x <= r.x + r.w && r.y - band <= p.y && p.y <= (r.y - band) + band;
    return in_band || r.outline_distance(p.x, p.y) <= t;
}

} // namespace

bool Scene::node_hit(const Node& node, V2 p, V2 slop) const
{
    double t = at_least_zero(slop.x);
    double band = at_least_zero(slop.y);
    const Rect& r = node.rect;
    if (node.is_frame())
        return frame_hit(r, p, t, band);
    if (auto shape = node.kind.as<NodeKind::Shape>())
        return shape_hit(r, *shape, p, t);
    if (node.is_connector()) {
        const std::vector<V2>* points = connector_points(node.id);
        // A connector with no cached route cannot be hit.
        return points && geom::polyline_distance(*points, p.x, p.y) <= t + 2.0;
    }
    if (auto ink = node.kind.as<NodeKind::Ink>()) {
        double m = t + at_least_zero(ink->style.stroke_width) / 2.0;
        // Ink points are stored relative to the box corner, so the point is shifted into that
        // space first.
        return geom::polyline_distance(ink->points, p.x - r.x, p.y - r.y) <= m;
    }
    return contains_closed(r, p);
}

std::vector<NodeId> Scene::hits(V2 p, V2 slop) const
{
    // The larger tolerance widens the search, since a point in a title band lies outside the
    // frame's own box.
    double r = std::max(at_least_zero(slop.x), at_least_zero(slop.y));
    auto candidates = m_grid.query({ p.x - r, p.y - r, 2 * r, 2 * r });
    std::vector<NodeId> found;
    for (auto id = candidates.rbegin(); id != candidates.rend(); ++id)
        if (const Node* node = get(*id); node && node_hit(*node, p, slop))
            found.push_back(*id);
    // Being stable, the partition keeps topmost first within both halves: frame F, A, frame G, B
    // becomes A, B, F, G.
    std::stable_partition(found.begin(), found.end(), [&](NodeId id) { return !get(id)->is_frame(); });
    return found;
}

std::optional<NodeId> Scene::hit_test(V2 p, V2 slop) const
{
    auto found = hits(p, slop);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

std::vector<NodeId> Scene::marquee(const Rect& box) const
{
    std::vector<NodeId> kept;
    for (NodeId id : m_grid.query(box)) {
        const Node* node = get(id);
        if (!node || node->locked)
            continue;
        // Kinds not named below are taken just for being in the query result. Frames must be
        // wholly enclosed, so a box drawn inside one does not pick it up. Strokes are tested by
        // their line, as the box can overlap their bounds without touching it.
        bool takes = true;
        if (node->is_frame()) {
            const Rect& r = node->rect;
            takes = r.x >= box.x && r.y >= box.y && r.x + r.w <= box.x + box.w && r.y + r.h <= box.y + box.h;
        } else if (node->is_connector()) {
            const std::vector<V2>* points = connector_points(id);
            takes = points && polyline_touches_rect(*points, box);
        } else if (node->kind.is<NodeKind::Ink>()) {
            takes = polyline_touches_rect(*node->ink_points(), box);
        } else if (auto shape = node->kind.as<NodeKind::Shape>();
                   shape && (shape->shape == ShapeKind::Line || shape->shape == ShapeKind::Arrow)) {
            auto [a, b] = segment_of(node->rect, *shape);
            const V2 ends[] = { a, b };
            takes = polyline_touches_rect(ends, box);
        }
        if (takes)
            kept.push_back(id);
    }
    return kept;
}

// Tests the points first, then each segment against the four edges. The second step catches a
// segment passing right through, such as (-10, 5) to (20, 5) across 0, 0, 10, 10. A polyline that
// surrounds the box without touching it does not count.
bool polyline_touches_rect(std::span<const V2> points, const Rect& r)
{
    if (points.empty())
        return false;
    if (std::any_of(points.begin(), points.end(), [&](const V2& p) { return contains_closed(r, p); }))
        return true;
    if (points.size() == 1)
        return false;
    // The first corner is repeated at the end so that the fourth edge closes the outline.
    const V2 corners[]
        = { { r.x, r.y }, { r.x + r.w, r.y }, { r.x + r.w, r.y + r.h }, { r.x, r.y + r.h }, { r.x, r.y } };
    for (size_t i = 0; i + 1 < points.size(); ++i)
        for (size_t e = 0; e < 4; ++e)
            if (connector::segment_crossing(points[i], points[i + 1], corners[e], corners[e + 1]))
                return true;
    return false;
}

} // namespace orvilan_canvas_core::scene
