// Ranking the palette per keystroke and searching a long transcript, on seeded synthetic data.
#include "discovery/app/discovery_desk.hpp"
#include "discovery/desktop_discovery/find.hpp"
#include "discovery/desktop_discovery/palette.hpp"
#include "discovery/tests/fake_discovery_host.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace desktop_discovery;

const char* const WORDS[] = { "brain", "refactor", "plan", "review", "tests", "deploy", "Codex", "session",
    "memory", "canvas", "fix", "the", "parser", "éclair", "Ünïcode", "flaky", "build", "cache" };

std::string words(std::mt19937& random, size_t count)
{
    std::uniform_int_distribution<size_t> pick(0, std::size(WORDS) - 1);
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += WORDS[pick(random)];
    }
    return text;
}

std::vector<PaletteEntry> palette(size_t count)
{
    std::mt19937 random(7);
    std::vector<PaletteEntry> entries;
    for (size_t i = 0; i < count; ++i) {
        auto section = PaletteSection(i % 3);
        entries.push_back(PaletteEntry { "entry:" + std::to_string(i), words(random, 4),
            i % 2 ? std::optional<std::string>("ORVILAN chat") : std::nullopt,
            palette_target::NativeChat { std::to_string(i) }, random(), false, section });
    }
    return entries;
}

// A fresh copy per keystroke, as the palette rebuilds its entries; the copy is outside the timing.
void rank(benchmark::State& state, const char* query)
{
    const auto entries = palette(size_t(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto copy = entries;
        state.ResumeTiming();
        benchmark::DoNotOptimize(rank_palette(std::move(copy), query, PALETTE_LIMIT));
    }
}

void BM_RankPaletteEmptyQuery(benchmark::State& state)
{
    rank(state, "");
}
void BM_RankPaletteTyped(benchmark::State& state)
{
    rank(state, "re");
}
BENCHMARK(BM_RankPaletteEmptyQuery)->Arg(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RankPaletteTyped)->Arg(5000)->Unit(benchmark::kMicrosecond);

// About 20 MB of messages, some of them not ASCII, with a rare needle.
std::vector<FindTextRow> transcript()
{
    std::mt19937 random(11);
    std::vector<FindTextRow> rows;
    size_t bytes = 0;
    for (size_t i = 0; bytes < 20u << 20; ++i) {
        std::string text = words(random, 300);
        if (i % 97 == 0)
            text += " needle";
        bytes += text.size();
        rows.push_back(FindTextRow { "native:message:" + std::to_string(i), std::move(text) });
    }
    return rows;
}

void BM_FindInTranscript20MB(benchmark::State& state)
{
    const auto rows = transcript();
    for (auto _ : state) {
        FindInChatState find;
        find.open(FindSurface::Orvilan, "conversation");
        find.set_local_query("Needle", rows);
        benchmark::DoNotOptimize(find.matches.size());
    }
}
BENCHMARK(BM_FindInTranscript20MB)->Unit(benchmark::kMillisecond);

// One edit of the find field with the bar open on a 20 MB conversation, as the window runs it: the host
// hands the conversation's rows over (a copy, as the window's host builds them from the messages), the
// controller searches them and the count is read for the bar.
void BM_FindQueryChangeThroughDesk20MB(benchmark::State& state)
{
    discovery_testing::FakeHost host;
    app::DiscoveryDesk desk(host);
    host.desk = &desk;
    host.surface = { { FindSurface::Orvilan, "conversation" } };
    host.rows = transcript();
    desk.open_find_in_chat();
    bool upper = false;
    size_t matches = 0;
    for (auto _ : state) {
        host.type(app::DiscoveryField::Find, upper ? "Needle" : "needle");
        upper = !upper;
        matches = desk.find.matches.size();
        benchmark::DoNotOptimize(desk.find.count_label());
        state.PauseTiming();
        host.calls.clear();
        state.ResumeTiming();
    }
    state.counters["matches"] = double(matches);
}
BENCHMARK(BM_FindQueryChangeThroughDesk20MB)->Unit(benchmark::kMillisecond);

} // namespace
