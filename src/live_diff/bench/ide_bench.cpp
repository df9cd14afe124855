// The live diff window at work: its frame while a 2,000-line file is typed at the fastest speed (DPR 1,
// each phase's CPU time as a counter), the colouring job of that file, the player's work per frame on it,
// and how long a followed 700 MB session takes to show its first edit (run alone, on 4 cores, with the
// session written under TMPDIR, which may be a memory file system:
//   TMPDIR=/dev/shm taskset -c 2-5 live_diff_view_bench --benchmark_filter=first_edit_of_a_large_session).
#include "agents/bench/live_diff/synthetic_transcript.hpp"
#include "agents/live_diff/hub.hpp"
#include "companion/view/companion_panel.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"
#include "live_diff/colours.hpp"
#include "live_diff/window/live_diff_window.hpp"
#include "platform/temp_folder.hpp"
#include "registry/registry.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using live_diff::transcript::FileEdit;
using live_diff::transcript::SessionEvent;

// A new file of 2,000 lines of ordinary TypeScript, as a Write gives it; `variant` 1 has one function in the
// middle changed, as the file written again.
SessionEvent two_thousand_lines(int64_t time_ms, int variant = 0)
{
    FileEdit edit;
    // One file typed again and again: the file list stays as the scene has it, one entry.
    edit.path = "/repo/src/compute.ts";
    edit.stamp.time_ms = time_ms;
    edit.stamp.cwd = "/repo";
    edit.kind = live_diff::transcript::EditKind::Create;
    live_diff::transcript::Hunk hunk { 0, 1, {} };
    for (int i = 0; hunk.lines.size() < 2000; ++i) {
        std::string n = std::to_string(i);
        const std::string bound = variant == 1 && i == 125 ? n + " * 2" : n;
        const std::string lines[]
            = { "export function compute" + n + "(items: Item[], limit: number): Result {",
                  "  const total = items.filter((item) => item.size > " + bound + ").length;",
                  "  if (total > limit) {", "    return { ok: false, message: `too many: ${total}` };", "  }",
                  "  return { ok: true, value: items.slice(0, limit) };", "}", "" };
        for (const std::string& line : lines)
            hunk.lines.push_back({ live_diff::transcript::LineKind::Added, line });
    }
    edit.hunks.push_back(std::move(hunk));
    return SessionEvent::Edit { live_diff::transcript::Shared<FileEdit>::make(std::move(edit)) };
}

struct TypingWindow {
    gui::test::TestApp app;
    std::shared_ptr<live_diff::hub::SessionHub> hub;
    live_diff::window::RuntimeHandle runtime = live_diff::window::new_runtime(std::nullopt);
    std::optional<gui::test::TestWindow> window;
    int64_t next_time = 1'700'000'000'000;

    TypingWindow()
    {
        ::unsetenv("HOME");
        ::unsetenv("USERPROFILE");
        hub = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime->hub = hub;
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        window.emplace(app, *opened);
        window->window().set_bounds({ { 0, 0 }, { 1280, 800 } }, std::nullopt);
        window->set_exposed(true);
        runtime->view.upgrade()->update(
            app.app(), [](live_diff::window::LiveDiffWindow& self, auto&) { self.player.speed_index = 7; });
        play_another();
    }
    void play_another()
    {
        hub->publish(live_diff::hub::TailEvent {
            live_diff::hub::TailEvent::Events { { two_thousand_lines(next_time++) } } });
        app.advance(live_diff::window::IDLE_TICK);
        app.run_until_idle(); // its colours, off the UI thread, before it is typed
    }
    bool typing()
    {
        const auto& view = runtime->view.upgrade()->read(app.app());
        return view.player.current && view.player.now < view.player.current->finish_at();
    }
};

void typing_frame_2000_lines(benchmark::State& state)
{
    TypingWindow typing;
    gui::bench::FramePhases phases;
    size_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        typing.app.advance(live_diff::window::FRAME_TICK);
        if (!typing.typing())
            typing.play_another();
        state.ResumeTiming();
        phases.start_frame();
        typing.window->draw();
        ++frames;
    }
    phases.report(state);
}
BENCHMARK(typing_frame_2000_lines)->Unit(benchmark::kMillisecond);

