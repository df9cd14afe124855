/*
 * Simulates a hanging rope and turns its points into a drawable curve. `between` lays the points
 * out at rest, and `step` then moves them by inertia and gravity, pins the ends and the held
 * point, and pulls neighbours back towards the rest length. The remaining functions only read
 * points.
 */
#include "companion/cable/physics.hpp"

#include <algorithm>
#include <cmath>

namespace cable::physics {

float length(Vec2 a)
{
    return std::sqrt(a.x * a.x + a.y * a.y);
}

Rope Rope::between(Vec2 a, Vec2 b)
{
    Rope rope;
    for (size_t i = 0; i < ROPE_POINTS; ++i) {
        Vec2 at = a + (b - a) * (float(i) / float(LAST_POINT));
        rope.points[i] = { at, at };
    }
    // Ends 280 apart give points 10 apart but a rest length of 11.2; the floor of 1 covers ends
    // that coincide.
    rope.segment = std::max(length(b - a) * SLACK / float(LAST_POINT), 1.0f);
    return rope;
}

bool Rope::step(float dt, Vec2 a, Vec2 b)
{
    if (!(dt > 0))
        return false;
    // Leftover time waits for the next call: two calls of 0.01 s run no substep, then one.
    carry = std::min(carry + dt, SUBSTEP * MAX_SUBSTEPS);
    bool cracked = false;
    while (carry >= SUBSTEP) {
        carry -= SUBSTEP;
        for (size_t i = 1; i < LAST_POINT; ++i) {
            RopePoint& point = points[i];
            Vec2 velocity = (point.position - point.previous) * DAMPING;
            point.previous = point.position;
            // Velocity here is pixels per substep, hence the squared SUBSTEP: gravity adds about
            // 0.39 pixels each time.
            point.position = point.position + velocity + Vec2 { 0, GRAVITY * SUBSTEP * SUBSTEP };
        }
        // `previous` stays where the point was, so a released point keeps the pointer's last
        // movement as velocity.
        if (grab)
            points[grab->first].position = grab->second;
        points[0] = { a, a };
        points[LAST_POINT] = { b, b };
        // Correcting one segment disturbs its neighbours, so repeated passes bring them all closer
        // to the rest length.
        for (int pass = 0; pass < PASSES; ++pass) {
            for (size_t i = 0; i < LAST_POINT; ++i) {
                Vec2 delta = points[i + 1].position - points[i].position;
                float distance = length(delta);
                if (!(distance > 0.0001f))
                    continue;
                // Half the error: at distance 12 and rest length 10 each end moves 1, or a lone
                // free end moves 2.
                Vec2 correction = delta * ((distance - segment) / distance * 0.5f);
                bool first_fixed = i == 0 || (grab && grab->first == i);
                bool second_fixed = i + 1 == LAST_POINT || (grab && grab->first == i + 1);
                if (first_fixed && second_fixed)
                    continue;
                if (first_fixed)
                    points[i + 1].position = points[i + 1].position - correction * 2.0f;
                else if (second_fixed)
                    points[i].position = points[i].position + correction * 2.0f;
                else {
                    points[i].position = points[i].position + correction;
                    points[i + 1].position = points[i + 1].position - correction;
                }
            }
        }
        // The free point that moved fastest this substep stands for the tip of a whip.
        float fastest = 0;
        for (size_t i = 1; i < LAST_POINT; ++i)
            if (!grab || grab->first != i)
                fastest = std::max(fastest, length(points[i].position - points[i].previous) / SUBSTEP);
        cracked = cracked || fastest > CRACK_SPEED;
    }
    return cracked;
}

std::pair<size_t, float> Rope::nearest(Vec2 at) const
{
    // The pinned ends compete too, though `grab` is meant for inner points.
    size_t best = 0;
    float distance = length(points[0].position - at);
    for (size_t i = 1; i < ROPE_POINTS; ++i) {
        float d = length(points[i].position - at);
        if (d < distance) {
            best = i;
            distance = d;
        }
    }
    return { best, distance };
}

size_t catmull_rom(const Vec2* points, size_t count, Curve* out)
{
    if (count < 2)
        return 0;
    // Signed indices let the missing neighbours at -1 and `count` clamp to the end points.
    auto at = [&](ptrdiff_t i) { return points[size_t(std::clamp<ptrdiff_t>(i, 0, ptrdiff_t(count) - 1))]; };
    for (size_t i = 0; i + 1 < count; ++i) {
        ptrdiff_t k = ptrdiff_t(i);
        out[i] = { at(k) + (at(k + 1) - at(k - 1)) * (1.0f / 6.0f),
            at(k + 1) - (at(k + 2) - at(k)) * (1.0f / 6.0f), at(k + 1) };
    }
    return count - 1;
}

Vec2 along(const Rope& rope, float progress)
{
    float s = std::clamp(progress, 0.0f, 1.0f) * float(LAST_POINT);
    // At progress 1, s is 28; capping i at 27 makes f 1 and yields the last point.
    size_t i = std::min(size_t(std::floor(s)), LAST_POINT - 1);
    float f = s - float(i);
    return rope.points[i].position * (1 - f) + rope.points[i + 1].position * f;
}

} // namespace cable::physics
