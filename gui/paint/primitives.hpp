// What paint draws: quads, shadows, paths, strokes, discs, transforms and the icon and image options.
#pragma once

#include "gui/core/color.hpp"
#include "gui/core/geometry.hpp"

#include <span>
#include <utility>
#include <vector>

namespace gui {

enum class BorderStyle { Solid, Dashed };

struct BoxShadow {
    Color color;
    Point offset;
    float blur_radius = 0;
    float spread_radius = 0;
    bool operator==(const BoxShadow&) const = default;
};

/// A box with per-corner radii and per-side borders, drawn inside the box.
struct PaintQuad {
    Bounds bounds;
    Corners<float> corner_radii;
    Background background = TRANSPARENT_BLACK;
    Edges<float> border_widths;
    Color border_color;
    BorderStyle border_style = BorderStyle::Solid;

    PaintQuad& corners(Corners<float> radii) { return corner_radii = radii, *this; }
    PaintQuad& borders(Edges<float> widths) { return border_widths = widths, *this; }
    PaintQuad& border(Color color) { return border_color = color, *this; }
    PaintQuad& dashed() { return border_style = BorderStyle::Dashed, *this; }
};
PaintQuad fill(Bounds bounds, Background background);
PaintQuad outline(Bounds bounds, Color color, float width);

enum class FillRule { Winding, EvenOdd };

/// A path in logical pixels, built by `PathBuilder`.
class Path {
public:
    enum class Verb : uint8_t { Move, Line, Quad, Cubic, Close };
    struct Command {
        Verb verb;
        Point points[3];
    };
    const std::vector<Command>& commands() const { return m_commands; }
    FillRule fill_rule() const { return m_fill_rule; }
    bool empty() const { return m_commands.empty(); }

private:
    friend class PathBuilder;
    std::vector<Command> m_commands;
    FillRule m_fill_rule = FillRule::Winding;
};

class PathBuilder {
public:
    void move_to(Point point);
    void line_to(Point point);
    void quad_to(Point control, Point point);
    void cubic_to(Point control_1, Point control_2, Point point);
    void close();
    Path build(FillRule rule = FillRule::Winding) &&;
    /// Directed edges chained head to tail into closed loops, filled by winding: shapes whose outline
    /// arrives as loose edges (union of cells) come out without seams.
    static Path from_directed_edges(std::span<const std::pair<Point, Point>> edges);

private:
    Path m_path;
};

enum class LineJoin { Miter, Round, Bevel };
enum class LineCap { Butt, Round, Square };

struct Stroke {
    float width = 1;
    Color color = BLACK;
    LineJoin join = LineJoin::Miter;
    LineCap cap = LineCap::Butt;
    float miter_limit = 8;
    std::vector<float> dashes; // lengths in pixels: on, off, on, …
};

struct Disc {
    Point center;
    float radius = 0;
    Color color;
};

/// Rotation of an icon about its centre, in radians.
struct Transformation {
    float rotation = 0;
    static Transformation rotate(float radians) { return { radians }; }
    bool operator==(const Transformation&) const = default;
};

enum class ObjectFit { Fill, Contain, Cover, ScaleDown, None };

/// Maps local coordinates to window coordinates: scale, then translate.
struct Transform {
    float scale = 1;
    Point translation;

    /// Scaling by `factor` about `center`, which stays in place.
    static Transform scale_about(float factor, Point center)
    {
        return { factor, { center.x - center.x * factor, center.y - center.y * factor } };
    }
    Point apply(Point point) const
    {
        return { point.x * scale + translation.x, point.y * scale + translation.y };
    }
    Point invert(Point point) const
    {
        return { (point.x - translation.x) / scale, (point.y - translation.y) / scale };
    }
    Bounds apply(Bounds bounds) const
    {
        return { apply(bounds.origin), { bounds.size.width * scale, bounds.size.height * scale } };
    }
    /// This transform applied after `inner`.
    Transform then(const Transform& inner) const { return { scale * inner.scale, apply(inner.translation) }; }
    bool is_identity() const { return scale == 1 && translation == Point {}; }
};

} // namespace gui
