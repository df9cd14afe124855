#include "gui/platform/application.hpp"

#include "gui/core/app_detail.hpp"
#include "gui/platform/accessibility.hpp"
#include "gui/platform/dialogs.hpp"
#include "gui/platform/qt_window.hpp"
#include "gui/platform/serial_fills.hpp"
#include "platform/process.hpp"
#include "platform/quit_signals.hpp"
#include "platform/thread.hpp"

#include <QApplication>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gui {

namespace {

/// How long the children still running at the end get to stop by themselves (git removing its lock
/// files, a shell hanging up) before they are killed.
constexpr std::chrono::milliseconds CHILDREN_GRACE { 500 };

/// Wayland cannot place or activate windows: prefer xcb when an X display is there.
void prefer_x11_platform()
{
    if (!std::getenv("QT_QPA_PLATFORM") && std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "xcb", 1);
}

/// Frames go out at once when asked for (`request_frame`); Qt's own update request still runs a timer,
/// 5 ms unless told otherwise, which woke the loop once more every frame only to find nothing left to
/// paint. At 0 it fires with the frame's own events.
void update_requests_at_once()
{
    if (!std::getenv("QT_QPA_UPDATE_IDLE_TIME"))
        setenv("QT_QPA_UPDATE_IDLE_TIME", "0", 1);
}

std::string_view display_environment(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

/// Connects to the X display the way Qt's xcb plugin will; the library is loaded only for this question.
std::optional<std::string> x11_display_failure()
{
    std::string_view display = display_environment("DISPLAY");
    if (display.empty())
        return "no X display (DISPLAY is not set)";
    void* library = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return "could not connect to display " + std::string(display) + ": libxcb.so.1 is missing";
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(library, "xcb_connect"));
    auto has_error = reinterpret_cast<HasError>(dlsym(library, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(library, "xcb_disconnect"));
    std::optional<std::string> failure;
    if (!connect || !has_error || !disconnect) {
        failure = "could not connect to display " + std::string(display) + ": libxcb.so.1 is incomplete";
    } else {
        std::string name(display);
        void* connection = connect(name.c_str(), nullptr);
        // A failed connection is still an object to release.
        if (has_error(connection) != 0)
            failure = "could not connect to display " + name;
        disconnect(connection);
    }
    dlclose(library);
    return failure;
}

} // namespace

Result<void> Application::check_display()
{
    std::string_view named = display_environment("QT_QPA_PLATFORM");
    std::string platforms;
    if (!named.empty())
        platforms = named;
    else if (!display_environment("DISPLAY").empty())
        platforms = "xcb";
    else
        platforms = display_environment("WAYLAND_DISPLAY").empty() ? "xcb" : "wayland;xcb";
    // Qt tries each platform of the list in turn; any that can start will do.
    std::vector<std::string> failures;
    size_t start = 0;
    while (start <= platforms.size()) {
        size_t end = platforms.find(';', start);
        if (end == std::string::npos)
            end = platforms.size();
        std::string_view plugin = std::string_view(platforms).substr(start, end - start);
        plugin = plugin.substr(0, plugin.find(':')); // "xcb:option" names the plugin before the colon
        start = end + 1;
        if (plugin.empty())
            continue;
        if (plugin == "xcb") {
            if (auto failure = x11_display_failure())
                failures.push_back(std::move(*failure));
            else
                return platform::ok();
        } else if (plugin.starts_with("wayland")) {
            if (display_environment("WAYLAND_DISPLAY").empty())
                failures.push_back("no Wayland display (WAYLAND_DISPLAY is not set)");
            else
                return platform::ok();
        } else {
            return platform::ok(); // offscreen, vnc and the like need no display of ours
        }
    }
    std::string text = "cannot open a window: ";
    for (size_t index = 0; index < failures.size(); ++index)
        text += (index ? "; " : "") + failures[index];
    return Error(text);
}

int Application::run(int argc, char** argv, UniqueFn<void(App&)> on_start)
{
    prefer_x11_platform();
    update_requests_at_once();
    platform::register_current_thread("main");
    QApplication application(argc, argv);
    detail::keep_fills_on_ui_thread();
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
    // A logout or `kill` quits as the application's Quit does; a second signal while it quits ends the
    // process at once.
    auto watched = platform::quit_signals::watch(
        [queue = app.foreground_executor()](int) { queue.post([](App& cx) { cx.request_end(); }); });
    if (!watched)
        std::fprintf(stderr, "orvilan-desktop: %s\n", watched.error().text().c_str());
    app.begin_update();
    on_start(*handle);
    app.end_update();
    int code = application.exec();
    closed = {};
    // What the windows' owners started and have not reaped yet (a git run, a terminal's shell, an App
    // Server) must not outlive the application. Ended before the owners go: a worker waiting on its child
    // (a slow `git status`) would otherwise hold the teardown until the child's own time limit.
    platform::process::end_children(CHILDREN_GRACE);
    state.reset();
    return code;
}

} // namespace gui
