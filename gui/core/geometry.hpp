// Lengths, points, sizes and boxes in logical pixels, shared by layout, paint and input.
#pragma once

#include <algorithm>
#include <variant>

namespace gui {

struct Pixels {
    float v = 0;
    bool operator==(const Pixels&) const = default;
};
struct Rems {
    float v = 0;
    bool operator==(const Rems&) const = default;
};
struct Percent {
    float v = 0; // 0–100
    bool operator==(const Percent&) const = default;
};
// It holds no value, so two of them are always equal. As the first alternative of Length, it is
// what a default-constructed Length contains.
struct Auto {
    bool operator==(const Auto&) const = default;
};

constexpr Pixels px(float value)
{
    return { value };
}
constexpr Rems rem(float value)
{
    return { value };
}
constexpr Percent percent(float value)
{
    return { value };
}
inline constexpr Auto auto_ {};

using Length = std::variant<Auto, Pixels, Rems, Percent>;

/// One rem in logical pixels; the windows of this application never change it.
inline constexpr float REM_SIZE = 16.0f;

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
    Point operator+(Point other) const { return { x + other.x, y + other.y }; }
    Point operator-(Point other) const { return { x - other.x, y - other.y }; }
    Point operator*(float factor) const { return { x * factor, y * factor }; }
};

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

// Values given in braces fill the sides clockwise from the top: { 1, 2, 3, 4 } puts 2 on the right
// and 4 on the left.
template <class T> struct Edges {
    T top {};
    T right {};
    T bottom {};
    T left {};
    bool operator==(const Edges&) const = default;
    static Edges all(T value) { return { value, value, value, value }; }
};

// The order is clockwise from the top left, so the bottom right comes before the bottom left.
template <class T> struct Corners {
    T top_left {};
    T top_right {};
    T bottom_right {};
    T bottom_left {};
    bool operator==(const Corners&) const = default;
    static Corners all(T value) { return { value, value, value, value }; }
};

// This goes row by row, unlike the fields of Corners: BottomLeft is 2 here but is the fourth field
// there. Do not use the enumerator as an offset into Corners.
enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
enum class Axis { Horizontal, Vertical };

// Only the origin and size are stored, and the right and bottom edges are computed from them, so
// changing the origin moves the whole box.
struct Bounds {
    Point origin;
    Size size;

    bool operator==(const Bounds&) const = default;
    float left() const { return origin.x; }
    float top() const { return origin.y; }
    float right() const { return origin.x + size.width; }
    float bottom() const { return origin.y + size.height; }
    /// Half-open: the right and bottom edges belong to the neighbour.
    bool contains(Point point) const
    {
        // A box from 0 to 10 contains 0 but not 10, so a point on a shared edge hits just one of
        // two neighbours. A box with no width or height contains nothing.
        return point.x >= left() && point.x < right() && point.y >= top() && point.y < bottom();
    }
    Point center() const { return { origin.x + size.width / 2, origin.y + size.height / 2 }; }
    Bounds inset(float amount) const
    {
        // The size stops at zero but the origin still moves: a width of 10 inset by 6 gives width
        // 0, starting 6 further right. A negative amount grows the box, so -2 turns 10 into 14.
        return { { origin.x + amount, origin.y + amount },
            { std::max(0.0f, size.width - 2 * amount), std::max(0.0f, size.height - 2 * amount) } };
    }
    bool intersects(const Bounds& other) const
    {
        // The comparisons are strict, so boxes that only share an edge do not intersect.
        return left() < other.right() && other.left() < right() && top() < other.bottom()
            && other.top() < bottom();
    }
    /// The common area; an empty box at the nearer corner when they do not meet.
    Bounds intersect(const Bounds& other) const
    {
        float x0 = std::max(left(), other.left());
        float y0 = std::max(top(), other.top());
        // Clamping to x0 keeps the width from going negative. For spans 0–10 and 20–30, x0 is 20
        // and the smaller right edge is 10, so x1 becomes 20 and the width 0.
        float x1 = std::max(x0, std::min(right(), other.right()));
        float y1 = std::max(y0, std::min(bottom(), other.bottom()));
        return { { x0, y0 }, { x1 - x0, y1 - y0 } };
    }
};

} // namespace gui