// An edit of 60 lines of `path`, every third one added.
SessionEvent sixty_lines(std::string path)
{
    FileEdit edit;
    edit.path = std::move(path);
    edit.stamp.cwd = "/repo";
    live_diff::transcript::Hunk hunk { 1, 1, {} };
    for (int i = 0; i < 60; ++i)
        hunk.lines.push_back({ i % 3 == 0 ? live_diff::transcript::LineKind::Added
                                          : live_diff::transcript::LineKind::Context,
            "  const total" + std::to_string(i) + " = items.filter((item) => item.size > limit).length;" });
    edit.hunks.push_back(std::move(hunk));
    return SessionEvent::Edit { live_diff::transcript::Shared<FileEdit>::make(std::move(edit)) };
}

// The live diff window with the companion over its stage, as the studio opens it: 1280 × 800, the
// edits of `files` files of 60 lines each published at once.
struct CompanionWindow {
    gui::test::TestApp app;
    std::shared_ptr<live_diff::hub::SessionHub> hub;
    live_diff::window::RuntimeHandle runtime = live_diff::window::new_runtime(std::nullopt);
    std::optional<gui::test::TestWindow> window;
    int published = 0;

    /// `tour`: the window's first-run tour over it, as a new user meets it.
    explicit CompanionWindow(bool tour = true)
    {
        if (tour)
            ::unsetenv("ORVILAN_DISABLE_ONBOARDING");
        else
            ::setenv("ORVILAN_DISABLE_ONBOARDING", "1", 1);
        ::unsetenv("HOME");
        ::unsetenv("USERPROFILE");
        ::unsetenv("ORVILAN_DISABLE_COMPANION");
        gui::kit::init(app.app(), gui::kit::Theme {});
        hub = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
        std::shared_ptr<registry::Registry> features = registry::make({});
        features->add(registry::PanelOffer {
            .kind = "companion", .make = [hub = hub](gui::App& cx, registry::PanelHost) {
                return avatar::companion::make_hosted(cx, hub);
            } });
        registry::install(app.app(), features);
        runtime->hub = hub;
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        window.emplace(app, *opened);
        window->window().set_bounds({ { 0, 0 }, { 1280, 800 } }, std::nullopt);
        window->set_exposed(true);
    }
    void publish(int files)
    {
        for (int file = 0; file < files; ++file, ++published)
            hub->publish(live_diff::hub::TailEvent { live_diff::hub::TailEvent::Events {
                { sixty_lines("/repo/src/step_" + std::to_string(published) + ".ts") } } });
        app.advance(live_diff::window::IDLE_TICK);
        app.run_until_idle(); // the colours
    }
    const live_diff::window::LiveDiffWindow& view() { return runtime->view.upgrade()->read(app.app()); }
    avatar::companion::CompanionPanel* hosted()
    {
        return dynamic_cast<avatar::companion::CompanionPanel*>(view().companion.get());
    }
};

