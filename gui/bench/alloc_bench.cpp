// Heap allocations per warm frame of the reference scene, counted by a replaced operator new.
#include "gui/bench/qt_bench.hpp"
#include "gui/bench/reference_scene.hpp"
#include "gui/platform/window_detail.hpp"
#include "platform/bench/alloc_counter.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <iterator>

namespace {

// Kept outside the function because the hook captures nothing; holds the allocation count at the
// last phase boundary.
size_t g_phase_start = 0;
double g_phase_allocations[4] = {};

using namespace gui;

void allocations_per_warm_frame(benchmark::State& state)
{
    test::TestApp app;
    auto window = bench::open_reference_scene(app);
    window.window().set_viewport({ 1280, 720 }, float(state.range(0)));
    // What the first frames allocate while things are still being set up stays out of the count.
    for (int warm = 0; warm < 5; ++warm)
        window.draw();
    size_t allocations = 0;
    // The library may call this function several times to settle the iteration count, and these
    // sums outlive a call.
    std::fill(std::begin(g_phase_allocations), std::end(g_phase_allocations), 0.0);
    // Charges a phase with the allocations since the previous boundary, then moves the boundary: a
    // frame starting at 1000 with phases ending at 1040 and 1055 adds 40 to build and 15 to
    // layout.
    detail::frame_phase_hook = [](int phase) {
        size_t now = platform::alloc_counter::total();
        g_phase_allocations[phase] += double(now - g_phase_start);
        g_phase_start = now;
    };
    for (auto _ : state) {
        size_t before = platform::alloc_counter::total();
        g_phase_start = before;
        window.draw();
        allocations += platform::alloc_counter::total() - before;
    }
    detail::frame_phase_hook = nullptr;
    double frames = double(state.iterations());
    state.counters["allocations_per_frame"] = double(allocations) / frames;
    state.counters["build"] = g_phase_allocations[0] / frames;
    state.counters["layout"] = g_phase_allocations[1] / frames;
    state.counters["prepaint"] = g_phase_allocations[2] / frames;
    state.counters["paint"] = g_phase_allocations[3] / frames;
}
BENCHMARK(allocations_per_warm_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
