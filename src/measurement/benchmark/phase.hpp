// The phases of a measurement run, in their one allowed order.
#pragma once

#include "platform/result.hpp"

#include <cstdint>
#include <string_view>

namespace benchmark {

enum class BenchmarkPhase : uint8_t {
    WaitingForFirstPaint,
    Warmup,
    Active,
    ResetReplay,
    Lifecycle,
    Idle,
    Finished
};

/// "WaitingForFirstPaint", as transition errors name it.
std::string_view phase_name(BenchmarkPhase phase);
/// "waiting_for_first_paint", as the input ledger writes it.
std::string_view ledger_label(BenchmarkPhase phase);

struct BenchmarkStateMachine {
    bool idle_completion_scheduled = false;
    BenchmarkPhase phase = BenchmarkPhase::WaitingForFirstPaint;

    /// One step forward; anything else is refused and changes nothing.
    Result<void> transition(BenchmarkPhase to);
};

} // namespace benchmark
