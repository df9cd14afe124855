// The switch: a track with a thumb that toggles on a click.
#pragma once

#include "gui/element/div.hpp"

#include <memory>

namespace gui::kit {

/// A 38 × 22 px track (radius 11, 3 px inset) and a 16 px thumb, at the left end when off and 16 px
/// further right when on; the track is filled #5F7000 when on and #34343A when off.
class Switch {
public:
    Switch(ElementId id, bool on, std::source_location location);
    Element* into_element() const { return m_div.into_element(); }
    /// F(bool new_value, const ClickEvent&, Window&, App&); a disabled switch does not toggle.
    Switch& on_change(UniqueFn<void(bool, const ClickEvent&, Window&, App&)> handler);
    Switch& disabled(bool disabled);
    Switch& aria_label(SharedString label);

private:
    Div m_div;
    bool m_on;
    bool m_disabled = false;
    std::shared_ptr<bool> m_disabled_cell;
};
Switch switch_(ElementId id, bool on, std::source_location location = std::source_location::current());

} // namespace gui::kit
