// The Velk panel's heaviest frame at DPR 1: the stage, sidebar and context panel side by side over a
// Ready session of 400 recorded records (every class, a tenth with an approval, some folded), 120
// advertised models and 60 sessions, as if the runtime had filled them; the whole frame rebuilt, as
// every frame of the Chat mode rebuilds it. And a poller tick with nothing to report, which draws nothing.
#include "gui/bench/qt_bench.hpp"
#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "velk/view/state.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

using velk::view::VelkPanel;
using PanelCx = gui::Context<VelkPanel>;

class BenchHost : public gui::Render<BenchHost> {
public:
    explicit BenchHost(gui::Entity<VelkPanel> panel)
        : m_panel(std::move(panel))
    {
    }
    gui::AnyElement render(gui::Window& window, gui::Context<BenchHost>& cx) override
    {
        gui::Div stage = gui::div().id("velk-stage").relative().flex_1().min_w_0().h_full().flex().flex_col();
        velk::view::add_stage(stage, m_panel, window, cx);
        return gui::div()
            .size_full()
            .flex()
            .flex_row()
            .child(gui::div().w(gui::px(224)).h_full().p(gui::px(8)).child(velk::view::sidebar(m_panel, cx)))
            .child(std::move(stage))
            .child(gui::div()
                       .w(gui::px(360))
                       .h_full()
                       .flex()
                       .flex_col()
                       .child(velk::view::context_panel(m_panel, cx)));
    }

private:
    gui::Entity<VelkPanel> m_panel;
};

void fill(velk::product::VelkProductState& p)
{
    using namespace velk;
    p.runtime_state = state::VelkRuntimeState::Ready;
    p.active_session_id = "session-0001";
    p.workspace_write_confirmed = true;
    p.selected_provider_id = "provider-3";
    p.selected_model_id = "model-3";
    state::VelkProjectionSnapshot snapshot;
    for (uint64_t i = 0; i < 400; ++i) {
        state::VelkTrajectoryRecord r;
        r.cursor = i + 1;
        r.turn = i / 8;
        r.step = i % 8;
        r.record_class = state::VelkRecordClass(i % 10);
        r.source_kind = i % 3 ? "assistant/message" : "tool/call";
        r.session_id = "session-0001";
        r.source_time = 1'700'000'000'000 + i * 37;
        r.payload = platform::json::Object { { "text", platform::json::Value(std::string(120, 'x')) },
            { "child_session_id", platform::json::Value("child-" + std::to_string(i)) } };
        if (i % 5 == 0)
            r.parent_session_id = "parent-session";
        if (i % 10 == 3)
            p.approvals["approval-" + std::to_string(i)] = { .id = "approval-" + std::to_string(i),
                .operation = "write file",
                .scope = "src/",
                .risk = "medium",
                .record_cursor = r.cursor };
        if (i % 7 == 0)
            p.folded_records.insert(r.cursor);
        snapshot.records.push_back(std::move(r));
    }
    snapshot.retained_bytes = 1 << 20;
    p.projection = std::move(snapshot);
    for (int i = 0; i < 120; ++i)
        p.models.push_back({ .provider_id = "provider-" + std::to_string(i % 6),
            .provider_name = "Provider " + std::to_string(i % 6),
            .model_id = "model-" + std::to_string(i),
            .model_name = "Model " + std::to_string(i) });
    for (int i = 0; i < 60; ++i)
        p.sessions.push_back(
            { .id = "session-" + std::to_string(i), .title = "Recorded session " + std::to_string(i) });
    p.harness_panel = product::VelkHarnessPanel::Provider;
}

struct FullPanel {
    gui::test::TestApp app;
    std::optional<gui::Entity<VelkPanel>> panel;
    std::optional<gui::test::TestWindow> window;

