/*
 * Reads a monotonic clock, so changing the system's date leaves deadlines alone.
 */
#include "gui/core/clock.hpp"

namespace gui {

Instant SystemClock::now() const
{
    return std::chrono::duration_cast<Instant>(std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace gui
