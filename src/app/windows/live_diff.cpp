// The live diff window in the main window's table: its record, with the brain and git windows it opens
// reached through the main window's own records; and "--live-diff", the window as the whole application.
#include "app/windows/slots.hpp"

#include "app/code_highlighter.hpp"
#include "inspector/runtime.hpp"
#include "live_diff/window/lifecycle.hpp"

#include <string>

namespace app::windows {

namespace {

using live_diff::window::WindowLink;

/// Opens the record's window when it is closed, then brings it to the front.
WindowLink link_to(std::function<WindowRuntime()> find, DetachedWindow kind)
{
    return { [find] {
                WindowRuntime record = find();
                return record && record->is_open();
            },
        [find, kind](gui::App& app, std::optional<gui::DisplayId> display) -> Result<void> {
            WindowRuntime record = find();
            if (!record)
                return Error("the " + std::string(label(kind)) + " window is not available yet");
            if (!record->is_open())
                ORVILAN_TRY(open_detached_window(kind, *record, app, display));
            record->slot()->focus(app);
            return {};
        } };
}

class LiveDiffSlot final : public DetachedWindowSlot {
public:
    explicit LiveDiffSlot(const WindowServices& services)
        : m_runtime(live_diff::window::new_runtime(services.data_root))
    {
        for (DetachedWindow kind : { DetachedWindow::Brain, DetachedWindow::Git }) {
            auto neighbour = services.neighbour;
            WindowLink link
                = link_to([neighbour, kind] { return neighbour ? neighbour(kind) : nullptr; }, kind);
            (kind == DetachedWindow::Brain ? m_runtime->brain : m_runtime->git) = std::move(link);
        }
    }
    bool is_open() const override { return m_runtime->open; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        ORVILAN_TRY(live_diff::window::open_detached_window(m_runtime, app, preferred, false));
        return {};
    }
    void focus(gui::App& app) override { live_diff::window::focus_detached_window(*m_runtime, app); }
    void close_from_main(gui::App& app) override { live_diff::window::close_from_main(*m_runtime, app); }
    std::optional<gui::WindowId> window_id() const override { return m_runtime->window; }

private:
    live_diff::window::RuntimeHandle m_runtime;
};

} // namespace

std::unique_ptr<DetachedWindowSlot> live_diff_slot(const WindowServices& services)
{
    return std::make_unique<LiveDiffSlot>(services);
}

Result<int> run_live_diff_alone()
{
    return live_diff::window::run_standalone([](live_diff::window::LiveDiffRuntime& runtime, gui::App& app) {
        init_kit(app);
        inspector::ensure_installed(app, "IDE");
        // The brain and git windows it opens have records of their own, as long as the process runs.
        WindowServices services { runtime_log::RuntimeLogStore::create(), runtime.data_root };
        for (DetachedWindow kind : { DetachedWindow::Brain, DetachedWindow::Git }) {
            WindowRuntime record = make_window_record(kind, services);
            WindowLink link = link_to([record] { return record; }, kind);
            (kind == DetachedWindow::Brain ? runtime.brain : runtime.git) = std::move(link);
        }
    });
}

} // namespace app::windows
