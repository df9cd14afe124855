#include "app/run_app.hpp"

#include "app/actions.hpp"
#include "app/code_highlighter.hpp"
#include "brain/fixture/fixture.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "shell/app_paths.hpp"
#include "shell/frame_trace.hpp"
#include "tasks/procs.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <map>

namespace app {

gui::Bounds centred_bounds(gui::Bounds display)
{
    gui::Size size { 1280, 720 };
    return { { display.origin.x + (display.size.width - size.width) / 2,
                 display.origin.y + (display.size.height - size.height) / 2 },
        size };
}

Result<MainWindow> open_main_window(gui::App& app, DesktopInputs inputs, gui::Bounds bounds)
{
    bool measurement = inputs.measurement;
    std::optional<gui::Entity<DesktopApp>> made;
    auto opened = app.open_window<gui::kit::Root>(
        ui::chrome::window_options(bounds, measurement), [&inputs, &made](gui::Window& window, gui::App& cx) {
            auto view = cx.new_entity<DesktopApp>(
                [&inputs](gui::Context<DesktopApp>& vcx) { return DesktopApp(std::move(inputs), vcx); });
            view.update(cx,
                [&](DesktopApp& self, gui::Context<DesktopApp>& vcx) { self.attach_window(window, vcx); });
            window.on_should_close([weak = view.downgrade()](gui::Window& w, gui::App& a) {
                if (a.is_quitting())
                    return true;
                auto allowed = weak.update(
                    a, [&](DesktopApp& self, gui::Context<DesktopApp>&) { return self.should_close(w, a); });
                if (!allowed || *allowed)
                    a.defer([](gui::App& later) { later.quit(); });
                return !allowed || *allowed;
            });
            made = view;
            return gui::kit::Root::wrap(view, window, cx);
        });
    if (!opened)
        return opened.error();
    return MainWindow { opened->id(), *made };
}

int run_app(std::shared_ptr<const fixture::Fixture> fixture)
{
    DesktopInputs inputs;
    inputs.fixture = std::move(fixture);
    inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
    inputs.runtime_log = runtime_log::RuntimeLogStore::create();
    inputs.data_root = app_paths::data_root();
    // Weak: a window that finds its neighbours through the lookup must not keep them alive.
    auto records = std::make_shared<std::map<DetachedWindow, std::weak_ptr<WindowRecord>>>();
    WindowServices services { inputs.runtime_log, inputs.data_root,
        [records](DetachedWindow kind) -> WindowRuntime {
            auto found = records->find(kind);
            return found == records->end() ? nullptr : found->second.lock();
        } };
    inputs.runtime_log_window = make_window_record(DetachedWindow::RuntimeLog, services);
    inputs.live_diff_window = make_window_record(DetachedWindow::LiveDiff, services);
    inputs.brain_window = make_window_record(DetachedWindow::Brain, services);
    inputs.git_window = make_window_record(DetachedWindow::Git, services);
    (*records)[DetachedWindow::Brain] = inputs.brain_window;
    (*records)[DetachedWindow::Git] = inputs.git_window;
    inputs.follow_agents = true;
    inputs.process_system = tasks::procs::system_processes();

    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    return gui::Application::run(1, arguments, [inputs = std::move(inputs)](gui::App& app) mutable {
        app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
        init_kit(app);
        frame_trace::start(app);
        ui::motion::follow_system(app);
        ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
        if (auto bound = install_key_map(app, false); !bound) {
            std::fprintf(stderr, "orvilan-desktop: %s\n", bound.error().text().c_str());
            app.quit();
            return;
        }
        gui::Bounds display { { 0, 0 }, { 1280, 720 } };
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            display = { { float(area.x()), float(area.y()) }, { float(area.width()), float(area.height()) } };
        }
        auto window = open_main_window(app, std::move(inputs), centred_bounds(display));
        if (!window) {
            std::fprintf(stderr, "orvilan-desktop: %s\n", window.error().text().c_str());
            app.quit();
            return;
        }
        if (gui::Window* opened = app.window(window->window))
            opened->activate_window();
    });
}

} // namespace app
