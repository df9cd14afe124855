/*
 * Places overlay content by one of its corners at a point and keeps it within the window by
 * flipping or moving it. The builder edits a single arena-allocated element through a plain
 * pointer. In layout that element measures its children under a root of their own and hands its
 * parent only an empty placeholder node; prepaint reads both results, fits the content in window
 * coordinates and converts the answer back for the children. Layout must therefore run before
 * prepaint, and prepaint before paint.
 */
#include "gui/element/anchored.hpp"

#include "gui/core/arena.hpp"
#include "gui/platform/window_detail.hpp"

#include <algorithm>

namespace gui {

namespace {

bool is_left(Corner corner)
{
    return corner == Corner::TopLeft || corner == Corner::BottomLeft;
}
bool is_top(Corner corner)
{
    return corner == Corner::TopLeft || corner == Corner::TopRight;
}
Corner corner_of(bool left, bool top)
{
    if (top)
        return left ? Corner::TopLeft : Corner::TopRight;
    return left ? Corner::BottomLeft : Corner::BottomRight;
}
// Works back from the pinned corner to the top-left origin: a 100 by 40 box with its bottom-right
// corner at (300, 200) starts at (200, 160).
Bounds at_corner(Point position, Size size, Corner corner)
{
    Point origin = position;
    if (!is_left(corner))
        origin.x -= size.width;
    if (!is_top(corner))
        origin.y -= size.height;
    return { origin, size };
}
/// Moves `value`'s span [value, value + extent] inside [low, high]; the start wins when it cannot fit.
float snap(float value, float extent, float low, float high)
{
    // The high end is handled first so that the low limit has the last word. Within 0 to 100, a
    // span of 30 at 90 moves to 70; a span of 120 at 10 goes to -20 and then to 0.
    if (value + extent > high)
        value = high - extent;
    return std::max(value, low);
}

} // namespace

Bounds place_anchored(
    Point position, Size size, Corner corner, AnchoredFitMode fit, float margin, Bounds window)
{
    Bounds desired = at_corner(position, size, corner);
    if (fit == AnchoredFitMode::SwitchAnchor) {
        bool left = is_left(corner), top = is_top(corner);
        // Only the edge the content grows towards is tested. In a window 800 wide, a box 200 wide
        // with its left corner at 700 would end at 900, so it flips and spans 500 to 700.
        if (left ? desired.right() > window.right() : desired.left() < window.left())
            left = !left;
        if (top ? desired.bottom() > window.bottom() : desired.top() < window.top())
            top = !top;
        // An axis that did not flip gets the same coordinate again, so copying it below changes
        // nothing.
        Bounds switched = at_corner(position, size, corner_of(left, top));
        // Keep the switch on an axis only where it fits better than before.
        if (switched.left() >= window.left() && switched.right() <= window.right())
            desired.origin.x = switched.origin.x;
        if (switched.top() >= window.top() && switched.bottom() <= window.bottom())
            desired.origin.y = switched.origin.y;
        return desired;
    }
    // The margin counts in this one mode; a value left by an earlier builder call has no effect in
    // the others.
    float inset = fit == AnchoredFitMode::SnapToWindowWithMargin ? margin : 0;
    Bounds limits = window.inset(inset);
    desired.origin.x = snap(desired.origin.x, size.width, limits.left(), limits.right());
    desired.origin.y = snap(desired.origin.y, size.height, limits.top(), limits.bottom());
    return desired;
}

namespace detail {

class AnchoredElement final : public Element {
public:
    bool paints_as_placed() const override { return true; }
    explicit AnchoredElement(std::source_location location_in)
        : location(location_in)
    {
    }

    layout::NodeId request_layout(Window& window, App& app) override
    {
        auto& tree = window.impl().tree;
        ArenaVector<layout::NodeId> nodes;
        nodes.reserve(children.size());
        for (AnyElement& child : children)
            nodes.push_back(child->request_layout(window, app));
        // The content is a root of its own at its natural size, so it never takes space in its parent.
        content_root = tree.add_node(layout::Style {}, nodes);
        // Nothing links this root to the placeholder returned below, so it is computed here on its
        // own.
        tree.compute(
            content_root, { layout::AvailableSpace::max_content(), layout::AvailableSpace::max_content() });
        layout::Style style;
        style.position = layout::Position::Absolute;
        node = tree.add_node(style);
        return node;
    }

    void prepaint(Point parent_origin, Window& window, App& app) override
    {
        auto& impl = window.impl();
        Point here = parent_origin + impl.tree.layout(node).bounds.origin;
        Size size = impl.tree.layout(content_root).bounds.size;
        const Transform& transform = window.transform();
        Point position = transform.apply(here);
        // A window point is used as it stands, while a local one is added to the placeholder's
        // origin before the transform.
        if (point)
            position = mode == AnchoredPositionMode::Window ? *point : transform.apply(here + *point);
        Bounds viewport { {}, window.viewport_size() };
        // The content was measured in local units and the viewport is not: 200 wide at scale 1.5
        // takes up 300.
        Size window_size { size.width * transform.scale, size.height * transform.scale };
        Bounds placed = place_anchored(position, window_size, corner, fit, margin, viewport);
        // Children are prepainted under the same transform, so the fitted origin goes back through
        // it; the size was local all along.
        Point origin = transform.invert(placed.origin);
        bounds = { origin, size };
        for (AnyElement& child : children)
            child->prepaint(origin, window, app);
    }

    void paint(Window& window, App& app) override
    {
        for (AnyElement& child : children)
            child->paint(window, app);
    }

    ArenaVector<AnyElement> children;
    AnchoredPositionMode mode = AnchoredPositionMode::Window;
    Corner corner = Corner::TopLeft;
    std::optional<Point> point;
    AnchoredFitMode fit = AnchoredFitMode::SwitchAnchor;
    float margin = 0;
    // Set anew by each request_layout; prepaint reads the content's size from it.
    layout::NodeId content_root = layout::NO_NODE;
    std::source_location location;
};

} // namespace detail

Anchored::Anchored(std::source_location location)
    : m_element(current_arena().make<detail::AnchoredElement>(location))
{
}
Element* Anchored::into_element() const
{
    return m_element;
}
Anchored& Anchored::position_mode(AnchoredPositionMode mode)
{
    m_element->mode = mode;
    return *this;
}
Anchored& Anchored::anchor(Corner corner)
{
    m_element->corner = corner;
    return *this;
}
Anchored& Anchored::position(Point point)
{
    m_element->point = point;
    return *this;
}
Anchored& Anchored::snap_to_window()
{
    m_element->fit = AnchoredFitMode::SnapToWindow;
    return *this;
}
Anchored& Anchored::snap_to_window_with_margin(Pixels margin)
{
    m_element->fit = AnchoredFitMode::SnapToWindowWithMargin;
    m_element->margin = margin.v;
    return *this;
}
Anchored& Anchored::switch_anchor()
{
    m_element->fit = AnchoredFitMode::SwitchAnchor;
    return *this;
}
Anchored& Anchored::child(AnyElement element)
{
    m_element->children.push_back(element);
    return *this;
}
Anchored anchored(std::source_location location)
{
    return Anchored(location);
}

} // namespace gui
