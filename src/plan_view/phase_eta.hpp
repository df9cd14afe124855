// How much agent time the open phases of a plan still need, from the active time finished phases took.
// Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace plan_view::phase_eta {

struct PhaseEstimate {
    /// With the middle phase time; absent with fewer than 3 samples.
    std::optional<int64_t> median_ms;
    int64_t low_ms = 0;
    int64_t high_ms = 0;
    /// Positive samples used.
    uint64_t finished = 0;
    /// 0 under 3 samples, 1 for 3 to 5, 2 from 6.
    uint8_t confidence = 0;
    bool operator==(const PhaseEstimate&) const = default;
};

/// `samples`: active times of finished phases (non-positive ones ignored); `running`: the time each phase
/// under way has had so far; `not_started`: phases not started.
std::optional<PhaseEstimate> estimate(
    std::span<const int64_t> samples, std::span<const int64_t> running, uint64_t not_started);

} // namespace plan_view::phase_eta
