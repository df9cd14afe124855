// The work of one 20 ms simulation tick on the Classic fixture.
#include "brain/fixture/fixture.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const fixture::Fixture& classic()
{
    static const std::shared_ptr<const fixture::Fixture> built
        = std::make_shared<const fixture::Fixture>(std::move(*fixture::Fixture::embedded()));
    return *built;
}

void pool_update_stimulus(benchmark::State& state)
{
    std::vector<fixture::SignalSlot> pool(fixture::SIGNAL_POOL_SIZE);
    uint64_t time_ms = 0;
    for (auto _ : state) {
        auto updated = classic().update_signal_pool_with_budget(
            time_ms, { 0.2f, 0.6f, 1.0f }, 2048, pool, 0.88f, 1.0f);
        benchmark::DoNotOptimize(updated);
        benchmark::DoNotOptimize(pool.data());
        time_ms += 20;
    }
}
BENCHMARK(pool_update_stimulus)->Unit(benchmark::kMicrosecond);

// A stimulus tick as the worker runs it: update the pool, then copy the active signals for the frame.
void tick_update_and_copy(benchmark::State& state)
{
    std::vector<fixture::SignalSlot> pool(fixture::SIGNAL_POOL_SIZE);
    uint64_t time_ms = 0;
    for (auto _ : state) {
        auto updated = classic().update_signal_pool_with_budget(
            time_ms, { 0.2f, 0.6f, 1.0f }, 2048, pool, 0.88f, 1.0f);
        benchmark::DoNotOptimize(updated);
        auto signals = fixture::Fixture::copy_active_signals(pool);
        benchmark::DoNotOptimize(signals.data());
        time_ms += 20;
    }
}
BENCHMARK(tick_update_and_copy)->Unit(benchmark::kMicrosecond);

} // namespace
