// Start-up of the main window: the process-wide stores, the UI services in their order, the key map, the
// main window with its close handler, and the run loop.
#pragma once

#include "app/desktop_app.hpp"
#include "gui/core/app.hpp"
#include "gui/kit/root.hpp"

namespace app {

struct MainWindow {
    gui::WindowId window;
    gui::Entity<DesktopApp> view;
};

/// Opens the main window in `app` with the kit's root around the application object, attached and with
/// its close handler.
Result<MainWindow> open_main_window(gui::App& app, DesktopInputs inputs, gui::Bounds bounds);

/// The 1280 × 720 rectangle centred on `display` (the primary display's visible area).
gui::Bounds centred_bounds(gui::Bounds display);

/// Runs the main window until it closes; the process's exit code.
int run_app(std::shared_ptr<const fixture::Fixture> fixture);

} // namespace app
