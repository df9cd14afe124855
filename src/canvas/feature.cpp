/*
 * Adds the canvas's window kind, mode tour and mode view to the registry; the view is built only
 * when its offer's function is called.
 */
#include "canvas/feature.hpp"

#include "canvas/panels/mode.hpp"
#include "canvas/panels/window_kind.hpp"
#include "canvas/window.hpp"
#include "registry/main_window.hpp"
#include "registry/registry.hpp"
#include "registry/windows.hpp"

namespace canvas::feature {

void offers(registry::Registry& registry)
{
    // Offers hold addresses, which stay good because these objects have static storage.
    registry.add(registry::WindowOffer { &canvas::panels::WINDOW_KIND });
    registry.add(registry::ModeTourOffer { app::DesktopMode::Canvas, &canvas::window::TOUR });
    registry.add(registry::ModeOffer { app::DesktopMode::Canvas,
        [](registry::MainWindow& window, gui::App&) -> std::unique_ptr<registry::ModeView> {
            // Each call makes a new view, owned by the caller.
            return std::make_unique<panels::CanvasMode>(window);
        } });
}

} // namespace canvas::feature
