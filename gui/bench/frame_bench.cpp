// A full frame of the reference scene (render, layout, prepaint, paint) at DPR 1 and 2, with each
// phase's CPU time reported as a counter in milliseconds.
#include "gui/bench/qt_bench.hpp"
#include "gui/bench/reference_scene.hpp"
#include "gui/platform/window_detail.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>

namespace {

using namespace gui;

/// This thread's CPU time: the counters stay honest when the core is shared with other work.
double g_phase_start = 0;
double g_phases[4] = {};

void full_frame(benchmark::State& state)
{
    test::TestApp app;
    auto window = bench::open_reference_scene(app);
    float scale = float(state.range(0));
    window.window().set_viewport({ 1280, 720 }, scale);
    for (int warm = 0; warm < 3; ++warm)
        window.draw();
    std::fill(std::begin(g_phases), std::end(g_phases), 0.0);
    detail::frame_phase_hook = [](int phase) {
        double now = bench::thread_cpu_ms();
        g_phases[phase] += now - g_phase_start;
        g_phase_start = now;
    };
    for (auto _ : state) {
        g_phase_start = bench::thread_cpu_ms();
        window.draw();
    }
    detail::frame_phase_hook = nullptr;
    double frames = double(state.iterations());
    state.counters["build_ms"] = g_phases[0] / frames;
    state.counters["layout_ms"] = g_phases[1] / frames;
    state.counters["prepaint_ms"] = g_phases[2] / frames;
    state.counters["paint_ms"] = g_phases[3] / frames;
}
BENCHMARK(full_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
