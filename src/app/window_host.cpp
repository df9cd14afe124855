#include "app/window_host.hpp"

#include "app/windows/slots.hpp"
#include "live_diff/window/place.hpp"
#include "runtime_log/lifecycle.hpp"

#include <string>

namespace app {

namespace {

namespace place = live_diff::window;

// A window's task fills in its slot and runner here; nothing else in this table changes for it.
constexpr DetachedWindowKind DETACHED_WINDOW_KINDS[] = {
    { DetachedWindow::RuntimeLog, runtime_log::PLACE_FILE, windows::runtime_log_slot, nullptr },
    { DetachedWindow::LiveDiff, place::LIVE_DIFF_PLACE_FILE, windows::live_diff_slot,
        windows::run_live_diff_alone },
    { DetachedWindow::Brain, place::BRAIN_PLACE_FILE, windows::brain_slot, windows::run_brain_alone },
    { DetachedWindow::Git, place::GIT_PLACE_FILE, windows::git_slot, windows::run_git_alone },
    { DetachedWindow::Plan, place::PLAN_PLACE_FILE, windows::plan_slot, windows::run_plan_alone },
    { DetachedWindow::Memory, place::MEMORY_PLACE_FILE, windows::memory_slot, windows::run_memory_alone },
    { DetachedWindow::Canvas, place::CANVAS_PLACE_FILE, windows::canvas_slot, windows::run_canvas_alone },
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
