// Browser cards' heaviest frame: a pan over a canvas whose four browser cards are all live, each drawing
// its bar, address input, sentence with "Try again" and footer, at DPR 1.
#include "canvas/browser/view/kind.hpp"
#include "canvas/view/canvas_view.hpp"

#include "gui/bench/qt_bench.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

namespace {

namespace core = orvilan_canvas_core;

void browser_cards_pan(benchmark::State& state)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    canvas::view::ViewOptions options; // no data folder: nothing is written while measuring
    options.cards = canvas::browser::view::plug_browsers;
    auto view = canvas::view::CanvasView::create(app.app(), options);
    view.update(app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
        // The empty scene leaves the four cards added below as its only nodes, which the bounds
        // and the count of live cards rely on.
        v.editor = core::input::Editor(core::scene::Scene {});
        // Integer division before the cast lays out a two by two grid: i = 3 gives column 1, row
        // 1, so (1000, 700).
        for (int i = 0; i < 4; ++i)
            v.add_browser(core::geom::V2 { double(i % 2) * 1000.0, double(i / 2) * 700.0 },
                "https://example.com", false, cx);
        // Runs after the cards are added, since the bounds are dereferenced unchecked and need
        // nodes to enclose.
        v.editor.camera = v.editor.camera_for_bounds(*v.editor.scene.bounds());
        cx.notify();
    });
    auto window = app.open_window(gui::Size { 1280, 800 },
        [view](gui::Window& w, gui::App& cx) { return gui::kit::Root::wrap(view, w, cx); });
    for (int warm = 0; warm < 5; ++warm) {
        app.advance(std::chrono::milliseconds(20));
        window.draw();
    }
    // A card counts as live once its bar is found in the drawn window; fewer than four would time
    // a cheaper frame, so the run is skipped.
    size_t live = 0;
    for (const auto* node : view.read(app.app()).editor.scene.iter())
        live += window.find("browser-bar-" + std::to_string(node->id.value)) ? 1 : 0;
    if (live != 4) {
        state.SkipWithError("the browser cards are not drawn live");
        return;
    }
    gui::bench::FramePhases phases;
    double cpu = 0;
    double direction = 1.0;
    for (auto _ : state) {
        view.update(app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
            // Dividing by the zoom scales the step: at zoom 0.5 the pan moves by 14.
            v.editor.camera.pan.x += direction * 7.0 / v.editor.camera.zoom;
            cx.notify();
        });
        // Turning back each frame keeps the camera within one step of its start, so the cards
        // don't drift out of view.
        direction = -direction;
        phases.start_frame();
        // Only the draw is counted here; the benchmark's own time also includes the camera update.
        double before = gui::bench::thread_cpu_ms();
        window.draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    phases.report(state);
}
BENCHMARK(browser_cards_pan)->Unit(benchmark::kMillisecond);

} // namespace
