// The widget kit drawn: the gallery of every component (a warm frame, by device pixel ratio) and 300
// tinted icons from the embedded assets. Counters are this thread's CPU time per frame.
#include "gui/bench/qt_bench.hpp"
#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"
#include "ui/activity.hpp"
#include "ui/tests/gallery.hpp"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace gui;

// Draws three frames before timing starts, so first-frame work such as filling caches stays out of
// the numbers. The benchmark's argument becomes the scale given to the viewport.
void warm_up(benchmark::State& state, test::TestWindow& window, Size size)
{
    window.window().set_recording(false);
    window.window().set_viewport(size, float(state.range(0)));
    for (int warm = 0; warm < 3; ++warm)
        window.draw();
}

// The counter averages the thread's CPU time spent inside draw; opening the window and warming up
// are not part of it.
void gallery_frame(benchmark::State& state)
{
    test::TestApp app;
    app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
    auto window = app.open_window(ui::gallery::SIZE, [](Window&, App& cx) {
        return cx.new_entity<ui::gallery::Gallery>([](auto&) { return ui::gallery::Gallery(); });
    });
    warm_up(state, window, ui::gallery::SIZE);
    double total = 0;
    for (auto _ : state) {
        double start = bench::thread_cpu_ms();
        window.draw();
        total += bench::thread_cpu_ms() - start;
    }
    state.counters["frame_ms"] = total / double(state.iterations());
}
BENCHMARK(gallery_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Times its own painting: the paint callback adds to elapsed during draw, and the benchmark reads
// the same double through its shared pointer.
struct Icons : Render<Icons> {
    std::shared_ptr<double> elapsed;
    AnyElement render(Window&, Context<Icons>&) override
    {
        return div().size_full().child(canvas([](Bounds b, Window&, App&) { return b; },
            [elapsed = elapsed](Bounds, Bounds&, Window& w, App&) {
                static const char* const PATHS[] = { "activity/plan-terminal.svg", "activity/plan-loader.svg",
                    "activity/chat-send.svg", "activity/mode-brain.svg" };
                double start = bench::thread_cpu_ms();
                // Thirty columns and ten rows at a 40 px pitch: index 31 lands at (50, 50) and the
                // last, 299, at (1170, 370), inside the 1280 by 440 window. Paths repeat every 4
                // and colours every 3, giving 12 different pairs.
                for (int index = 0; index < 300; ++index)
                    w.paint_svg({ { float(index % 30) * 40 + 10, float(index / 30) * 40 + 10 }, { 16, 16 } },
                        PATHS[index % 4], index % 3 ? rgb(0xc8f000) : rgb(0xa4a4aa));
                *elapsed += bench::thread_cpu_ms() - start;
            }).size_full());
    }
};

void tinted_icons(benchmark::State& state)
{
    test::TestApp app;
    app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
    auto elapsed = std::make_shared<double>(0);
    Size size { 1280, 440 };
    auto window = app.open_window(size, [&](Window&, App& cx) {
        return cx.new_entity<Icons>([&](auto&) {
            Icons icons;
            icons.elapsed = elapsed;
            return icons;
        });
    });
    // The warm-up frames paint too and add to elapsed, so it is zeroed after them and before the
    // timed loop.
    warm_up(state, window, size);
    *elapsed = 0;
    for (auto _ : state)
        window.draw();
    // Covers the icon painting alone, whereas the benchmark's own time spans the whole draw.
    state.counters["paint_ms"] = *elapsed / double(state.iterations());
}
BENCHMARK(tinted_icons)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