// The window at rest and the companion over its stage, settled in its corner while an edit is on screen
// (0) or standing in the empty stage (1): one step of the companion (its task takes 20 or 30 a second)
// and the frame it asks for, drawn at its turn.
void companion_tick_frame(benchmark::State& state)
{
    const bool in_stage = state.range(0) == 1;
    CompanionWindow shown;
    gui::test::TestApp& app = shown.app;
    gui::test::TestWindow& window = *shown.window;
    shown.publish(in_stage ? 0 : 4);
    shown.runtime->view.upgrade()->update(
        app.app(), [](live_diff::window::LiveDiffWindow& self, auto&) { self.player.speed_index = 7; });
    for (int frame = 0; frame < 1200; ++frame) // all typed, the companion settled, its greeting over
        app.advance(live_diff::window::FRAME_TICK);
    const auto& view = shown.view();
    auto* hosted = shown.hosted();
    bool resting = in_stage ? !view.player.current
                            : view.player.current && view.player.now >= view.player.current->finish_at();
    if (!resting || !view.player.queue.empty() || !hosted
        || bool(hosted->entity.read(app.app()).card) == in_stage) {
        state.SkipWithError("the window is not at rest with the companion where it should be");
        return;
    }
    size_t partial = 0;
    const uint64_t put_back = window.window().impl().grounds_put_back;
    for (auto _ : state) {
        state.PauseTiming();
        app.advance(std::chrono::milliseconds(34));
        state.ResumeTiming();
        hosted->entity.update(app.app(), [](avatar::companion::Companion& self, auto& cx) {
            self.step(avatar::companion::Rate::every(1), cx);
        });
        app.advance(std::chrono::nanoseconds(16'667'000));
        partial += window.window().last_frame_area().has_value();
    }
    state.counters["partial"] = double(partial) / double(std::max<int64_t>(state.iterations(), 1));
    // Frames over the card and what lies under it as kept pixels.
    state.counters["on_ground"] = double(window.window().impl().grounds_put_back - put_back)
        / double(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(companion_tick_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A one-line change in a file of `step`, as an agent's Edit gives it: "int a;" becomes "int b;".
SessionEvent one_line_change(int step)
{
    FileEdit edit;
    edit.path = "/repo/src/step_" + std::to_string(step % 4) + ".cpp";
    edit.stamp.cwd = "/repo";
    live_diff::transcript::Hunk hunk { uint32_t(10 + step), uint32_t(10 + step), {} };
    hunk.lines = { { live_diff::transcript::LineKind::Context, "// the value" },
        { live_diff::transcript::LineKind::Removed, "int a;" },
        { live_diff::transcript::LineKind::Added, "int b;" },
        { live_diff::transcript::LineKind::Context, "// end" } };
    edit.hunks.push_back(std::move(hunk));
    return SessionEvent::Edit { live_diff::transcript::Shared<FileEdit>::make(std::move(edit)) };
}

// The test clock run a millisecond at a time, as timers would wake the window; apart, for callgrind's
// --toggle-collect.
[[gnu::noinline]] void run_clock(gui::test::TestApp& app, std::chrono::milliseconds span)
{
    for (std::chrono::milliseconds ms { 0 }; ms < span; ++ms)
        app.advance(std::chrono::milliseconds(1));
}

// That window on its own clock while an agent edits, one one-line change every 2.4 s (and 60-line files
// on screen before them), the companion in its corner, no tour: the typing's frames and the companion's
// together, 2.4 s of the clock an iteration. Counters a second: the frames drawn and the companion's steps.
void typing_with_companion(benchmark::State& state)
{
    CompanionWindow shown(false);
    shown.publish(2);
    shown.runtime->view.upgrade()->update(
        shown.app.app(), [](live_diff::window::LiveDiffWindow& self, auto&) { self.player.speed_index = 7; });
    for (int frame = 0; frame < 1200; ++frame) // typed, the companion in its corner
        shown.app.advance(live_diff::window::FRAME_TICK);
    shown.runtime->view.upgrade()->update(
        shown.app.app(), [](live_diff::window::LiveDiffWindow& self, auto&) {
            self.player.speed_index = live_diff::animator::DEFAULT_SPEED_INDEX;
        });
    auto* hosted = shown.hosted();
    if (!hosted || !hosted->entity.read(shown.app.app()).card) {
        state.SkipWithError("the companion is not in its corner");
        return;
    }
    const uint64_t frames = shown.window->window().frames_drawn();
    const uint64_t steps = hosted->entity.read(shown.app.app()).steps;
    int step = 0;
    const uint64_t r0 = shown.window->window().replay_frames(), c0 = shown.window->window().canvas_frames();
    const uint64_t p0 = hosted->entity.read(shown.app.app()).paint_timer->count;
    for (auto _ : state) {
        shown.hub->publish(
            live_diff::hub::TailEvent { live_diff::hub::TailEvent::Events { { one_line_change(step++) } } });
        run_clock(shown.app, std::chrono::milliseconds(2400));
    }
    const double seconds = 2.4 * double(std::max<int64_t>(state.iterations(), 1));
    state.counters["frames"] = double(shown.window->window().frames_drawn() - frames) / seconds;
    state.counters["steps"] = double(hosted->entity.read(shown.app.app()).steps - steps) / seconds;
    state.counters["replays"] = double(shown.window->window().replay_frames() - r0) / seconds;
    state.counters["canvas"] = double(shown.window->window().canvas_frames() - c0) / seconds;
    state.counters["paints"] = double(hosted->entity.read(shown.app.app()).paint_timer->count - p0) / seconds;
}
BENCHMARK(typing_with_companion)->Iterations(10)->Unit(benchmark::kMillisecond);

void player_frame_2000_lines(benchmark::State& state)
{
    live_diff::animator::Player player;
    player.speed_index = 7;
    int64_t time = 1'700'000'000'000;
    for (auto _ : state) {
        player.advance(live_diff::window::FRAME_TICK);
        if (player.queue.empty() && (!player.current || player.now >= player.current->finish_at())) {
            state.PauseTiming();
            player.push({ two_thousand_lines(time++) });
            state.ResumeTiming();
        }
        std::optional<live_diff::animator::Frame> frame;
        if (player.current)
            frame = player.current->frame(player.now);
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(player_frame_2000_lines)->Unit(benchmark::kMicrosecond);

// The colouring job of that file, as the colour cache runs it on the background pool: the file written
// again and again, one function changed each time, its last colouring at hand.
void colour_2000_lines(benchmark::State& state)
{
    const SessionEvent versions[]
        = { two_thousand_lines(1'700'000'000'000, 0), two_thousand_lines(1'700'000'000'001, 1) };
    auto edit = [&](size_t n) -> const FileEdit& { return *versions[n % 2].get<SessionEvent::Edit>()->edit; };
    live_diff::highlight::Memory::shared().clear();
    benchmark::DoNotOptimize(live_diff::colours::colour_edit(edit(0), nullptr)); // the queries, the file
    size_t n = 0;
    for (auto _ : state) {
        live_diff::colours::Highlights coloured = live_diff::colours::colour_edit(edit(++n), nullptr);
        if (!coloured || coloured->after_rows.size() != 2000)
            state.SkipWithError("the file was not coloured");
        benchmark::DoNotOptimize(coloured);
    }
}
BENCHMARK(colour_2000_lines)->Unit(benchmark::kMillisecond);

// The same job for a file not coloured before: the whole text parsed and every row's runs made.
void colour_2000_lines_first_time(benchmark::State& state)
{
    SessionEvent typed = two_thousand_lines(1'700'000'000'000);
    const FileEdit& edit = *typed.get<SessionEvent::Edit>()->edit;
    benchmark::DoNotOptimize(live_diff::colours::colour_edit(edit, nullptr)); // the grammar's queries, once
    for (auto _ : state) {
        state.PauseTiming();
        live_diff::highlight::Memory::shared().clear();
        state.ResumeTiming();
        live_diff::colours::Highlights coloured = live_diff::colours::colour_edit(edit, nullptr);
        if (!coloured)
            state.SkipWithError("the file was not coloured");
        benchmark::DoNotOptimize(coloured);
    }
}
BENCHMARK(colour_2000_lines_first_time)->Unit(benchmark::kMillisecond);

// From opening the window on a followed 700 MB session to the frame that shows its last edit.
void first_edit_of_a_large_session(benchmark::State& state)
{
    constexpr size_t LARGE_SESSION_MEGABYTES = 700;
    static const platform::TempFolder home;
    const std::filesystem::path project = home.path() / ".claude" / "projects" / "-home-dev-work-project";
    const std::filesystem::path path = project / "busy.jsonl";
    if (!std::filesystem::exists(path)) {
        std::filesystem::create_directories(project);
        std::FILE* out = std::fopen(path.c_str(), "wb");
        live_diff::bench::write_synthetic_transcript(
            out, LARGE_SESSION_MEGABYTES, live_diff::bench::Mix::EventHeavy, 7);
        std::fclose(out);
    }
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
    for (auto _ : state) {
        gui::test::TestApp app;
        gui::kit::init(app.app(), gui::kit::Theme {});
        auto runtime = live_diff::window::new_runtime(std::nullopt);
        runtime->hub = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
        auto started = std::chrono::steady_clock::now();
        auto opened = window_host::open_detached_window(runtime, app.app(), std::nullopt);
        gui::test::TestWindow window(app, *opened);
        window.set_exposed(true);
        for (;;) {
            app.advance(live_diff::window::IDLE_TICK);
            if (runtime->view.upgrade()->read(app.app()).player.current)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        window.draw();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        state.counters["events"] = double(runtime->view.upgrade()->read(app.app()).history.size());
        app.app().window(window.id())->remove_window();
        app.run_until_idle();
    }
}
BENCHMARK(first_edit_of_a_large_session)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
