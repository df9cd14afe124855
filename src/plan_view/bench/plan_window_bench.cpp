// The plan window's heaviest frames at DPR 1: the dashboard of a 200-step plan (every step with tool
// calls, the detail pane full) and the phases view of a 12-phase plan with every row open; each phase's
// CPU time as a counter. Then switching the peeked session while real reader threads read large sessions:
// what the UI thread spends on a switch (the peek asked for, a tick, a frame) with its worst case, which
// stays small because nothing on the UI thread waits for a reader.
#include "agents/live_diff/hub.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "plan_view/window.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using live_diff::transcript::shared_text;
using plan_view::codex::CodexRecord;
using plan_view::codex::CodexReport;

// Wall time in milliseconds at which the played window starts. It is fixed, so times derived from
// it are the same in every run.
constexpr int64_t BENCH_WALL = 1'700'000'000'000;

/// The far ends of the readers the bench plays itself.
template <typename Command, typename Report> struct BenchEnds {
    // Both ends are empty until start() has run; a bench may dereference `reports` only after the
    // hub has started that worker.
    std::optional<platform::Receiver<Command>> commands;
    std::optional<platform::Sender<Report>> reports;
    // Makes one channel each way, keeps the worker's ends here and hands the hub the others. No
    // thread is started, so reports arrive only when the bench sends them.
    std::optional<plan_view::worker::Ends<Command, Report>> start()
    {
        auto [command_sender, command_receiver] = platform::unbounded_channel<Command>();
        auto [report_sender, report_receiver] = platform::unbounded_channel<Report>();
        commands.emplace(std::move(command_receiver));
        reports.emplace(std::move(report_sender));
        return plan_view::worker::Ends<Command, Report>::attach(
            std::move(command_sender), std::move(report_receiver));
    }
};

// A plan window on a test app, with its three readers played by the bench. The lambdas set in the
// constructor hold `this`, so an instance must stay where it was built. Members are destroyed in
// reverse order: the window goes before the runtime and the hub, and the app last.
struct PlannedWindow {
    gui::test::TestApp app;
    platform::TempFolder home;
    std::shared_ptr<live_diff::hub::SessionHub> session_hub;
    BenchEnds<plan_view::codex::CodexCommand, CodexReport> codex;
    BenchEnds<plan_view::files::FilesCommand, plan_view::files::FilesReport> files;
    BenchEnds<plan_view::phase_evidence::PhasesCommand, plan_view::phase_evidence::SharedState> phases;
    std::shared_ptr<plan_view::hub::PlanHub> hub;
    plan_view::window::RuntimeHandle runtime = std::make_shared<plan_view::window::PlanRuntime>();
    std::optional<gui::test::TestWindow> window;
    int64_t wall = BENCH_WALL;

    PlannedWindow()
    {
        ::setenv("HOME", home.path().c_str(), 1);
        // HOME already points at the empty temporary folder here, so anything that looks it up
        // from now on misses the user's real sessions.
        session_hub = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
        plan_view::hub::Workers workers;
        workers.codex = [this] { return codex.start(); };
        workers.files = [this](plan_view::files::Roots) { return files.start(); };
        workers.phases = [this] { return phases.start(); };
        hub = std::make_shared<plan_view::hub::PlanHub>(session_hub, std::move(workers));
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime->hub = hub;
        runtime->wall_clock = [this] { return wall; };
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        window.emplace(app, *opened);
        window->window().set_bounds({ { 0, 0 }, { 1280, 800 } });
        window->set_exposed(true);
        run(20ms);
    }
    // Moves the wall clock and the app's clock together in steps of 17 ms, rounding the span up:
    // 20 ms takes two steps and advances 34 ms, 400 ms takes 24 and advances 408.
    void run(std::chrono::milliseconds span)
    {
        for (auto left = span; left > 0ms; left -= 17ms) {
            // Goes first, so whatever the advance sets off already reads the new wall time.
            wall += 17;
            app.advance(17ms);
        }
    }
    // Valid only while the window is open, since the weak handle is dereferenced unchecked.
    const plan_view::window::PlanWindow& view() { return runtime->view.upgrade()->read(app.app()); }
};

