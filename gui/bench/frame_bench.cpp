// A full frame of the reference scene (render, layout, prepaint, paint) at DPR 1 and 2, with each
// phase's CPU time reported as a counter in milliseconds.
#include "gui/bench/qt_bench.hpp"
#include "gui/bench/reference_scene.hpp"

#include <benchmark/benchmark.h>

namespace {

using namespace gui;

void full_frame(benchmark::State& state)
{
    test::TestApp app;
    auto window = bench::open_reference_scene(app);
    float scale = float(state.range(0));
    window.window().set_viewport({ 1280, 720 }, scale);
    for (int warm = 0; warm < 3; ++warm)
        window.draw();
    bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        window.draw();
    }
    phases.report(state);
}
BENCHMARK(full_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
