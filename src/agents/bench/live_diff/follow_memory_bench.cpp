// Following a long session as the main window does at start: the resident peak of the tailer's first read
// until its history reaches the hub. A session of 2,000,000 short prompts (114 MB) against the same bytes
// in 29,000 long ones. The process's peak counts, so run each case alone:
//   build/bench/live_diff_bench --benchmark_filter='follow_memory/0'   (then /1)
#include "agents/live_diff/tailer.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr size_t FOLLOW_SESSION_BYTES = 114'000'000;
// `{"type":"user","message":{"role":"user","content":""}}` and its line feed.
constexpr size_t FOLLOW_PROMPT_FRAME_BYTES = 55;

size_t follow_resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    size_t resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

size_t follow_peak_resident_bytes()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return size_t(usage.ru_maxrss) * 1024;
}

// `lines` prompts of equal length that fill FOLLOW_SESSION_BYTES, written a buffer at a time.
void write_prompts(const std::filesystem::path& path, size_t lines)
{
    const size_t text_bytes = FOLLOW_SESSION_BYTES / lines - FOLLOW_PROMPT_FRAME_BYTES;
    const std::string line
        = R"({"type":"user","message":{"role":"user","content":")" + std::string(text_bytes, 'g') + "\"}}\n";
    std::filesystem::create_directories(path.parent_path());
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::string buffer;
    for (size_t index = 0; index < lines; ++index) {
        buffer += line;
        if (buffer.size() >= (size_t(1) << 20)) {
            std::fwrite(buffer.data(), 1, buffer.size(), out);
            buffer.clear();
        }
    }
    std::fwrite(buffer.data(), 1, buffer.size(), out);
    std::fflush(out);
    ::fsync(::fileno(out));
    std::fclose(out);
}

void follow_memory(benchmark::State& state)
{
    const size_t lines = state.range(0) == 0 ? 2'000'000 : 29'000;
    static const platform::TempFolder folder;
    const std::filesystem::path projects = folder.path() / "projects";
    const std::filesystem::path path
        = projects / "-work-app" / ("session-" + std::to_string(lines) + ".jsonl");
    if (!std::filesystem::exists(path))
        write_prompts(path, lines);
    const size_t before = follow_resident_bytes();
    size_t events = 0;
    for (auto _ : state) {
        using live_diff::tailer::TailCommand;
        using live_diff::tailer::TailEvent;
        auto tailer
            = live_diff::tailer::SessionTailer::spawn(projects, TailCommand { TailCommand::Follow { path } });
        if (!tailer) {
            state.SkipWithError(tailer.error().text().c_str());
            return;
        }
        while (true) {
            std::optional<TailEvent> event = tailer->try_recv();
            if (event && event->is<TailEvent::History>()) {
                events = event->get<TailEvent::History>()->events->size();
                break;
            }
            if (!event)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.counters["history_events"] = double(events);
    state.counters["peak_MB"] = double(follow_peak_resident_bytes() - before) / 1e6;
}

} // namespace

BENCHMARK(follow_memory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
