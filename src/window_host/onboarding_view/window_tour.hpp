// How a detached window carries its tour layer: over its content, with its key-downs offered to a running
// tour first.
#pragma once

#include "window_host/onboarding_view/layer.hpp"

#include "gui/element/div.hpp"
#include "gui/input/events.hpp"

namespace onboarding::layer {

/// `layer` as a child of the window's root that takes no room there: what it shows is drawn in a deferred
/// layer of its own, above the window's content.
gui::AnyElement mounted(const gui::Entity<TourLayer>& layer);

/// For a window's own key-down handler: true when the running tour takes the key, which the window then
/// leaves alone. A key that the layer's interceptor consumed already is not offered twice.
bool offer_key(const gui::Entity<TourLayer>& layer, const gui::KeyDownEvent& event, gui::App& app);

} // namespace onboarding::layer
