// A terminal card's heaviest frame: a 200 x 60 screen while its program floods it with numbers, drawn
// at DPR 1, with the longest the UI thread waited for the screen's lock while taking the snapshot.
#include "canvas/terminal/card/body.hpp"

#include "gui/bench/qt_bench.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <QImage>
#include <QString>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace canvas::terminal;

// Lines as wide as the card of words in changing colours, bold and underlined: every cell written.
std::string coloured_screen_file(const std::filesystem::path& folder)
{
    std::string text;
    for (int line = 0; line < 600; ++line) {
        int column = 0;
        while (column < 190) {
            text
                += "\x1b[" + std::to_string(31 + (line + column) % 7) + (column % 3 == 0 ? ";1" : ";4") + "m";
            const std::string word = "w" + std::to_string(line * 7 + column);
            text += word + "\x1b[0m ";
            column += int(word.size()) + 1;
        }
        text += "\r\n";
    }
    const std::filesystem::path file = folder / "coloured.txt";
    (void)platform::files::write_in_place(file, text);
    return file.string();
}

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
    // Typed once the shell shows its prompt: keys before it may be thrown away.
    window.window().focus(body->update(app.app(), [](card::TerminalBody& b, auto&) { return b.focus; }));
    window.draw();
    auto wait_until = [&](auto done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            app.advance(std::chrono::milliseconds(16));
            const bool ok
                = body->update(app.app(), [&](card::TerminalBody& b, gui::Context<card::TerminalBody>& cx) {
                      b.tick(cx.now(), false, cx);
                      return done(b);
                  });
            window.draw();
            if (ok)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    if (!wait_until(
            [](card::TerminalBody& b) { return b.shown().find_first_not_of(" \n") != std::string::npos; })) {
        state.SkipWithError("no prompt");
        return;
    }
    if (state.range(0) == 0)
        window.type("while :; do seq 1 2000000; done\n");
    else
        window.type("while :; do cat " + coloured_screen_file(home.path()) + "; done\n");
    // Flooding: the bottom rows are full.
    if (!wait_until([](card::TerminalBody& b) {
            const std::string screen = b.shown();
            return std::count(screen.begin(), screen.end(), '\n') >= 59 && screen.size() > 400;
        })) {
        state.SkipWithError("the flood did not start");
        return;
    }
    const auto size = body->update(app.app(), [](card::TerminalBody& b, auto&) { return b.grid_size(); });
    state.counters["columns"] = size.first;
    state.counters["rows"] = size.second;

    gui::bench::FramePhases phases;
    double cpu = 0;
    double longest_lock_ms = 0;
    double rows_drawn = 0;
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
        rows_drawn += double(
            body->update(app.app(), [](card::TerminalBody& b, auto&) { return b.glyphs->rows_drawn(); }));
    }
    if (const char* shot = std::getenv("TERMINAL_BENCH_SHOT"))
        window.render_image(1).save(QString::fromUtf8(shot) + QString::number(state.range(0)) + ".png");
    state.counters["frame_cpu_ms"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
    state.counters["longest_lock_wait_ms"] = longest_lock_ms;
    // Of the rows counter: the rest were copied from the frame before.
    state.counters["rows_drawn"] = benchmark::Counter(rows_drawn, benchmark::Counter::kAvgIterations);
    phases.report(state);
}
// 0: `seq 1 2000000` in a loop; 1: a loop of full-width coloured lines.
BENCHMARK(flooded_card_frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace
