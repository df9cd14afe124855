// Elbow routing: each end leaves its node through one side by a short stub, then a best-first search
// over a small grid of candidate lines around both nodes finds a path whose cost is dominated by its
// number of bends.
#include "orvilan_canvas_core/connector.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvilan_canvas_core::connector {

namespace {

// Share of the box size, measured from the centre, within which an anchor counts as central and
// names no side. On a box 100 wide that is less than 15 units either way.
constexpr double CENTRE_ZONE = 0.15;
// Must not exceed MIN_MARGIN: the exit point lies on the zone edge, at least that margin outside
// the box, and a longer stub would make the path turn back on itself at once.
constexpr double STUB = 6.0;
constexpr double MARGIN = 40.0;
constexpr double MIN_MARGIN = 6.0;
constexpr double TOLERANCE = 1e-9;
constexpr double MIN_POINT_GAP = 1.0;
constexpr double INF = std::numeric_limits<double>::infinity();

enum class Heading : uint8_t { East, West, South, North };

Heading reverse(Heading h)
{
    switch (h) {
    case Heading::East:
        return Heading::West;
    case Heading::West:
        return Heading::East;
    case Heading::South:
        return Heading::North;
    case Heading::North:
        break;
    }
    return Heading::South;
}

// The direction of v as one of the four headings; an exact down-right diagonal goes south, toward
// the other end, where the plain rule would point away from it.
Heading heading_of(V2 v)
{
    if (v.x > std::abs(v.y))
        return Heading::East;
    if (v.x <= -std::abs(v.y))
        return Heading::West;
    if (v.y > std::abs(v.x) || (v.x == v.y && v.x > 0.0))
        return Heading::South;
    return Heading::North;
}

// Picks the side the connector leaves through. An anchor near the centre in both directions names
// no side, so the direction to the other end decides; elsewhere the anchor's own offset does.
Heading exit_heading(const Rect& r, V2 p, V2 other)
{
    V2 c { r.x + r.w / 2.0, r.y + r.h / 2.0 };
    double rx = std::abs(p.x - c.x) / std::max(r.w, 1.0);
    double ry = std::abs(p.y - c.y) / std::max(r.h, 1.0);
    if (rx < CENTRE_ZONE && ry < CENTRE_ZONE)
        return heading_of({ other.x - p.x, other.y - p.y });
    // Offsets are taken relative to the box size, so a wide box does not favour its left and right
    // sides. On a 200 by 50 box an anchor 60 right of and 20 below the centre gives 0.3 and 0.4,
    // hence South. Equal shares go to the top or bottom.
    V2 u { (p.x - c.x) / std::max(r.w, 1e-9), (p.y - c.y) / std::max(r.h, 1e-9) };
    if (std::abs(u.x) > std::abs(u.y))
        return u.x > 0.0 ? Heading::East : Heading::West;
    return u.y < 0.0 ? Heading::North : Heading::South;
}

// A bound point may lie outside the box, so it is clamped onto it before the coordinate across the
// chosen side moves to STUB beyond that side. Width and height must not be negative, as std::clamp
// needs ordered bounds.
V2 start_point(const Rect& r, V2 p, Heading h)
{
    V2 s { std::clamp(p.x, r.x, r.x + r.w), std::clamp(p.y, r.y, r.y + r.h) };
    switch (h) {
    case Heading::East:
        s.x = r.x + r.w + STUB;
        break;
    case Heading::West:
        s.x = r.x - STUB;
        break;
    case Heading::South:
        s.y = r.y + r.h + STUB;
        break;
    case Heading::North:
        s.y = r.y - STUB;
        break;
    }
    return s;
}

// Two facing boxes each take half the gap, so their zones meet without overlapping: a gap of 20
// gives 10 each. Gaps above 80 stop at 40 and leave a corridor; gaps below 12 still give 6, so
// there the zones overlap.
double half_gap(double gap)
{
    return std::clamp(gap / 2.0, MIN_MARGIN, MARGIN);
}

// The node's box grown by 40 per side, or by half the gap on a side the other box lies wholly beyond.
Rect zone(const Rect& r, const Rect& other)
{
    double right = other.x >= r.x + r.w ? half_gap(other.x - (r.x + r.w)) : MARGIN;
    double left = other.x + other.w <= r.x ? half_gap(r.x - (other.x + other.w)) : MARGIN;
    double bottom = other.y >= r.y + r.h ? half_gap(other.y - (r.y + r.h)) : MARGIN;
    double top = other.y + other.h <= r.y ? half_gap(r.y - (other.y + other.h)) : MARGIN;
    return { r.x - left, r.y - top, r.w + left + right, r.h + top + bottom };
}

V2 exit_point(V2 s, const Rect& z, Heading h)
{
    switch (h) {
    case Heading::East:
        return { z.x + z.w, s.y };
    case Heading::West:
        return { z.x, s.y };
    case Heading::South:
        return { s.x, z.y + z.h };
    case Heading::North:
        break;
    }
    return { s.x, z.y };
}

// Points on the outline count as outside, which lets a route run along a zone's edge.
bool strictly_inside(V2 p, const Rect& r)
{
    return r.x < p.x && p.x < r.x + r.w && r.y < p.y && p.y < r.y + r.h;
}

// Orders doubles by their bit pattern; for negative values the bits below the sign are flipped so
// that larger magnitudes sort lower. Unlike a plain less-than this stays a strict ordering with
// NaN present, which std::sort requires.
bool total_less(double a, double b)
{
    auto key = [](double v) {
        auto bits = std::bit_cast<int64_t>(v);
        return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
    };
    return key(a) < key(b);
}

// Near duplicates collapse into the first of them, within the same tolerance line_index searches
// with, so a merged coordinate can still be found.
std::vector<double> candidate_lines(std::vector<double> values)
{
    std::sort(values.begin(), values.end(), total_less);
    std::vector<double> kept;
    for (double v : values)
        if (kept.empty() || !(std::abs(v - kept.back()) < TOLERANCE))
            kept.push_back(v);
    return kept;
}

// A NaN coordinate matches no line; route_elbow then joins the stub points directly.
std::optional<size_t> line_index(const std::vector<double>& lines, double v)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (std::abs(lines[i] - v) < TOLERANCE)
            return i;
    return std::nullopt;
}

// Guess of the bends still to come; it affects the order of the search, not the cost of a path.
// Exact equality works here because n and g are read from the same grid line arrays.
int bend_estimate(Heading goal_exit, Heading s, V2 n, V2 g)
{
    switch (goal_exit) {
    case Heading::East:
        switch (s) {
        case Heading::East:
            return n.x >= g.x ? 4 : (n.y == g.y ? 0 : 2);
        case Heading::West:
            return n.y == g.y ? 4 : 2;
        case Heading::South:
            return n.y < g.y && n.x < g.x ? 1 : 3;
        case Heading::North:
            return n.y > g.y && n.x < g.x ? 1 : 3;
        }
        break;
    case Heading::West:
        switch (s) {
        case Heading::West:
            return n.x > g.x && n.y == g.y ? 0 : (n.x > g.x ? 2 : 4);
        case Heading::East:
            return n.y == g.y ? 4 : 2;
        case Heading::South:
            return n.y < g.y && n.x > g.x ? 1 : 3;
        case Heading::North:
            return n.y > g.y && n.x > g.x ? 1 : 3;
        }
        break;
    case Heading::South:
        switch (s) {
        case Heading::South:
            return n.y <= g.y ? 4 : (n.x == g.x ? 0 : 2);
        case Heading::North:
            return n.x == g.x ? 4 : 2;
        case Heading::East:
            return n.y < g.y && n.x < g.x ? 1 : 3;
        case Heading::West:
            return n.y < g.y && n.x > g.x ? 1 : 3;
        }
        break;
    case Heading::North:
        switch (s) {
        case Heading::North:
            return n.y >= g.y ? 4 : (n.x == g.x ? 0 : 2);
        case Heading::South:
            return n.x == g.x ? 4 : 2;
        case Heading::East:
            return n.y > g.y && n.x < g.x ? 1 : 3;
        case Heading::West:
            return n.y > g.y && n.x > g.x ? 1 : 3;
        }
        break;
    }
    return 4;
}

struct Ends {
    V2 exit_from;
    V2 exit_to;
    Heading heading_from;
    Heading heading_to;
};

struct Step {
    Heading heading;
    int di;
    int dj;
};

// The order matters for equal scores: take_best keeps the earliest pushed node, so swapping
// entries can change which of two equally good routes is drawn.
constexpr Step STEPS[] = {
    { Heading::North, 0, -1 },
    { Heading::East, 1, 0 },
    { Heading::South, 0, 1 },
    { Heading::West, -1, 0 },
};

