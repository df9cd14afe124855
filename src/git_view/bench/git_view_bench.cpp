// The repository snapshot and the lane layout on a generated repository of 3000 commits and 50
// branches, beside the git commands the snapshot needs and beside `git log --graph --oneline -3000`.
#include "git_view/cli.hpp"
#include "git_view/graph.hpp"
#include "git_view/parse.hpp"
#include "git_view/repo.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int COMMITS = 3000;
constexpr int BRANCHES = 50;
constexpr int64_t FIRST_TIME = 1600000000;

platform::process::Output run_git(
    const std::filesystem::path& folder, std::vector<std::string> arguments, std::string input = {})
{
    // Without input, git gets a null standard input, so it cannot sit waiting for data.
    platform::process::Command command { .program = "git",
        .arguments = std::move(arguments),
        .working_folder = folder,
        .standard_input = input.empty() ? platform::process::Stdio::Null : platform::process::Stdio::Pipe };
    auto output = platform::process::run(command, { .input = std::move(input) });
    // Covers both a process that could not be run, which leaves only the error text, and a git
    // that exited with a failure. Either one aborts, since later timings would rest on a broken
    // repository.
    if (!output || !output->status.success()) {
        std::fprintf(stderr, "git failed: %s\n",
            output ? output->standard_error.c_str() : output.error().text().c_str());
        std::abort();
    }
    return std::move(*output);
}

void add_data(std::string& stream, const std::string& text)
{
    stream += "data " + std::to_string(text.size()) + "\n" + text + "\n";
}

// A fast-import stream: every commit goes to "main" or one of the branches (a branch forks from
// main's tip when it starts), and now and then main merges a branch. Seeded: the same history on
// every run.
std::string history_stream()
{
    // The standard fixes this generator's output, and plain modulo keeps the derived numbers equal
    // across standard libraries, which a distribution class would not. Adding, removing or
    // reordering a draw changes all the history after it.
    std::mt19937 random(42);
    std::vector<int> tips(BRANCHES + 1, 0); // marks; 0 = not started; index 0 is main
    std::string stream;
    for (int mark = 1; mark <= COMMITS; ++mark) {
        // The first commit has to go to main, because every branch that starts later needs main's
        // tip as its parent.
        int branch = mark == 1 ? 0 : int(random() % (BRANCHES + 1));
        int merged = 0;
        if (branch == 0 && mark > 1 && random() % 4 == 0) {
            int candidate = 1 + int(random() % BRANCHES);
            // Stays 0 when the chosen branch has not started, and the commit then becomes an
            // ordinary change.
            merged = tips[candidate];
        }
        // A branch's first commit falls back to main's tip. For mark 1 both are 0, so no "from"
        // line is written and the commit becomes the root.
        int parent = tips[branch] != 0 ? tips[branch] : tips[0];
        std::string ref = branch == 0 ? "refs/heads/main" : "refs/heads/branch-" + std::to_string(branch);
        std::string stamp = std::to_string(FIRST_TIME + int64_t(mark) * 60) + " +0000";
        stream += "commit " + ref + "\nmark :" + std::to_string(mark) + "\n";
        stream += "author Bench Author <bench@example.com> " + stamp + "\n";
        stream += "committer Bench Author <bench@example.com> " + stamp + "\n";
        add_data(stream, (merged ? "merge work " : "change ") + std::to_string(mark));
        if (parent != 0)
            stream += "from :" + std::to_string(parent) + "\n";
        // This line only adds a second parent. The files still come from the "from" commit, so a
        // merge can never conflict.
        if (merged != 0 && merged != parent)
            stream += "merge :" + std::to_string(merged) + "\n";
        stream += "M 644 inline file-" + std::to_string(branch) + ".txt\n";
        add_data(stream, "line " + std::to_string(mark) + "\n");
        stream += "\n";
        // Updated only after the parent has been read, and before the tag below, so that a tag
        // sees main's newest commit.
        tips[branch] = mark;
        // Gives ten tags, v300 to v3000, each on main's tip at that moment rather than on the
        // commit with that number.
        if (mark % 300 == 0)
            stream
                += "reset refs/tags/v" + std::to_string(mark) + "\nfrom :" + std::to_string(tips[0]) + "\n\n";
    }
    return stream;
}

