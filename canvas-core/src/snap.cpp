/*
 * Compares up to three anchors of a moving box with the three anchors of each other box, and does
 * so for x and y independently. The smallest shift within the tolerance is taken on each axis, or
 * zero when nothing is near enough. Guides are then worked out from the box after both shifts, so
 * they show where it will land. The same masks choose the anchors for the shift and for the
 * guides.
 */
#include "orvilan_canvas_core/snap.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace orvilan_canvas_core::snap {

namespace {

// Adding an offset can leave a tiny rounding error, so lined-up values are compared with this
// margin, not for equality.
constexpr double LINED_UP = 1e-6;

using Anchors = std::array<double, 3> (*)(const Rect&);

// The nearest anchor distance within the tolerance; ties keep the earliest candidate.
double best_offset(
    const std::vector<double>& anchors, std::span<const Rect> others, Anchors anchors_of, double tolerance)
{
    std::optional<double> best;
    for (double a : anchors)
        for (const Rect& other : others)
            for (double c : anchors_of(other)) {
                // Signed so that adding it to the box moves a onto c. A box spanning 0 to 100
                // beside one starting at 103 gives 103 - 100 = 3 for its right edge.
                double d = c - a;
                if (std::abs(d) <= tolerance && (!best || std::abs(d) < std::abs(*best)))
                    best = d;
            }
    // Zero means either nothing in reach or an exact match already; already_lined_up tells the two
    // apart.
    return best.value_or(0.0);
}

bool near_any(double value, const std::array<double, 3>& anchors)
{
    return std::any_of(
        anchors.begin(), anchors.end(), [&](double c) { return std::abs(c - value) < LINED_UP; });
}

bool already_lined_up(const std::vector<double>& anchors, std::span<const Rect> others, Anchors anchors_of)
{
    return std::any_of(anchors.begin(), anchors.end(), [&](double a) {
        return std::any_of(
            others.begin(), others.end(), [&](const Rect& o) { return near_any(a, anchors_of(o)); });
    });
}

} // namespace

std::array<double, 3> anchors_x(const Rect& r)
{
    return { r.x, r.x + r.w / 2.0, r.x + r.w };
}

std::array<double, 3> anchors_y(const Rect& r)
{
    return { r.y, r.y + r.h / 2.0, r.y + r.h };
}

// The kept values lose their index, which is why the guide loops in snap_rect go back to the full
// triple and the mask.
std::vector<double> selected(const std::array<double, 3>& values, AnchorMask flags)
{
    std::vector<double> kept;
    for (size_t i = 0; i < values.size(); ++i)
        if (flags[i])
            kept.push_back(values[i]);
    return kept;
}

Snapped snap_rect(
    const Rect& m, AnchorMask x_mask, AnchorMask y_mask, std::span<const Rect> others, double tolerance)
{
    std::vector<double> xs = selected(anchors_x(m), x_mask);
    std::vector<double> ys = selected(anchors_y(m), y_mask);
    Snapped result;
    result.dx = best_offset(xs, others, anchors_x, tolerance);
    result.dy = best_offset(ys, others, anchors_y, tolerance);
    Rect moved { m.x + result.dx, m.y + result.dy, m.w, m.h };

    // A box that needs no shift because it is already in line still gets its guides.
    if (result.dx != 0.0 || already_lined_up(xs, others, anchors_x)) {
        std::array<double, 3> positions = anchors_x(moved);
        for (size_t i = 0; i < 3; ++i) {
            if (!x_mask[i])
                continue;
            // One guide per pair of anchor and box, not just for the pair that decided the shift:
            // boxes of equal width can match on left, centre and right at once. Each guide spans
            // both boxes.
            for (const Rect& o : others)
                if (near_any(positions[i], anchors_x(o)))
                    result.guides.push_back(
                        { 0, positions[i], std::min(moved.y, o.y), std::max(moved.y + m.h, o.y + o.h) });
        }
    }
    if (result.dy != 0.0 || already_lined_up(ys, others, anchors_y)) {
        std::array<double, 3> positions = anchors_y(moved);
        for (size_t i = 0; i < 3; ++i) {
            if (!y_mask[i])
                continue;
            for (const Rect& o : others)
                if (near_any(positions[i], anchors_y(o)))
                    result.guides.push_back(
                        { 1, positions[i], std::min(moved.x, o.x), std::max(moved.x + m.w, o.x + o.w) });
        }
    }
    return result;
}

} // namespace orvilan_canvas_core::snap
