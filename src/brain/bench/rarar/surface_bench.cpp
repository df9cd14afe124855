// The human surface under a turning camera, without the element layer: projecting it (cull, shade, depth
// grid, sort) and filling its faces into device pixels at a scale of 1 and 2.
#include "brain/rarar/models.hpp"
#include "brain/rarar/surface_raster.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

using namespace rarar;

constexpr float WIDTH = 1280, HEIGHT = 800;

// Prints the error and aborts if the model does not load, so callers use the result unchecked. The
// returned pointer keeps the surface alive after the loaded model goes out of scope.
std::shared_ptr<const surface::Surface> human_surface()
{
    auto loaded = models::load(models::BrainModelId::HumanRarar);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
        std::abort();
    }
    return (*loaded)->surface;
}

camera::CameraProjector turned(int frame)
{
    // The second value turns one degree a frame: 20 at frame 0, 379 at frame 359, and 20 again at
    // frame 360.
    return { camera::Camera { 36, 20.0f + float(frame % 360), -10, 3, 1 }, { WIDTH, HEIGHT } };
}

void surface_project_turning(benchmark::State& state)
{
    auto surface = human_surface();
    int frame = 0;
    surface::SurfaceFrame projected;
    for (auto _ : state) {
        // The previous result is moved back in on each call; the first call gets an empty frame.
        projected = surface->project(turned(frame++), 0, 0, WIDTH, HEIGHT, std::move(projected));
        benchmark::DoNotOptimize(projected.faces.data());
    }
}
BENCHMARK(surface_project_turning)->Unit(benchmark::kMillisecond);

/// Argument: the device pixel ratio.
void surface_fill_turning(benchmark::State& state)
{
    auto surface = human_surface();
    float scale = float(state.range(0));
    // Thirty-six views ten degrees apart, a full turn, projected before the timing starts so that
    // the loop measures painting alone.
    std::vector<surface::SurfaceFrame> frames;
    for (int f = 0; f < 36; ++f)
        frames.push_back(surface->project(turned(f * 10), 0, 0, WIDTH, HEIGHT));
    agent::Glows glows {};
    glows[size_t(agent::Region::Language)] = { 0.8f, 0xD97757 };
    auto paint_state = surface::PaintState::from(glows, 0x07080B, 1.0f);
    surface_raster::Raster raster;
    size_t frame = 0;
    for (auto _ : state) {
        // One view is painted per iteration, starting over after the last, with the same raster
        // throughout. At a scale of 2 the 1280 by 800 area covers four times the device pixels.
        raster.paint(
            *surface, frames[frame++ % frames.size()], paint_state, { 0, 0, WIDTH, HEIGHT }, { scale, 0, 0 });
        benchmark::DoNotOptimize(raster.painted_pixels());
    }
}
BENCHMARK(surface_fill_turning)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
