#include "gui/platform/application.hpp"

#include "gui/core/app_detail.hpp"
#include "gui/platform/accessibility.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/qt_window.hpp"
#include "platform/thread.hpp"

#include <QApplication>

#include <cstdlib>

namespace gui {

int Application::run(int argc, char** argv, UniqueFn<void(App&)> on_start)
{
    // Wayland cannot place or activate windows: prefer xcb when an X display is there.
    if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    platform::register_current_thread("main");
    QApplication application(argc, argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
    detail::install_accessibility();
    detail::QtHost host;
    auto state = std::make_shared<detail::AppState>(std::make_unique<SystemClock>(), host);
    host.bind(*state);
    state->dialogs = detail::make_qt_dialogs();
    App app = state->app();
    App* handle = &app;
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] { state->quitting = true; });
    auto closed = app.on_window_closed([](WindowId, App& cx) {
        if (cx.windows().empty())
            cx.quit();
    });
    app.begin_update();
    on_start(*handle);
    app.end_update();
    int code = application.exec();
    closed = {};
    state.reset();
    return code;
}

} // namespace gui
