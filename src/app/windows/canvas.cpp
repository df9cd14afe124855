// The canvas window in the main window's table, and the "--canvas" run. The one canvas view moves
// between the main window and this window through the UI thread's canvas record.
#include "app/windows/slots.hpp"

#include "app/actions.hpp"
#include "app/code_highlighter.hpp"
#include "canvas/panels/git_kind.hpp"
#include "canvas/window.hpp"
#include "gui/platform/application.hpp"
#include "shell/frame_trace.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <cstdio>

namespace app::windows {

namespace {

class CanvasSlot final : public DetachedWindowSlot {
public:
    // The runtime is the shared one, not a new one for this slot, so a view left in its handover
    // by another holder is visible here. The data root is copied because it is needed later, at
    // each open.
    explicit CanvasSlot(const WindowServices& services)
        : m_runtime(canvas::window::shared_handle())
        , m_data_root(services.data_root)
    {
    }
    bool is_open() const override { return m_runtime->detached; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        canvas::view::ViewOptions options = canvas::view::CanvasView::profile_options(false);
        options.data_root = m_data_root;
        // The cards are made anew for each open from the slot's data root, and replace whatever
        // the profile options held.
        auto live = canvas::panels::live_cards(m_data_root);
        options.cards = std::move(live.cards);
        options.roster = std::move(live.roster);
        // The view is copied out, not moved, so a failed open leaves the handover untouched. An
        // empty handover passes nullopt, the same as the run alone does.
        std::optional<gui::Entity<canvas::view::CanvasView>> view = m_runtime->handover;
        auto opened = canvas::window::open_detached_window(m_runtime, app, preferred, false, view, options);
        if (!opened)
            return opened.error(); // the handover stays for the main window to take back
        // Cleared only once the window has opened with the view, so the main window cannot take
        // the same view back while it is shown here.
        m_runtime->handover.reset();
        return {};
    }
    void focus(gui::App& app) override { canvas::window::focus_detached_window(app, *m_runtime); }
    void close_from_main(gui::App& app) override { canvas::window::close_from_main(m_runtime, app); }

private:
    canvas::window::RuntimeHandle m_runtime;
    std::optional<std::filesystem::path> m_data_root;
};

} // namespace

std::unique_ptr<DetachedWindowSlot> canvas_slot(const WindowServices& services)
{
    return std::make_unique<CanvasSlot>(services);
}

Result<int> run_canvas_alone()
{
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    return gui::Application::run(1, arguments, [](gui::App& app) {
        app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
        init_kit(app);
        frame_trace::start(app);
        ui::motion::follow_system(app);
        ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
        // Unlike the brain run, a key map failure ends this run before a window is opened.
        if (auto bound = install_key_map(app, false); !bound) {
            std::fprintf(stderr, "orvilan-desktop: %s\n", bound.error().text().c_str());
            app.quit();
            return;
        }
        // No services exist in this run, so the data root comes from the profile options; they
        // have to be made before the cards that read it.
        canvas::view::ViewOptions options = canvas::view::CanvasView::profile_options(true);
        auto live = canvas::panels::live_cards(options.data_root);
        options.cards = std::move(live.cards);
        options.roster = std::move(live.roster);
        // There is no main window to hand a view over, so nullopt is passed in its place.
        auto opened = canvas::window::open_detached_window(
            canvas::window::shared_handle(), app, std::nullopt, true, std::nullopt, options);
        // Without a window nothing would be left for the user to close, so the run asks to quit
        // itself.
        if (!opened) {
            std::fprintf(
                stderr, "orvilan-desktop: canvas window could not open: %s\n", opened.error().text().c_str());
            app.quit();
            return;
        }
        // The open yields an id, and the window is looked up by it; the lookup can come back null,
        // so it is tested before use.
        if (gui::Window* window = app.window(*opened))
            window->activate_window();
    });
}

} // namespace app::windows
