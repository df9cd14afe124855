// The main window on a test clock with its Brain stage, driven by a real simulation worker or by a
// worker the test plays by hand.
#pragma once

#include "app/actions.hpp"
#include "app/desktop_app.hpp"
#include "app/run_app.hpp"
#include "app/tests/window_harness.hpp"

#include "brain/fixture/fixture.hpp"
#include "brain/worker/worker_detail.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"
#include "measurement/benchmark/run_state.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace app::stage_test {

using namespace std::chrono_literals;

inline const std::shared_ptr<const fixture::Fixture>& stage_fixture()
{
    static const auto FIXTURE
        = std::make_shared<const fixture::Fixture>(fixture::Fixture::embedded().value());
    return FIXTURE;
}

/// A simulation worker without a thread: the test publishes its frames and events and reads the commands
/// the stage sent. Dropping `ends` looks like a worker that exited.
struct HandWorker {
    std::optional<worker::detail::WorkerEnds> ends;

    void publish(worker::FrameState frame)
    {
        auto& slot = ends->shared->frames;
        if (slot.offer(std::move(frame)) == platform::SendStatus::Full) {
            (void)slot.take();
            (void)slot.offer(std::move(frame));
        }
        signal();
    }
    void report(worker::LifecycleEvent event)
    {
        ASSERT_EQ(ends->lifecycle.try_send(std::move(event)), platform::SendStatus::Sent);
        signal();
    }
    void signal()
    {
        (void)ends->frame_signal.try_send(std::monostate {});
        ends->wake.inner()->produced.fetch_add(1);
        ends->wake.poke();
    }
    /// The commands sent since the last call.
    std::vector<worker::SequencedCommand> commands()
    {
        std::vector<worker::SequencedCommand> sent;
        while (auto received = ends->commands.try_recv())
            sent.push_back(std::move(*received));
        return sent;
    }
};

inline worker::FrameState hand_frame(uint64_t generation, uint64_t sequence, uint64_t applied,
    uint8_t run_state = worker::RUN_ACTIVE, uint8_t activity = worker::ACTIVITY_AMBIENT)
{
    worker::FrameState frame;
    frame.signals = std::make_shared<const std::vector<fixture::SignalVisual>>();
    frame.generation = generation;
    frame.frame_sequence = sequence;
    frame.applied_command_sequence = applied;
    frame.run_state = run_state;
    frame.activity = activity;
    return frame;
}

struct StageOptions {
    bool follow_agents = false;
    bool hand_worker = false; ///< the test plays the worker (`hand()`)
    std::optional<std::string> spawn_error; ///< every worker start fails with this
    bool qt_windows = false; ///< a real (offscreen) Qt window, for tests that send Qt events
    /// A measurement run: its state, with the canvas's paint hook recording into its recorder.
    std::shared_ptr<benchmark::RunState> run;
    bool run_script = false; ///< the run's own script starts with the window
    /// False: no render telemetry, so no telemetry view redraws after the Classic brain's paints.
    bool telemetry = true;
};

/// The main window with a simulation worker and a data folder of its own.
struct StageHarness {
    gui::test::TestApp app;
    std::shared_ptr<runtime_log::RuntimeLogStore> log = runtime_log::RuntimeLogStore::create();
    std::shared_ptr<render::RenderTelemetryStore> telemetry
        = std::make_shared<render::RenderTelemetryStore>();
    /// Every hand-played worker the window started, the newest last.
    std::shared_ptr<std::vector<std::unique_ptr<HandWorker>>> hands
        = std::make_shared<std::vector<std::unique_ptr<HandWorker>>>();
    std::optional<gui::test::TestWindow> window;
    std::optional<gui::Entity<DesktopApp>> view;

    explicit StageHarness(std::filesystem::path data_root, StageOptions options = {})
        : app(gui::test::TestOptions { .qt_windows = options.qt_windows })
    {
        DesktopInputs inputs;
        inputs.fixture = stage_fixture();
        inputs.runtime_log = log;
        if (options.telemetry)
            inputs.render_telemetry = telemetry;
        inputs.data_root = std::move(data_root);
        inputs.follow_agents = options.follow_agents;
        if (options.run) {
            inputs.run = options.run;
            inputs.run_script = options.run_script;
            inputs.paint_evidence = make_paint_hook(
                options.run->recorder, platform::unbounded_channel<uint64_t>().sender, std::nullopt);
        }
        if (options.spawn_error)
            inputs.spawn_worker = [text = *options.spawn_error](
                                      auto) -> Result<worker::SimulationWorker> { return Error(text); };
        else if (options.hand_worker)
            inputs.spawn_worker =
                [hands = hands](std::shared_ptr<const fixture::Fixture>) -> Result<worker::SimulationWorker> {
                auto& hand = hands->emplace_back(std::make_unique<HandWorker>());
                return worker::SimulationWorker::unattached(hand->ends);
            };
        if (auto opened = window_test::open_test_main_window(app, std::move(inputs), { 1280, 720 })) {
            window.emplace(opened->window);
            view = opened->view;
        }
    }
    DesktopApp& state() { return const_cast<DesktopApp&>(view->read(app.app())); }
    /// The Brain mode's stage, through the brain feature's part (the window's own without the offer).
    brain_mode::Stage& stage()
    {
        brain_mode::StagePart* part = brain_mode::stage_part(state().main_parts());
        return part ? part->stage() : state().stage();
    }
    /// The measurement run, through the measurement feature's part.
    benchmark::runs::Run& measurement() { return benchmark::runs::run_part(state().main_parts())->run(); }
    HandWorker& hand() { return *hands->back(); }
    /// Runs `f` on the application object as an input handler would.
    template <class F> void act(F&& f)
    {
        (void)view->update(app.app(), [&](DesktopApp& self, gui::Context<DesktopApp>& cx) { f(self, cx); });
    }
    gui::Point center(std::string_view id)
    {
        auto probe = window->find(id);
        EXPECT_TRUE(probe) << id;
        return probe ? probe->center() : gui::Point {};
    }
    void click(std::string_view id)
    {
        window->click(center(id));
        window->draw();
    }
    void key(std::string_view keystroke)
    {
        window->key(keystroke);
        window->draw();
    }
    size_t count_logged(std::string_view text)
    {
        size_t count = 0;
        for (const auto& entry : log->snapshot())
            count += entry.message == text;
        return count;
    }
    /// Polls the worker on the harness clock until `text` has been logged `times` times.
    bool await_logged(std::string_view text, size_t times)
    {
        for (auto deadline = std::chrono::steady_clock::now() + 6s;
             std::chrono::steady_clock::now() < deadline;) {
            app.advance(8ms);
            if (count_logged(text) >= times)
                return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }
    bool logged(std::string_view text) { return count_logged(text) > 0; }
};

} // namespace app::stage_test
