// The kit's tooltips: a plain or multi-line text, a text with a shortcut chip, or any view, on the kit's
// tooltip surface.
#pragma once

#include "gui/element/div.hpp"

namespace gui::kit {

/// The surface every kit tooltip sits on: the theme's popover fill, border, padding and shadow.
AnyElement tooltip_surface(AnyElement content, App& app);
/// A text tooltip; line feeds break lines and long lines wrap at 360 px.
TooltipBuilder tooltip(SharedString text);
/// A text with a shortcut chip after it ("Ctrl+K").
TooltipBuilder tooltip(SharedString text, SharedString shortcut);
/// Any content, built when the tooltip shows, on the tooltip surface.
TooltipBuilder tooltip_view(TooltipBuilder content);

} // namespace gui::kit
