#include "app/window_host.hpp"

#include "app/code_highlighter.hpp"
#include "app/windows/slots.hpp"
#include "brain/rarar/brain_window.hpp"
#include "canvas/window.hpp"
#include "git_view/window/lifecycle.hpp"
#include "inspector/runtime.hpp"
#include "live_diff/window/live_diff_window.hpp"
#include "memory_view/window/window.hpp"
#include "plan_view/window.hpp"
#include "runtime_log/runtime.hpp"

#include <string>

namespace app {

namespace {

/// A window the host carries, as the main window reaches it.
class HostedSlot final : public DetachedWindowSlot {
public:
    explicit HostedSlot(window_host::RecordHandle record)
        : m_record(std::move(record))
    {
    }
    bool is_open() const override { return m_record->open; }
    Result<void> open(gui::App& app, std::optional<gui::DisplayId> preferred) override
    {
        ORVILAN_TRY(window_host::open_detached_window(m_record, app, preferred));
        return {};
    }
    void focus(gui::App& app) override { window_host::focus_detached_window(*m_record, app); }
    void close_from_main(gui::App& app) override { window_host::close_from_main(*m_record, app); }
    std::optional<gui::WindowId> window_id() const override { return m_record->window; }

private:
    window_host::RecordHandle m_record;
};

template <const window_host::Kind& K>
std::unique_ptr<DetachedWindowSlot> hosted(const WindowServices& services)
{
    return std::make_unique<HostedSlot>(K.make_record({ services.runtime_log, services.data_root, {} }));
}

/// A kind run as the whole application, the kit and the inspector under the kind's label set up first.
template <const window_host::Kind& K> Result<int> hosted_alone()
{
    return window_host::run_standalone({ .kind = &K, .setup = [](gui::App& app) {
                                            init_kit(app);
                                            if (!K.inspector_mode.empty())
                                                inspector::ensure_installed(
                                                    app, std::string(K.inspector_mode));
                                        } });
}

// A window's task fills in its slot and runner here; nothing else in this table changes for it.
constexpr DetachedWindowKind DETACHED_WINDOW_KINDS[] = {
    { DetachedWindow::RuntimeLog, runtime_log::PLACE_FILE, hosted<runtime_log::KIND>, nullptr },
    { DetachedWindow::LiveDiff, live_diff::window::LIVE_DIFF_PLACE_FILE, windows::live_diff_slot,
        windows::run_live_diff_alone },
    { DetachedWindow::Brain, rarar::window::PLACE_FILE, windows::brain_slot, windows::run_brain_alone },
    { DetachedWindow::Git, git_view::window::PLACE_FILE, windows::git_slot, windows::run_git_alone },
    { DetachedWindow::Plan, plan_view::window::PLACE_FILE, windows::plan_slot, windows::run_plan_alone },
    { DetachedWindow::Memory, memory_view::window::PLACE_FILE, hosted<memory_view::window::KIND>,
        hosted_alone<memory_view::window::KIND> },
    { DetachedWindow::Canvas, canvas::window::PLACE_FILE, windows::canvas_slot, windows::run_canvas_alone },
};

Error not_available(DetachedWindow window)
{
    return Error("the " + std::string(label(window)) + " window is not available yet");
}

} // namespace

std::string_view label(DetachedWindow window)
{
    static constexpr std::string_view LABELS[]
        = { "runtime log", "live diff", "brain", "git", "plan", "memory", "canvas" };
    return LABELS[size_t(window)];
}

std::span<const DetachedWindowKind> detached_window_kinds()
{
    return DETACHED_WINDOW_KINDS;
}

const DetachedWindowKind& detached_window_kind(DetachedWindow window)
{
    return DETACHED_WINDOW_KINDS[size_t(window)];
}

WindowRuntime make_window_record(DetachedWindow window, const WindowServices& services)
{
    const DetachedWindowKind& kind = detached_window_kind(window);
    if (!kind.make_slot)
        return std::make_shared<WindowRecord>();
    return std::make_shared<WindowRecord>(kind.make_slot(services));
}

Result<void> open_detached_window(
    DetachedWindow window, WindowRecord& record, gui::App& app, std::optional<gui::DisplayId> preferred)
{
    if (!record.slot())
        return not_available(window);
    return record.slot()->open(app, preferred);
}

Result<int> run_alone(DetachedWindow window)
{
    const DetachedWindowKind& kind = detached_window_kind(window);
    if (!kind.run_alone)
        return not_available(window);
    return kind.run_alone();
}

} // namespace app
