// Reading Claude Code transcripts: record interpretation against a plain DOM parse of the same lines, the
// whole incremental reader over a file, and the time from an appended line to a subscriber's queue.
#include "agents/bench/live_diff/synthetic_transcript.hpp"
#include "agents/live_diff/hub.hpp"
#include "agents/live_diff/tailer.hpp"
#include "agents/live_diff/transcript.hpp"
#include "agents/live_diff/transcript_direct_stream.hpp"
#include "agents/live_diff/transcript_scan.hpp"
#include "agents/live_diff/transcript_view.hpp"
#include "platform/bench/alloc_counter.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

namespace {

using live_diff::bench::Mix;
using live_diff::bench::Transcript;
using live_diff::transcript::SessionEvent;

constexpr size_t MEGABYTES = 200;
constexpr uint64_t SEED = 42;

const Transcript& corpus(Mix mix)
{
    if (mix == Mix::Realistic) {
        static const Transcript realistic
            = live_diff::bench::synthetic_transcript(MEGABYTES, Mix::Realistic, SEED);
        return realistic;
    }
    if (mix == Mix::EventHeavy) {
        static const Transcript busy
            = live_diff::bench::synthetic_transcript(MEGABYTES, Mix::EventHeavy, SEED);
        return busy;
    }
    static const Transcript skipped = live_diff::bench::synthetic_transcript(MEGABYTES, Mix::Skipped, SEED);
    return skipped;
}

// Tool calls and results of a busy run whose lines average `line_bytes`, made once per length.
const Transcript& busy_corpus(size_t line_bytes)
{
    constexpr size_t BUSY_MEGABYTES = 64;
    static std::map<size_t, Transcript> made;
    auto found = made.find(line_bytes);
    if (found == made.end())
        found = made.emplace(line_bytes, live_diff::bench::busy_transcript(BUSY_MEGABYTES, line_bytes, SEED))
                    .first;
    return found->second;
}

// Bytes and lines per second, and the mean line and its cost: a cost per line that does not shrink with
// the line shows as time per line rather than as throughput.
void count_lines(benchmark::State& state, const Transcript& transcript)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(transcript.text.size()));
    state.counters["lines"] = double(transcript.lines.size());
    state.counters["line_bytes"] = double(transcript.text.size()) / double(transcript.lines.size());
    state.counters["per_line"] = benchmark::Counter(double(transcript.lines.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The parser's own form: each line's events borrowed into one batch, cleared between lines as a reader
// clears it between reads. Lines are read where they lie in the padded text, as the reader reads them in its
// buffer and as the DOM parse below reads them.
void parse_lines(benchmark::State& state, const Transcript& transcript)
{
    const simdjson::padded_string padded(transcript.text);
    live_diff::transcript::view::Batch batch;
    size_t produced = 0;
    // The first pass warms the batch and the thread's parser; the steady state is counted after it.
    uint64_t allocations = 0;
    bool warm = false;
    for (auto _ : state) {
        if (!warm) {
            state.PauseTiming();
            for (const std::string_view line : transcript.lines) {
                const std::string_view in_place(
                    padded.data() + (line.data() - transcript.text.data()), line.size());
                live_diff::transcript::parse_events(
                    in_place, live_diff::transcript::Origin::Main, batch, { .readable_past_end = true });
                batch.clear();
            }
            allocations = platform::alloc_counter::this_thread();
            warm = true;
            state.ResumeTiming();
        }
        for (const std::string_view line : transcript.lines) {
            const std::string_view in_place(
                padded.data() + (line.data() - transcript.text.data()), line.size());
            live_diff::transcript::parse_events(
                in_place, live_diff::transcript::Origin::Main, batch, { .readable_past_end = true });
            produced += batch.size();
            batch.clear();
        }
    }
    const double allocated = double(platform::alloc_counter::this_thread() - allocations);
    count_lines(state, transcript);
    state.counters["events"] = double(produced) / double(state.iterations());
    state.counters["allocs_per_event"] = produced ? allocated / double(produced) : 0.0;
    state.SetLabel(std::string("simdjson ") + simdjson::get_active_implementation()->name());
}

// The owned form, every event copied out of its line as a consumer that keeps them all would.
void own_lines(benchmark::State& state, const Transcript& transcript)
{
    std::vector<SessionEvent> events;
    size_t produced = 0;
    const uint64_t allocations = platform::alloc_counter::this_thread();
    for (auto _ : state) {
        for (const std::string_view line : transcript.lines) {
            live_diff::transcript::parse_events(line, live_diff::transcript::Origin::Main, events);
            produced += events.size();
            events.clear();
        }
    }
    count_lines(state, transcript);
    state.counters["events"] = double(produced) / double(state.iterations());
    state.counters["allocs_per_event"]
        = produced ? double(platform::alloc_counter::this_thread() - allocations) / double(produced) : 0.0;
}

// The same lines through simdjson's DOM parser, every value of every line parsed, nothing kept.
void dom_parse_lines(benchmark::State& state, const Transcript& transcript)
{
    const simdjson::padded_string padded(transcript.text);
    simdjson::dom::parser parser;
    size_t longest = 0;
    for (const std::string_view line : transcript.lines)
        longest = std::max(longest, line.size());
    if (parser.allocate(longest) != simdjson::SUCCESS)
        state.SkipWithError("no memory for the parser");
    size_t failures = 0;
    for (auto _ : state) {
        for (const std::string_view line : transcript.lines) {
            const char* start = padded.data() + (line.data() - transcript.text.data());
            // The whole text is padded, so each line may be read past its end.
            simdjson::dom::element root;
            failures += parser.parse(start, line.size(), false).get(root) != simdjson::SUCCESS;
            benchmark::DoNotOptimize(root);
        }
    }
    count_lines(state, transcript);
    state.counters["failures"] = double(failures) / double(state.iterations());
}

void parse_events(benchmark::State& state, Mix mix)
{
    parse_lines(state, corpus(mix));
}

void dom_parse(benchmark::State& state, Mix mix)
{
    dom_parse_lines(state, corpus(mix));
}

// Busy runs at line lengths from the shortest tool results to long outputs; the DOM parse of the same lines
// is the baseline that the interpretation is held to.
void parse_events_busy(benchmark::State& state)
{
    parse_lines(state, busy_corpus(size_t(state.range(0))));
}

// The same lines with the forward pass on its generic build, where the CPU runs the AVX2 one too: what the
// kernel is worth, in one run.
void parse_events_busy_generic(benchmark::State& state)
{
    namespace stream = live_diff::transcript::direct::stream;
    const stream::Kernel best = stream::kernel();
    stream::use_kernel(stream::Kernel::generic);
    parse_lines(state, busy_corpus(size_t(state.range(0))));
    stream::use_kernel(best);
}

void own_events_busy(benchmark::State& state)
{
    own_lines(state, busy_corpus(size_t(state.range(0))));
}

void dom_parse_busy(benchmark::State& state)
{
    dom_parse_lines(state, busy_corpus(size_t(state.range(0))));
}

// What a user line of a busy session without a patch (most tool results) is asked before it is decoded: all
// keys in one pass, or one search per key as a plain pre-screen would. Both give the same answers.
void user_line_keys(benchmark::State& state, bool one_pass)
{
    using live_diff::transcript::Needle;
    using live_diff::transcript::NeedleSet;
    static constexpr std::array<std::string_view, 6> KEYS = { R"("tool_use_id")", R"("is_error":true)",
        R"("backgroundTaskId")", R"("async_launched")", "Plan updated: step ", "Plan shown (" };
    const Transcript& transcript = corpus(Mix::EventHeavy);
    std::vector<std::string_view> lines;
    size_t bytes = 0;
    for (const std::string_view line : transcript.lines) {
        if (line.find(R"("type":"user")") != std::string_view::npos
            && line.find(R"("structuredPatch")") == std::string_view::npos) {
            lines.push_back(line);
            bytes += line.size();
        }
    }
    const NeedleSet set { KEYS[0], KEYS[1], KEYS[2], KEYS[3], KEYS[4], KEYS[5] };
    std::vector<Needle> needles;
    for (const std::string_view key : KEYS)
        needles.emplace_back(key);
    uint64_t answers = 0;
    for (auto _ : state) {
        for (const std::string_view line : lines) {
            if (one_pass) {
                answers += set.find_all(line);
                continue;
            }
            for (size_t index = 0; index < needles.size(); ++index)
                answers += needles[index].in(line) ? uint64_t(1) << index : 0;
        }
    }
    benchmark::DoNotOptimize(answers);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["answers"] = double(answers) / double(state.iterations());
}

// The read plan of a benchmark argument: 1 for one thread, 0 for every core the process may use.
live_diff::tailer::ReadPlan plan_of(const benchmark::State& state)
{
    return live_diff::tailer::ReadPlan { .threads = size_t(state.range(0)) };
}

// The incremental reader from the first byte of a file: line cutting, UTF-8 checks and interpretation.
void read_file(benchmark::State& state, Mix mix)
{
    const Transcript& transcript = corpus(mix);
    const platform::TempFolder folder;
    const std::filesystem::path path = folder.path() / "session.jsonl";
    std::ofstream(path, std::ios::binary) << transcript.text;
    for (auto _ : state) {
        live_diff::tailer::TrackedFile file(path, live_diff::transcript::Origin::Main);
        benchmark::DoNotOptimize(file.read_new(plan_of(state)));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(transcript.text.size()));
}

size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

size_t peak_resident_bytes()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return size_t(usage.ru_maxrss) * 1024;
}

// Bytes allocated and not yet freed, large blocks (which the allocator maps apart) among them.
size_t heap_bytes()
{
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Following a busy 700 MB session: its first read to the history the hub hands out. Run it alone
// (--benchmark_filter=first_follow) for a true peak: the resident peak of the process counts.
void first_follow(benchmark::State& state)
{
    constexpr size_t FIRST_FOLLOW_MEGABYTES = 700;
    static const platform::TempFolder folder;
    const std::filesystem::path path = folder.path() / "busy.jsonl";
    if (!std::filesystem::exists(path)) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        live_diff::bench::write_synthetic_transcript(out, FIRST_FOLLOW_MEGABYTES, Mix::EventHeavy, SEED);
        // A followed session was written long before it is opened: its pages are on disk, not still being
        // written back while the read is timed.
        std::fflush(out);
        ::fsync(::fileno(out));
        std::fclose(out);
    }
    const size_t before = resident_bytes();
    const size_t heap_before = heap_bytes();
    size_t events = 0;
    size_t held = 0;
    for (auto _ : state) {
        live_diff::tailer::TrackedSession session(path);
        live_diff::tailer::NewEvents read = session.read_all(plan_of(state));
        live_diff::tailer::SharedEvents history
            = std::make_shared<const std::vector<SessionEvent>>(std::move(read.events));
        state.PauseTiming();
        events = history->size();
        // Room reserved in the list and never filled is address space, not memory.
        held = heap_bytes() - heap_before - (history->capacity() - history->size()) * sizeof(SessionEvent);
        benchmark::DoNotOptimize(history);
        // The history is timed until it is complete; letting it go is another matter.
        history.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::filesystem::file_size(path)));
    state.counters["events"] = double(events);
    state.counters["events_MB"] = double(held) / 1e6;
    state.counters["peak_MB"] = double(peak_resident_bytes() - before) / 1e6;
}

