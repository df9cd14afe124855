// The brain window's busiest frame: eight agents live (the followed session and seven lanes), each working,
// the HUD card with every section open, the recent sidebar, the TELEMETRY panel with the agents card, on
// the Rarar Particle brain at 1600 × 1000 and DPR 1, for a user past the first run; each phase's CPU time as
// a counter. Beside it, one tick of that window, and the tick of a window where nothing lives, which must
// draw nothing.
#include "brain/rarar/brain_kind.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/element/div.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"
#include "ui/activity.hpp"
#include "window_host/onboarding/store.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

// The window's ages ("5s ago") read the wall clock, so frames that draw the same state relaid their texts
// as often as real seconds turned while they ran: a slower run did more work. Here the wall clock starts
// at a fixed instant and moves only as the benchmark moves the app's clock.
constexpr int64_t WALL_START_MS = 1'798'000'000'000;
std::atomic<int64_t> wall_elapsed_ns { 0 };

} // namespace

// Stands for platform::time::unix_time_ms through the linker's --wrap (see this benchmark's CMake entry).
extern "C" int64_t __wrap__ZN8platform4time12unix_time_msEv()
{
    return WALL_START_MS + wall_elapsed_ns.load(std::memory_order_relaxed) / 1'000'000;
}

namespace {

using namespace std::chrono_literals;
namespace transcript = live_diff::transcript;
using rarar::lanes::LaneKey;
using rarar::lanes::LaneReport;

transcript::SessionEvent bench_activity(
    transcript::ActivityKind kind, const char* tool, int64_t at, uint64_t context)
{
    transcript::SessionEvent::Activity event;
    event.kind = kind;
    event.stamp = transcript::Stamp { at, std::nullopt, std::nullopt, false };
    if (tool)
        event.tool = tool;
    event.model = "claude-opus-4-7";
    event.usage = transcript::TokenUsage { context, 400, 120, 30, 200, context - 230 };
    event.detail.thought
        = transcript::shared_text("**Weighing the change**\nThe tests pass once the fixture is read.");
    return event;
}

std::vector<transcript::SessionEvent> busy_session(int64_t start)
{
    constexpr std::pair<transcript::ActivityKind, const char*> STEPS[] = {
        { transcript::ActivityKind::Thinking, nullptr },
        { transcript::ActivityKind::Reading, "Read" },
        { transcript::ActivityKind::Editing, "Edit" },
        { transcript::ActivityKind::Running, "Bash" },
        { transcript::ActivityKind::Researching, "WebFetch" },
        { transcript::ActivityKind::Responding, nullptr },
    };
    std::vector<transcript::SessionEvent> events;
    for (int index = 0; index < 120; ++index) {
        const auto& [kind, tool] = STEPS[index % 6];
        events.push_back(bench_activity(kind, tool, start + index * 1500, 40'000 + uint64_t(index) * 900));
    }
    return events;
}

struct BusyWindow {
    gui::test::TestApp app;
    std::shared_ptr<live_diff::hub::SessionHub> session_hub;
    std::shared_ptr<rarar::lanes_hub::LanesHub> lanes_hub = std::make_shared<rarar::lanes_hub::LanesHub>(
        []() -> Result<rarar::lanes::LanesWorker> { return Error("none"); });
    rarar::window::RuntimeHandle runtime = rarar::window::new_runtime(std::nullopt);
    std::optional<gui::test::TestWindow> window;

    explicit BusyWindow(size_t lanes, gui::Size size = { 1600, 1000 }, bool first_look = false)
    {
        wall_elapsed_ns = 0;
        ::unsetenv("HOME");
        // A user past the first run: no tour over the window.
        ::setenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str(), "1", 1);
        session_hub = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
        // The icons the window draws, as the application serves them.
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        gui::kit::init(app.app(), gui::kit::Theme {});
        rarar::window::BrainSources sources;
        sources.session_hub = session_hub;
        sources.lanes_hub = lanes_hub;
        sources.load_model = [](rarar::models::BrainModelId id) { return rarar::models::load(id); };
        runtime->sources = sources;
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        if (!opened)
            std::abort();
        window.emplace(app, *opened);
        window->window().set_bounds({ { 0, 0 }, size }, std::nullopt);
        window->set_exposed(true);
        const int64_t now = platform::time::unix_time_ms() - 120 * 1500;
        if (lanes > 0) {
            live_diff::sessions::SessionSummary summary;
            summary.path = "/bench/followed.jsonl";
            summary.project = "orvilan";
            summary.title = "Make the brain window fast";
            session_hub->publish({ live_diff::tailer::TailEvent::Following { summary } });
            session_hub->publish({ live_diff::tailer::TailEvent::Events { busy_session(now) } });
        }
        for (size_t lane = 1; lane < lanes; ++lane) {
            LaneKey key { LaneKey::Claude { "/bench/lane-" + std::to_string(lane) + ".jsonl" } };
            rarar::lanes::LaneMeta meta;
            meta.title = transcript::shared_text("Agent " + std::to_string(lane));
            lanes_hub->publish({ LaneReport::Born { key, meta, {} } });
            lanes_hub->publish({ LaneReport::Events { key, busy_session(now + int64_t(lane) * 300) } });
        }
        runtime->view->upgrade()->update(app.app(), [first_look](rarar::window::BrainWindow& self, auto&) {
            self.recent_open = !first_look;
            self.plan_open = first_look;
            self.hud.settings.open = { true, true, true, true, true };
            // The status line's frame meter reads the real clock, which a slow run (callgrind's) sees move
            // further: it keeps one reading, so that every run lays out the same line.
            self.perf->write([](rarar::perf::PerfMeter& meter) {
                meter.fps = 60.0f;
                meter.frame_ms = 2.0f;
                meter.window_start = rarar::perf::PerfMeter::Clock::time_point::max();
            });
        });
        for (int frame = 0; frame < 90; ++frame)
            advance(16'667'000ns);
        for (int warm = 0; warm < 3; ++warm)
            window->draw();
    }

    /// Moves the app's clock and the wall clock together.
    void advance(std::chrono::nanoseconds delta)
    {
        wall_elapsed_ns.fetch_add(delta.count(), std::memory_order_relaxed);
        app.advance(delta);
    }
};

/// Whole frames of one still state, with the ground pixels each copied.
void draw_whole_frames(BusyWindow& busy, benchmark::State& state)
{
    const uint64_t copied = busy.window->window().impl().ground_pixels;
    const uint64_t layers = busy.window->window().layers_painted();
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        busy.window->draw();
    }
    phases.report(state);
    state.counters["layers_painted"]
        = double(busy.window->window().layers_painted() - layers) / double(state.iterations());
    state.counters["ground_px"]
        = double(busy.window->window().impl().ground_pixels - copied) / double(state.iterations());
}

void eight_agents_frame(benchmark::State& state)
{
    BusyWindow busy(8);
    draw_whole_frames(busy, state);
    state.counters["lanes"]
        = double(busy.runtime->view->upgrade()->read(busy.app.app()).lanes.lanes().size());
}
BENCHMARK(eight_agents_frame)->Unit(benchmark::kMillisecond);

// The same frames with the opaque layers (the recent rows, the activity mix) painted every frame: what
// their kept pixels save.
void eight_agents_frame_layers_painted(benchmark::State& state)
{
    BusyWindow busy(8);
    gui::keep_opaque_layers(false);
    draw_whole_frames(busy, state);
    gui::keep_opaque_layers(true);
}
BENCHMARK(eight_agents_frame_layers_painted)->Unit(benchmark::kMillisecond);

// The same frames with the stage's ground copied whole every frame, as into a surface that keeps nothing:
// what the window's held pixels save.
void eight_agents_frame_copied_whole(benchmark::State& state)
{
    BusyWindow busy(8);
    busy.window->window().impl().holds_pixels = false;
    draw_whole_frames(busy, state);
}
BENCHMARK(eight_agents_frame_copied_whole)->Unit(benchmark::kMillisecond);

// Frames as the window draws them while the brain animates: each step moves the clock a frame's time, the
// window ticks and draws the frame it asks for (the stage and what lies over it, dots and signals moved).
// Arg 0 copies the stage's kept ground whole every frame, as into a fresh surface; 1 copies it back only
// where the window's pixels may no longer hold it.
void eight_agents_moving_frame(benchmark::State& state)
{
    BusyWindow busy(8);
    busy.window->window().impl().holds_pixels = state.range(0) != 0;
    const uint64_t drawn = busy.window->frames_drawn(), copied = busy.window->window().impl().ground_pixels;
    for (auto _ : state)
        busy.advance(16'667'000ns);
    state.counters["frames"] = double(busy.window->frames_drawn() - drawn) / double(state.iterations());
    state.counters["ground_px"]
        = double(busy.window->window().impl().ground_pixels - copied) / double(state.iterations());
    state.counters["restored"]
        = double(busy.window->window().impl().grounds_restored) / double(state.iterations());
}
BENCHMARK(eight_agents_moving_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same as the window first opens, at 1280 × 720 with the plan panel open and the recent sidebar shut:
// the brain fills the narrower stage under the HUD, whose git card folds to one line, and the recent tab. A
// fixed count of frames, so that two builds draw the same frames.
void eight_agents_moving_small_frame(benchmark::State& state)
{
    BusyWindow busy(8, { 1280, 720 }, true);
    const uint64_t drawn = busy.window->frames_drawn();
    for (auto _ : state)
        busy.advance(16'667'000ns);
    state.counters["frames"] = double(busy.window->frames_drawn() - drawn) / double(state.iterations());
}
BENCHMARK(eight_agents_moving_small_frame)->Iterations(240)->Unit(benchmark::kMillisecond);

// A whole frame after each such step (the step itself untimed): the stage painted in full over what the
// window's frame left.
void eight_agents_moving_whole_frame(benchmark::State& state)
{
    BusyWindow busy(8);
    busy.window->window().impl().holds_pixels = state.range(0) != 0;
    uint64_t copied = 0;
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        state.PauseTiming();
        busy.advance(16'667'000ns);
        const uint64_t before = busy.window->window().impl().ground_pixels;
        state.ResumeTiming();
        phases.start_frame();
        busy.window->draw();
        copied += busy.window->window().impl().ground_pixels - before;
    }
    phases.report(state);
    state.counters["ground_px"] = double(copied) / double(state.iterations());
}
BENCHMARK(eight_agents_moving_whole_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void eight_agents_tick(benchmark::State& state)
{
    BusyWindow busy(8);
    for (auto _ : state) {
        busy.runtime->view->upgrade()->update(
            busy.app.app(), [&](rarar::window::BrainWindow& self, auto& cx) {
                benchmark::DoNotOptimize(self.tick(cx, rarar::window::clock_now(cx) + 16'667'000ns));
            });
    }
}
BENCHMARK(eight_agents_tick)->Unit(benchmark::kMicrosecond);

void idle_window_second(benchmark::State& state)
{
    BusyWindow idle(0);
    for (int settle = 0; settle < 200; ++settle)
        idle.advance(16'667'000ns);
    uint64_t drawn = 0;
    for (auto _ : state) {
        const uint64_t before = idle.window->frames_drawn();
        idle.advance(1s);
        drawn += idle.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn);
}
BENCHMARK(idle_window_second)->Unit(benchmark::kMicrosecond);

} // namespace
