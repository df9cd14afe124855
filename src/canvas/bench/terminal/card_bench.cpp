// A terminal card's heaviest frame: a 200 x 60 screen while its program floods it with numbers, drawn
// at DPR 1, with the longest the UI thread waited for the screen's lock while taking the snapshot.
#include "canvas/terminal/card/body.hpp"

#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace canvas::terminal;

void flooded_card_frame(benchmark::State& state)
{
    // The loop keeps the flood going however long the measurement takes.
    setenv("SHELL", "/bin/sh", 1);
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    card::bind_keys(app.app());
    const paint::CellSize cell = paint::Face::measure(app.app());
    const double width = 200 * double(cell.width) + 14;
    const double height = 60 * double(cell.height) + 44;
    platform::TempFolder home;
    std::optional<gui::Entity<card::TerminalBody>> body;
    auto window
        = app.open_window(gui::Size { float(width), float(height - 32) }, [&](gui::Window&, gui::App& cx) {
              body = cx.new_entity<card::TerminalBody>([&](gui::Context<card::TerminalBody>& bcx) {
                  card::TerminalBody made(
                      1, "shell", home.path().string(), width, height, cell, bcx.focus_handle(), bcx.now());
                  made.live = true;
                  return made;
              });
              return *body;
          });
    window.draw();
    body->update(
        app.app(), [](card::TerminalBody& b, gui::Context<card::TerminalBody>& cx) { b.start_asked(cx); });
    if (!body->update(app.app(), [](card::TerminalBody& b, auto&) { return b.session.has_value(); })) {
        state.SkipWithError("the shell did not start");
        return;
    }
    window.type("while :; do seq 1 2000000; done\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the flood is under way
    const auto size = body->update(app.app(), [](card::TerminalBody& b, auto&) { return b.grid_size(); });
    state.counters["columns"] = size.first;
    state.counters["rows"] = size.second;

    gui::bench::FramePhases phases;
    double cpu = 0;
    double longest_lock_ms = 0;
    for (auto _ : state) {
        app.advance(std::chrono::milliseconds(16));
        body->update(app.app(), [&](card::TerminalBody& b, gui::Context<card::TerminalBody>& cx) {
            b.tick(cx.now(), false, cx);
            b.dirty = true; // the flood changes every frame
            cx.notify();
            // The wait for the lock alone, as the snapshot takes it.
            const auto asked = std::chrono::steady_clock::now();
            b.session->with([](grid::Grid&) {});
            longest_lock_ms = std::max(longest_lock_ms,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
        });
        phases.start_frame();
        const double before = gui::bench::thread_cpu_ms();
        window.draw();
        cpu += gui::bench::thread_cpu_ms() - before;
    }
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["longest_lock_wait_ms"] = longest_lock_ms;
    phases.report(state);
}
BENCHMARK(flooded_card_frame)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
