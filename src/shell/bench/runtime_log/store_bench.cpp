// RuntimeLogStore::record from many threads at once, with allocations counted per thread.
#include "platform/bench/alloc_counter.hpp"
#include "shell/runtime_log/store.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using runtime_log::RuntimeLogCategory;
using runtime_log::RuntimeLogLevel;
using runtime_log::RuntimeLogStore;

// One store for all threads of a run, as in the application.
RuntimeLogStore& shared_store()
{
    static RuntimeLogStore store;
    return store;
}

void record_concurrently(benchmark::State& state, const std::string& message)
{
    RuntimeLogStore& store = shared_store();
    if (state.thread_index() == 0) {
        // Start-up: every slot of the ring has held a message of this length once.
        for (size_t index = 0; index < 2 * runtime_log::CAPACITY; ++index)
            store.record(RuntimeLogLevel::Info, RuntimeLogCategory::Worker, message);
    }
    uint64_t allocations_before = platform::alloc_counter::this_thread();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.record(RuntimeLogLevel::Info, RuntimeLogCategory::Worker, message));
    state.counters["allocations"] = benchmark::Counter(
        double(platform::alloc_counter::this_thread() - allocations_before), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
}

void record_short(benchmark::State& state)
{
    static const std::string message = "desktop mode selected CHAT";
    record_concurrently(state, message);
}

void record_long(benchmark::State& state)
{
    static const std::string message(300, 'x');
    record_concurrently(state, message);
}

void record_cut(benchmark::State& state)
{
    static const std::string message = [] {
        std::string text;
        for (int index = 0; index < 700; ++index)
            text += "\u00e9";
        return text;
    }();
    record_concurrently(state, message);
}

BENCHMARK(record_short)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(record_long)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(record_cut)->Threads(1)->Threads(8)->UseRealTime();

} // namespace
