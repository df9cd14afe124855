/*
 * Joins the bounds of several sibling controls into one rectangle and records it as a tour target.
 * Each marked control's measuring callback shares one optional rectangle, so the parts must be
 * measured in order, from first to last.
 */
#include "discovery/discovery_view/anchor_span.hpp"

#include "gui/platform/window.hpp"
#include "window_host/onboarding/anchors.hpp"

#include <algorithm>

namespace app {

AnchorSpan::AnchorSpan(std::string_view anchor)
    : m_anchor(anchor)
    , m_span(std::make_shared<std::optional<gui::Bounds>>())
{
}

gui::Div AnchorSpan::mark(gui::Div element, bool first, bool last) const
{
    // Probes run in tree order within a frame, so the first part starts the span and the last one ends it.
    return element.child(gui::measure_layer([span = m_span, anchor = m_anchor, first, last](
                                                gui::Bounds b, gui::Window& window, gui::App&) {
        // The first part replaces the previous frame's span, which would otherwise never shrink.
        if (first || !*span) {
            *span = b;
        } else {
            // Parts from x 10 to 40 and 50 to 90 give left 10, right 90 and width 80, gap
            // included.
            const float left = std::min(b.origin.x, (*span)->origin.x);
            const float top = std::min(b.origin.y, (*span)->origin.y);
            const float right = std::max(b.origin.x + b.size.width, (*span)->origin.x + (*span)->size.width);
            const float bottom
                = std::max(b.origin.y + b.size.height, (*span)->origin.y + (*span)->size.height);
            *span = gui::Bounds { { left, top }, { right - left, bottom - top } };
        }
        if (last)
            onboarding::anchors::record(window.id().value, anchor,
                { (*span)->origin.x, (*span)->origin.y, (*span)->size.width, (*span)->size.height });
    }));
}

} // namespace app
