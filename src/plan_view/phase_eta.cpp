/*
 * Turns the times of finished phases into low, high and, from three samples on, middle estimates
 * of the time left. The positive samples are sorted, a typical phase time is picked for each
 * bound, and the same sum over the open phases then runs once per bound.
 */
#include "plan_view/phase_eta.hpp"

#include "plan_view/eta.hpp"

#include <algorithm>
#include <vector>

namespace plan_view::phase_eta {

std::optional<PhaseEstimate> estimate(
    std::span<const int64_t> samples, std::span<const int64_t> running, uint64_t not_started)
{
    if (running.empty() && not_started == 0)
        return std::nullopt;
    std::vector<int64_t> sorted;
    for (int64_t sample : samples) {
        if (sample > 0)
            sorted.push_back(sample);
    }
    // Without a positive sample there is no typical time to work from, even when phases are open.
    if (sorted.empty())
        return std::nullopt;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    int64_t low;
    int64_t high;
    std::optional<int64_t> middle;
    if (n <= 2) {
        // Half the shortest to twice the longest, per phase.
        low = int64_t(double(sorted.front()) * 0.5);
        high = int64_t(double(sorted.back()) * 2.0);
    } else if (n == 3) {
        low = sorted[0];
        middle = sorted[1];
        high = sorted[2];
    } else {
        low = eta::quantile(sorted, 0.25);
        middle = eta::quantile(sorted, 0.5);
        high = eta::quantile(sorted, 0.75);
    }
    // A phase past the typical time still counts for a fifth of it.
    auto left = [&](int64_t typical) {
        // With typical 100, two phases not started and one running for 90, the sum is 200 +
        // max(10, 20) = 220. A negative elapsed time counts as 0.
        int64_t total = int64_t(not_started) * typical;
        for (int64_t elapsed : running)
            total += std::max(typical - std::max<int64_t>(elapsed, 0), int64_t(0.2 * double(typical)));
        return total;
    };
    PhaseEstimate result;
    result.low_ms = left(low);
    result.high_ms = left(high);
    if (middle)
        result.median_ms = left(*middle);
    result.finished = n;
    result.confidence = n < 3 ? 0 : n < 6 ? 1 : 2;
    return result;
}

} // namespace plan_view::phase_eta
