// The canvas view's heaviest frames: panning and zooming over seeded scenes of 5,000 and 50,000 nodes at
// DPR 1 (the stage, its overlay and the chrome), the export panel open over them, a pointer move while
// dragging a node that 50 elbow connectors are bound to, and a 1,568 px picture of a 500-node canvas drawn
// as the export's background job draws it, beside the UI frame it must leave alone.
#include "canvas/export.hpp"
#include "canvas/view/canvas_view.hpp"
#include "canvas/view/paint.hpp"

#include "gui/bench/qt_bench.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "orvilan_canvas_core/export.hpp"
#include "ui/activity.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <future>
#include <random>

namespace {

namespace core = orvilan_canvas_core;
using core::scene::NodeKind;
using core::scene::Scene;

/// Shapes, notes and texts on a loose grid, with a connector between every tenth pair.
Scene seeded_scene(size_t nodes, uint32_t seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> jitter(0.0, 40.0);
    Scene scene;
    size_t columns = size_t(std::ceil(std::sqrt(double(nodes))));
    std::vector<core::scene::NodeId> placed;
    for (size_t index = 0; placed.size() < nodes; ++index) {
        double x = double(index % columns) * 220.0 + jitter(random);
        double y = double(index / columns) * 160.0 + jitter(random);
        core::geom::Rect rect { x, y, 140.0, 90.0 };
        core::scene::NodeId id;
        switch (index % 5) {
        case 0:
            id = scene.insert(NodeKind::Note { "note " + std::to_string(index) }, rect);
            break;
        case 1:
            id = scene.insert(NodeKind::Text { "label " + std::to_string(index), {} }, rect);
            break;
        case 2: {
            NodeKind::Shape shape;
            shape.shape = core::scene::ShapeKind::Ellipse;
            shape.style.fill = core::scene::Color { 0x2b6cb0ff };
            id = scene.insert(shape, rect);
            break;
        }
        default: {
            NodeKind::Shape shape;
            shape.style.radius = 8.0;
            id = scene.insert(shape, rect);
            break;
        }
        }
        placed.push_back(id);
        if (placed.size() % 10 == 0 && placed.size() >= 2 && placed.size() < nodes)
            if (auto connector = scene.connect(
                    { placed[placed.size() - 2] }, { placed.back() }, core::connector::Route::Elbow))
                placed.push_back(*connector);
    }
    scene.select();
    return scene;
}

struct Stage {
    gui::test::TestApp app;
    std::optional<gui::Entity<canvas::view::CanvasView>> view;
    std::optional<gui::test::TestWindow> window;

    explicit Stage(Scene scene)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        // The application's icons: a frame without them would look each one up again and draw none.
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        canvas::view::ViewOptions options; // no data folder: nothing is written while measuring
        view = canvas::view::CanvasView::create(app.app(), options);
        view->update(app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx&) {
            v.editor = core::input::Editor(std::move(scene));
        });
        auto shown = *view;
        window.emplace(app.open_window(gui::Size { 1280, 800 },
            [shown](gui::Window& w, gui::App& cx) { return gui::kit::Root::wrap(shown, w, cx); }));
        for (int warm = 0; warm < 3; ++warm)
            window->draw();
    }
    template <class F> void change(F&& f)
    {
        view->update(app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
            f(v.editor);
            cx.notify();
        });
    }
};

