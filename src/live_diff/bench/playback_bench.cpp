// Edit playback: colouring one edit of a 2,000-line file from its whole texts, and the player's work in one
// frame at the fastest speed step with 200 rows on screen.
#include "live_diff/animator.hpp"
#include "live_diff/highlight.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace live_diff;
using transcript::DiffLine;
using transcript::FileEdit;
using transcript::Hunk;
using transcript::LineKind;

// A 2,000-line source of ordinary code in the language, and an edit of three hunks across it.
struct Workload {
    std::string before;
    FileEdit edit;
};

Workload typescript_workload()
{
    Workload out;
    std::vector<std::string> lines;
    for (int i = 0; lines.size() < 2000; ++i) {
        std::string n = std::to_string(i);
        for (std::string line :
            std::initializer_list<std::string> {
                "export function compute" + n + "(items: Item[], limit: number): Result {",
                "  const total = items.filter((item) => item.size > " + n + ").length;",
                "  if (total > limit) {", "    return { ok: false, message: `too many: ${total}` };", "  }",
                "  // keep the first ones", "  return { ok: true, value: items.slice(0, limit) };", "}", "" })
            lines.push_back(line);
    }
    for (const std::string& line : lines)
        out.before += line + "\n";
    out.edit.path = "src/compute.ts";
    out.edit.kind = transcript::EditKind::Update;
    for (uint32_t start : { 100u, 1000u, 1900u }) {
        Hunk hunk { start, start, {} };
        hunk.lines.push_back({ LineKind::Context, lines[start - 1] });
        hunk.lines.push_back({ LineKind::Removed, lines[start] });
        hunk.lines.push_back({ LineKind::Added, "  const total = items.length; // simpler" });
        for (uint32_t i = start + 1; i < start + 4; ++i)
            hunk.lines.push_back({ LineKind::Context, lines[i] });
        out.edit.hunks.push_back(std::move(hunk));
    }
    return out;
}

void BM_HighlightEditWholeText2000Lines(benchmark::State& state)
{
    Workload work = typescript_workload();
    highlight::SourceTexts sources { .before = work.before };
    // A parse past its limit leaves the rows plain and would be timed as a fast colouring: under callgrind
    // the default limit is too short.
    const syntax::Limits limits { .parse_time = std::chrono::seconds(60) };
    // Compiles the queries once, as the first job does.
    std::optional<highlight::EditHighlights> first = highlight::highlight_edit(work.edit, sources, limits);
    auto coloured = [](const highlight::RowRuns& rows) {
        return std::any_of(rows.begin(), rows.end(), [](const auto& row) { return !row.second.empty(); });
    };
    if (!first || !coloured(first->before_rows) || !coloured(first->after_rows))
        state.SkipWithError("rows left plain");
    for (auto _ : state) {
        std::optional<highlight::EditHighlights> colours
            = highlight::highlight_edit(work.edit, sources, limits);
        benchmark::DoNotOptimize(colours);
    }
}
BENCHMARK(BM_HighlightEditWholeText2000Lines)->Unit(benchmark::kMillisecond);

// A session editing one 2,000-line file again and again: each edit changes another line of the text the one
// before left, and the file's last colouring is kept as the colour cache keeps it. No edit repeats.
void BM_HighlightEditChain2000Lines(benchmark::State& state)
{
    constexpr size_t CHAIN = 200;
    Workload work = typescript_workload();
    std::vector<std::string> lines;
    for (size_t start = 0; start < work.before.size();) {
        size_t end = work.before.find('\n', start);
        lines.push_back(work.before.substr(start, end - start));
        start = end + 1;
    }
    auto joined = [&] {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text;
    };
    std::vector<std::pair<FileEdit, highlight::SourceTexts>> chain;
    for (size_t i = 0; i < CHAIN; ++i) {
        const uint32_t start = uint32_t(1 + (i * 389) % (lines.size() - 5));
        FileEdit edit;
        edit.path = "src/compute.ts";
        edit.kind = transcript::EditKind::Update;
        Hunk hunk { start, start, {} };
        hunk.lines.push_back({ LineKind::Context, lines[start - 1] });
        hunk.lines.push_back({ LineKind::Removed, lines[start] });
        const std::string before = joined();
        lines[start] += " // edit " + std::to_string(i);
        hunk.lines.push_back({ LineKind::Added, lines[start] });
        for (uint32_t j = start + 1; j < start + 4; ++j)
            hunk.lines.push_back({ LineKind::Context, lines[j] });
        edit.hunks.push_back(std::move(hunk));
        chain.emplace_back(std::move(edit), highlight::SourceTexts { .before = before });
    }
    const syntax::Limits limits { .parse_time = std::chrono::seconds(60) };
    highlight::Memory memory;
    // The first edit untimed: the queries compiled, the file's parse kept.
    highlight::highlight_edit(chain.front().first, chain.front().second, limits, &memory);
    size_t next = 1;
    for (auto _ : state) {
        if (next == chain.size()) {
            state.SkipWithError("the chain of edits ran out");
            break;
        }
        const auto& [edit, sources] = chain[next++];
        std::optional<highlight::EditHighlights> colours
            = highlight::highlight_edit(edit, sources, limits, &memory);
        if (!colours || colours->after_rows.empty() || colours->before_rows.empty())
            state.SkipWithError("rows left plain");
        benchmark::DoNotOptimize(colours);
    }
}
BENCHMARK(BM_HighlightEditChain2000Lines)->Iterations(150)->Unit(benchmark::kMillisecond);

