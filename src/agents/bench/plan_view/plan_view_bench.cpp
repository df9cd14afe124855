// The session scan over 600 sessions of every agent, full and with nothing changed, and reading Codex
// rollouts plain and compressed.
#include "agents/bench/plan_view/synthetic_sources.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/sessions_scanner.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr uint64_t SEED = 42;
constexpr size_t ROLLOUT_MEGABYTES = 64;

// One home for the whole run, with the environment of the readers pointing into it.
const fs::path& home()
{
    // The folder is built before the files are written into it. As function-local statics both run
    // once per process, so benchmarks that repeat or follow one another share one home.
    static const platform::TempFolder folder;
    static const bool written = [] {
        plan_view::bench::write_home(folder.path(), 200, 200, 200, SEED);
        ::setenv("HOME", folder.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
        ::unsetenv("ORVILAN_CLAUDE_SESSIONS_DIR");
        ::setenv("XDG_CONFIG_HOME", (folder.path() / ".config").c_str(), 1);
        ::setenv("CODEX_HOME", (folder.path() / "codex").c_str(), 1);
        ::setenv("ORVILAN_MYRD_HOME", (folder.path() / "myrd").c_str(), 1);
        return true;
    }();
    (void)written;
    return folder.path();
}

size_t sessions_in(const plan_view::sessions::SessionIndex& index)
{
    size_t count = 0;
    for (const auto& project : index.projects)
        count += project.sessions.size();
    return count;
}

void full_scan(benchmark::State& state)
{
    // Called ahead of the timed loop, so writing the files is not measured and the environment is
    // in place before a scanner exists.
    home();
    size_t found = 0;
    for (auto _ : state) {
        // A new scanner each time, so nothing an earlier iteration learned can shorten this scan.
        plan_view::sessions::Scanner scanner;
        found = sessions_in(scanner.scan(std::chrono::system_clock::now()));
    }
    state.counters["sessions"] = double(found);
}
BENCHMARK(full_scan)->Unit(benchmark::kMillisecond);

void rescan_unchanged(benchmark::State& state)
{
    home();
    plan_view::sessions::Scanner scanner;
    // This untimed scan meets the files for the first time; the timed ones repeat it on the same
    // scanner with no file touched in between.
    scanner.scan(std::chrono::system_clock::now());
    size_t found = 0;
    for (auto _ : state)
        found = sessions_in(scanner.scan(std::chrono::system_clock::now()));
    state.counters["sessions"] = double(found);
}
BENCHMARK(rescan_unchanged)->Unit(benchmark::kMillisecond);

struct Rollouts {
    // Declared first because the two paths below are initialised from it, in member order.
    platform::TempFolder folder;
    fs::path plain = folder.path() / "rollout.jsonl";
    fs::path archive = folder.path() / "rollout.jsonl.zst";
    size_t bytes = 0;

    Rollouts()
    {
        const std::string text = plan_view::bench::synthetic_rollout(ROLLOUT_MEGABYTES, SEED);
        bytes = text.size();
        // Both streams are temporaries, closed and flushed at the end of their statement, so the
        // files are complete once the constructor returns.
        std::ofstream(plain, std::ios::binary) << text;
        std::ofstream(archive, std::ios::binary) << plan_view::bench::compressed(text);
    }
};

const Rollouts& rollouts()
{
    // Built on first use and shared by both rollout benchmarks, which ask for it before their
    // loops so the 64 MiB of setup stays untimed.
    static const Rollouts files;
    return files;
}

void read_plain_rollout(benchmark::State& state)
{
    const Rollouts& files = rollouts();
    size_t records = 0;
    for (auto _ : state) {
        // A tail kept across iterations would have its position from the last read, so each
        // iteration starts with its own.
        plan_view::codex::RolloutTail tail(files.plain);
        records = plan_view::codex::read_new(tail).records.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(files.bytes));
    state.counters["records"] = double(records);
}
BENCHMARK(read_plain_rollout)->Unit(benchmark::kMillisecond);

// Throughput counted in decompressed bytes, the rollout's own size.
void read_compressed_rollout(benchmark::State& state)
{
    const Rollouts& files = rollouts();
    size_t records = 0;
    for (auto _ : state) {
        Result<std::vector<plan_view::codex::CodexRecord>> read
            = plan_view::codex::read_archive(files.archive);
        // A failed read shows up as a records counter of 0 instead of ending the run.
        records = read ? read->size() : 0;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(files.bytes));
    state.counters["records"] = double(records);
}
BENCHMARK(read_compressed_rollout)->Unit(benchmark::kMillisecond);

} // namespace