/// Every frame pans 7 px, right and left in turn so the view stays over the scene; the first argument is the
/// scene's size, the second the zoom (per cent; 0: the whole scene in view).
void pan_frame(benchmark::State& state)
{
    Stage stage(seeded_scene(size_t(state.range(0)), 56));
    stage.change([&](core::input::Editor& editor) {
        if (state.range(1) == 0)
            editor.camera = editor.camera_for_bounds(*editor.scene.bounds());
        else
            editor.camera.zoom = double(state.range(1)) / 100.0;
    });
    stage.window->draw();
    gui::bench::FramePhases phases;
    double cpu = 0;
    double direction = 1.0;
    for (auto _ : state) {
        stage.change([&](core::input::Editor& editor) {
            editor.camera.pan.x += direction * 7.0 / editor.camera.zoom;
        });
        direction = -direction;
        phases.start_frame();
        double before = gui::bench::thread_cpu_ms();
        stage.window->draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    phases.report(state);
}
BENCHMARK(pan_frame)
    ->Args({ 1, 100 })
    ->Args({ 5000, 0 })
    ->Args({ 5000, 100 })
    ->Args({ 50000, 0 })
    ->Args({ 50000, 100 })
    ->Unit(benchmark::kMillisecond);

/// As `pan_frame` at 100 %, with the layers panel and the right-button menu open over the stage: the rows
/// are built once, and each frame builds only the rows in view.
void pan_frame_with_panels(benchmark::State& state)
{
    Stage stage(seeded_scene(size_t(state.range(0)), 56));
    stage.view->update(stage.app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
        v.design = true;
        v.design_openness = 1.0f;
        v.layers_open = true;
        v.layers_openness = 1.0f;
        v.menu = canvas::view::OpenMenu { 600.0, 300.0, false };
        v.menu_open = true;
        v.menu_openness = 1.0f;
        cx.notify();
    });
    stage.window->draw();
    double cpu = 0;
    double direction = 1.0;
    for (auto _ : state) {
        stage.change([&](core::input::Editor& editor) {
            editor.camera.pan.x += direction * 7.0 / editor.camera.zoom;
        });
        direction = -direction;
        double before = gui::bench::thread_cpu_ms();
        stage.window->draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(pan_frame_with_panels)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

/// Design mode over the scene, the export panel open (argument 3: 1) or not (0, the frame it adds to).
/// Argument 2: 0 pans every frame (what the panel shows is unchanged), 1 moves a node every frame (the
/// panel sizes the picture again).
void export_panel_frame(benchmark::State& state)
{
    Stage stage(seeded_scene(size_t(state.range(0)), 56));
    stage.view->update(stage.app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
        v.design = true;
        v.design_openness = 1.0f;
        v.exporting.open = state.range(2) == 1;
        v.exporting.shown = v.exporting.open ? 1.0f : 0.0f;
        cx.notify();
    });
    stage.window->draw();
    auto first = stage.view->update(stage.app.app(),
        [](canvas::view::CanvasView& v, canvas::view::Cx&) { return v.editor.scene.iter().front()->id; });
    bool moving = state.range(1) == 1;
    double cpu = 0;
    double direction = 1.0;
    for (auto _ : state) {
        stage.change([&](core::input::Editor& editor) {
            if (moving)
                (void)editor.scene.update(
                    first, [&](core::scene::Node& node) { node.rect.x += direction * 7.0; });
            else
                editor.camera.pan.x += direction * 7.0 / editor.camera.zoom;
        });
        direction = -direction;
        double before = gui::bench::thread_cpu_ms();
        stage.window->draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(export_panel_frame)
    ->ArgsProduct({ { 100, 5000, 50000 }, { 0, 1 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);

/// The user drags a node across a scene of that many nodes, the export panel open (argument 2: 1) or
/// not (0): every frame moves it, as the pointer does.
void export_panel_drag_frame(benchmark::State& state)
{
    Scene scene = seeded_scene(size_t(state.range(0)), 56);
    NodeKind::Shape filled;
    filled.style.fill = core::scene::Color { 0x2b6cb0ff }; // pressed inside, not on its outline
    (void)scene.insert(filled, { -5000, -5000, 120, 80 });
    Stage stage(std::move(scene));
    stage.view->update(stage.app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
        v.design = true;
        v.design_openness = 1.0f;
        v.exporting.open = state.range(1) == 1;
        v.exporting.shown = v.exporting.open ? 1.0f : 0.0f;
        v.editor.camera = { { -5060, -5040 }, 1.0 };
        using core::input::Input;
        v.editor.handle(Input { Input::Move { {}, { 100, 80 } } });
        v.editor.handle(Input { Input::Down { core::input::Button::Left, 1, {}, { 100, 80 } } });
        for (double x = 103; x < 115; x += 3)
            v.editor.handle(Input { Input::Move { {}, { x, 80 } } });
        if (!v.editor.gesture.as<core::input::Gesture::Move>())
            state.SkipWithError("the press did not start moving the node");
        cx.notify();
    });
    stage.window->draw();
    double cpu = 0;
    double x = 115;
    for (auto _ : state) {
        x += 1.5;
        stage.change([&](core::input::Editor& editor) {
            editor.handle(
                core::input::Input { core::input::Input::Move { {}, { x, 80 + std::fmod(x, 7.0) } } });
        });
        double before = gui::bench::thread_cpu_ms();
        stage.window->draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(export_panel_drag_frame)
    ->ArgsProduct({ { 100, 5000, 50000 }, { 0, 1 } })
    ->Unit(benchmark::kMillisecond);

/// A card kind whose bodies are a column of text rows, as a live panel's would be.
class RowsKind final : public canvas::view::cards::CardKind {
public:
    void sync(const canvas::view::cards::Frame&) override { }
    std::optional<gui::AnyElement> body(
        core::scene::NodeId, const core::scene::Node&, gui::Window&, gui::App&) override
    {
        gui::Div column = gui::div();
        column.size_full().flex().flex_col().p(gui::px(10)).gap(gui::px(4)).text_xs();
        for (int row = 0; row < 12; ++row)
            column.child(gui::SharedString(std::string("row ") + std::to_string(row)));
        return gui::AnyElement(std::move(column));
    }
};

/// As `pan_frame` at 100 %, with twelve live terminal cards in view among the nodes: each frame mounts their
/// frames and bodies between the painted runs.
void pan_frame_with_cards(benchmark::State& state)
{
    Scene scene = seeded_scene(size_t(state.range(0)), 56);
    for (int index = 0; index < 12; ++index)
        scene.insert(NodeKind::Terminal { "shell", "" },
            { double(index % 4) * 300.0 + 20.0, double(index / 4) * 250.0 + 20.0, 280.0, 220.0 });
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
    canvas::view::ViewOptions options;
    options.cards = [](canvas::view::cards::Cards& cards) {
        cards.plug(canvas::view::cards::Slot::Terminal, std::make_shared<RowsKind>());
    };
    auto view = canvas::view::CanvasView::create(app.app(), options);
    view.update(app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx&) {
        v.editor = core::input::Editor(std::move(scene));
        v.editor.camera.zoom = 1.0;
    });
    auto window = app.open_window(gui::Size { 1280, 800 },
        [view](gui::Window& w, gui::App& cx) { return gui::kit::Root::wrap(view, w, cx); });
    for (int warm = 0; warm < 3; ++warm)
        window.draw();
    double cpu = 0;
    double direction = 1.0;
    for (auto _ : state) {
        view.update(app.app(), [&](canvas::view::CanvasView& v, canvas::view::Cx& cx) {
            v.editor.camera.pan.x += direction * 7.0;
            cx.notify();
        });
        direction = -direction;
        double before = gui::bench::thread_cpu_ms();
        window.draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(pan_frame_with_cards)->Arg(5000)->Unit(benchmark::kMillisecond);

/// Every frame zooms one eighth octave about the stage's centre, in and out in turn.
void zoom_frame(benchmark::State& state)
{
    Stage stage(seeded_scene(size_t(state.range(0)), 56));
    stage.change([](core::input::Editor& editor) {
        editor.camera = editor.camera_for_bounds(*editor.scene.bounds());
    });
    stage.window->draw();
    double cpu = 0;
    int step = 1;
    for (auto _ : state) {
        stage.change([&](core::input::Editor& editor) {
            editor.camera.zoom_about(640, 400, canvas::view::zoom_steps(editor.camera.zoom, step));
        });
        step = -step;
        double before = gui::bench::thread_cpu_ms();
        stage.window->draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(zoom_frame)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

/// The level-of-detail plan alone, for the whole 5,000-node scene in view: the part of a far-out frame
/// that is not painting.
void plan_far(benchmark::State& state)
{
    Scene scene = seeded_scene(size_t(state.range(0)), 56);
    core::input::Editor editor(std::move(scene));
    editor.viewport = { 1280, 800 };
    core::geom::Camera camera = editor.camera_for_bounds(*editor.scene.bounds());
    core::lod::LodConfig config { std::nullopt, 0.4, 120.0, 32.0, 0.1 };
    size_t planned = 0;
    for (auto _ : state)
        planned = core::lod::plan(editor.scene, camera, config, nullptr, 1280, 800, 200).size();
    state.counters["planned"] = double(planned);
}
BENCHMARK(plan_far)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

/// One pointer move of a drag of a node with 50 elbow connectors to nodes around it: the editor's step
/// and the re-routing, without drawing.
void drag_bound_node(benchmark::State& state)
{
    Scene scene;
    NodeKind::Shape filled;
    filled.style.fill = core::scene::Color { 0x2b6cb0ff }; // pressed inside, not on its outline
    auto hub = scene.insert(filled, { 0, 0, 120, 80 });
    for (int index = 0; index < 50; ++index) {
        double angle = index * 2.0 * M_PI / 50.0;
        auto other
            = scene.insert(NodeKind::Shape {}, { 800 * std::cos(angle), 800 * std::sin(angle), 100, 60 });
        scene.connect({ hub }, { other }, core::connector::Route::Elbow);
    }
    core::input::Editor editor(std::move(scene));
    editor.camera = { { -1000, -1000 }, 1.0 };
    using core::input::Input;
    editor.handle(Input { Input::Move { {}, { 1060, 1040 } } });
    editor.handle(Input { Input::Down { core::input::Button::Left, 1, {}, { 1060, 1040 } } });
    double x = 1060;
    for (int warm = 0; warm < 4; ++warm)
        editor.handle(Input { Input::Move { {}, { x += 3, 1040 } } });
    if (!editor.gesture.as<core::input::Gesture::Move>())
        state.SkipWithError("the press did not start moving the node");
    for (auto _ : state) {
        x += 1.5;
        auto effects = editor.handle(Input { Input::Move { {}, { x, 1040 + std::fmod(x, 7.0) } } });
        benchmark::DoNotOptimize(effects);
    }
    state.counters["rerouted"] = double(editor.scene.connectors_of(hub).size());
}
BENCHMARK(drag_bound_node)->Unit(benchmark::kMicrosecond);

/// The picture job of a 500-node canvas at 1,568 px on its longer side: its SVG written, drawn and encoded.
canvas::exports::Job picture_job(gui::test::TestApp& app, const Scene& scene)
{
    canvas::exports::Job job;
    gui::Font font;
    job.look = canvas::exports::look_for(font);
    job.family = canvas::exports::family(font);
    job.ids = core::exports::picked(scene);
    job.shot.background = canvas::exports::CANVAS_DARK;
    job.scene = std::make_shared<const Scene>(scene.clone());
    job.host = canvas::exports::Prepared::fill(app.app().text_system(), font, scene, job.ids, job.look);
    auto region = *core::exports::bounds(scene, job.ids, job.look, canvas::exports::PADDING);
    job.scale = canvas::view::PICTURE_LONG_SIDE / std::max(region.w, region.h);
    return job;
}

size_t draw_picture(const canvas::exports::Job& job)
{
    auto pixmap = job.drawn();
    if (!pixmap)
        return 0;
    auto png = canvas::exports::encoded(*pixmap);
    return png ? png->bytes.size() : 0;
}

void picture_500(benchmark::State& state)
{
    gui::test::TestApp app;
    Scene scene = seeded_scene(500, 7);
    canvas::exports::Job job = picture_job(app, scene);
    (void)canvas::exports::fonts(job.family);
    size_t bytes = 0;
    for (auto _ : state)
        bytes = draw_picture(job);
    state.counters["png_bytes"] = double(bytes);
}
BENCHMARK(picture_500)->Unit(benchmark::kMillisecond);

/// The UI frame of the 500-node canvas, alone (0) and while that picture is drawn on another thread (1).
void frame_during_picture(benchmark::State& state)
{
    Scene scene = seeded_scene(500, 7);
    Scene copy = scene.clone();
    Stage stage(std::move(scene));
    stage.change([](core::input::Editor& editor) {
        editor.camera = editor.camera_for_bounds(*editor.scene.bounds());
    });
    stage.window->draw();
    canvas::exports::Job job = picture_job(stage.app, copy);
    std::atomic<bool> stop { state.range(0) == 0 };
    auto painter = std::async(std::launch::async, [&] {
        size_t pictures = 0;
        while (!stop)
            pictures += draw_picture(job) > 0;
        return pictures;
    });
    double cpu = 0;
    double direction = 1.0;
    for (auto _ : state) {
        stage.change([&](core::input::Editor& editor) { editor.camera.pan.x += direction * 3.0; });
        direction = -direction;
        double before = gui::bench::thread_cpu_ms();
        stage.window->draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    stop = true;
    state.counters["pictures_meanwhile"] = double(painter.get());
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}
BENCHMARK(frame_during_picture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
