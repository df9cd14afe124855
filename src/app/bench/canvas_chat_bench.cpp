// The main window in its Canvas mode with the chat on the canvas's chat card (40 messages, find in chat open
// on "stimulus" with its bar in the card) at DPR 1: a frame in which the card's chat is drawn again, a frame
// that steps find to the next match (the transcript scrolls to it), and the frames drawn over ten seconds
// at rest.
#include "app/actions.hpp"
#include "app/desktop_app.hpp"
#include "app/run_app.hpp"
#include "app/window_host.hpp"
#include "brain/render/telemetry.hpp"
#include "canvas/panels/mode.hpp"
#include "chat/app/test_seam.hpp"
#include "chat/view/mode.hpp"
#include "discovery/app/discovery_desk.hpp"
#include "discovery/discovery_view/discovery_part.hpp"
#include "live_diff/code_highlighter.hpp"

#include "gui/test/test_app.hpp"
#include "platform/temp_folder.hpp"
#include "ui/activity.hpp"
#include "window_host/onboarding/store.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;

// Builds the whole scene in its constructor, so each benchmark starts from the same window: canvas
// mode, a single chat card, a seeded chat and an open find field. The steps depend on their order,
// with a frame drawn between them so that each works on what the one before it put in the window.
struct Bench {
    // Declared first and so destroyed last: the window's data root stays on disk until the view,
    // window and app are gone.
    platform::TempFolder folder;
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<app::DesktopApp>> view;

    Bench()
    {
        // Set before the window opens; the final 1 replaces a value already in the environment.
        // The temporary string supplies the terminated text setenv needs and lives until the call
        // ends.
        setenv(std::string(onboarding::store::DISABLE_VARIABLE).c_str(), "1", 1);
        app.app().set_assets(std::make_unique<ui::activity::ActivityAssets>());
        live_diff::code::init_kit(app.app());
        (void)app::install_key_map(app.app(), false);
        app::DesktopInputs inputs;
        inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
        inputs.runtime_log = runtime_log::RuntimeLogStore::create();
        inputs.data_root = folder.path();
        auto opened = app::open_main_window(app.app(), std::move(inputs), { { 0, 0 }, { 1280, 720 } });
        window.emplace(app, opened->window);
        view = opened->view;
        window->window().set_viewport({ 1280, 720 }, 1);
        window->set_exposed(true);
        window->draw();
        with([](app::DesktopApp& self, gui::Window& w, gui::Context<app::DesktopApp>& cx) {
            self.set_mode(app::DesktopMode::Canvas, w, cx);
        });
        window->draw();
        canvas().view()->update(app.app(), [](canvas::view::CanvasView& v, canvas::view::Cx& vcx) {
            v.editor.edit("bench", [](scene::Scene& s) {
                std::vector<scene::NodeId> all;
                // The ids are copied out first, so that nothing is removed from the scene while it
                // is being iterated.
                for (const auto* node : s.iter())
                    all.push_back(node->id);
                for (const scene::NodeId id : all)
                    s.remove(id);
                (void)s.insert(scene::NodeKind::Panel { scene::PanelKind::Chat }, { 0, 0, 640, 600 });
            });
            v.editor.camera.pan = { -20, -20 };
            v.editor.camera.zoom = 1;
            vcx.notify();
        });
        window->draw();
        chat().view()->update(app.app(), [](chat_view::ChatView& chat, auto& vcx) {
            app::seed_native_chat(chat.desk(), { 40 });
            vcx.notify();
        });
        window->draw();
        // Find is opened before its input is filled, and only after the 40 messages are seeded, so
        // the query has a transcript to search.
        discovery().with_desk(
            window->window(), app.app(), [](app::DiscoveryDesk& desk) { desk.open_find_in_chat(); });
        window->draw();
        discovery().fields()->find.update(app.app(), [&](gui::kit::InputState& input, auto& icx) {
            input.set_text("stimulus", window->window(), icx);
        });
        // Four untimed frames let first-draw work finish before a benchmark starts its loop.
        for (int warm = 0; warm < 4; ++warm)
            window->draw();
    }
    // read() hands out a const reference; the cast lets the accessors below reach the non-const
    // mode views and discovery part.
    app::DesktopApp& state() { return const_cast<app::DesktopApp&>(view->read(app.app())); }
    canvas::panels::CanvasMode& canvas()
    {
        return *canvas::panels::canvas_mode(state().mode_view(app::DesktopMode::Canvas));
    }
    // Looked up under Chat although the window shows Canvas: messages seeded through this view are
    // the ones the card displays.
    chat_view::ChatMode& chat() { return *chat_view::chat_mode(state().mode_view(app::DesktopMode::Chat)); }
    discovery_view::Discovery& discovery() { return state().discovery(); }
    // Runs f inside an update of the main view, passing the window as well, since set_mode needs
    // the state, window and context together.
    template <class F> void with(F&& f)
    {
        view->update(app.app(),
            [&](app::DesktopApp& self, gui::Context<app::DesktopApp>& cx) { f(self, window->window(), cx); });
    }
};

void canvas_chat_card_frame(benchmark::State& state)
{
    Bench bench;
    // Recording is on only for the lookups by name below and is switched off again before the
    // loop, so its cost stays out of the timed frames.
    bench.window->window().set_recording(true);
    bench.window->draw();
    if (!bench.discovery().find_in_chat_open() || !bench.window->find("canvas-chat-card")
        || !bench.window->find("find-in-chat") || !bench.window->find("find-in-chat-preview")) {
        // Without the card, the bar or the match preview the loop would time a different scene, so
        // the run is reported as an error and returns before any iteration.
        state.SkipWithError("the chat card with its find bar on a match did not show");
        return;
    }
    bench.window->window().set_recording(false);
    for (auto _ : state) {
        // Both views are notified, the chat and the canvas that holds its card, so the next draw
        // has to rebuild the two of them rather than reuse an unchanged one.
        bench.chat().view()->update(bench.app.app(), [](chat_view::ChatView&, auto& vcx) { vcx.notify(); });
        bench.canvas().view()->update(
            bench.app.app(), [](canvas::view::CanvasView&, canvas::view::Cx& vcx) { vcx.notify(); });
        bench.window->draw();
    }
}
BENCHMARK(canvas_chat_card_frame)->Unit(benchmark::kMillisecond);

void canvas_chat_card_find_step_frame(benchmark::State& state)
{
    Bench bench;
    for (auto _ : state) {
        // The step is inside the timed loop, so the result covers moving to the next match as well
        // as drawing the frame that shows it.
        bench.discovery().with_desk(bench.window->window(), bench.app.app(),
            [](app::DiscoveryDesk& desk) { desk.advance_find(true); });
        bench.window->draw();
    }
}
BENCHMARK(canvas_chat_card_find_step_frame)->Unit(benchmark::kMillisecond);

void canvas_chat_card_idle_ten_seconds(benchmark::State& state)
{
    Bench bench;
    // An inactive window has no blinking caret, which would otherwise add frames from the focused
    // find field.
    bench.window->window().set_active(false);
    // One second of test clock passes uncounted, giving animations left over from the setup time
    // to end.
    bench.app.advance(1s);
    uint64_t drawn = 0;
    for (auto _ : state) {
        uint64_t before = bench.window->frames_drawn();
        bench.app.advance(10s);
        // Only the difference is added, so setup frames do not count. The counter is the mean per
        // iteration: 6 frames over the 3 iterations would report 2.
        drawn += bench.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn) / double(state.iterations());
}
BENCHMARK(canvas_chat_card_idle_ten_seconds)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
