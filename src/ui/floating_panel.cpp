/*
 * Builds the panel's box and puts an invisible canvas inside it, whose layout callback reports the
 * bounds.
 */
#include "ui/floating_panel.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"

namespace palette = gui::kit::palette;

namespace ui::floating_panel {

using gui::px;
using gui::rgb;
using gui::rgba;

gui::Div panel(gui::ElementId id, bool solid, Record record)
{
    // The first callback does the reporting; its 0 is placeholder state for the paint callback,
    // which draws nothing. An empty Record would throw when called.
    auto recorder = gui::canvas(
        [record = std::move(record)](gui::Bounds bounds, gui::Window&, gui::App&) {
            record(bounds);
            return 0;
        },
        [](gui::Bounds, int&, gui::Window&, gui::App&) {});
    // Absolute placement inside the relative panel stretches the canvas without taking layout
    // space.
    return std::move(gui::div()
                         .id(std::move(id))
                         .relative()
                         .rounded(px(9))
                         .border_1()
                         .border_color(rgba(palette::WASH_STRONG))
                         .bg(solid ? rgb(palette::CARD) : rgba(palette::tint(palette::CARD, 0xe6)))
                         .occlude()
                         .child(gui::AnyElement(std::move(recorder).absolute().inset_0())));
}

} // namespace ui::floating_panel