// A new 2,000-line file, as a Write gives it: the whole text parsed and every row's runs made, the file's
// colouring kept for the next edit.
void BM_HighlightNewFile2000Lines(benchmark::State& state)
{
    Workload work = typescript_workload();
    FileEdit edit;
    edit.path = "src/compute.ts";
    edit.kind = transcript::EditKind::Create;
    Hunk hunk { 0, 1, {} };
    for (size_t start = 0; start < work.before.size();) {
        size_t end = work.before.find('\n', start);
        hunk.lines.push_back({ LineKind::Added, work.before.substr(start, end - start) });
        start = end + 1;
    }
    edit.hunks.push_back(std::move(hunk));
    const syntax::Limits limits { .parse_time = std::chrono::seconds(60) };
    highlight::Memory memory;
    highlight::highlight_edit(edit, {}, limits, &memory); // the queries
    for (auto _ : state) {
        state.PauseTiming();
        memory.clear();
        state.ResumeTiming();
        std::optional<highlight::EditHighlights> colours
            = highlight::highlight_edit(edit, {}, limits, &memory);
        if (!colours || colours->after_rows.size() != edit.hunks.front().lines.size())
            state.SkipWithError("rows left plain");
        benchmark::DoNotOptimize(colours);
    }
}
BENCHMARK(BM_HighlightNewFile2000Lines)->Unit(benchmark::kMillisecond);

// 200 rows: 60 context, 40 removed, 100 added, in four hunks.
transcript::SessionEvent big_edit(int index)
{
    FileEdit edit;
    edit.path = "src/file" + std::to_string(index) + ".ts";
    edit.stamp.time_ms = 1'700'000'000'000 + index;
    for (uint32_t h = 0; h < 4; ++h) {
        Hunk hunk { 1 + h * 100, 1 + h * 100, {} };
        for (int i = 0; i < 15; ++i)
            hunk.lines.push_back(
                { LineKind::Context, "    const unchanged = value * " + std::to_string(i) + ";" });
        for (int i = 0; i < 10; ++i)
            hunk.lines.push_back({ LineKind::Removed, "    old(" + std::to_string(i) + ");" });
        for (int i = 0; i < 25; ++i)
            hunk.lines.push_back({ LineKind::Added, "    next(value, " + std::to_string(i) + ");" });
        edit.hunks.push_back(std::move(hunk));
    }
    return transcript::SessionEvent::Edit { transcript::Shared<FileEdit>::make(std::move(edit)) };
}

void BM_PlayerFrameAt20xWith200Rows(benchmark::State& state)
{
    const bool human = state.range(0) != 0;
    auto fresh = [&] {
        animator::Player player;
        player.human = human;
        player.speed_index = 7;
        std::vector<transcript::SessionEvent> events;
        for (int i = 0; i < 64; ++i)
            events.push_back(big_edit(i));
        player.push(std::move(events));
        return player;
    };
    animator::Player player = fresh();
    size_t rows = 0;
    for (auto _ : state) {
        player.advance(std::chrono::microseconds(16'667));
        animator::Frame frame = player.current->frame(player.now);
        rows += frame.rows.size();
        benchmark::DoNotOptimize(frame);
        if (player.queue.empty() && player.current->phase_at(player.now) == animator::EditPhase::Done) {
            state.PauseTiming();
            player = fresh();
            state.ResumeTiming();
        }
    }
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlayerFrameAt20xWith200Rows)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace
