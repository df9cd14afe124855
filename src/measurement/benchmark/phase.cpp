/*
 * Names the phases of a run and steps its state machine through them one at a time, with no way
 * back and none out of Finished.
 */
#include "measurement/benchmark/phase.hpp"

#include <array>

namespace benchmark {
namespace {

struct Names {
    std::string_view name;
    std::string_view label;
};
// Rows must stay in the order of the BenchmarkPhase enumerators, because both lookups index by the
// enumerator's value without a bounds check.
constexpr std::array<Names, 7> NAMES = { {
    { "WaitingForFirstPaint", "waiting_for_first_paint" },
    { "Warmup", "warmup" },
    { "Active", "active" },
    { "ResetReplay", "reset_replay" },
    { "Lifecycle", "lifecycle" },
    { "Idle", "idle" },
    { "Finished", "finished" },
} };

} // namespace

std::string_view phase_name(BenchmarkPhase phase)
{
    return NAMES[size_t(phase)].name;
}

std::string_view ledger_label(BenchmarkPhase phase)
{
    return NAMES[size_t(phase)].label;
}

Result<void> BenchmarkStateMachine::transition(BenchmarkPhase to)
{
    // From Warmup (1) just Active (2) is accepted; the refusal returns before either field
    // changes.
    if (phase == BenchmarkPhase::Finished || size_t(to) != size_t(phase) + 1)
        return Error("invalid benchmark transition " + std::string(phase_name(phase)) + " -> "
            + std::string(phase_name(to)));
    if (phase == BenchmarkPhase::Lifecycle)
        idle_completion_scheduled = false;
    phase = to;
    return {};
}

} // namespace benchmark
