// A full frame of the reference scene (render, layout, prepaint, paint) at DPR 1 and 2, with each
// phase reported as a counter in milliseconds.
#include "gui/bench/reference_scene.hpp"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <cstdlib>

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
    double build = 0, layout = 0, prepaint = 0, paint = 0;
    for (auto _ : state) {
        window.draw();
        const FrameTimings& t = window.window().last_frame_timings();
        build += double(t.build.count());
        layout += double(t.layout.count());
        prepaint += double(t.prepaint.count());
        paint += double(t.paint.count());
    }
    double frames = double(state.iterations()) * 1e6; // nanoseconds to milliseconds per frame
    state.counters["build_ms"] = build / frames;
    state.counters["layout_ms"] = layout / frames;
    state.counters["prepaint_ms"] = prepaint / frames;
    state.counters["paint_ms"] = paint / frames;
}
BENCHMARK(full_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
