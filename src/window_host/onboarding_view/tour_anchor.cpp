#include "window_host/onboarding_view/tour_anchor.hpp"

#include "window_host/onboarding/anchors.hpp"

namespace onboarding::anchors {

gui::Canvas probe(std::string_view anchor, std::source_location location)
{
    auto canvas = gui::canvas(
        [anchor](gui::Bounds bounds, gui::Window& window, gui::App&) {
            // Inside a zoomed world the layout's bounds are local; the spotlight is drawn in the window.
            gui::Bounds shown = window.transform().apply(bounds);
            record(window.id().value, anchor,
                Bounds { shown.origin.x, shown.origin.y, shown.size.width, shown.size.height });
            return true;
        },
        [](gui::Bounds, bool&, gui::Window&, gui::App&) {}, location);
    canvas.absolute().inset_0();
    return canvas;
}

gui::Div tour_anchor(gui::Div element, std::string_view anchor, std::source_location location)
{
    element.child(probe(anchor, location));
    return element;
}

} // namespace onboarding::anchors
