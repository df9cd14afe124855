// Paint primitives inside a canvas: rounded bordered quads, shadows, cached tinted icons and discs.
// The CPU time of the canvas's paint callback alone is the counter `paint_ms`.
#include "gui/bench/qt_bench.hpp"
#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

#include <functional>
#include <random>
#include <vector>

namespace {

using namespace gui;

using PaintFn = std::function<void(Bounds, Window&)>;

/// This thread's CPU time: the counter stays honest when the core is shared with other work.
struct Scene : Render<Scene> {
    // Both are shared with run(), which creates them before the window exists: the scene is moved
    // into an entity, yet run() can still reset and read the sum.
    std::shared_ptr<PaintFn> work;
    std::shared_ptr<double> elapsed;
    AnyElement render(Window&, Context<Scene>&) override
    {
        // The first callback returns the canvas's bounds, which reach the second as `b`. Only the
        // call to the work is timed, so building and laying out the scene stay out of the sum.
        return div().size_full().child(canvas([](Bounds b, Window&, App&) { return b; },
            [work = work, elapsed = elapsed](Bounds, Bounds& b, Window& w, App&) {
                double start = bench::thread_cpu_ms();
                (*work)(b, w);
                *elapsed += bench::thread_cpu_ms() - start;
            }).size_full());
    }
};

// Opens a window whose one canvas runs `work` at each paint, then times whole draws. It reads
// state.range(0), so a benchmark that calls it has to be registered with an Arg.
void run(benchmark::State& state, Size size, PaintFn work)
{
    test::TestApp app;
    auto shared_work = std::make_shared<PaintFn>(std::move(work));
    auto elapsed = std::make_shared<double>(0);
    auto window = app.open_window(size, [&](Window&, App& cx) {
        return cx.new_entity<Scene>([&](Context<Scene>&) {
            Scene scene;
            scene.work = shared_work;
            scene.elapsed = elapsed;
            return scene;
        });
    });
    window.window().set_recording(false);
    window.window().set_viewport(size, float(state.range(0)));
    // Work done only in the first frames is kept out of the result: the loop below has not started
    // yet, and the sum is set back to zero after these draws.
    for (int warm = 0; warm < 3; ++warm)
        window.draw();
    *elapsed = 0;
    for (auto _ : state)
        window.draw();
    state.counters["paint_ms"] = *elapsed / double(state.iterations());
}

void rounded_bordered_quads(benchmark::State& state)
{
    // The grid is 40 columns by 25 rows. The last quad starts at (1248, 672) and ends at (1276,
    // 694), so all of them lie inside the window, 4 px apart across and 6 px down.
    run(state, { 1280, 720 }, [](Bounds, Window& w) {
        for (int index = 0; index < 1000; ++index) {
            float x = float(index % 40) * 32, y = float(index / 40) * 28;
            w.paint_quad(fill({ { x, y }, { 28, 22 } }, rgb(0x2b2d31))
                             .corners(Corners<float>::all(6))
                             .borders(Edges<float>::all(index % 3 == 0 ? 1.5f : 1))
                             .border(rgb(0x3f4147)));
        }
    });
}
BENCHMARK(rounded_bordered_quads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void shadows(benchmark::State& state)
{
    run(state, { 1280, 720 }, [](Bounds, Window& w) {
        const BoxShadow layers[]
            = { { rgba(0x0000001a), { 0, 10 }, 15, -3 }, { rgba(0x0000000d), { 0, 4 }, 6, -2 } };
        // Ten by ten boxes, the last ending at (1200, 688), each with both layers.
        for (int index = 0; index < 100; ++index) {
            Bounds box { { float(index % 10) * 120 + 20, float(index / 10) * 70 + 10 }, { 100, 48 } };
            w.paint_shadows(box, Corners<float>::all(8), layers);
        }
    });
}
BENCHMARK(shadows)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void cached_tinted_icons(benchmark::State& state)
{
    // Parity picks the file and the remainder by 3 the tint, so the 300 icons use just four pairs
    // of file and tint, all at 16 px; later frames ask for the same four again.
    run(state, { 1280, 720 }, [](Bounds, Window& w) {
        for (int index = 0; index < 300; ++index)
            w.paint_svg({ { float(index % 30) * 40 + 10, float(index / 30) * 40 + 10 }, { 16, 16 } },
                index % 2 ? "icons/folder.svg" : "icons/circle.svg",
                index % 3 ? rgb(0x6cc070) : rgb(0xe0b050));
    });
}
BENCHMARK(cached_tinted_icons)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

std::vector<Disc> disc_list()
{
    // The fixed seed repeats the same discs from run to run, and braced initialisers draw their
    // values in written order. Centres from 4 to 596 with radii up to 4 keep the discs inside the
    // 600 px window.
    std::mt19937 random(42);
    std::uniform_real_distribution<float> position(4, 596), radius(1.5f, 4), channel(0, 1);
    std::vector<Disc> list;
    for (int index = 0; index < 6000; ++index)
        list.push_back({ { position(random), position(random) }, radius(random),
            Color { channel(random), channel(random), channel(random), 0.8f } });
    return list;
}

void discs(benchmark::State& state)
{
    // The capture builds the list once, before the window opens, so frames only paint it.
    run(state, { 600, 600 }, [list = disc_list()](Bounds, Window& w) { w.paint_discs(list); });
}
BENCHMARK(discs)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Under a painter clip the discs cannot go straight into the frame's image: strips are blitted instead.
void discs_clipped(benchmark::State& state)
{
    run(state, { 600, 600 },
        [list = disc_list()](Bounds b, Window& w) { w.with_content_mask(b, [&] { w.paint_discs(list); }); });
}
BENCHMARK(discs_clipped)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace
