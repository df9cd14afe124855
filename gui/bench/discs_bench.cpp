// The disc raster alone on a brain stage's load: ten thousand dots of a device pixel and a half to two and
// a half in radius, in an area of 730 × 624, blended over a kept ground of 1040 × 896 that is copied in
// under them (the particle stage's every frame). `width`: 0 the portable raster, 1 eight discs placed and
// a sprite row blended per step (AVX2), 2 sixteen placed and eight pixels per instruction (AVX-512). Run with
// --benchmark_enable_random_interleaving=true to compare the two under the same load.
#include "gui/paint/discs.hpp"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

using gui::detail::DiscRaster;
using gui::detail::PixelRect;

constexpr int WIDTH = 1040;
constexpr int HEIGHT = 896;

std::vector<gui::Disc> stage_dots()
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> x(155, 885), y(136, 760), radius(1.5f, 2.5f), unit(0, 1);
    std::vector<gui::Disc> discs;
    for (int index = 0; index < 10'000; ++index)
        discs.push_back({ { x(random), y(random) }, radius(random),
            gui::Color { unit(random), unit(random), unit(random), 0.3f + 0.7f * unit(random) } });
    return discs;
}

void stage_discs(benchmark::State& state)
{
    DiscRaster raster;
    if (!raster.use_width(DiscRaster::Width(state.range(0)))) {
        state.SkipWithError("this processor does not run that raster");
        return;
    }
    const std::vector<gui::Disc> discs = stage_dots();
    std::vector<uint32_t> ground(size_t(WIDTH) * HEIGHT, 0xFF101820u), frame(ground.size());
    const PixelRect whole { 0, 0, WIDTH, HEIGHT };
    const DiscRaster::Ground under { ground.data(), WIDTH, whole, whole };
    for (auto _ : state) {
        raster.draw(discs, gui::Transform {}, whole, frame.data(), WIDTH, under);
        benchmark::DoNotOptimize(frame.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(stage_discs)->ArgName("width")->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace
