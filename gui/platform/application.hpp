// The process's application: QApplication, the UI-thread state, timers and the background pool.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/unique_fn.hpp"
#include "platform/result.hpp"

namespace gui {

class Application {
public:
    /// Creates the QApplication (choosing xcb when a display is set and no platform is named), runs
    /// `on_start`, then the event loop until `App::quit()` or the last window closes. Returns the exit code.
    static int run(int argc, char** argv, UniqueFn<void(App&)> on_start);
    /// Whether `run` could open windows: the platform it would choose can reach its display. Qt itself
    /// aborts the process when it cannot, so callers ask first. The error says which display failed.
    static Result<void> check_display();
};

} // namespace gui
