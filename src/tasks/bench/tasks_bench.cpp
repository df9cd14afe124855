// The two workers' costs: tailing 50 background commands that each write 1 MB/s (one iteration is one
// second of their output: two polls), and one sampling pass over a process list of 500 processes, both
// from /proc on this machine (topped up with sleeping children) and over a synthetic list.
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"
#include "tasks/procs.hpp"
#include "tasks/tail.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

using platform::time::Instant;

constexpr size_t TASKS = 50;
constexpr size_t BYTES_PER_SECOND = 1024 * 1024;
constexpr size_t PROCESSES = 500;

// Build-tool output: coloured status words, paths, counters and now and then a progress line.
std::string build_output(size_t bytes, uint64_t seed)
{
    std::mt19937_64 random(seed);
    std::string text;
    while (text.size() < bytes) {
        uint64_t n = random() % 1000;
        if (n % 7 == 0)
            text += "\x1b[32m   Compiling\x1b[0m crate_" + std::to_string(n) + " v0.1."
                + std::to_string(n % 13) + "\n";
        else if (n % 11 == 0)
            text += "[" + std::to_string(n % 50) + "/50] Building src/module_" + std::to_string(n)
                + ".cpp.o\n";
        else
            text += "src/module_" + std::to_string(n) + ".cpp:" + std::to_string(n % 400)
                + ": note: in instantiation of function template specialization requested here\n";
    }
    text.resize(bytes);
    return text;
}

void tail_fifty_tasks(benchmark::State& state)
{
    auto folder = platform::TempFolder::create().value();
    std::vector<tasks::tail::TailTarget> targets;
    for (size_t i = 0; i < TASKS; ++i) {
        auto path = folder.path() / ("t" + std::to_string(i) + ".output");
        targets.push_back(tasks::tail::TailTarget {
            .output = path, .id = platform::SharedString("t" + std::to_string(i)) });
    }
    const std::string second = build_output(BYTES_PER_SECOND, 42);
    tasks::tail::Worker worker;
    worker.set_targets(targets);
    Instant now = Instant::now();
    size_t updates = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // One second of output lands in every file; the tailer takes its 256 KiB slices of it.
        for (const auto& target : targets) {
            int fd = ::open(target.output->c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            benchmark::DoNotOptimize(::write(fd, second.data(), second.size()));
            ::close(fd);
        }
        state.ResumeTiming();
        for (int half = 0; half < 2; ++half) {
            now = now + std::chrono::milliseconds(500);
            updates += worker.poll_all(now).size();
        }
    }
    state.counters["updates"] = double(updates);
    // One iteration stands for one second of wall time: its CPU time is the share of a core.
    state.counters["core_share"] = benchmark::Counter(
        1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Eight seconds of output: 400 MB on disk at the end, removed with the folder.
BENCHMARK(tail_fifty_tasks)->Unit(benchmark::kMillisecond)->Iterations(8);

// Tops this machine up to 500 processes with sleeping children for as long as the benchmark runs.
std::optional<platform::process::Child> fill_process_table()
{
    size_t running = tasks::procs::system_processes()->snapshot().size();
    if (running >= PROCESSES)
        return std::nullopt;
    std::string script
        = "for i in $(seq " + std::to_string(PROCESSES - running) + "); do sleep 600 & done; wait";
    auto child = platform::process::Child::spawn(platform::process::Command { .program = "/bin/sh",
        .arguments = { "-c", script },
        .standard_output = platform::process::Stdio::Null,
        .standard_error = platform::process::Stdio::Null });
    if (!child)
        return std::nullopt;
    for (int i = 0; i < 200 && tasks::procs::system_processes()->snapshot().size() < PROCESSES; ++i)
        usleep(10'000);
    return std::move(child.value());
}

void sample_proc_500(benchmark::State& state)
{
    auto children = fill_process_table();
    auto system = tasks::procs::system_processes();
    tasks::procs::Sampler sampler(system);
    sampler.track({ tasks::procs::TaskSpec { .id = "t1", .output_file = "/tmp/tasks/t1.output" },
        tasks::procs::TaskSpec { .command_hash = 1, .launched_at = 0, .id = "t2" } });
    for (auto _ : state)
        benchmark::DoNotOptimize(sampler.pass(Instant::now()));
    state.counters["processes"] = double(system->snapshot().size());
}
BENCHMARK(sample_proc_500)->Unit(benchmark::kMillisecond);

class ListedProcesses final : public tasks::procs::ProcessSystem {
public:
    std::vector<tasks::procs::ProcEntry> snapshot() override { return list; }
    std::vector<tasks::procs::Victim> terminate(const std::vector<tasks::procs::Victim>&) override
    {
        return {};
    }
    uint32_t own_pid() const override { return 1; }
    uint32_t parallelism() const override { return 8; }
    std::vector<tasks::procs::ProcEntry> list;
};

// Matching and tree walks alone: 500 processes in 50 trees of shells with children, ten tasks tracked.
void sample_synthetic_500(benchmark::State& state)
{
    auto system = std::make_shared<ListedProcesses>();
    std::vector<tasks::procs::TaskSpec> specs;
    for (uint32_t pid = 2; pid < PROCESSES + 2; ++pid) {
        bool root = pid % 10 == 2;
        tasks::procs::ProcEntry entry { .name = root ? "bash" : "cc1plus",
            .started = 1000 + pid,
            .pid = pid,
            .parent = root ? 1 : pid - 1,
            .cpu_time = pid * 1000,
            .memory = 4096 };
        entry.group = root ? pid : pid - (pid - 2) % 10;
        if (root) {
            entry.command_line = "bash -c make > /tmp/tasks/t" + std::to_string(pid) + ".output";
            if (specs.size() < 10)
                specs.push_back(
                    tasks::procs::TaskSpec { .id = platform::SharedString("t" + std::to_string(pid)),
                        .output_file = "/tmp/tasks/t" + std::to_string(pid) + ".output" });
        }
        system->list.push_back(std::move(entry));
    }
    tasks::procs::Sampler sampler(system);
    sampler.track(specs);
    for (auto _ : state)
        benchmark::DoNotOptimize(sampler.pass(Instant::now()));
}
BENCHMARK(sample_synthetic_500)->Unit(benchmark::kMicrosecond);

} // namespace
