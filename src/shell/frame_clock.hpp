// The pacer of frame-driven tasks (detached windows, tours, the companion, the canvas): about 60 a
// second, by sleeping on a background thread so that the UI thread never blocks.
#pragma once

#include "gui/core/executor.hpp"

#include <chrono>
#include <optional>

namespace frame_clock {

/// Exactly 16.667 ms, not 16 or 17.
inline constexpr std::chrono::nanoseconds FRAME { 16'667'000 };

/// One per task that it paces; lives as long as that task.
class FrameClock {
public:
    explicit FrameClock(gui::AsyncApp app)
        : m_app(std::move(app))
    {
    }
    /// Completes one full frame later, however late the caller was, and notes that instant in `last`.
    gui::Task<> next();
    std::optional<std::chrono::steady_clock::time_point> last() const { return m_last; }

private:
    gui::AsyncApp m_app;
    std::optional<std::chrono::steady_clock::time_point> m_last;
};

} // namespace frame_clock
