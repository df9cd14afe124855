// How much active time the current plan run still needs, from how long its finished steps took. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace plan_view::eta {

struct Estimate {
    /// From the 25th and 75th percentile step times; only with at least 4 samples.
    std::optional<std::pair<int64_t, int64_t>> range;
    /// From the median step time.
    int64_t expected = 0;
    uint64_t samples = 0;
    /// The samples are the earlier runs' steps: the current run has finished fewer than 2.
    bool from_earlier = false;
    /// 0 low, 1 medium, 2 high.
    uint8_t confidence = 0;
    bool operator==(const Estimate&) const = default;
};

/// `current` and `earlier`: active times of finished steps; `running`: the active time so far of the step
/// in progress; `pending`: steps not started.
std::optional<Estimate> estimate(std::span<const int64_t> current, std::span<const int64_t> earlier,
    std::optional<int64_t> running, uint64_t pending);

/// The value at fraction `p` of sorted samples, interpolated and rounded half away from zero.
int64_t quantile(std::span<const int64_t> sorted, double p);

} // namespace plan_view::eta
