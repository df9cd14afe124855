// The application's table of detached windows: each kind registers with the window host from its own
// library; the main window reaches them through their records, and the command line runs one alone.
#pragma once

#include "gui/core/app.hpp"
#include "platform/result.hpp"
#include "window_host/host.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

/// A window run as the whole application, and the one opened beside it ("--studio": the brain window with
/// the live diff window).
struct Alone {
    DetachedWindow window;
    std::optional<DetachedWindow> beside;
};
/// What that start-up does once the application is set up: the inspector the window inspects under, the
/// application's Quit (and a logout or `kill`) closing every window of `records`, and the windows.
Result<void> start_alone(gui::App& app, const WindowRecords& records, Alone alone);

} // namespace app
