// Anchored overlays: content laid out on its own at its natural size and placed by a corner at a point,
// then fitted into the window.
#pragma once

#include "gui/element/element.hpp"

#include <optional>
#include <source_location>

namespace gui {

enum class AnchoredPositionMode {
    Window, // the position is in window coordinates
    Local, // the position is relative to where the element sits in its parent
};

enum class AnchoredFitMode {
    SwitchAnchor, // flips to the other side of the position on an axis where it does not fit
    SnapToWindow, // moves inside the window
    SnapToWindowWithMargin, // moves inside the window less the margin
};

namespace detail {
class AnchoredElement;
}

class Anchored {
public:
    explicit Anchored(std::source_location location = std::source_location::current());
    Element* into_element() const;

    Anchored& position_mode(AnchoredPositionMode mode);
    /// Which corner of the content sits at the position (top-left by default).
    Anchored& anchor(Corner corner);
    /// Without a position the content's anchor corner sits where the element is laid out.
    Anchored& position(Point point);
    Anchored& snap_to_window();
    Anchored& snap_to_window_with_margin(Pixels margin);
    Anchored& switch_anchor();
    Anchored& child(AnyElement element);
    template <class R> Anchored& children(R&& range)
    {
        for (auto&& element : range)
            child(AnyElement(std::move(element)));
        return *this;
    }

private:
    detail::AnchoredElement* m_element;
};
Anchored anchored(std::source_location location = std::source_location::current());

/// Where content of `size` lands when its `corner` is put at `position` and fitted into `window` (window
/// coordinates). Exposed for the kit's tooltips and tests.
Bounds place_anchored(
    Point position, Size size, Corner corner, AnchoredFitMode fit, float margin, Bounds window);

} // namespace gui
