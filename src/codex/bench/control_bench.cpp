// Streaming through task control: a runtime's deltas drained in queue-sized batches, merged and folded
// into one agent message, as the poll tick and the render pass do. The whole stream must cost time in
// proportion to its length, and no one drain may hold the UI thread for a frame's budget.
#include "codex/control/control.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using codex::protocol::DeltaKind;
using codex::protocol::NormalizedEvent;
using codex::runtime::CodexRuntimeEvent;

constexpr const char* BENCH_THREAD = "019a6c1e-7f2b-7c30-9d41-3b5e2a1c0f77";
constexpr size_t DELTA_BYTES = 20;

// A runtime whose queue the benchmark fills, at most a real queue's capacity at a time.
struct QueuePort final : codex::control::RuntimePort {
    Queued send(codex::runtime::CodexRuntimeCommand) override { return Queued::Sent; }
    void drain(std::vector<CodexRuntimeEvent>& into) override
    {
        size_t count = std::min(queued.size(), codex::runtime::EVENT_CAPACITY);
        for (size_t index = 0; index < count; ++index) {
            into.push_back(std::move(queued.front()));
            queued.pop_front();
        }
    }
    std::deque<CodexRuntimeEvent> queued;
};

struct Desk {
    Desk()
    {
        codex::control::RuntimeFactory factory { .local = [this](codex::settings::CodexClientSettings) {
            auto made = std::make_unique<QueuePort>();
            port = made.get();
            return std::unique_ptr<codex::control::RuntimePort>(std::move(made));
        } };
        control = std::make_unique<codex::control::TaskControl>(
            codex::settings::CodexClientSettings {}, std::nullopt, std::move(factory), host);
        control->initialize(1000);
        push({ CodexRuntimeEvent::State { codex::state::RuntimeState::Ready, "Ready", std::nullopt } });
        codex::state::CodexViewState& view = *control->servers();
        view.thread_mut(BENCH_THREAD);
        view.attach(BENCH_THREAD);
        auto turn = platform::json::Object { { "id", "turn-1" }, { "status", "inProgress" } };
        push({ CodexRuntimeEvent::Normalized {
            { NormalizedEvent::TurnStarted { BENCH_THREAD, std::move(turn) } } } });
        control->consume_events();
    }
    void push(decltype(CodexRuntimeEvent::value) value) { port->queued.push_back({ 1, std::move(value) }); }

    codex::control::ControlHost host;
    QueuePort* port = nullptr;
    std::unique_ptr<codex::control::TaskControl> control;
};

// Prose-like deltas of `DELTA_BYTES` bytes; the same every run.
void queue_deltas(Desk& desk, size_t count)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    for (size_t index = 0; index < count; ++index) {
        std::string text;
        while (text.size() < DELTA_BYTES)
            text.push_back(random() % 9 == 0 ? ' ' : char(letter(random)));
        desk.push({ CodexRuntimeEvent::Normalized { { NormalizedEvent::ItemDelta {
            DeltaKind::AgentMessage, BENCH_THREAD, "turn-1", "msg_1", std::nullopt, std::move(text) } } } });
    }
}

// n deltas, drained a queue at a time until none is left; 100,000 make a message of about 2 MiB.
void BM_ControlStreamsIntoOneMessage(benchmark::State& state)
{
    const size_t count = size_t(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Desk desk;
        queue_deltas(desk, count);
        state.ResumeTiming();
        while (!desk.port->queued.empty())
            desk.control->consume_events();
        benchmark::DoNotOptimize(desk.control->servers()->threads);
    }
    state.SetComplexityN(int64_t(count));
    state.SetBytesProcessed(int64_t(state.iterations() * count * DELTA_BYTES));
}
BENCHMARK(BM_ControlStreamsIntoOneMessage)
    ->RangeMultiplier(2)
    ->Range(12500, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// 10,000 deltas arriving while the window draws: each frame drains what the queue holds. The worst
// single drain is the UI thread's longest stall.
void BM_ControlWorstFrameDrain(benchmark::State& state)
{
    double worst_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Desk desk;
        queue_deltas(desk, 10000);
        state.ResumeTiming();
        while (!desk.port->queued.empty()) {
            auto start = std::chrono::steady_clock::now();
            desk.control->consume_events();
            std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
            worst_ms = std::max(worst_ms, took.count());
        }
    }
    state.counters["worst_drain_ms"] = worst_ms;
}
BENCHMARK(BM_ControlWorstFrameDrain)->Unit(benchmark::kMillisecond);

} // namespace
