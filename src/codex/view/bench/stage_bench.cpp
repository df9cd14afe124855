// The Codex task stage's costs at DPR 1: a whole frame of a 500-item timeline scrolled to its top (the
// stage rebuilt, as every poll that changed the task rebuilds it), and a delta arriving on a 2 MiB reply:
// the projection that finds the one changed row, and the frame after it.
#include "codex/tests/control/control_support.hpp"
#include "codex/view/projection.hpp"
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

    BenchStage(size_t items, size_t last_text_bytes)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        rig.control_task("t1");
        auto& task = *rig.control->servers()->active_thread_mut();
        for (size_t n = 0; n < items; ++n)
            task.items.push_back(
                bench_item(n, "Item " + std::to_string(n) + ": the build passes and the tests run."));
        if (last_text_bytes > 0)
            task.items.back().text.assign(last_text_bytes, 'x');
        window = app.open_window({ 1280, 800 }, [&](gui::Window&, gui::App& a) {
            auto entity = a.new_entity<BenchHolder>([&](gui::Context<BenchHolder>& cx) {
                BenchHolder h;
                h.control
                    = std::shared_ptr<control::TaskControl>(rig.control.get(), [](control::TaskControl*) {});
                h.id = cx.weak_entity().entity_id();
                return h;
            });
            holder = entity;
            return entity;
        });
        for (int warm = 0; warm < 4; ++warm) {
            window->draw();
            app.run_until_idle();
        }
    }
    void touch()
    {
        holder->update(app.app(), [](BenchHolder&, gui::Context<BenchHolder>& cx) { cx.notify(); });
    }
};

void codex_timeline_frame(benchmark::State& state)
{
    BenchStage stage(size_t(state.range(0)), 0);
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        stage.touch();
        phases.start_frame();
        stage.window->draw();
    }
    phases.report(state);
}
BENCHMARK(codex_timeline_frame)->Arg(500)->Unit(benchmark::kMillisecond);

// A delta on the 2 MiB reply: the projection's revisions single out that row.
void codex_delta_projection(benchmark::State& state)
{
    BenchStage stage(500, 2u << 20);
    auto& view = *stage.rig.control->servers();
    auto& text = view.active_thread_mut()->items.back().text;
    view::ProjectionOptions options { .show_developer_activity = true };
    view::Projection before = view::project(view, server::CodexServerId::local(), options);
    size_t changed = 0;
    for (auto _ : state) {
        text.back() = text.back() == 'x' ? 'y' : 'x';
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

// The frame after that delta.
void codex_delta_frame(benchmark::State& state)
{
    BenchStage stage(500, 2u << 20);
    auto& text = stage.rig.control->servers()->active_thread_mut()->items.back().text;
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        text.back() = text.back() == 'x' ? 'y' : 'x';
        stage.touch();
        phases.start_frame();
        stage.window->draw();
    }
    phases.report(state);
}
BENCHMARK(codex_delta_frame)->Unit(benchmark::kMillisecond);

} // namespace
