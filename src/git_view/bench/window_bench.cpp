// The git window on the repository of scripts/git-sample-repo.sh (3,000 commits on 12 branches with
// merges, tags, stashes and a second worktree) at DPR 1: a whole frame with the commit list scrolled to
// its middle, a frame after scrolling one page, and a full refresh of the snapshot by the git worker
// beside the git runs that refresh makes, with their ratio as a counter.
#include "git_view/cli.hpp"
#include "git_view/hub.hpp"
#include "git_view/repo.hpp"
#include "git_view/window/kind.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "platform/process.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct SampleRepository {
    SampleRepository()
    {
        platform::process::Command command { .program = "bash",
            .arguments
            = { std::string(ORVILAN_SOURCE_DIR) + "/scripts/git-sample-repo.sh", folder.path().string() } };
        auto made = platform::process::run(command, { .timeout = std::chrono::seconds(120) });
        if (!made || !made->status.success()) {
            std::fprintf(stderr, "the sample repository could not be made: %s\n",
                made ? made->standard_error.c_str() : made.error().text().c_str());
            std::abort();
        }
        auto found = git_view::repo::discover(folder.path() / "repo");
        if (!found)
            std::abort();
        paths = *found;
        auto loaded = git_view::repo::load(paths);
        if (!loaded)
            std::abort();
        snapshot = std::make_shared<const git_view::repo::RepoSnapshot>(std::move(*loaded));
    }
    platform::TempFolder folder;
    git_view::parse::RepoPaths paths;
    std::shared_ptr<const git_view::repo::RepoSnapshot> snapshot;
};

const SampleRepository& sample()
{
    static const SampleRepository instance;
    return instance;
}

/// The session the hub follows: the sample repository, said once.
class SampleSession final : public git_view::hub::SessionFeed {
public:
    std::vector<git_view::hub::SessionUpdate> take() override
    {
        if (m_told)
            return {};
        m_told = true;
        return { git_view::hub::Following { sample().paths.top_level } };
    }

private:
    bool m_told = false;
};

/// A worker without a thread whose one report is the sample's snapshot.
git_view::hub::WorkerStart snapshot_only(
    std::shared_ptr<std::optional<platform::Sender<git_view::hub::Report>>> keep)
{
    return [keep]() -> Result<git_view::hub::Worker> {
        auto [command_tx, command_rx] = platform::unbounded_channel<git_view::hub::Command>();
        auto [report_tx, report_rx] = platform::unbounded_channel<git_view::hub::Report>();
        report_tx.send(git_view::hub::Report { git_view::hub::Report::Snapshot { sample().snapshot } });
        keep->emplace(std::move(report_tx));
        (void)command_rx;
        return git_view::hub::Worker(std::move(command_tx), std::move(report_rx), platform::NamedThread {});
    };
}

struct ShownSample {
    gui::test::TestApp app;
    platform::TempFolder data;
    std::shared_ptr<std::optional<platform::Sender<git_view::hub::Report>>> reports
        = std::make_shared<std::optional<platform::Sender<git_view::hub::Report>>>();
    std::optional<gui::test::TestWindow> window;
    gui::Point list_centre;

    ShownSample()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        git_view::hub::install_shared(std::make_unique<git_view::hub::GitHub>(
            std::make_unique<SampleSession>(), snapshot_only(reports)));
        auto runtime = std::make_shared<git_view::window::GitRuntime>();
        runtime->data_root = data.path();
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        window.emplace(app, *opened);
        window->window().set_recording(true);
        window->window().set_bounds({ { 0, 0 }, { 1280, 800 } });
        window->window().set_viewport({ 1280, 800 }, 1);
        window->set_exposed(true);
        app.advance(600ms);
        window->draw();
        auto list = window->find("git-commits");
        if (!list) {
            std::fprintf(stderr, "the commit list is not shown\n");
            std::abort();
        }
        list_centre = list->center();
        // To the middle of the 3,000 rows: 1,500 rows of 26 px.
        window->scroll(list_centre, gui::ScrollDelta { false, { 0, -1500 * 26 } });
        window->draw();
    }
    ~ShownSample() { git_view::hub::install_shared(nullptr); }
};

void window_frame_middle(benchmark::State& state)
{
    ShownSample shown;
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        shown.window->draw();
    }
    phases.report(state);
}
BENCHMARK(window_frame_middle)->Unit(benchmark::kMillisecond);

// One page down, then one page up: each iteration is one wheel event and the frame it asks for.
void scroll_one_page(benchmark::State& state)
{
    ShownSample shown;
    float page = shown.window->find("git-commits")->bounds().size.height;
    gui::bench::FramePhases phases;
    bool down = true;
    for (auto _ : state) {
        shown.window->scroll(shown.list_centre, gui::ScrollDelta { false, { 0, down ? -page : page } });
        phases.start_frame();
        shown.window->draw();
        down = !down;
    }
    phases.report(state);
}
BENCHMARK(scroll_one_page)->Unit(benchmark::kMillisecond);

// A full refresh through the real worker (Reload in, the new snapshot out, the UI thread only pumping)
// beside the git commands that refresh runs, done directly; "ratio" is the refresh over the git runs.
// The waiting side pumps every half millisecond: pumping much faster takes the one core from the worker
// and its git children, which is not what a 60 Hz window does. The same load on this thread is counted
// too, to tell the worker's own cost from parsing and layout.
void full_refresh(benchmark::State& state)
{
    const auto& paths = sample().paths;
    git_view::hub::GitHub hub(std::make_unique<SampleSession>());
    git_view::hub::Lease lease = hub.lease();
    auto wait_for_new = [&](const void* old) {
        while (hub.snapshot().get() == old) {
            hub.pump();
            std::this_thread::sleep_for(500us);
        }
    };
    wait_for_new(nullptr);

    std::vector<std::vector<std::string>> top_runs { git_view::parse::refs_arguments(),
        git_view::parse::worktree_arguments(), git_view::parse::stash_arguments(),
        git_view::parse::log_arguments({}), git_view::parse::status_arguments() };
    std::vector<std::string> other_worktrees;
    for (const auto& worktree : hub.snapshot()->worktrees)
        if (!worktree.is_current)
            other_worktrees.push_back(worktree.worktree.path);

    double refresh_ms = 0, git_ms = 0, load_ms = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        const void* old = hub.snapshot().get();
        hub.send(git_view::hub::Command { git_view::hub::Command::Reload {} });
        wait_for_new(old);
        auto refreshed = std::chrono::steady_clock::now();
        for (const auto& arguments : top_runs)
            benchmark::DoNotOptimize(git_view::cli::run(paths.top_level, arguments));
        for (const std::string& folder : other_worktrees)
            benchmark::DoNotOptimize(git_view::cli::run(folder, git_view::parse::status_arguments()));
        auto ran = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(git_view::repo::load(paths));
        auto loaded = std::chrono::steady_clock::now();
        refresh_ms += std::chrono::duration<double, std::milli>(refreshed - started).count();
        git_ms += std::chrono::duration<double, std::milli>(ran - refreshed).count();
        load_ms += std::chrono::duration<double, std::milli>(loaded - ran).count();
    }
    double iterations = double(state.iterations());
    state.counters["refresh_ms"] = refresh_ms / iterations;
    state.counters["git_runs_ms"] = git_ms / iterations;
    state.counters["load_on_this_thread_ms"] = load_ms / iterations;
    state.counters["ratio"] = refresh_ms / git_ms;
    state.counters["commits"] = double(hub.snapshot()->commits.size());
}
BENCHMARK(full_refresh)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

} // namespace
