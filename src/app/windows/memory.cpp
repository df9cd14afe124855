// The memory window in the main window's table, and "--memory": the window as the whole application.
#include "app/windows/slots.hpp"

#include "app/code_highlighter.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "memory_view/window/window.hpp"
#include "shell/app_paths.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <cstdio>

namespace app::windows {

namespace {

class MemorySlot final : public DetachedWindowSlot {
public:
    // Each slot makes a runtime of its own, unlike the git and canvas slots, which take a shared
    // handle. The window's state is therefore reached through this slot's handle.
    explicit MemorySlot(const WindowServices& services)
        : m_runtime(memory_view::window::new_runtime(services.data_root))
    {
    }
    bool is_open() const override { return m_runtime->open; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        // The slot stays usable after a failed open: the error goes to the caller and the runtime
        // is kept for another try.
        ORVILAN_TRY(memory_view::window::open_detached_window(m_runtime, app, preferred));
        return {};
    }
    void focus(gui::App& app) override { memory_view::window::focus_detached_window(*m_runtime, app); }
    void close_from_main(gui::App& app) override { memory_view::window::close_from_main(*m_runtime, app); }

private:
    memory_view::window::MemoryHandle m_runtime;
};

} // namespace

std::unique_ptr<DetachedWindowSlot> memory_slot(const WindowServices& services)
{
    return std::make_unique<MemorySlot>(services);
}

Result<int> run_memory_alone()
{
    // Static storage keeps the argument list valid for the whole process, however long the
    // application holds on to it.
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    return gui::Application::run(1, arguments, [](gui::App& app) {
        app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
        init_kit(app);
        ui::motion::follow_system(app);
        ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
        // No services are passed in, so the data root is taken straight from the application
        // paths.
        auto runtime = memory_view::window::new_runtime(app_paths::data_root());
        // Set before the open, so the window already knows while it is being created that it runs
        // alone.
        runtime->standalone = true;
        auto opened = memory_view::window::open_detached_window(runtime, app, std::nullopt);
        if (!opened) {
            std::fprintf(
                stderr, "orvilan-desktop: memory window could not open: %s\n", opened.error().text().c_str());
            // No other window exists in this run, so a failed open quits instead of leaving an
            // empty event loop.
            app.quit();
            return;
        }
        memory_view::window::focus_detached_window(*runtime, app);
    });
}

} // namespace app::windows
