/*
 * Collects draw times and named spans on one thread and turns them into text lines at each
 * interval. A frame callback appends to a shared sample buffer, while a detached task wakes on a
 * timer, formats the buffer and the finished spans, empties both and passes the lines to the sink.
 * The flag, spans and window names are thread-local, so spans must be timed on the thread that
 * called start, and a span opened before that call is not recorded.
 */
#include "shell/frame_trace.hpp"

#include "gui/core/executor.hpp"
#include "gui/platform/window.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

namespace frame_trace {
namespace {

thread_local bool t_started = false;
thread_local std::map<std::string_view, SpanTotal> t_spans;
thread_local std::optional<gui::WindowId> t_cable;
thread_local std::map<gui::WindowId, std::string> t_names;

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double milliseconds(std::chrono::nanoseconds duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The floor of one microsecond keeps the per-second rates from dividing by zero when the interval
// is empty.
double seconds_of(std::chrono::nanoseconds interval)
{
    return std::max(std::chrono::duration<double>(interval).count(), 0.000001);
}

std::string window_label(gui::WindowId window)
{
    // An unset t_cable compares unequal to every window, so the numbered form is then used.
    return t_cable == window ? std::string("Cable") : "window " + std::to_string(window.value);
}

// Samples of finished frames pile up here until the next report takes them.
using Samples = std::shared_ptr<std::vector<FrameSample>>;

// Runs until an update of the app fails, which ends the task quietly. The samples and the sink
// arrive as shared pointers by value, so the coroutine frame keeps them alive after start has
// returned.
gui::Task<> report_every_interval(
    gui::AsyncApp cx, Samples samples, std::shared_ptr<gui::UniqueFn<void(std::string_view)>> sink)
{
    auto now = [&] { return cx.update([](gui::App& app) { return app.now(); }); };
    auto started = now();
    if (!started)
        co_return;
    gui::Instant interval_start = *started;
    for (;;) {
        co_await cx.background_executor().timer(REPORT_INTERVAL);
        auto lines = cx.update([&](gui::App& app) {
            gui::Instant at = app.now();
            // Measured rather than taken from REPORT_INTERVAL, so a late timer does not inflate
            // the rates: 150 frames over 2.5 s still read as 60/s.
            auto interval = at - interval_start;
            interval_start = at;
            std::map<gui::WindowId, std::string> labels;
            std::map<gui::WindowId, std::pair<std::string, uint64_t>> drawn;
            for (gui::WindowId window : app.windows()) {
                labels.emplace(window, window_label(window));
                // Names set through set_window_name appear only in the frames-drawn line; the
                // frame report takes its labels from window_label.
                auto named = t_names.find(window);
                const gui::Window* open = app.window(window);
                drawn.emplace(window,
                    std::pair(named != t_names.end() ? named->second : window_label(window),
                        open ? open->frames_drawn() : 0));
            }
            std::vector<std::string> out { report(*samples, labels, interval, std::nullopt),
                frames_line(drawn) };
            // Cleared only after report has read it, so each sample counts in one report.
            samples->clear();
            auto spans = take_spans();
            if (!spans.empty())
                out.push_back(spans_line(spans, interval));
            return out;
        });
        if (!lines)
            co_return;
        for (const std::string& line : *lines)
            (*sink)(line);
    }
}

} // namespace

bool requested(const char* value)
{
    // Only the exact text "0" switches it off; "00" or "false" switch it on.
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

void start(gui::App& app)
{
    start(app, [](std::string_view line) { std::cerr << line << '\n' << std::flush; });
}

void start(gui::App& app, gui::UniqueFn<void(std::string_view)> sink)
{
    // A call that finds tracing not requested leaves t_started false, so it does not use up the
    // one start that acts.
    if (!requested(std::getenv("ORVILAN_FRAME_TRACE")) || t_started)
        return;
    t_started = true;
    auto samples = std::make_shared<std::vector<FrameSample>>();
    app.on_frame_drawn([samples](gui::WindowId window, std::chrono::nanoseconds draw, gui::App&) {
           samples->push_back({ window, draw });
       })
        .detach();
    auto shared_sink = std::make_shared<gui::UniqueFn<void(std::string_view)>>(std::move(sink));
    // The lambda passes copies of both pointers as coroutine parameters, so the running task does
    // not depend on the lambda's own captures.
    app.spawn([samples, shared_sink](
                  gui::AsyncApp cx) { return report_every_interval(cx, samples, shared_sink); })
        .detach();
}

void set_cable_window(std::optional<gui::WindowId> window)
{
    t_cable = window;
}

void set_window_name(gui::WindowId window, std::optional<std::string> name)
{
    if (name)
        t_names.insert_or_assign(window, std::move(*name));
    else
        t_names.erase(window);
}

Timed::Timed(std::string_view name)
    : m_name(name)
{
    if (t_started)
        m_start = std::chrono::steady_clock::now();
}

Timed::~Timed()
{
    // Without a start time the span began while tracing was off, and the clock is not read here
    // either.
    if (!m_start)
        return;
    auto elapsed = std::chrono::steady_clock::now() - *m_start;
    if (!t_started)
        return;
    // The key is a view, not a copy, and stays in the map until the spans are taken and printed;
    // the name must therefore outlive the span, as a string literal does.
    SpanTotal& entry = t_spans[m_name];
    entry.count += 1;
    entry.total += std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
}

std::map<std::string_view, SpanTotal> take_spans()
{
    return std::exchange(t_spans, {});
}

std::string report(std::span<const FrameSample> samples, const std::map<gui::WindowId, std::string>& labels,
    std::chrono::nanoseconds interval, std::optional<double> ui_thread_busy)
{
    double seconds = seconds_of(interval);
    std::string line = "frame-trace " + fixed(seconds, 1) + "s";
    line += ui_thread_busy ? " ui-thread " + fixed(*ui_thread_busy * 100, 0) + "%"
                           : std::string(" ui-thread ?");
    if (samples.empty())
        return line + " | no frames";
    std::map<gui::WindowId, std::vector<double>> by_window;
    for (const FrameSample& sample : samples)
        by_window[sample.window].push_back(milliseconds(sample.draw));
    // An entry exists only because a sample created it, so draws has at least one element for
    // back() and the mean.
    for (auto& [window, draws] : by_window) {
        std::stable_sort(
            draws.begin(), draws.end(), [](double a, double b) { return std::strong_order(a, b) < 0; });
        size_t n = draws.size();
        double sum = 0;
        for (double draw : draws)
            sum += draw;
        // Nearest-rank percentile, counted from 1: 30 draws give ceil(28.5) = 29, hence draws[28].
        // The clamp keeps the rank within 1 to n.
        size_t rank = std::min(std::max(size_t(std::ceil(double(n) * 0.95)), size_t(1)), n);
        // A window that closed during the interval still has samples but no label, so it falls
        // back to its number.
        auto label = labels.find(window);
        line += " | " + (label != labels.end() ? label->second : "window " + std::to_string(window.value));
        line += " " + fixed(double(n) / seconds, 0) + "/s mean " + fixed(sum / double(n), 2) + " p95 "
            + fixed(draws[rank - 1], 2) + " max " + fixed(draws.back(), 2) + " ms";
    }
    return line;
}

std::string frames_line(const std::map<gui::WindowId, std::pair<std::string, uint64_t>>& windows)
{
    std::string line = "frames-drawn";
    for (const auto& [window, named] : windows)
        line += " | " + named.first + " " + std::to_string(named.second);
    return line;
}

std::string spans_line(const std::map<std::string_view, SpanTotal>& spans, std::chrono::nanoseconds interval)
{
    double seconds = seconds_of(interval);
    std::string line = "frame-spans";
    for (const auto& [name, total] : spans) {
        // With 120 spans totalling 14.4 ms over 2 s, this prints "60/s mean 0.12 ms (7 ms/s)". The
        // last figure is the time spent per second of wall clock.
        double total_ms = milliseconds(total.total);
        line += " | " + std::string(name) + " " + fixed(double(total.count) / seconds, 0) + "/s mean "
            + fixed(total_ms / std::max(double(total.count), 1.0), 2) + " ms (" + fixed(total_ms / seconds, 0)
            + " ms/s)";
    }
    return line;
}

namespace detail {
// Lets the next start act again. A span still open at this point is dropped when it closes, unless
// tracing has been started again by then.
void forget_started()
{
    t_started = false;
    t_spans.clear();
    t_names.clear();
}
} // namespace detail

} // namespace frame_trace
