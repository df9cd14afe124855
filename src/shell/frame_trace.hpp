// Frame tracing, a developer diagnostic: with ORVILAN_FRAME_TRACE set, every 2 s standard error gets
// each window's frames per second and draw times, the frames each window has drawn since it opened, and
// the named spans that views timed on the UI thread.
#pragma once

#include "gui/core/app.hpp"
#include "gui/core/unique_fn.hpp"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace frame_trace {

inline constexpr std::chrono::seconds REPORT_INTERVAL { 2 };

/// On unless ORVILAN_FRAME_TRACE is absent, empty or exactly "0".
bool requested(const char* value);

/// Switches tracing on for this thread when the environment asks for it; only the first call on a
/// thread acts. Reports go to standard error for the rest of the process.
void start(gui::App& app);
/// The same, with the report lines (without line ends) going to `sink`.
void start(gui::App& app, gui::UniqueFn<void(std::string_view)> sink);

/// The window that frame reports call "Cable", while the cable overlay is open.
void set_cable_window(std::optional<gui::WindowId> window);
/// What the frames-drawn line calls `window` ("brain"), while it is open; none forgets it.
void set_window_name(gui::WindowId window, std::optional<std::string> name);

/// Times the enclosing scope under a static name ("card.git") when tracing runs on this thread; when
/// it does not, it reads no clock.
class Timed {
public:
    explicit Timed(std::string_view name);
    ~Timed();
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    std::string_view m_name;
    std::optional<std::chrono::steady_clock::time_point> m_start;
};
[[nodiscard]] inline Timed span(std::string_view name)
{
    return Timed(name);
}

struct SpanTotal {
    uint32_t count = 0;
    std::chrono::nanoseconds total {};
};
/// This thread's spans since the last report, by name; leaves none behind.
std::map<std::string_view, SpanTotal> take_spans();

struct FrameSample {
    gui::WindowId window;
    std::chrono::nanoseconds draw;
};

/// "frame-trace 2.0s ui-thread ? | window 1 60/s mean 3.12 p95 5.40 max 9.87 ms"; windows in id order.
std::string report(std::span<const FrameSample> samples, const std::map<gui::WindowId, std::string>& labels,
    std::chrono::nanoseconds interval, std::optional<double> ui_thread_busy);
/// "frames-drawn | window 1 812 | brain 40": every open window's frames since it opened, in id order,
/// named as set, else as the report names it; what a script diffs to count frames exactly.
std::string frames_line(const std::map<gui::WindowId, std::pair<std::string, uint64_t>>& windows);
/// "frame-spans | card.git 60/s mean 0.12 ms (7 ms/s)".
std::string spans_line(const std::map<std::string_view, SpanTotal>& spans, std::chrono::nanoseconds interval);

namespace detail {
/// Tests start tracing more than once on their one UI thread.
void forget_started();
} // namespace detail

} // namespace frame_trace
