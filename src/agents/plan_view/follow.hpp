// When a live reader that follows the newest session leaves it for a newer one.
#pragma once

#include <chrono>

namespace plan_view::follow {

inline constexpr std::chrono::seconds SWITCH_AFTER { 10 };

/// A newer session takes over only once the followed one has been quiet for 10 s, and only while the newer
/// one is fresh itself (changed in the last 10 s, or dated in the future: a negative age), so that an
/// agent at work is never left for a session that merely started.
constexpr bool switch_to_newer(
    std::chrono::nanoseconds candidate_age, std::chrono::nanoseconds followed_quiet)
{
    return candidate_age <= SWITCH_AFTER && followed_quiet >= SWITCH_AFTER;
}

} // namespace plan_view::follow
