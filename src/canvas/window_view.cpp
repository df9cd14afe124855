/*
 * Draws the canvas window as a column of title bar and canvas, with the tour layer as the last
 * child when there is a tour.
 */
#include "canvas/window.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "shell/build_info.hpp"
#include "window_host/onboarding_view/window_tour.hpp"
#include "window_host/titlebar.hpp"

namespace palette = gui::kit::palette;

namespace canvas::window {

using gui::rgb;

gui::AnyElement CanvasWindow::render(gui::Window&, gui::Context<CanvasWindow>& cx)
{
    // The body takes the height the title bar leaves, and min_h_0 lets it become smaller than its
    // content instead of pushing past the window's edge.
    return gui::AnyElement(
        gui::div()
            .id("canvas-window")
            .size_full()
            .flex()
            .flex_col()
            .bg(rgb(palette::WINDOW))
            .text_color(rgb(palette::TEXT))
            // A running tour has the keys before the canvas does.
            .capture_key_down(cx.listener([](CanvasWindow& self, const gui::KeyDownEvent& event, gui::Window&,
                                              gui::Context<CanvasWindow>& wcx) {
                // Only a key the tour accepts is stopped; the rest travel on to the canvas.
                if (self.tour && onboarding::layer::offer_key(*self.tour, event, wcx))
                    wcx.stop_propagation();
            }))
            .child(window_host::titlebar("ORVILAN · CANVAS",
                gui::SharedString(build_info::DesktopBuildInfo::current().dev_label()), std::nullopt,
                std::nullopt,
                tour ? std::optional<gui::AnyElement>(onboarding::layer::help_button(*tour)) : std::nullopt))
            .child(gui::div().id("canvas-body").flex_1().min_h_0().relative().child(canvas))
            .child(tour ? onboarding::layer::mounted(*tour) : gui::empty()));
}

} // namespace canvas::window