// Builds the repository once in a temporary folder. The environment is set before the first git
// run and holds for the whole process, so the machine's own git settings do not influence the
// history or the timings.
struct Generated {
    Generated()
    {
        ::setenv("HOME", folder.path().c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", (folder.path() / "gitconfig").c_str(), 1);
        run_git(folder.path(), { "init", "-q", "-b", "main", repo.string() });
        run_git(repo, { "fast-import", "--quiet" }, history_stream());
        // The import writes objects and refs but no index or working tree. Without this reset,
        // status would report every file as deleted.
        run_git(repo, { "reset", "-q", "--hard", "main" });
        auto found = git_view::repo::discover(repo);
        if (!found)
            std::abort();
        paths = *found;
    }
    // Must be declared before the repository path, whose initialiser reads it.
    platform::TempFolder folder;
    std::filesystem::path repo = folder.path() / "repo";
    git_view::parse::RepoPaths paths;
};

const Generated& generated()
{
    // Built on the first call and shared by all benchmarks. Each of them asks for it ahead of its
    // timed loop, so the generation is not measured.
    static const Generated instance;
    return instance;
}

void snapshot_load(benchmark::State& state)
{
    const auto& paths = generated().paths;
    size_t commits = 0;
    for (auto _ : state) {
        auto snapshot = git_view::repo::load(paths);
        if (!snapshot)
            state.SkipWithError(snapshot.error().text().c_str());
        else
            commits = snapshot->commits.size();
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["commits"] = double(commits);
}
// Real time is used because the work of the git child processes does not show up in this process's
// CPU time.
BENCHMARK(snapshot_load)->Unit(benchmark::kMillisecond)->UseRealTime();

// The five git runs a snapshot of this repository makes, without parsing or layout.
void snapshot_git_commands(benchmark::State& state)
{
    const auto& top = generated().paths.top_level;
    // The argument lists are built ahead of the loop, which then runs the commands one after
    // another.
    const std::vector<std::vector<std::string>> commands { git_view::parse::refs_arguments(),
        git_view::parse::worktree_arguments(), git_view::parse::stash_arguments(),
        git_view::parse::log_arguments({}), git_view::parse::status_arguments() };
    for (auto _ : state) {
        for (const auto& arguments : commands)
            benchmark::DoNotOptimize(git_view::cli::run(top, arguments));
    }
}
BENCHMARK(snapshot_git_commands)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a snapshot adds to those runs: parsing their output, the rows and the lane layout.
void snapshot_parsing(benchmark::State& state)
{
    const auto& top = generated().paths.top_level;
    auto output = [&](const std::vector<std::string>& arguments) {
        auto text = git_view::cli::run(top, arguments);
        return text ? *text : std::string();
    };
    // Git runs here once, outside the timing. The loop below parses views into these strings, so
    // they have to stay alive and unchanged.
    const std::string refs = output(git_view::parse::refs_arguments());
    const std::string log = output(git_view::parse::log_arguments({}));
    const std::string status = output(git_view::parse::status_arguments());
    for (auto _ : state) {
        // The vectors start empty in each iteration, so their growth is part of the measured cost.
        std::vector<git_view::parse::GitRef> parsed_refs;
        for (std::string_view line : git_view::parse::lines(refs)) {
            if (auto ref = git_view::parse::git_ref(line))
                parsed_refs.push_back(std::move(*ref));
        }
        std::vector<git_view::parse::LogCommit> commits;
        for (std::string_view line : git_view::parse::lines(log)) {
            if (auto commit = git_view::parse::log_commit(line))
                commits.push_back(std::move(*commit));
        }
        auto parsed_status = git_view::parse::parse_status(status);
        // The status is parsed first because its commit id is an input to building the rows.
        benchmark::DoNotOptimize(git_view::repo::build_commits(commits, parsed_status.oid));
        benchmark::DoNotOptimize(parsed_refs);
    }
}
BENCHMARK(snapshot_parsing)->Unit(benchmark::kMillisecond);

void git_log_graph(benchmark::State& state)
{
    const auto& repo = generated().repo;
    // The count is written out here and does not follow the constant for the number of commits, so
    // change both together.
    for (auto _ : state)
        benchmark::DoNotOptimize(run_git(repo, { "log", "--graph", "--oneline", "-3000" }));
}
BENCHMARK(git_log_graph)->Unit(benchmark::kMillisecond)->UseRealTime();

void graph_layout(benchmark::State& state)
{
    // Loading and converting the rows happens before the loop, which leaves the layout alone to be
    // timed.
    auto snapshot = git_view::repo::load(generated().paths);
    if (!snapshot) {
        state.SkipWithError(snapshot.error().text().c_str());
        return;
    }
    std::vector<git_view::graph::GraphInput> inputs;
    for (uint32_t row = 0; row < snapshot->commits.size(); ++row) {
        const auto& commit = snapshot->commits[row];
        inputs.push_back({ commit.parents, row, commit.is_head, commit.on_head_history });
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(git_view::graph::layout(inputs));
    state.counters["rows"] = double(inputs.size());
    // The width comes from the layout made while loading, not from the timed calls, whose results
    // are discarded.
    state.counters["width"] = double(snapshot->graph.width);
}
BENCHMARK(graph_layout)->Unit(benchmark::kMillisecond);

} // namespace
