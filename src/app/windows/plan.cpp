// The plan window in the main window's table, and the plan window run alone ("--plan"). Its record is the
// UI thread's one, which the brain window's plan panel and the memory view reach too.
#include "app/code_highlighter.hpp"
#include "app/windows/slots.hpp"
#include "gui/platform/application.hpp"
#include "inspector/runtime.hpp"
#include "plan_view/window.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <cstdio>

namespace app::windows {

namespace {

/// A window run alone that cannot open fails the process, without a second line or a crash report.
constexpr int PLAN_ALONE_FAILED = 4;

class PlanSlot final : public DetachedWindowSlot {
public:
    explicit PlanSlot(const WindowServices& services)
        : m_runtime(plan_view::window::shared_handle())
    {
        m_runtime->data_root = services.data_root;
    }
    bool is_open() const override { return m_runtime->open; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        ORVILAN_TRY(plan_view::window::open_detached_window(m_runtime, app, preferred, false));
        return {};
    }
    void focus(gui::App& app) override { plan_view::window::focus_detached_window(*m_runtime, app); }
    void close_from_main(gui::App& app) override { plan_view::window::close_from_main(*m_runtime, app); }

private:
    plan_view::window::RuntimeHandle m_runtime;
};

} // namespace

std::unique_ptr<DetachedWindowSlot> plan_slot(const WindowServices& services)
{
    return std::make_unique<PlanSlot>(services);
}

Result<int> run_plan_alone()
{
    bool failed = false;
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    int code = gui::Application::run(1, arguments, [&failed](gui::App& app) {
        app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
        init_kit(app);
        ui::motion::follow_system(app);
        ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
        inspector::ensure_installed(app, "PLAN");
        auto started = plan_view::window::start_standalone(app, plan_view::window::shared_handle());
        if (!started) {
            std::fprintf(stderr, "orvilan-desktop: %s\n", started.error().text().c_str());
            failed = true;
            app.quit();
        }
    });
    return failed ? PLAN_ALONE_FAILED : code;
}

} // namespace app::windows
