/*
 * Splits a frame's CPU time into phases and runs the benchmarks without a display. Each hook call
 * adds the time since the previous call, or since start_frame(), to the phase it names, so
 * start_frame() has to come right before the draw. The sums are global to the process, and
 * report() divides them by the iteration count.
 */
#include "gui/bench/qt_bench.hpp"

#include "gui/platform/window_detail.hpp"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <iterator>

namespace gui::bench {

double thread_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

namespace {
// The hook is a plain function pointer, so the sums live here; one FramePhases at a time.
double g_phase_start = 0;
double g_phases[4] = {};
} // namespace

FramePhases::FramePhases()
{
    std::fill(std::begin(g_phases), std::end(g_phases), 0.0);
    detail::frame_phase_hook = [](int phase) {
        double now = thread_cpu_ms();
        g_phases[phase] += now - g_phase_start;
        g_phase_start = now;
    };
}

FramePhases::~FramePhases()
{
    detail::frame_phase_hook = nullptr;
}

void FramePhases::start_frame()
{
    g_phase_start = thread_cpu_ms();
}

void FramePhases::report(benchmark::State& state) const
{
    double frames = std::max(double(state.iterations()), 1.0);
    state.counters["build_ms"] = g_phases[0] / frames;
    state.counters["layout_ms"] = g_phases[1] / frames;
    state.counters["prepaint_ms"] = g_phases[2] / frames;
    state.counters["paint_ms"] = g_phases[3] / frames;
}

} // namespace gui::bench

int main(int argc, char** argv)
{
    // Set before the application is constructed, since Qt chooses its platform plugin then; the
    // final 1 overrides a value from the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
