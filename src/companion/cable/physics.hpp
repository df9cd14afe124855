// The cable's rope: a Verlet chain of 28 segments between two pinned ends, in screen device pixels,
// stepped in fixed sixtieths of a second, with a point the pointer may hold and a whip-crack test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

namespace cable::physics {

struct Vec2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vec2&) const = default;
};

inline Vec2 operator+(Vec2 a, Vec2 b)
{
    return { a.x + b.x, a.y + b.y };
}
inline Vec2 operator-(Vec2 a, Vec2 b)
{
    return { a.x - b.x, a.y - b.y };
}
inline Vec2 operator*(Vec2 a, float s)
{
    return { a.x * s, a.y * s };
}
float length(Vec2 a);

inline constexpr size_t ROPE_POINTS = 29;
inline constexpr size_t LAST_POINT = ROPE_POINTS - 1;
inline constexpr float SUBSTEP = 1.0f / 60.0f;
inline constexpr float DAMPING = 0.96f;
inline constexpr int PASSES = 20;
/// Pixels a second squared, downward.
inline constexpr float GRAVITY = 1400.0f;
/// The rope is this much longer than the straight line between its ends when it is made.
inline constexpr float SLACK = 1.12f;
/// Substeps a frame at most; time beyond them is dropped, so a stalled frame never makes the rope jump.
inline constexpr int MAX_SUBSTEPS = 4;
/// A tip faster than this, in pixels a second, cracks.
inline constexpr float CRACK_SPEED = 2600.0f;

struct RopePoint {
    Vec2 position;
    Vec2 previous;
    bool operator==(const RopePoint&) const = default;
};

struct Rope {
    std::array<RopePoint, ROPE_POINTS> points {};
    /// An inner point (1 to 27) the pointer holds, and where the pointer is.
    std::optional<std::pair<size_t, Vec2>> grab;
    /// Rest length of one segment.
    float segment = 0;
    /// Simulated time not yet stepped.
    float carry = 0;

    /// A straight rope at rest from `a` to `b`, with room to sag.
    static Rope between(Vec2 a, Vec2 b);
    /// Advances by `dt` seconds with the ends pinned at `a` and `b`; true when the tip cracked.
    bool step(float dt, Vec2 a, Vec2 b);
    /// The point nearest `at` (the lowest index among equals) and its distance.
    std::pair<size_t, float> nearest(Vec2 at) const;
};

/// One cubic Bézier piece of a smoothed line.
struct Curve {
    Vec2 c1;
    Vec2 c2;
    Vec2 end;
    bool operator==(const Curve&) const = default;
};

/// The uniform Catmull-Rom spline through `count` points as count − 1 Bézier pieces from points[0], written
/// to `out`; none below 2 points. Returns the number of pieces.
size_t catmull_rom(const Vec2* points, size_t count, Curve* out);

/// Where a pulse at `progress` (clamped to 0..1) sits on the rope.
Vec2 along(const Rope& rope, float progress);

} // namespace cable::physics
