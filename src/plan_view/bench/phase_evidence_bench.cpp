// Phase evidence for a plan of 12 phases over a repository of 3,000 first-parent commits, made at run time
// with git fast-import: a whole first pass (git read, matching, release checks, stacked branches and every
// code change), the git read alone, and a warm assembly over the cached answers.
#include "plan_view/phase_evidence_job.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace plan_view::phase_evidence;
namespace sessions = plan_view::sessions;
using live_diff::transcript::shared_text;

constexpr int COMMITS = 3000;
constexpr int PHASES = 12;

// Runs one git command for the set-up and aborts the whole bench if it cannot start or fails, so
// nothing is measured on a half-made repository.
void run_git(
    const std::filesystem::path& folder, std::vector<std::string> arguments, const std::string& input = {})
{
    platform::process::Command command {
        .program = "git", .arguments = std::move(arguments), .working_folder = folder
    };
    // Keeps the system-wide and the user's ~/.gitconfig settings from changing what gets built.
    command.environment = { { "GIT_CONFIG_NOSYSTEM", "1" }, { "HOME", folder.string() } };
    command.standard_input = input.empty() ? platform::process::Stdio::Null : platform::process::Stdio::Pipe;
    auto output = platform::process::run(command, { .input = input });
    if (!output || !output->status.success()) {
        std::fprintf(stderr, "git failed: %s\n",
            output ? output->standard_error.c_str() : output.error().text().c_str());
        std::abort();
    }
}

// main: 3,000 commits, every 25th a squash merge "(#n)"; one unmerged branch per phase off the tip.
struct Repository {
    // Must stay the first member: path and plan are initialised from it, in declaration order.
    platform::TempFolder folder;
    std::filesystem::path path = folder.path() / "repo";
    std::filesystem::path plan = folder.path() / "plan.md";
    std::string plan_text;
    sessions::SessionIndex index;

    Repository()
    {
        std::filesystem::create_directories(path);
        run_git(path, { "init", "-q", "-b", "main" });
        std::ostringstream stream;
        int64_t time = 1'700'000'000;
        // Marks are fast-import's numbers for objects. Each main commit uses two, the blob's and
        // then its own: commit 1 has 1 and 2, commit 2 has 3 and 4.
        int mark = 1;
        for (int i = 1; i <= COMMITS; ++i, ++time) {
            // Commit 25 becomes "Feature 25 (#1)" and commit 3000 "Feature 3000 (#120)".
            const std::string message = i % 25 == 0
                ? "Feature " + std::to_string(i) + " (#" + std::to_string(i / 25) + ")"
                : "Work " + std::to_string(i);
            const std::string content = "line " + std::to_string(i) + "\n";
            // fast-import reads exactly as many bytes as `data` announces, so the count must come
            // from the very string that follows.
            stream << "blob\nmark :" << mark << "\ndata " << content.size() << "\n" << content << "\n";
            stream << "commit refs/heads/main\nmark :" << mark + 1 << "\ncommitter Bench <b@x> " << time
                   << " +0000\n"
                   << "data " << message.size() << "\n"
                   << message << "\n";
            // The parent is the commit before, whose mark is one below this blob's. The first
            // commit has none and starts the history.
            if (i > 1)
                stream << "from :" << mark - 1 << "\n";
            // The commits take turns over 40 file names, and each writes its own number, so every
            // commit changes something.
            stream << "M 100644 :" << mark << " file" << i % 40 << ".txt\n\n";
            mark += 2;
        }
        // After 3,000 commits `mark` is 6001, so the tip is 6000, the last commit on main.
        const int tip = mark - 1;
        for (int phase = 1; phase <= PHASES; ++phase) {
            const std::string content = "phase " + std::to_string(phase) + "\n";
            stream << "blob\nmark :" << mark << "\ndata " << content.size() << "\n" << content << "\n";
            // These commits carry no mark because nothing refers to them later, so the counter
            // moves by one here, for the blob alone. "data 5" is the length of "phase".
            stream << "commit refs/heads/feat/phase-" << phase << "\ncommitter Bench <b@x> " << ++time
                   << " +0000\n"
                   << "data 5\nphase\nfrom :" << tip << "\nM 100644 :" << mark << " phase" << phase
                   << ".txt\n\n";
            mark += 1;
        }
        run_git(path, { "fast-import", "--quiet" }, stream.str());
        // fast-import writes objects and refs but no working files; the checkout puts them in
        // place.
        run_git(path, { "checkout", "-q", "-f", "main" });
        // The tag lands on commit 2900, so everything up to there is part of v1 and the last 100
        // commits are not.
        run_git(path, { "tag", "v1", "main~100" });

        for (int phase = 1; phase <= PHASES; ++phase) {
            // Phase 1 names #101 and phase 12 #112. On main those are commits 2525 to 2800, all
            // older than the v1 tag, while the branch each phase names is unmerged.
            plan_text += "## Phase " + std::to_string(phase) + ": Feature work #"
                + std::to_string(100 + phase) + " `feat/phase-" + std::to_string(phase) + "`\n\nDetails.\n\n";
        }
        std::ofstream(plan) << plan_text;
        sessions::ProjectEntry project { .key = shared_text(path.string()),
            .name = shared_text("repo"),
            .root = shared_text(path.string()),
            .latest = {},
            .sessions = {} };
        project.sessions.push_back(sessions::SessionEntry { .agent = plan_view::model::AgentKind::Claude,
            .id = shared_text("plan"),
            .path = folder.path() / "plan.jsonl",
            .title = shared_text("Planning"),
            .slug = shared_text("plan") });
        index.projects.push_back(project);
    }

