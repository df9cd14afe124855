// The Codex task stage's costs at DPR 1: a whole frame of a 500-item timeline, at its end (where a
// running task is read) and at its top, and a delta arriving on a 2 MiB reply: the projection that finds
// the one changed row, handing the rows to the list (which measures only that row again), and the frame
// after it; and the same timeline with a timing line on every turn, all of them open, and the frame after
// one of them is toggled. Times are this thread's CPU time.
#include "codex/tests/control/control_support.hpp"
#include "codex/view/projection.hpp"
#include "codex/view/rows.hpp"
#include "codex/view/stage.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace codex;

struct BenchHolder : gui::Render<BenchHolder> {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();
    gui::EntityId id = 0;

    gui::AnyElement render(gui::Window&, gui::Context<BenchHolder>& cx) override
    {
        return gui::div().size_full().flex().flex_col().child(view::task_body(control, memory, id, cx));
    }
};

state::CodexTimelineItem bench_item(size_t n, std::string text)
{
    state::CodexTimelineItem item;
    item.id = "item-" + std::to_string(n);
    item.turn_id = "turn-" + std::to_string(n / 10);
    item.kind = n % 10 == 0 ? state::CodexItemKind::UserMessage
        : n % 3 == 0        ? state::CodexItemKind::CommandExecution
                            : state::CodexItemKind::AgentMessage;
    item.text = std::move(text);
    item.completed = true;
    return item;
}

struct BenchStage {
    test::ControlRig rig;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<BenchHolder>> holder;
    std::shared_ptr<view::StageMemory> memory = std::make_shared<view::StageMemory>();

    BenchStage(size_t items, size_t last_text_bytes, bool at_top = false)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        rig.control_task("t1");
        rig.control->settings_mut().ui.show_developer_activity = true;
        auto& task = *rig.control->servers()->active_thread_mut();
        for (size_t n = 0; n < items; ++n)
            task.items.push_back(
                bench_item(n, "Item " + std::to_string(n) + ": the build passes and the tests run."));
        if (last_text_bytes > 0) {
            // Words and line breaks, as a long reply has them.
            std::string& text = task.items.back().text;
            text.clear();
            while (text.size() < last_text_bytes)
                text += text.size() % 800 == 0 ? "\nThe reply goes on " : "and on ";
        }
        window = app.open_window({ 1280, 800 }, [&](gui::Window&, gui::App& a) {
            auto entity = a.new_entity<BenchHolder>([&](gui::Context<BenchHolder>& cx) {
                BenchHolder h;
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.id = cx.weak_entity().entity_id();
                h.memory = memory;
                return h;
            });
            holder = entity;
            return entity;
        });
        sync();
        if (at_top)
            memory->transcript->jump_to_key(memory->transcript->rows().front().key);
        for (int warm = 0; warm < 4; ++warm) {
            window->draw();
            app.run_until_idle();
        }
    }
    bool sync() { return view::sync_transcript(*rig.control, *memory, app.app()); }
    void touch()
    {
        holder->update(app.app(), [](BenchHolder&, gui::Context<BenchHolder>& cx) { cx.notify(); });
    }
};

// range(0): items; range(1): 0 at the end, 1 at the top.
void codex_timeline_frame(benchmark::State& state)
{
    BenchStage stage(size_t(state.range(0)), 0, state.range(1) == 1);
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        stage.touch();
        phases.start_frame();
        stage.window->draw();
    }
    phases.report(state);
}
BENCHMARK(codex_timeline_frame)->Args({ 500, 0 })->Args({ 500, 1 })->Unit(benchmark::kMillisecond);

// A delta on the 2 MiB reply: the projection's revisions single out that row.
void codex_delta_projection(benchmark::State& state)
{
    BenchStage stage(500, 2u << 20);
    auto& view = *stage.rig.control->servers();
    auto& item = view.active_thread_mut()->items.back();
    auto& text = item.text;
    view::ProjectionOptions options { .show_developer_activity = true };
    view::Projection before = view::project(view, server::CodexServerId::local(), options);
    size_t changed = 0;
    for (auto _ : state) {
        text.back() = text.back() == 'x' ? 'y' : 'x';
        item.touch(); // as a delta does
        view::Projection after = view::project(view, server::CodexServerId::local(), options);
        changed = 0;
        for (size_t i = 0; i < after.rows.size(); ++i)
            changed += after.rows[i].revision != before.rows[i].revision;
        benchmark::DoNotOptimize(changed);
        before = std::move(after);
    }
    state.counters["changed_rows"] = double(changed);
}
BENCHMARK(codex_delta_projection)->Unit(benchmark::kMillisecond);

// The rows handed to the list after that delta (projection included), then the frame that shows it,
// timed apart: "sync_ms" and "frame_ms" per delta, the whole as the iteration's time.
// range(0): 0 changes the reply's last byte (where a stream grows it), 1 a byte the row shows.
void codex_delta_frame(benchmark::State& state)
{
    BenchStage stage(500, 2u << 20);
    auto& item = stage.rig.control->servers()->active_thread_mut()->items.back();
    char& changed = state.range(0) == 1 ? item.text[40] : item.text.back();
    gui::bench::FramePhases phases;
    double sync_ms = 0;
    double frame_ms = 0;
    for (auto _ : state) {
        changed = changed == 'x' ? 'y' : 'x';
        item.touch(); // as a delta does
        double start = gui::bench::thread_cpu_ms();
        stage.sync();
        double synced = gui::bench::thread_cpu_ms();
        stage.touch();
        phases.start_frame();
        stage.window->draw();
        double drawn = gui::bench::thread_cpu_ms();
        sync_ms += synced - start;
        frame_ms += drawn - synced;
    }
    phases.report(state);
    state.counters["sync_ms"] = sync_ms / double(state.iterations());
    state.counters["frame_ms"] = frame_ms / double(state.iterations());
}
BENCHMARK(codex_delta_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every turn of the 500-item timeline timed, every timing line open: range(0) 0 draws a frame as it is, 1
// toggles one line first (the projection, that row measured again, the frame).
void codex_timing_lines_frame(benchmark::State& state)
{
    BenchStage stage(500, 0);
    auto& task = *stage.rig.control->servers()->active_thread_mut();
    for (size_t turn = 0; turn < 50; ++turn) {
        response_timing::TimingMeasurement worked;
        worked.state = response_timing::TimingState::Completed;
        worked.duration_ms = 1000 * (turn + 1);
        worked.source_started_at_ms = 1'800'000'000'000 + turn;
        worked.source_ended_at_ms = worked.source_started_at_ms;
        worked.provenance = response_timing::TimingProvenance::CodexDuration;
        task.turn_timings["turn-" + std::to_string(turn)] = worked;
        const std::string key
            = view::timing_key(server::CodexServerId::local(), "t1", "turn-" + std::to_string(turn));
        stage.memory->timings[key + ":worked"].toggle(platform::time::Instant::now(), true);
    }
    stage.sync();
    for (int warm = 0; warm < 4; ++warm) {
        stage.window->draw();
        stage.app.run_until_idle();
    }
    const std::string toggled = view::timing_key(server::CodexServerId::local(), "t1", "turn-49") + ":worked";
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        if (state.range(0) == 1) {
            stage.memory->timings[toggled].toggle(platform::time::Instant::now(), true);
            stage.sync();
        }
        stage.touch();
        phases.start_frame();
        stage.window->draw();
    }
    phases.report(state);
}
BENCHMARK(codex_timing_lines_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
