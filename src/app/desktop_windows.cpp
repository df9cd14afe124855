// The main window's hold on the detached windows: their records, its toggles and the canvas window's
// hand-over.
#include "app/desktop_app.hpp"
#include "app/desktop_state.hpp"

#include "canvas/panels/mode.hpp"
#include "canvas/window.hpp"
#include "chrome/numbers.hpp"

namespace app {

using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;

WindowRuntime DesktopApp::runtime_of(DetachedWindow which) const
{
    return m->windows[size_t(which)];
}

void DesktopApp::toggle_window(DetachedWindow which, gui::Window& window, gui::Context<DesktopApp>& cx)
{
    WindowRuntime runtime = runtime_of(which);
    if (!runtime)
        return;
    cx.notify();
    const bool opening = !runtime->open;
    if (auto shown = window_host::show_on(runtime, cx, window_host::display_of(window, cx)); !shown) {
        record(RuntimeLogLevel::Error, RuntimeLogCategory::Ui,
            ui::numbers::join(runtime->kind().key, " window could not open: ", shown.error().text()));
        return;
    }
    record(opening ? RuntimeLogLevel::Info : RuntimeLogLevel::Debug, RuntimeLogCategory::Ui,
        ui::numbers::join(runtime->kind().key, opening ? " window opened" : " window focused"));
}

void DesktopApp::open_canvas_window(gui::Window& window, gui::Context<DesktopApp>& cx)
{
    if (!runtime_of(DetachedWindow::Canvas))
        return;
    auto runtime = canvas::window::shared_handle();
    if (!runtime->open && m->mode == DesktopMode::Canvas)
        set_mode(m->mode_before_canvas, window, cx);
    canvas::panels::CanvasMode* canvas = canvas::panels::canvas_mode(mode_view(DesktopMode::Canvas));
    // The view goes over as it is, unsaved changes included.
    if (!runtime->open && canvas)
        runtime->handover = canvas->hand_over();
    toggle_window(DetachedWindow::Canvas, window, cx);
    if (runtime->handover && canvas) // it could not open: the mode keeps the view
        canvas->keep(*std::exchange(runtime->handover, std::nullopt));
}

} // namespace app