    // Each call makes a new Job with no git result set, so a caller that wants a cold start takes
    // one per iteration.
    Job job() const
    {
        return Job(PlanRequest { plan, std::chrono::system_clock::now(), shared_text("plan"),
            shared_text(plan_text), plan_view::model::AgentKind::Claude });
    }
};

// Built once, at the first call, and shared by the benchmarks. They call it ahead of their timed
// loops, so the set-up is not measured.
const Repository& repository()
{
    static const Repository made;
    return made;
}

void BM_PhaseEvidenceFirstPass(benchmark::State& state)
{
    const Repository& repo = repository();
    for (auto _ : state) {
        Job job = repo.job();
        // Runs before job.git is set, so the pass includes an assembly without the git read.
        job.assemble(repo.index, false, true);
        job.git = read_git(repo.path, std::nullopt);
        bool more = true;
        // assemble's second result says whether another round is needed; the pass ends with the
        // first round that says no.
        while (more) {
            auto [phases, again] = job.assemble(repo.index, true, false);
            benchmark::DoNotOptimize(phases);
            more = again;
        }
    }
}
BENCHMARK(BM_PhaseEvidenceFirstPass)->Unit(benchmark::kMillisecond);

void BM_GitReadAlone(benchmark::State& state)
{
    const Repository& repo = repository();
    for (auto _ : state)
        benchmark::DoNotOptimize(read_git(repo.path, std::nullopt));
}
BENCHMARK(BM_GitReadAlone)->Unit(benchmark::kMillisecond);

// One git start, the floor under every read and measure.
void BM_OneGitRun(benchmark::State& state)
{
    const Repository& repo = repository();
    for (auto _ : state)
        benchmark::DoNotOptimize(git(repo.path, { "rev-parse", "--show-toplevel" }));
}
BENCHMARK(BM_OneGitRun)->Unit(benchmark::kMillisecond);

void BM_WarmAssembly(benchmark::State& state)
{
    const Repository& repo = repository();
    Job job = repo.job();
    job.git = read_git(repo.path, std::nullopt);
    // Untimed rounds until assemble asks for no more, so the loop below meets a job whose answers
    // are already there.
    while (job.assemble(repo.index, true, false).second) { }
    for (auto _ : state)
        benchmark::DoNotOptimize(job.assemble(repo.index, true, false));
}
BENCHMARK(BM_WarmAssembly)->Unit(benchmark::kMicrosecond);

} // namespace
