// Toasts: short notices stacked at the top right of a window.
#pragma once

#include "gui/core/clock.hpp"
#include "gui/core/color.hpp"
#include "gui/core/shared_string.hpp"

#include <chrono>
#include <string>

namespace gui {
class App;
class Window;
} // namespace gui

namespace gui::kit {

struct Notification {
    SharedString text;
    std::string icon; // asset path of an SVG, tinted with `icon_color`; none when empty
    Color icon_color;
    std::chrono::nanoseconds lifetime = std::chrono::seconds(4);
};

/// Shows a toast in the window's kit root: stacked downward 12 px below the 34 px title bar at the top
/// right, at most 5 (the oldest goes first); the pointer over one pauses its lifetime, a click closes it.
/// A window without a kit root drops it.
void push_notification(Window& window, App& app, Notification notification);

} // namespace gui::kit
