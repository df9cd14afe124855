/*
 * Turns the counts a view gathers into rates, one window at a time, and formats them as a label.
 * The results of a closed window stay readable until the next one closes.
 */
#include "brain/rarar/perf.hpp"

#include <algorithm>
#include <charconv>

namespace rarar::perf {

namespace {

// The fewest digits that read back as the same float: "60", "2.8421054".
std::string shortest(float value)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

std::string one_decimal(float value)
{
    char buffer[64];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
    return std::string(buffer, end);
}

float seconds_of(std::chrono::nanoseconds duration)
{
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    return float(whole.count()) + float((duration - whole).count()) / 1e9f;
}

} // namespace

// Over 2 s, 120 frames with 0.24 s of busy time give 60 fps and 2 ms per frame. The one-second
// minimum also keeps the divisions away from zero.
bool PerfMeter::roll(Clock::time_point now, std::optional<std::chrono::nanoseconds> cpu)
{
    auto elapsed = now - window_start;
    if (elapsed < std::chrono::seconds(1)) // a clock that went back counts as no time
        return false;
    float seconds = seconds_of(elapsed);
    frame_ms = frames > 0 ? seconds_of(busy) * 1000.0f / float(frames) : 0.0f;
    // The share needs a reading at both ends, so one missing reading leaves two windows without a
    // share. A reading that went back counts as 0.
    if (cpu && cpu_at_start) {
        float used = std::max(seconds_of(*cpu - *cpu_at_start), 0.0f);
        ui_share = std::min(used / seconds, 1.0f);
    } else {
        ui_share.reset();
    }
    fps = float(frames) / seconds;
    window_start = now;
    cpu_at_start = cpu;
    frames = 0;
    busy = std::chrono::nanoseconds { 0 };
    return true;
}

std::string perf_label(const PerfMeter& meter)
{
    std::string label = "FPS " + shortest(meter.fps) + " | BRAIN " + one_decimal(meter.frame_ms) + " MS";
    if (meter.ui_share)
        label += " | UI THREAD " + shortest(*meter.ui_share * 100.0f) + "%";
    return label;
}

} // namespace rarar::perf
