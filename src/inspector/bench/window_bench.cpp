// The inspector's heaviest frames at DPR 1, each phase's CPU time as a counter: the inspector window with a
// locked neuron of twelve details and its copied text, and a host window of 300 rows (1,200 elements with
// ids) drawn while the inspector picks in it, the pointer moving over a new row each frame.
#include "gui/bench/qt_bench.hpp"
#include "gui/element/div.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/scene.hpp"
#include "inspector/lifecycle.hpp"
#include "inspector/runtime.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using gui::px;

// Each of the 300 rows has four ids, its own and those of its icon, label and chip, which gives
// the 1,200. At 2.4 px a row the list is 300 × 2.4 = 720 px high, the height of the scene it is
// drawn in, so a pointer inside the scene can reach the last row.
gui::AnyElement host_rows()
{
    gui::Div list = gui::div().id("rows").flex().flex_col();
    for (int row = 0; row < 300; ++row)
        list.child(gui::div()
                       .id(gui::ElementId("row", uint64_t(row)))
                       .h(px(2.4f))
                       .flex()
                       .flex_row()
                       .child(gui::div().id("icon").w(px(16)))
                       .child(gui::div().id("label").flex_1().child("row"))
                       .child(gui::div().id("chip").w(px(40))));
    return gui::div().id("root").size_full().child(std::move(list));
}

// Both cases start from this state: a drawn host window, and the inspector open beside it and
// picking in it. Members are destroyed in reverse order, so the windows go before the application
// they belong to.
struct Inspection {
    gui::test::TestApp app;
    inspector::RuntimeHandle runtime;
    std::optional<gui::test::TestWindow> host;
    std::optional<gui::test::TestWindow> inspector;

    Inspection()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        runtime = inspector::ensure_installed(app.app(), "BRAIN");
        host = gui::test::open_scene(app, { 1280, 720 }, [](gui::Window&, gui::App&) { return host_rows(); });
        host->draw();
        inspector::open_or_restart(
            runtime, host->window(), app.app().focus_handle(), inspector::InspectorHost::Main, app.app());
        // The window id exists once the inspector has been opened, so this has to follow
        // open_or_restart.
        inspector.emplace(app, *runtime->detached_window);
        inspector->set_exposed(true);
        host->draw();
    }
};

void inspector_window_frame(benchmark::State& state)
{
    Inspection inspection;
    inspector::NeuronTarget neuron { 4711, { -0.25f, 0.5f, 0.125f }, { 380.5f, 324.25f }, 3.125f, 1.8f, {},
        {} };
    for (int detail = 0; detail < 12; ++detail)
        neuron.details.push_back({ "Detail " + std::to_string(detail), std::string(48, 'x') });
    // The state is written straight into the runtime, without a click: picking off and a target
    // locked, which is what the inspector window then shows.
    inspection.runtime->picking = false;
    inspection.runtime->locked = neuron;
    inspector::copy_target(inspection.runtime, neuron, inspection.app.app());
    // Three frames are drawn before the phases are set up, so that first-time work stays out of
    // the counters.
    for (int warm = 0; warm < 3; ++warm)
        inspection.inspector->draw();
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        phases.start_frame();
        inspection.inspector->window().refresh();
        inspection.inspector->draw();
    }
    phases.report(state);
}
BENCHMARK(inspector_window_frame)->Unit(benchmark::kMillisecond);

void picking_host_frame(benchmark::State& state)
{
    Inspection inspection;
    gui::bench::FramePhases phases;
    int row = 0;
    for (auto _ : state) {
        // The pointer lands in the middle of a row: row 0 gives y = 1.2, row 1 gives 3.6, row 299
        // gives 718.8, then it wraps to row 0. The move comes before start_frame, so its own cost
        // is not part of the phases.
        inspection.host->mouse_move({ 100, 1.2f + 2.4f * float(row++ % 300) });
        phases.start_frame();
        inspection.host->draw();
    }
    phases.report(state);
}
BENCHMARK(picking_host_frame)->Unit(benchmark::kMillisecond);

} // namespace