    explicit FullPanel(bool filled)
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        velk::view::PanelOptions options;
        options.credential_service = "ORVILAN bench velk"; // nothing is stored: no save runs here
        panel = app.app().new_entity<VelkPanel>([&](PanelCx& cx) { return VelkPanel(options, cx); });
        window = app.open_window(gui::Size { 1400, 900 }, [&](gui::Window& w, gui::App& a) {
            auto host = a.new_entity<BenchHost>([&](gui::Context<BenchHost>&) { return BenchHost(*panel); });
            return gui::kit::Root::wrap(host, w, a);
        });
        panel->update(app.app(), [&](VelkPanel& p, PanelCx& cx) { p.initialize(window->window(), cx); });
        // The bootstrap's report (the runtime is absent) comes first, so that the filled state stays.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        app.advance(std::chrono::milliseconds(40));
        app.run_until_idle();
        if (filled)
            panel->update(app.app(), [&](VelkPanel& p, PanelCx& cx) {
                fill(p.product());
                p.state->sync_transcript();
                cx.notify();
            });
        for (int warm = 0; warm < 4; ++warm) {
            window->draw();
            app.run_until_idle();
        }
    }
};

void full_panel_frame(benchmark::State& state)
{
    FullPanel bench(true);
    if (!bench.window->find("velk-record-400") || !bench.window->find("velk-model-provider-0-model-0")) {
        state.SkipWithError("the filled panel is not on screen");
        return;
    }
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        // As a change of the state does: the whole panel is built again.
        bench.panel->update(bench.app.app(), [](VelkPanel&, PanelCx& cx) { cx.notify(); });
        phases.start_frame();
        bench.window->draw();
    }
    phases.report(state);
}
BENCHMARK(full_panel_frame)->Unit(benchmark::kMillisecond);

// The heaviest transcript state: read well above the tail (the way back to the newest record showing),
// the rail of user messages beside it, and every row wrapped as find in chat wraps a match.
void scrolled_up_found_frame(benchmark::State& state)
{
    FullPanel bench(true);
    bench.panel->update(bench.app.app(), [](VelkPanel& p, PanelCx& cx) {
        p.state->decorate_row = [](std::string_view, gui::AnyElement row) -> gui::AnyElement {
            return gui::div()
                .relative()
                .w_full()
                .min_w_0()
                .child(std::move(row))
                .child(gui::div()
                           .absolute()
                           .top(gui::px(0))
                           .left(gui::px(0))
                           .bottom(gui::px(0))
                           .w(gui::px(3))
                           .bg(gui::rgb(0xc8f000)));
        };
        gui::ListState list = p.state->list.scroll.list();
        list.scroll_to({ 200, 0 });
        cx.notify();
    });
    for (int warm = 0; warm < 4; ++warm) {
        bench.app.advance(std::chrono::milliseconds(200));
        bench.window->draw();
        bench.app.run_until_idle();
    }
    if (!bench.window->find("velk-scroll-to-bottom") || !bench.window->find("velk-user-checkpoints")) {
        state.SkipWithError("the button or the rail is not on screen");
        return;
    }
    gui::bench::FramePhases phases;
    for (auto _ : state) {
        bench.panel->update(bench.app.app(), [](VelkPanel&, PanelCx& cx) { cx.notify(); });
        phases.start_frame();
        bench.window->draw();
    }
    phases.report(state);
}
BENCHMARK(scrolled_up_found_frame)->Unit(benchmark::kMillisecond);

void idle_poll_tick(benchmark::State& state)
{
    FullPanel bench(false);
    uint64_t drawn = 0;
    for (auto _ : state) {
        uint64_t before = bench.window->frames_drawn();
        bench.app.advance(std::chrono::milliseconds(40));
        bench.app.run_until_idle();
        drawn += bench.window->frames_drawn() - before;
    }
    state.counters["frames_drawn"] = double(drawn);
}
BENCHMARK(idle_poll_tick)->Unit(benchmark::kMicrosecond);

} // namespace
