// A Classic brain frame (2,312 axons, 1,811 neurons, 2,048 live live_signals) painted into an image the size
// of the main window, with the projection cached as on every frame of a steady camera; and the rebuild
// that a camera move costs.
#include "brain/render/canvas.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int WIDTH = 1280, HEIGHT = 720;

struct Frame {
    std::shared_ptr<const fixture::Fixture> fixture
        = std::make_shared<const fixture::Fixture>(fixture::Fixture::embedded().value());
    render::SignalList live_signals;
    // Members are initialised in declaration order, so the cache must stay below the fixture it is
    // given.
    render::RenderCache cache { fixture };

    Frame()
    {
        std::vector<fixture::SignalSlot> pool(fixture::SIGNAL_POOL_SIZE);
        (void)fixture->update_signal_pool_with_budget(700, { 0.78f, 0.94f, 0.0f }, 2048, pool, 0.88f, 1.0f);
        // The pool dies with the constructor, so the active signals are copied into a shared list
        // that classic_frame hands to its snapshots.
        live_signals = std::make_shared<const std::vector<fixture::SignalVisual>>(
            fixture::Fixture::copy_active_signals(pool));
    }
};

void classic_frame(benchmark::State& state)
{
    float dpr = float(state.range(0));
    Frame frame;
    // Physical pixels: a ratio of 2 gives a 2560 x 1440 image, while setDevicePixelRatio keeps the
    // painter's coordinates at 1280 x 720.
    QImage image(int(WIDTH * dpr), int(HEIGHT * dpr), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    gui::Bounds bounds { { 0, 0 }, { WIDTH, HEIGHT } };
    auto style = render::BrainCanvasStyle::stage();
    for (auto _ : state) {
        auto snapshot
            = frame.cache.snapshot(bounds, camera::Camera {}, { WIDTH, HEIGHT }, dpr, frame.live_signals);
        // Opened and ended inside the loop, so each measured frame includes the painter's setup
        // and its end.
        QPainter painter(&image);
        auto drawn = render::draw_canvas(painter, bounds, *snapshot, std::nullopt, style);
        painter.end();
        benchmark::DoNotOptimize(drawn.painted_signals);
    }
    state.counters["live_signals"] = double(frame.live_signals->size());
}
BENCHMARK(classic_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void static_rebuild(benchmark::State& state)
{
    Frame frame;
    camera::Camera camera;
    for (auto _ : state) {
        // A quarter of a degree per pass gives each snapshot a camera that differs from the one
        // before, so the steady-camera path is not what gets measured here.
        camera.yaw_degrees += 0.25f;
        auto snapshot
            = frame.cache.snapshot({ { 0, 0 }, { WIDTH, HEIGHT } }, camera, { WIDTH, HEIGHT }, 1, nullptr);
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(static_rebuild)->Unit(benchmark::kMillisecond);

} // namespace