// Feeds a whole session through the played Codex reader, lets the window take it in, then times
// draws alone.
void dashboard_frame(benchmark::State& state)
{
    PlannedWindow w;
    std::vector<CodexRecord> records { CodexRecord { CodexRecord::SessionMeta { shared_text("/work/app"),
                                           shared_text("main"), shared_text("thread") } },
        CodexRecord { CodexRecord::Prompt { shared_text("Port the whole parser"), w.wall - 4'000'000 } } };
    std::vector<plan_view::model::PlanItem> items;
    // Steps 0 to 119 are completed, step 120 is in progress and the remaining 79 are pending.
    for (int step = 0; step < 200; ++step) {
        items.push_back({ shared_text("Step " + std::to_string(step) + ": port the rule for construct "
                              + std::to_string(step * 7) + " and its tests"),
            step < 120        ? plan_view::model::ItemStatus::Completed
                : step == 120 ? plan_view::model::ItemStatus::InProgress
                              : plan_view::model::ItemStatus::Pending });
    }
    // The plan starts an hour before the window's present, after the prompt, which lies 4,000 s
    // back.
    int64_t at = w.wall - 3'600'000;
    records.push_back(CodexRecord { CodexRecord::PlanUpdate { 1, items, at } });
    // The steps advance one by one with three calls each.
    for (int step = 0; step <= 120; ++step) {
        for (int call = 0; call < 3; ++call) {
            // Each step has a slot of 25 s with calls starting at 0, 7 and 14 s, each 5 s long, so
            // its last ends at 19 s and no two overlap. Step 120 ends at 3,019 s, still 581 s
            // before the present.
            int64_t start = at + step * 25'000 + call * 7'000;
            // The leading flag is true for the third call of every ninth step: 14 of the 363
            // calls.
            records.push_back(CodexRecord { CodexRecord::ToolCompleted { call == 2 && step % 9 == 0,
                shared_text("crates/parser/src/rule_" + std::to_string(step) + ".rs"), start, start + 5'000,
                shared_text("c" + std::to_string(step) + "-" + std::to_string(call)),
                shared_text("exec_command") } });
        }
    }
    w.codex.reports->send(
        CodexReport { CodexReport::Following { "/codex/rollout.jsonl", shared_text("Port it") } });
    w.codex.reports->send(CodexReport { CodexReport::Records { std::move(records) } });
    w.run(400ms);
    // Without this check a lost report would leave an emptier window, and its fast frames would
    // pass for a result. The empty test comes first because back() needs an element.
    if (w.view().view.runs.empty() || w.view().view.runs.back().steps.size() != 200) {
        state.SkipWithError("the plan did not arrive");
        return;
    }
    // Untimed draws, so what only the first frames have to do stays out of the figures.
    for (int warm = 0; warm < 3; ++warm)
        w.window->draw();
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        w.window->draw();
    }
    phases.report(state);
}
BENCHMARK(dashboard_frame)->Unit(benchmark::kMillisecond);

// Plays two readers in turn: the files reader delivers the plan's text, then the phases reader its
// evidence. Each step waits for the window to take in the one before.
void phases_frame(benchmark::State& state)
{
    PlannedWindow w;
    const std::filesystem::path plan = "/plans/twelve.md";
    std::string text = "# Twelve phases\n";
    for (int i = 1; i <= 12; ++i)
        text += "\n## Phase " + std::to_string(i) + ": Part " + std::to_string(i)
            + " of the port\nWork on `feat/p" + std::to_string(i) + "`.\n";
    // The plan is selected before its document is sent, and the phases view is selected before its
    // evidence.
    w.hub->select(plan_view::hub::Selection { plan_view::hub::Selection::Plan { plan } });
    w.run(20ms);
    auto document = std::make_shared<const plan_view::files::Document>(
        plan_view::files::Document { plan, {}, shared_text(text), false });
    w.files.reports->send(
        plan_view::files::FilesReport { plan_view::files::FilesReport::Document { document } });
    w.run(300ms);
    w.hub->select(plan_view::hub::Selection { plan_view::hub::Selection::Phases { plan } });
    w.run(100ms);
    auto evidence = std::make_shared<plan_view::phase_evidence::PhasesState>();
    evidence->path = plan;
    // Parsed from the same text as the document sent above, so the twelve headings line up with
    // the twelve evidence entries added below.
    evidence->doc = plan_view::phases::parse(text);
    for (size_t i = 0; i < 12; ++i) {
        plan_view::phase_evidence::PhaseEvidence phase;
        // Runs through the values 0 to 4 in turn, so the rows mix statuses: row 4 gets 4, row 5
        // gets 0 again and row 11 gets 1.
        phase.status = plan_view::phase_evidence::PhaseStatus(i % 5);
        // From 10 minutes for the first phase to 21 for the last.
        phase.active_ms = int64_t(600'000 + i * 60'000);
        auto change = std::make_shared<plan_view::phase_evidence::CodeChange>();
        for (int c = 0; c < 9; ++c)
            change->commits.push_back(
                { shared_text("abc123" + std::to_string(c)), shared_text("Commit " + std::to_string(c)), 0 });
        for (int f = 0; f < 7; ++f)
            change->files.push_back(
                { shared_text("src/file_" + std::to_string(f) + ".rs"), uint64_t(10 + f), uint64_t(f) });
        // The counts are stored apart from the lists, so they must be changed together with the
        // loops above.
        change->commit_count = 9;
        change->file_count = 7;
        plan_view::phase_evidence::WorkItem item;
        item.pull = plan_view::phase_evidence::PullInfo { shared_text("https://github.com/o/r/pull/"
                                                              + std::to_string(i)),
            shared_text("Part " + std::to_string(i)), uint32_t(100 + i),
            plan_view::phase_evidence::PullState::Merged, false };
        item.branch = shared_text("feat/p" + std::to_string(i));
        item.change = change;
        phase.items.push_back(item);
        phase.sessions.push_back({ 600'000, "/c/s" + std::to_string(i) + ".jsonl",
            shared_text("Session " + std::to_string(i)), i == 3 });
        evidence->evidence.push_back(phase);
    }
    w.phases.reports->send(plan_view::phase_evidence::SharedState(evidence));
    w.run(300ms);
    // Ends with an error instead of timing a window that has no phases to draw.
    if (!w.view().phases) {
        state.SkipWithError("the phases did not arrive");
        return;
    }
    // Every row open.
    w.runtime->view.upgrade()->update(w.app.app(), [](plan_view::window::PlanWindow& self, auto&) {
        // Written straight into the window's state, one entry for each row index from 0 to 11; the
        // row count must match the evidence built above.
        for (size_t row = 0; row < 12; ++row)
            self.phase_expansions.push_back({ row, true, 1.0f });
    });
    w.run(500ms);
    for (int warm = 0; warm < 3; ++warm)
        w.window->draw();
    // These are the phases of a frame's CPU time, not the plan's.
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        w.window->draw();
    }
    phases.report(state);
}
BENCHMARK(phases_frame)->Unit(benchmark::kMillisecond);

/// How often the calling thread has given up the CPU by itself.
long voluntary_switches()
{
    // Zeroed first, so a failing getrusage yields 0. RUSAGE_THREAD is Linux's per-thread form: the
    // call must be made on the thread being judged, and only the difference of two calls means
    // anything.
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

/// A Claude Code session of `lines` tool calls, about 1 KB each.
void write_session(const std::filesystem::path& path, int lines)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path);
    std::string filler(800, 'x');
    for (int i = 0; i < lines; ++i) {
        // Each record has to stay on one line, as the format is one JSON object per line. Only the
        // tool call's id differs between them: t0, t1 and so on.
        out << R"({"type":"assistant","sessionId":"s","cwd":"/work/app","timestamp":"2026-01-01T10:00:00.000Z",)"
            << R"("message":{"role":"assistant","content":[{"type":"tool_use","id":"t)" << i
            << R"(","name":"Bash","input":{"command":"echo )" << filler << R"("}}]}})" << '\n';
    }
}

// Unlike the frames above, this one starts the real reader threads and gives them files on disk.
// Each iteration peeks the other session, so a switch can arrive while the previous file is still
// being read.
void switch_session(benchmark::State& state)
{
    gui::test::TestApp app;
    platform::TempFolder home;
    ::setenv("HOME", home.path().c_str(), 1);
    std::filesystem::path first = home.path() / ".claude" / "projects" / "-work-app" / "first.jsonl";
    std::filesystem::path second = home.path() / ".claude" / "projects" / "-work-app" / "second.jsonl";
    // At about 1 KB a line, each file comes to some 40 MB. Both are written before the hub starts
    // and outside the timed loop.
    write_session(first, 40'000);
    write_session(second, 40'000);
    auto session_hub = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
    auto hub = std::make_shared<plan_view::hub::PlanHub>(session_hub, plan_view::hub::Workers::threads());
    gui::kit::init(app.app(), gui::kit::Theme {});
    auto runtime = std::make_shared<plan_view::window::PlanRuntime>();
    runtime->hub = hub;
    auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
    gui::test::TestWindow window(app, *opened);
    window.window().set_bounds({ { 0, 0 }, { 1280, 800 } });
    window.set_exposed(true);
    // The first draw happens here, so it is not counted in the first switch.
    window.draw();
    double worst = 0;
    double worst_cpu = 0;
    long waits = 0;
    bool flip = false;
    for (auto _ : state) {
        // The first iteration peeks `first`, the next `second`; the target is never the one
        // already shown.
        flip = !flip;
        // CPU time, voluntary switches and wall time are all read before the peek, so each covers
        // the request, the advance and the draw.
        double start = gui::bench::thread_cpu_ms();
        long blocked_before = voluntary_switches();
        auto wall_start = std::chrono::steady_clock::now();
        hub->peek(plan_view::peek::PeekTarget { flip ? first : second, plan_view::model::AgentKind::Claude });
        app.advance(17ms);
        window.draw();
        double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start)
                          .count();
        // The benchmark's own figure is an average, in which one slow switch would vanish; the
        // maxima keep it visible.
        worst = std::max(worst, wall);
        worst_cpu = std::max(worst_cpu, gui::bench::thread_cpu_ms() - start);
        waits += voluntary_switches() - blocked_before;
    }
    // Wall time includes being preempted by the readers; the UI thread's own CPU time and the times it
    // gave up the CPU by itself (a lock, a sleep, a read) say whether it waited for them.
    state.counters["worst_ms"] = worst;
    state.counters["worst_cpu_ms"] = worst_cpu;
    // A mean over the run: 20 waits in 40 switches give 0.5.
    state.counters["waits_per_switch"] = double(waits) / double(state.iterations());
}
// The count is fixed, so each session is peeked 20 times and the worst case is always taken over
// 40 switches.
BENCHMARK(switch_session)->Unit(benchmark::kMillisecond)->Iterations(40);

} // namespace
