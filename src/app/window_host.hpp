// The application's table of detached windows: each kind registers with the window host from its own
// library; the main window reaches them through their records, and the command line runs one alone.
#pragma once

#include "gui/core/app.hpp"
#include "platform/result.hpp"
#include "window_host/host.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace app {

enum class DetachedWindow : uint8_t { RuntimeLog, LiveDiff, Brain, Git, Plan, Memory, Canvas };
inline constexpr DetachedWindow ALL_WINDOWS[]
    = { DetachedWindow::RuntimeLog, DetachedWindow::LiveDiff, DetachedWindow::Brain, DetachedWindow::Git,
          DetachedWindow::Plan, DetachedWindow::Memory, DetachedWindow::Canvas };

using WindowServices = window_host::Services;
using WindowRuntime = window_host::RecordHandle;
/// The records by `DetachedWindow`; a null one: that window is not built.
using WindowRecords = std::array<WindowRuntime, std::size(ALL_WINDOWS)>;

/// Every kind, in the order of `DetachedWindow`.
std::span<const window_host::Kind* const> detached_window_kinds();
const window_host::Kind& detached_window_kind(DetachedWindow window);

/// The records of `which`; with `neighbours`, each finds the others (weakly) as its neighbours.
WindowRecords make_window_records(
    WindowServices services, bool neighbours, std::span<const DetachedWindow> which = ALL_WINDOWS);

/// Runs `window` as the whole application; "the {key} window is not available yet" without a flag.
Result<int> run_alone(DetachedWindow window);
/// "--studio": the brain window with the live diff window beside it.
Result<int> run_studio_alone();

} // namespace app
