// The frame meter of the atlas brain views: frames and busy time per window of at least a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace rarar::perf {

/// Lives on the UI thread in a cell owned by its view; the painter counts frames and time, the view's
/// tick rolls it.
struct PerfMeter {
    using Clock = std::chrono::steady_clock;

    std::optional<float> ui_share; // UI-thread CPU share of the last window, 0 to 1
    float fps = 0; // of the last window
    float frame_ms = 0; // busy milliseconds per frame of the last window
    Clock::time_point window_start = Clock::now();
    std::chrono::nanoseconds busy { 0 }; // added in the current window
    std::optional<std::chrono::nanoseconds> cpu_at_start; // UI-thread CPU time at the window start
    uint32_t frames = 0; // counted in the current window

    void spend(std::chrono::nanoseconds duration) { busy += duration; }
    void count_frame() { ++frames; }
    /// Closes the window once it has lasted a whole second; true when it did.
    bool roll(Clock::time_point now, std::optional<std::chrono::nanoseconds> cpu);
};

/// "FPS 60.0 | BRAIN 2.0 MS", with " | UI THREAD 12.5%" when a CPU share is known.
std::string perf_label(const PerfMeter& meter);

} // namespace rarar::perf
