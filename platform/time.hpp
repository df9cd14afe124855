// Monotonic instants, the wall clock in Unix milliseconds, and time stamp text.
#pragma once

#include "platform/result.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::time {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

/// A point on the monotonic clock: unaffected by changes of the wall clock, meaningless across
/// processes. Use it for timeouts, intervals and animation; use `unix_time_ms` for anything shown
/// or stored.
class Instant {
public:
    static Instant now() { return Instant(Clock::now()); }
    explicit Instant(Clock::time_point point)
        : m_point(point)
    {
    }

    /// Time passed since this instant; zero when it lies in the future.
    Duration elapsed() const { return now().duration_since(*this); }
    /// How long after `earlier` this instant is; zero when `earlier` is the later one.
    Duration duration_since(Instant earlier) const
    {
        return m_point > earlier.m_point ? m_point - earlier.m_point : Duration::zero();
    }
    Clock::time_point time_point() const { return m_point; }

    Instant operator+(Duration duration) const { return Instant(m_point + duration); }
    Instant operator-(Duration duration) const { return Instant(m_point - duration); }
    auto operator<=>(const Instant&) const = default;

private:
    Clock::time_point m_point;
};

/// Milliseconds since the Unix epoch by the wall clock; negative before it.
int64_t unix_time_ms();

enum class Zone { Utc, Local };
enum class Precision { Seconds, Milliseconds };

// Years outside 0000-9999 are written with more digits or a leading "-"; dates are proleptic
// Gregorian. Local time uses the offset the system's time zone has at that instant.

/// RFC 3339 in UTC with milliseconds: "2026-01-05T10:11:12.345Z".
std::string format_rfc3339(int64_t unix_ms);
/// "2026-01-05 10:11:12", or "2026-01-05 10:11:12.345" with milliseconds.
std::string format_date_time(int64_t unix_ms, Zone zone, Precision precision);
/// A stamp that sorts by time and is safe in file names: "20260105-101112".
std::string format_file_stamp(int64_t unix_ms, Zone zone);

/// Milliseconds since the Unix epoch of an RFC 3339 date and time: "2026-01-05T10:11:12.345Z",
/// "t" or a space for "T", "z" for "Z", an offset "+05:30" / "-08:00" instead of "Z", a fraction
/// of any length (digits past the third are dropped) or none. A time without a zone is refused: its
/// instant is unknown. Second 60 (a leap second) counts as the first second of the next minute.
Result<int64_t> parse_rfc3339(std::string_view text);

} // namespace platform::time
