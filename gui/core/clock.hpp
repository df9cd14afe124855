// The time every deadline in the layer reads; tests swap in a clock they move by hand.
#pragma once

#include <chrono>

namespace gui {

/// Nanoseconds since the clock's own epoch.
using Instant = std::chrono::nanoseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

/// std::chrono::steady_clock.
class SystemClock final : public Clock {
public:
    Instant now() const override;
};

/// Stands still until `advance()`; starts at one second so "zero" never means "unset".
class ManualClock final : public Clock {
public:
    Instant now() const override { return m_now; }
    void advance(std::chrono::nanoseconds delta) { m_now += delta; }
    void set(Instant instant) { m_now = instant; }

private:
    Instant m_now = std::chrono::seconds(1);
};

} // namespace gui
