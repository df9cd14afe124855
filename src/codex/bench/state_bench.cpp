// Streaming into one agent message through the reducer: the cost per delta must not grow with the
// message, up to its 2 MiB limit and beyond it.
#include "codex/state.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using codex::protocol::DeltaKind;
using codex::protocol::NormalizedEvent;
using codex::state::CodexViewState;

// Prose-like deltas of exactly `bytes` bytes, a line break now and then; same bytes every run.
std::vector<NormalizedEvent> deltas(size_t count, size_t bytes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::vector<NormalizedEvent> events;
    events.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        std::string text;
        while (text.size() < bytes) {
            int roll = int(random() % 9);
            text.push_back(roll == 0 ? ' ' : roll == 1 && index % 8 == 0 ? '\n' : char(letter(random)));
        }
        events.push_back({ NormalizedEvent::ItemDelta { DeltaKind::AgentMessage,
            "019a6c1e-7f2b-7c30-9d41-3b5e2a1c0f77", "turn-1", "msg_1", std::nullopt, text } });
    }
    return events;
}

void stream(benchmark::State& state, size_t already)
{
    size_t count = size_t(state.range(0));
    size_t bytes = size_t(state.range(1));
    const std::vector<NormalizedEvent> events = deltas(count, bytes, 7);
    const std::vector<NormalizedEvent> filler = deltas(already / 64, 64, 8);
    for (auto _ : state) {
        state.PauseTiming();
        auto view = std::make_unique<CodexViewState>();
        for (const NormalizedEvent& event : filler)
            view->apply(event);
        auto batch = std::make_unique<std::vector<NormalizedEvent>>(events);
        state.ResumeTiming();
        for (NormalizedEvent& event : *batch)
            view->apply(std::move(event));
        benchmark::DoNotOptimize(view->threads.begin()->second.items.back().text.size());
        state.PauseTiming(); // freeing the events and the model is not streaming
        batch.reset();
        view.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations() * count));
    state.SetBytesProcessed(int64_t(state.iterations() * count * bytes));
}

// From an empty message: 100,000 deltas of 20 bytes fill it to 2,000,000 bytes, just under its 2 MiB
// limit; half and a quarter as many fill a half and a quarter; twice as many of half the size fill
// the same 2,000,000 bytes.
void stream_into_message(benchmark::State& state)
{
    stream(state, 0);
}
BENCHMARK(stream_into_message)
    ->Args({ 25000, 20 })
    ->Args({ 50000, 20 })
    ->Args({ 100000, 20 })
    ->Args({ 200000, 10 })
    ->Unit(benchmark::kMillisecond);

// Into a message already at its 2 MiB limit: every delta moves the retained tail.
void stream_past_the_limit(benchmark::State& state)
{
    stream(state, codex::state::TEXT_LIMIT + 4096);
}
BENCHMARK(stream_past_the_limit)->Args({ 1000, 21 })->Args({ 2000, 21 })->Unit(benchmark::kMillisecond);

// For scale: the same stream when every delta sanitises the whole text again.
void resanitise_whole_text(benchmark::State& state)
{
    size_t count = size_t(state.range(0));
    const std::vector<NormalizedEvent> events = deltas(count, 21, 7);
    for (auto _ : state) {
        std::string text;
        for (const NormalizedEvent& event : events) {
            codex::state::append_bounded(
                text, std::get<NormalizedEvent::ItemDelta>(event.value).delta, codex::state::TEXT_LIMIT);
            text = codex::diagnostics::sanitize_text(text, codex::state::TEXT_LIMIT);
        }
        benchmark::DoNotOptimize(text.size());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * count));
}
BENCHMARK(resanitise_whole_text)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
