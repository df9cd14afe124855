// The brain window in the main window's table: its record, shared with the window itself, and its runs
// as the whole application ("--brain", and "--studio" with the live diff window beside it).
#include "app/windows/slots.hpp"

#include "app/actions.hpp"
#include "app/code_highlighter.hpp"
#include "brain/rarar/brain_lifecycle.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "shell/app_paths.hpp"
#include "shell/frame_trace.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <cstdio>

namespace app::windows {

namespace {

/// The git window as the brain window reaches it: through a record of its own kind.
std::function<Result<void>(gui::App&)> git_opener(WindowRuntime git)
{
    // The opener owns its handle to the record, so the record lives as long as the callback does.
    // A window that is already open is only focused, which keeps a second request from opening it
    // again.
    return [git = std::move(git)](gui::App& app) -> Result<void> {
        if (git->is_open()) {
            git->slot()->focus(app);
            return {};
        }
        // A failed open returns its error here, so the focus below is reached only after a
        // successful one.
        ORVILAN_TRY(open_detached_window(DetachedWindow::Git, *git, app, std::nullopt));
        if (git->slot())
            git->slot()->focus(app);
        return {};
    };
}

/// The live diff window as the cable finds it: through the record that opens it.
std::function<std::optional<gui::WindowId>()> live_diff_finder(std::function<WindowRuntime()> record)
{
    // The record is looked up on every call instead of once, so the answer follows the window as
    // it opens and closes. A missing record, a record without a slot and a slot without a window
    // id all give nullopt.
    return [record = std::move(record)]() -> std::optional<gui::WindowId> {
        WindowRuntime found = record();
        if (!found || !found->slot())
            return std::nullopt;
        return found->slot()->window_id();
    };
}

class BrainSlot final : public DetachedWindowSlot {
public:
    explicit BrainSlot(const WindowServices& services)
        : m_runtime(rarar::window::new_runtime(services.data_root))
    {
        // The git record is made here and belongs to this brain window, while the live diff window
        // is found through the neighbour lookup when asked for.
        m_runtime->show_git = git_opener(make_window_record(DetachedWindow::Git, services));
        // The lookup is copied because `services` is only a reference and the callback outlives
        // the constructor. Without a lookup the finder gets a null record and reports no window.
        m_runtime->live_diff_window = live_diff_finder([neighbour = services.neighbour]() -> WindowRuntime {
            return neighbour ? neighbour(DetachedWindow::LiveDiff) : nullptr;
        });
    }
    bool is_open() const override { return m_runtime->open; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        // The window id that a successful open yields is dropped, as the slot's interface reports
        // only success or an error.
        ORVILAN_TRY(rarar::window::open_detached_window(m_runtime, app, preferred, false));
        return {};
    }
    void focus(gui::App& app) override { rarar::window::focus_detached_window(*m_runtime, app); }
    void close_from_main(gui::App& app) override { rarar::window::close_from_main(*m_runtime, app); }

private:
    rarar::window::RuntimeHandle m_runtime;
};

constexpr int FAILED_TO_OPEN = 4;

int run_brain(bool studio)
{
    WindowServices services { runtime_log::RuntimeLogStore::create(), app_paths::data_root() };
    auto runtime = rarar::window::new_runtime(services.data_root);
    runtime->show_git = git_opener(make_window_record(DetachedWindow::Git, services));
    // Without the studio window this stays null, and the finder below then answers nullopt each
    // time.
    WindowRuntime beside = studio ? make_window_record(DetachedWindow::LiveDiff, services) : nullptr;
    runtime->live_diff_window = live_diff_finder([beside] { return beside; });
    bool failed = false;
    // The argument list is writable and ends in a null pointer, like the one `main` gets; the
    // count of 1 leaves that null out.
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    int code = gui::Application::run(1, arguments, [&](gui::App& app) {
        app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
        init_kit(app);
        frame_trace::start(app);
        ui::motion::follow_system(app);
        ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
        // A key map that fails to install is reported, but the start goes on without it.
        if (auto bound = install_key_map(app, false); !bound)
            std::fprintf(stderr, "orvilan-desktop: %s\n", bound.error().text().c_str());
        // The live diff window is opened first, so the brain window can be focused and activated
        // after it. Its failure is only reported, and the brain window still opens.
        if (beside)
            if (auto opened = open_detached_window(DetachedWindow::LiveDiff, *beside, app, std::nullopt);
                !opened)
                std::fprintf(stderr, "orvilan-desktop: live diff window could not open: %s\n",
                    opened.error().text().c_str());
        auto opened = rarar::window::open_detached_window(runtime, app, std::nullopt, true);
        if (!opened) {
            std::fprintf(
                stderr, "orvilan-desktop: brain window could not open: %s\n", opened.error().text().c_str());
            // The flag is captured by reference and read after the event loop ends. If the live
            // diff window did open, the application keeps running for it, and the process still
            // returns 4 at the end; with no window at all it quits at once.
            failed = true;
            if (app.windows().empty())
                app.quit();
            return;
        }
        rarar::window::focus_detached_window(*runtime, app);
        if (gui::Window* window = app.window(*opened))
            window->activate_window();
    });
    // The window could not open: a failure, whatever the event loop returned.
    return failed ? FAILED_TO_OPEN : code;
}

} // namespace

std::unique_ptr<DetachedWindowSlot> brain_slot(const WindowServices& services)
{
    return std::make_unique<BrainSlot>(services);
}

Result<int> run_brain_alone()
{
    return run_brain(false);
}

Result<int> run_studio_alone()
{
    return run_brain(true);
}

} // namespace app::windows
