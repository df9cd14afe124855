// Atlas frames drawn offscreen through the whole element pipeline on one thread: a settled model with live
// signals (camera still, orbiting so that every frame projects again, or still while a region's glow moves)
// and a frame in the middle of a morph. Arguments: the model's catalogue index and the device pixel ratio
// (the morph takes only the ratio). The counter `frame_ms` is this thread's CPU time per frame; `canvas_ms`
// the atlas canvas's prepaint and paint alone; `ground_px` the kept ground's pixels the window copied in per
// frame (the warm-up's included).
#include "brain/rarar/render_canvas.hpp"

#include "brain/rarar/stage.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using namespace rarar;

constexpr gui::Size VIEWPORT { 1280, 800 };
constexpr float FRAME = 1.0f / 60.0f;

struct AtlasBenchView : gui::Render<AtlasBenchView> {
    std::shared_ptr<stage::RararStage> stage;
    render::PaintedCell painted = cell::make_shared<size_t>(size_t(0));
    render::MeterCell meter = cell::make_shared<perf::PerfMeter>();
    render::FrameInput input;

    gui::AnyElement render(gui::Window&, gui::Context<AtlasBenchView>&) override
    {
        render::FrameInput frame = input;
        frame.signals = stage->signal_dots();
        return gui::div().size_full().child(
            render::rarar_canvas(stage->scene, painted, meter, std::move(frame)));
    }
};

models::SharedModel model_at(int64_t index)
{
    auto loaded = models::load(models::ALL_MODELS[size_t(index)]);
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().text().c_str());
        std::abort();
    }
    return *loaded;
}

struct AtlasBench {
    gui::test::TestApp app;
    std::shared_ptr<stage::RararStage> stage;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<AtlasBenchView>> view;
    render::MeterCell meter = cell::make_shared<perf::PerfMeter>();

    AtlasBench(models::SharedModel model, float scale)
        : stage(std::make_shared<stage::RararStage>(std::move(model)))
    {
        window = app.open_window(VIEWPORT, [&](gui::Window&, gui::App& cx) {
            view = cx.new_entity<AtlasBenchView>([&](gui::Context<AtlasBenchView>&) {
                AtlasBenchView built;
                built.stage = stage;
                built.meter = meter;
                // Two agents at work: two regions lit, as a busy session looks.
                built.input.glows[size_t(agent::Region::Language)] = { 0.8f, 0xD97757 };
                built.input.glows[size_t(agent::Region::Motor)] = { 0.5f, 0x8FB8FF };
                return built;
            });
            return *view;
        });
        window->window().set_recording(false);
        window->window().set_viewport(VIEWPORT, scale);
    }

    /// Keeps a few hundred signals going, as live agents do.
    void tick(int frame)
    {
        if (frame % 20 == 0) {
            const auto& nodes = stage->regions[size_t(frame / 20 % agent::REGION_COUNT)].second;
            stage->sim.stimulate(nodes, 24, 0xD97757, 1.0f);
        }
        stage->advance_with(true, FRAME);
    }

    /// The first agent's region brightening and fading as a busy session's glow does, the camera still.
    void glow(int frame)
    {
        view->update(app.app(), [&](AtlasBenchView& v, gui::Context<AtlasBenchView>&) {
            v.input.glows[size_t(agent::Region::Language)].first
                = 0.5f + 0.4f * std::sin(float(frame) * 0.05f);
        });
    }

    void orbit(float yaw)
    {
        view->update(app.app(),
            [&](AtlasBenchView& v, gui::Context<AtlasBenchView>&) { v.input.camera.yaw_degrees = yaw; });
    }

    std::chrono::nanoseconds canvas_time() const
    {
        return meter->read([](const perf::PerfMeter& m) { return m.busy; });
    }
};

void report(benchmark::State& state, double cpu_ms, std::chrono::nanoseconds canvas, const AtlasBench& bench)
{
    double frames = double(state.iterations());
    state.counters["frame_ms"] = cpu_ms / frames;
    state.counters["canvas_ms"] = double(canvas.count()) / 1e6 / frames;
    state.counters["points"] = double(bench.stage->model->points->size());
    state.counters["signals"] = double(bench.stage->sim.signals().size());
    state.counters["ground_px"] = double(bench.window->window().impl().ground_pixels) / frames;
}

enum class Motion { Still, Orbiting, Glowing };

void atlas_frame(benchmark::State& state, Motion motion)
{
    AtlasBench bench(model_at(state.range(0)), float(state.range(1)));
    int frame = 0;
    for (; frame < 120; ++frame) // warm: signals spread, caches fill
        bench.tick(frame), bench.window->draw();
    auto canvas_before = bench.canvas_time();
    double cpu = 0;
    for (auto _ : state) {
        double start = gui::bench::thread_cpu_ms();
        bench.tick(frame++);
        if (motion == Motion::Orbiting)
            bench.orbit(20.0f + float(frame % 360));
        else if (motion == Motion::Glowing)
            bench.glow(frame);
        bench.window->draw();
        cpu += gui::bench::thread_cpu_ms() - start;
    }
    report(state, cpu, bench.canvas_time() - canvas_before, bench);
    state.SetLabel(std::string(models::name(bench.stage->model->id)));
}

void atlas_frame_still(benchmark::State& state)
{
    atlas_frame(state, Motion::Still);
}

void atlas_frame_orbiting(benchmark::State& state)
{
    atlas_frame(state, Motion::Orbiting);
}

/// The camera still while a region's glow moves every frame: the surface's colours change, its faces do not.
void atlas_frame_glowing(benchmark::State& state)
{
    atlas_frame(state, Motion::Glowing);
}

/// Morphs back and forth between the human surface and the particle brain; the switch itself (a click,
/// not a frame) is left out of the timing.
void morph_frame(benchmark::State& state)
{
    auto surface = model_at(int64_t(models::BrainModelId::HumanRarar));
    auto particles = model_at(int64_t(models::BrainModelId::RararParticle));
    AtlasBench bench(particles, float(state.range(0)));
    int frame = 0;
    for (; frame < 60; ++frame)
        bench.tick(frame), bench.window->draw();
    auto canvas_before = bench.canvas_time();
    double cpu = 0;
    for (auto _ : state) {
        if (bench.stage->morph_clock >= 1.0f) {
            state.PauseTiming();
            bench.stage->switch_to(bench.stage->model == surface ? particles : surface);
            state.ResumeTiming();
        }
        double start = gui::bench::thread_cpu_ms();
        bench.tick(frame++);
        bench.window->draw();
        cpu += gui::bench::thread_cpu_ms() - start;
    }
    report(state, cpu, bench.canvas_time() - canvas_before, bench);
}

} // namespace

BENCHMARK(atlas_frame_still)
    ->ArgsProduct({ benchmark::CreateDenseRange(0, 6, 1), { 1, 2 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(atlas_frame_orbiting)
    ->ArgsProduct({ benchmark::CreateDenseRange(0, 6, 1), { 1, 2 } })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(atlas_frame_glowing)->Args({ 2, 1 })->Args({ 2, 2 })->Unit(benchmark::kMillisecond);
BENCHMARK(morph_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
