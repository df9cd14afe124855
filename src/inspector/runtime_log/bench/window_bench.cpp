// The runtime log window's heaviest frame: the ring full (2048 entries, every level and category, some
// messages cut at 512 characters), following the newest line, at DPR 1; each phase's CPU time as a
// counter. The same frame while a screen reader listens: the window records its elements and texts, and
// after each frame the accessibility bridge looks for what changed among everything it was asked about
// (here: every node, as a full walk of the tree leaves it). And a refresh tick of an unchanged ring, which
// copies nothing and draws nothing.
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/accessibility.hpp"
#include "gui/test/test_app.hpp"
#include "inspector/runtime_log/runtime.hpp"
#include "inspector/runtime_log/window.hpp"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWindow>

#include <benchmark/benchmark.h>

#include <string>

namespace {

struct FullLog {
    gui::test::TestApp app;
    std::shared_ptr<runtime_log::RuntimeLogStore> store = runtime_log::RuntimeLogStore::create();
    runtime_log::RuntimeHandle runtime;
    std::optional<gui::test::TestWindow> window;

    explicit FullLog(gui::Size size, bool qt_windows = false)
        : app(gui::test::TestOptions { .qt_windows = qt_windows })
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        for (size_t index = 0; index < runtime_log::CAPACITY; ++index) {
            std::string message = "worker frame " + std::to_string(index) + " took "
                + std::to_string(index % 17) + " ms; queue depth " + std::to_string(index % 5);
            if (index % 64 == 0)
                message += " " + std::string(600, 'x');
            store->record(
                runtime_log::RuntimeLogLevel(index % 4), runtime_log::RuntimeLogCategory(index % 8), message);
        }
        runtime = runtime_log::new_runtime(store, std::nullopt);
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        window.emplace(app, *opened);
        window->window().set_bounds({ { 0, 0 }, size });
        window->window().set_viewport(size, 1); // a platform window keeps the size its screen allows
        window->set_exposed(true);
        app.advance(runtime_log::REFRESH_PERIOD);
        for (int warm = 0; warm < 3; ++warm)
            window->draw();
    }
};

void full_log_frame(benchmark::State& state)
{
    FullLog log({ float(state.range(0)), float(state.range(1)) });
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        log.window->draw();
    }
    phases.report(state);
}
BENCHMARK(full_log_frame)->Args({ 760, 560 })->Args({ 1600, 1400 })->Unit(benchmark::kMillisecond);

// Every interface under `node`, as a screen reader's walk asks for them; their count.
size_t walk(QAccessibleInterface* node)
{
    size_t count = 1;
    for (int index = 0; index < node->childCount(); ++index)
        if (QAccessibleInterface* child = node->child(index)) {
            (void)child->text(QAccessible::Name);
            count += walk(child);
        }
    return count;
}

// The frame in a window of the platform (offscreen), as assistive technology meets it: with the third
// argument 0 nobody listens; with 1 a screen reader does.
void full_log_frame_with_a_screen_reader(benchmark::State& state)
{
    gui::detail::install_accessibility();
    FullLog log({ float(state.range(0)), float(state.range(1)) }, true);
    const bool listening = state.range(2) != 0;
    QWindow* native = log.window->native_window();
    size_t nodes = 0;
    if (listening) {
        log.window->window().set_recording(true);
        log.window->draw();
        nodes = walk(QAccessible::queryAccessibleInterface(native));
        (void)gui::detail::accessibility_changes(*native); // the first look only notes them
    }
    gui::bench::FramePhases phases;
    size_t told = 0;
    for (auto _ : state) {
        phases.start_frame();
        log.window->draw();
        if (listening)
            told += gui::detail::accessibility_changes(*native).size();
    }
    phases.report(state);
    state.counters["nodes"] = double(nodes);
    state.counters["changes_told"] = double(told);
    state.counters["width"] = double(log.window->window().viewport_size().width);
    state.counters["height"] = double(log.window->window().viewport_size().height);
}
BENCHMARK(full_log_frame_with_a_screen_reader)
    ->Args({ 1600, 1400, 0 })
    ->Args({ 1600, 1400, 1 })
    ->Unit(benchmark::kMillisecond);

void unchanged_ring_tick(benchmark::State& state)
{
    FullLog log({ 760, 560 });
    uint64_t drawn = 0;
    for (auto _ : state) {
        uint64_t before = log.window->frames_drawn();
        log.app.advance(runtime_log::REFRESH_PERIOD);
        drawn += log.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn);
}
BENCHMARK(unchanged_ring_tick)->Unit(benchmark::kMicrosecond);

} // namespace
