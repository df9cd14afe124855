#include "window_host/onboarding_view/window_tour.hpp"

#include "gui/platform/window.hpp"

namespace onboarding::layer {

gui::AnyElement mounted(const gui::Entity<TourLayer>& layer)
{
    // Absolute and sizeless, so that a window's flex rows and gaps do not see an idle layer.
    return gui::AnyElement(gui::div().absolute().left(gui::px(0)).top(gui::px(0)).child(layer));
}

bool offer_key(const gui::Entity<TourLayer>& layer, const gui::KeyDownEvent& event, gui::App& app)
{
    return layer.update(app, [&](TourLayer& tours, gui::Context<TourLayer>& cx) {
        return !tours.swallowed() && tours.take(event.keystroke, cx);
    });
}

} // namespace onboarding::layer
