// The companion's heaviest frame on screen: the stage view of a 1280 × 800 window at full detail while
// the agent edits (the tick's state, the build of the draw list, layout and the paint into the window's
// image at DPR 1), each phase's CPU time as a counter.
#include "companion/view/companion_view.hpp"

#include "agents/live_diff/hub.hpp"
#include "gui/bench/qt_bench.hpp"
#include "gui/test/test_app.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using avatar::companion::Companion;

void companion_stage_frame(benchmark::State& state)
{
    ::unsetenv("HOME");
    ::unsetenv("USERPROFILE");
    gui::test::TestApp app;
    auto hub = std::make_shared<live_diff::hub::SessionHub>(live_diff::hub::SessionHub::start());
    std::optional<gui::Entity<Companion>> companion;
    gui::test::TestWindow window = app.open_window({ 1280, 800 }, [&](gui::Window&, gui::App& cx) {
        companion = Companion::spawn(cx, hub);
        return *companion;
    });
    companion->update(app.app(), [](Companion& self, gui::Context<Companion>&) {
        self.core->following = true;
        self.core->animator.request(avatar::animation::Gesture::Editing);
    });
    window.draw();
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        state.PauseTiming();
        app.advance(std::chrono::nanoseconds(16'667'000));
        companion->update(app.app(), [](Companion& self, gui::Context<Companion>& cx) {
            self.core->neural.fire(uint32_t(self.builds * 37 % 1000), 0xC8F000, 2, 1.0f);
            // Moved outside a step: the frame must be built again, as after a tick.
            self.forget_built();
            cx.notify();
        });
        state.ResumeTiming();
        phases.start_frame();
        window.draw();
    }
    phases.report(state);
    state.counters["dots"] = double(companion->read(app.app()).draw_list->dots.size());
}
BENCHMARK(companion_stage_frame)->Unit(benchmark::kMillisecond);

} // namespace
