// Scrollbars over any scrolled thing through a handle, and horizontal scroll areas.
#pragma once

#include "gui/element/div.hpp"
#include "gui/element/list.hpp"

#include <memory>
#include <optional>

namespace gui::kit {

/// What a scrollbar reads and moves. Offsets are positive, 0 at the start.
class ScrollbarHandle {
public:
    virtual ~ScrollbarHandle() = default;
    virtual Point offset() const = 0;
    virtual void set_offset(Point offset) = 0;
    /// Viewport plus the maximum offset, per axis.
    virtual Size content_size() const = 0;
    virtual Bounds viewport() const = 0;
    virtual void drag_started() { }
    virtual void drag_ended() { }
};

std::shared_ptr<ScrollbarHandle> scrollbar_handle(ScrollHandle handle);
std::shared_ptr<ScrollbarHandle> scrollbar_handle(UniformListScrollHandle handle);
std::shared_ptr<ScrollbarHandle> scrollbar_handle(ListState state);

/// A bar along the right edge (vertical) or the bottom edge (horizontal) of its positioned parent: a
/// 6 px thumb (8 px hovered or dragged), at least 24 px long, shown while the content overflows. A press
/// on the track moves the thumb there and drags it. A drag outlives the handle, which views may build
/// afresh every frame: it is kept under the bar's id (or its parent's) and axis.
class Scrollbar : public Styled<Scrollbar> {
public:
    Scrollbar(std::shared_ptr<ScrollbarHandle> handle, Axis axis, std::source_location location);
    StyleData& style() { return m_div.style(); }
    Element* into_element() const { return m_div.into_element(); }
    Scrollbar& id(ElementId id);

private:
    Div m_div;
};
Scrollbar scrollbar(std::shared_ptr<ScrollbarHandle> handle, Axis axis,
    std::source_location location = std::source_location::current());

/// `child` at its natural width, scrolled sideways under a horizontal scrollbar; the offset is kept by id.
AnyElement horizontal_scroll_area(
    ElementId id, AnyElement child, std::source_location location = std::source_location::current());

/// The thumb's start and length along a track of `track` px, for the content and viewport extents.
struct ThumbGeometry {
    float start = 0;
    float length = 0;
    bool shown = false;
};
ThumbGeometry thumb_geometry(float track, float viewport, float content, float offset);

} // namespace gui::kit