BENCHMARK_CAPTURE(parse_events, realistic, Mix::Realistic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_events, skipped, Mix::Skipped)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(parse_events, event_heavy, Mix::EventHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dom_parse, realistic, Mix::Realistic)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dom_parse, skipped, Mix::Skipped)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(dom_parse, event_heavy, Mix::EventHeavy)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_events_busy)
    ->Arg(300)
    ->Arg(660)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4700)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(parse_events_busy_generic)
    ->Arg(300)
    ->Arg(660)
    ->Arg(1000)
    ->Arg(4700)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(dom_parse_busy)
    ->Arg(300)
    ->Arg(660)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4700)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(own_events_busy)->Arg(660)->Arg(4700)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(user_line_keys, one_pass, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(user_line_keys, one_search_per_key, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_file, realistic, Mix::Realistic)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_file, event_heavy, Mix::EventHeavy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(first_follow)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// From a line appended to the followed transcript to its event in a subscriber's queue, with the
// subscriber pumping every millisecond as a view's tick would at most.
void append_to_subscriber(benchmark::State& state)
{
    const platform::TempFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
    const std::filesystem::path project = home.path() / ".claude" / "projects" / "-home-dev-work";
    std::filesystem::create_directories(project);
    const std::filesystem::path transcript = project / "session.jsonl";
    std::ofstream(transcript) << live_diff::bench::bash_call_line(0) << '\n';

    live_diff::hub::SessionHub hub = live_diff::hub::SessionHub::start();
    const std::shared_ptr<live_diff::hub::SubscriberQueue> inbox = hub.subscribe();
    auto wait_for = [&](auto arrived) {
        while (true) {
            hub.pump();
            while (!inbox->empty()) {
                const bool found = arrived(inbox->front());
                inbox->pop_front();
                if (found)
                    return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    wait_for([](const live_diff::tailer::TailEvent& event) {
        return event.is<live_diff::tailer::TailEvent::History>();
    });

    std::vector<double> latencies;
    size_t index = 1;
    // Lines come at any moment of the tailer's 150 ms wait, not just after a read.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_ms(0, 150);
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        state.ResumeTiming();
        std::ofstream(transcript, std::ios::app) << live_diff::bench::bash_call_line(index++) << '\n'
                                                 << std::flush;
        const auto appended = std::chrono::steady_clock::now();
        wait_for([](const live_diff::tailer::TailEvent& event) {
            return event.is<live_diff::tailer::TailEvent::Events>();
        });
        const std::chrono::duration<double> latency = std::chrono::steady_clock::now() - appended;
        state.SetIterationTime(latency.count());
        latencies.push_back(latency.count() * 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.back();
}

BENCHMARK(append_to_subscriber)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

} // namespace
