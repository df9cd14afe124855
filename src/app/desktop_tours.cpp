/*
 * Measures the screen area that a tour step points at, and ties the main window to the layer that
 * draws its tours. The probes of an AnchorSpan run within one frame, join the boxes of several
 * elements in state they share, and record the result under the window's id. ensure_tour_layer
 * makes the layer when first allowed and keeps its tour in step with the mode. Until then
 * tour_overlay offers nothing to draw and tour_take lets keys pass.
 */
#include "app/desktop_tours.hpp"

#include "app/desktop_app.hpp"
#include "canvas/window.hpp"
#include "discovery/discovery_view/tours.hpp"
#include "window_host/onboarding/anchors.hpp"
#include "window_host/onboarding/store.hpp"

#include "gui/platform/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

namespace app {

using Cx = gui::Context<DesktopApp>;

AnchorSpan::AnchorSpan(std::string_view anchor)
    : m_anchor(anchor)
    , m_span(std::make_shared<std::optional<gui::Bounds>>())
{
}

// The probe holds its own share of the span, so it can run after this AnchorSpan is gone.
gui::Div AnchorSpan::mark(gui::Div element, bool first, bool last) const
{
    // Probes run in tree order within a frame, so the first part starts the span and the last one ends it.
    return element.child(gui::measure_layer([span = m_span, anchor = m_anchor, first, last](
                                                gui::Bounds b, gui::Window& window, gui::App&) {
        if (first || !*span) {
            *span = b;
        } else {
            // Boxes from x 10 to 50 and from x 40 to 90 join as left 10, width 80.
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

void DesktopApp::ensure_tour_layer(Cx& cx)
{
    if (!tour_layer) {
        // The variable counts by being set, even to empty text. These checks run only while there
        // is no layer; a later run leaves an existing one in place.
        if (measurement || run || std::getenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str()))
            return;
        tour_layer = onboarding::layer::TourLayer::make(cx, onboarding::tour::WORKBENCH, {}, tour_profile);
    }
    const onboarding::tour::Tour& tour
        = mode == DesktopMode::Canvas ? canvas::window::TOUR : onboarding::tour::WORKBENCH;
    tour_layer->update(
        cx, [&](onboarding::layer::TourLayer& layer, gui::Context<onboarding::layer::TourLayer>& lcx) {
            layer.set_tour(tour, lcx);
        });
}

std::optional<gui::AnyElement> DesktopApp::tour_overlay()
{
    if (!tour_layer)
        return std::nullopt;
    return gui::AnyElement(*tour_layer);
}

bool DesktopApp::tour_take(const gui::KeyDownEvent& event, Cx& cx)
{
    if (!tour_layer)
        return false;
    return tour_layer->update(
        cx, [&](onboarding::layer::TourLayer& layer, gui::Context<onboarding::layer::TourLayer>& lcx) {
            // A layer that has swallowed input is not offered the key again.
            return !layer.swallowed() && layer.take(event.keystroke, lcx);
        });
}

} // namespace app