// Best-first search over the grid of candidate lines. Returns the grid path, start first, or the
// L-shaped fallback when the obstacles leave no way through.
class Search {
public:
    Search(std::vector<double> xs, std::vector<double> ys, std::vector<Rect> obstacles, const Ends& ends)
        : m_xs(std::move(xs))
        , m_ys(std::move(ys))
        , m_obstacles(std::move(obstacles))
        , m_ends(ends)
        , m_g(m_xs.size() * m_ys.size(), INF)
        , m_f(m_g.size(), INF)
        , m_parent(m_g.size(), -1)
        , m_closed(m_g.size(), false)
    {
        // Manhattan distance between the exits, the scale of the bend penalty in visit. The floor
        // of 1 keeps a bend from costing nothing when the exits coincide.
        m_distance = std::max(
            std::abs(ends.exit_from.x - ends.exit_to.x) + std::abs(ends.exit_from.y - ends.exit_to.y), 1.0);
    }

    std::vector<V2> run(size_t start, size_t goal)
    {
        m_goal = goal;
        m_g[start] = 0.0;
        m_f[start] = 0.0;
        std::vector<size_t> open { start };
        while (!open.empty()) {
            size_t node = take_best(open);
            // visit pushes a node again when it finds a cheaper way to it, so the list can hold
            // duplicates; the later ones are skipped here.
            if (m_closed[node])
                continue;
            if (node == goal)
                return path_to(goal);
            // Closing the start before its neighbours are visited keeps its parent at -1, which is
            // where path_to stops.
            m_closed[node] = true;
            Heading h = node == start ? m_ends.heading_from : heading_into(node);
            for (const Step& step : STEPS)
                visit(node, h, step, open);
        }
        const Ends& e = m_ends;
        return { e.exit_from, { e.exit_to.x, e.exit_from.y }, e.exit_to };
    }

private:
    V2 point(size_t k) const { return { m_xs[k % m_xs.size()], m_ys[k / m_xs.size()] }; }

    // A linear scan, because m_f can change while a node waits in the list, which would upset a
    // heap ordered by it.
    size_t take_best(std::vector<size_t>& open) const
    {
        size_t best = 0;
        for (size_t i = 1; i < open.size(); ++i)
            if (m_f[open[i]] < m_f[open[best]])
                best = i;
        size_t node = open[best];
        open.erase(open.begin() + static_cast<ptrdiff_t>(best));
        return node;
    }

    Heading heading_into(size_t node) const
    {
        V2 a = point(static_cast<size_t>(m_parent[node]));
        V2 b = point(node);
        V2 p { b.x - a.x, b.y - a.y };
        if (p.x > std::abs(p.y))
            return Heading::East;
        if (p.x <= -std::abs(p.y))
            return Heading::West;
        if (p.y > std::abs(p.x))
            return Heading::South;
        return Heading::North;
    }

    // Testing the midpoint is enough: the zone edges are grid lines themselves, so a segment
    // between neighbouring lines does not cross one partway.
    bool blocked(V2 a, V2 b) const
    {
        V2 mid { (a.x + b.x) / 2.0, (a.y + b.y) / 2.0 };
        return std::any_of(
            m_obstacles.begin(), m_obstacles.end(), [&](const Rect& o) { return strictly_inside(mid, o); });
    }

    void visit(size_t node, Heading h, const Step& step, std::vector<size_t>& open)
    {
        auto columns = static_cast<long>(m_xs.size());
        auto rows = static_cast<long>(m_ys.size());
        long i = static_cast<long>(node) % columns + step.di;
        long j = static_cast<long>(node) / columns + step.dj;
        if (i < 0 || j < 0 || i >= columns || j >= rows)
            return;
        auto next = static_cast<size_t>(i + j * columns);
        V2 from = point(node);
        V2 to = point(next);
        if (m_closed[next] || blocked(from, to) || step.heading == reverse(h))
            return;
        // Entering the goal in the direction its own end leaves by would mean coming out through
        // the node.
        if (next == m_goal && step.heading == m_ends.heading_to)
            return;
        double d = m_distance;
        // A bend costs the cube of the distance, travel only its length: with exits 100 apart one
        // turn weighs as much as 1,000,000 units. Length thus mainly decides between routes with
        // equally many bends.
        double cost = (step.heading == h ? 0.0 : d * d * d)
            + ((std::abs(to.x - from.x) + std::abs(to.y - from.y)) + m_g[node]);
        if (!(cost < m_g[next]))
            return;
        V2 goal = point(m_goal);
        double estimate = bend_estimate(m_ends.heading_to, step.heading, to, goal);
        m_parent[next] = static_cast<long>(node);
        m_g[next] = cost;
        // The guess is weighted by the square only, so at distance 100 a guessed bend adds 10,000
        // against 1,000,000 for a real one.
        m_f[next] = cost + std::abs(goal.x - to.x) + std::abs(goal.y - to.y) + d * (d * estimate);
        open.push_back(next);
    }

    std::vector<V2> path_to(size_t goal) const
    {
        std::vector<V2> path;
        for (long k = static_cast<long>(goal); k >= 0; k = m_parent[static_cast<size_t>(k)])
            path.push_back(point(static_cast<size_t>(k)));
        std::reverse(path.begin(), path.end());
        return path;
    }

    std::vector<double> m_xs;
    std::vector<double> m_ys;
    std::vector<Rect> m_obstacles;
    Ends m_ends;
    std::vector<double> m_g;
    std::vector<double> m_f;
    std::vector<long> m_parent;
    std::vector<bool> m_closed;
    double m_distance = 1.0;
    size_t m_goal = 0;
};

bool horizontal(V2 a, V2 b)
{
    return std::abs(b.y - a.y) < std::abs(b.x - a.x);
}

// Drops points too close to the previous one and the middle points of straight runs.
std::vector<V2> thinned(const std::vector<V2>& raw)
{
    std::vector<V2> out;
    for (const V2& p : raw) {
        if (out.empty()) {
            out.push_back(p);
            continue;
        }
        if (std::hypot(p.x - out.back().x, p.y - out.back().y) <= MIN_POINT_GAP)
            continue;
        // The last kept point goes when the segments before and after it share an axis: (0,0),
        // (10,0), (20,0) becomes (0,0), (20,0).
        if (out.size() >= 2 && horizontal(out[out.size() - 2], out.back()) == horizontal(out.back(), p))
            out.pop_back();
        out.push_back(p);
    }
    return out;
}

} // namespace

std::vector<V2> route_elbow(const Rect& ra, const Rect& rb, V2 pa, V2 pb)
{
    Heading ha = exit_heading(ra, pa, pb);
    Heading hb = exit_heading(rb, pb, pa);
    V2 sa = start_point(ra, pa, ha);
    V2 sb = start_point(rb, pb, hb);
    Rect za = zone(ra, rb);
    Rect zb = zone(rb, ra);
    V2 ea = exit_point(sa, za, ha);
    V2 eb = exit_point(sb, zb, hb);

    std::vector<Rect> obstacles;
    // With one exit strictly inside the other zone, the obstacles would wall that end in, so nodes
    // this close are routed without any.
    if (!strictly_inside(ea, zb) && !strictly_inside(eb, za))
        obstacles = { za, zb };

    auto xs = candidate_lines({ ea.x, eb.x, za.x, za.x + za.w, zb.x, zb.x + zb.w,
        std::min(za.x, zb.x) - MARGIN, std::max(za.x + za.w, zb.x + zb.w) + MARGIN,
        (za.x + za.w + zb.x) / 2.0, (za.x + zb.x + zb.w) / 2.0 });
    auto ys = candidate_lines({ ea.y, eb.y, za.y, za.y + za.h, zb.y, zb.y + zb.h,
        std::min(za.y, zb.y) - MARGIN, std::max(za.y + za.h, zb.y + zb.h) + MARGIN,
        (za.y + za.h + zb.y) / 2.0, (za.y + zb.y + zb.h) / 2.0 });
    auto ia = line_index(xs, ea.x);
    auto ja = line_index(ys, ea.y);
    auto ib = line_index(xs, eb.x);
    auto jb = line_index(ys, eb.y);
    if (!ia || !ja || !ib || !jb)
        return { sa, sb };

    // Read before xs is moved into the search.
    size_t columns = xs.size();
    Search search(std::move(xs), std::move(ys), std::move(obstacles), Ends { ea, eb, ha, hb });
    std::vector<V2> path = search.run(*ia + *ja * columns, *ib + *jb * columns);

    std::vector<V2> raw;
    raw.reserve(path.size() + 2);
    raw.push_back(sa);
    raw.insert(raw.end(), path.begin(), path.end());
    raw.push_back(sb);
    std::vector<V2> out = thinned(raw);
    if (out.size() < 2)
        return { sa, sb };
    return out;
}

} // namespace orvilan_canvas_core::connector
