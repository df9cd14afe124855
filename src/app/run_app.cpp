/*
 * Starts the desktop program on the event loop, either for normal use or for a measured run, and
 * opens its main window. Both ways gather their inputs first and hand them to a callback of the
 * loop, which sets up the interface and then moves the inputs into the main view. The normal way
 * can open a single window in place of the main one. The measured way records memory between the
 * steps and links painting to the simulation worker through a channel. A failure in the callback
 * is printed and ends the loop, and the exit code is then taken from state kept outside it.
 */
#include "app/run_app.hpp"

#include "app/actions.hpp"
#include "app/features.hpp"
#include "brain/fixture/fixture.hpp"
#include "brain/render/canvas.hpp"
#include "gui/platform/application.hpp"
#include "gui/platform/window.hpp"
#include "live_diff/code_highlighter.hpp"
#include "measurement/benchmark/metrics/text_forms.hpp"
#include "measurement/benchmark/paint_recorder.hpp"
#include "measurement/benchmark/run_state.hpp"
#include "measurement/benchmark/system_info/system_info.hpp"
#include "measurement/memory/checkpoints.hpp"
#include "shell/app_paths.hpp"
#include "shell/frame_trace.hpp"
#include "tasks/procs.hpp"
#include "ui/activity.hpp"
#include "ui/glass.hpp"
#include "ui/motion.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <cstdio>
#include <limits>

namespace app {

// The size is fixed and does not shrink to the display. On 1920 by 1040 at the origin the window
// starts at 320, 160; on a display 1024 wide it starts 128 to the left of the edge.
gui::Bounds centred_bounds(gui::Bounds display)
{
    gui::Size size { 1280, 720 };
    return { { display.origin.x + (display.size.width - size.width) / 2,
                 display.origin.y + (display.size.height - size.height) / 2 },
        size };
}

// The view is built inside the window's callback, which moves the inputs into it and leaves a
// handle in `made`. The callback refers to locals of this function, so it has to run before
// open_window returns, and on success `made` is filled.
Result<MainWindow> open_main_window(gui::App& app, DesktopInputs inputs, gui::Bounds bounds)
{
    bool measurement = inputs.measurement;
    std::optional<gui::Entity<DesktopApp>> made;
    auto opened = app.open_window<gui::kit::Root>(
        ui::chrome::window_options(bounds, measurement), [&inputs, &made](gui::Window& window, gui::App& cx) {
            auto view = cx.new_entity<DesktopApp>(
                [&inputs](gui::Context<DesktopApp>& vcx) { return DesktopApp(std::move(inputs), vcx); });
            view.update(cx,
                [&](DesktopApp& self, gui::Context<DesktopApp>& vcx) { self.attach_window(window, vcx); });
            window.on_should_close([weak = view.downgrade()](gui::Window& w, gui::App& a) {
                // Once the app is quitting the window closes without a question, so the user is
                // not asked again for a quit already under way.
                if (a.is_quitting())
                    return true;
                // The weak handle does not keep the view alive. If the view is gone the result is
                // empty, which counts as leave to close.
                auto allowed = weak.update(
                    a, [&](DesktopApp& self, gui::Context<DesktopApp>&) { return self.should_close(w, a); });
                // Closing the main window ends the whole app. The quit is deferred so that it runs
                // after this handler has returned and not in the middle of the close.
                if (!allowed || *allowed)
                    a.defer([](gui::App& later) { later.quit(); });
                return !allowed || *allowed;
            });
            // A logout or `kill`: quit as Quit does, without the Codex prompt that nobody can answer.
            cx.on_end_requested([weak = view.downgrade(), id = window.id()](gui::App& a) {
                // Stays false when the window or its view no longer exists. Nobody is then left to
                // do the orderly quit, and the app is quit directly.
                bool quitting = false;
                if (gui::Window* main = a.window(id))
                    quitting = bool(weak.update(a, [&](DesktopApp& self, gui::Context<DesktopApp>&) {
                        self.quit_unattended(*main, a);
                        return true;
                    }));
                if (!quitting)
                    a.quit();
            });
            made = view;
            return gui::kit::Root::wrap(view, window, cx);
        });
    if (!opened)
        return opened.error();
    return MainWindow { opened->id(), *made };
}

// Sets up what the windows rely on, so it must run before the first one opens. The key map comes
// last and is the one step whose error is returned. The measured run repeats these steps in its
// own callback, so a change here usually belongs there too.
Result<void> set_up_ui(gui::App& app)
{
    install_features(app);
    app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
    live_diff::code::init_kit(app);
    frame_trace::start(app);
    ui::motion::follow_system(app);
    ui::glass::ensure_initialized(ui::glass::RunKind::Normal);
    return install_key_map(app, false);
}

namespace {

Result<void> start(gui::App& app, DesktopInputs inputs, std::optional<Alone> alone)
{
    ORVILAN_TRY(set_up_ui(app));
    // A window asked for on its own takes the place of the main window, but only after the same
    // set-up.
    if (alone)
        return start_alone(app, inputs.windows, *alone);
    // Used when Qt reports no primary screen: the window then starts at 0, 0. Otherwise the
    // available geometry is taken, which leaves out task bars and docks.
    gui::Bounds display { { 0, 0 }, { 1280, 720 } };
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        display = { { float(area.x()), float(area.y()) }, { float(area.width()), float(area.height()) } };
    }
    MainWindow window = ORVILAN_TRY(open_main_window(app, std::move(inputs), centred_bounds(display)));
    if (gui::Window* opened = app.window(window.window))
        opened->activate_window();
    return {};
}

} // namespace

int run_app(std::shared_ptr<const fixture::Fixture> fixture, std::optional<Alone> alone)
{
    DesktopInputs inputs;
    inputs.fixture = std::move(fixture);
    inputs.render_telemetry = std::make_shared<render::RenderTelemetryStore>();
    inputs.runtime_log = runtime_log::RuntimeLogStore::create();
    inputs.data_root = app_paths::data_root();
    // Comes after the log and the data root, because the window records are given both.
    inputs.windows = make_window_records({ inputs.runtime_log, inputs.data_root }, true);
    inputs.follow_agents = true;
    inputs.process_system = tasks::procs::system_processes();

    // Qt keeps referring to the argument array for as long as its application object lives, so the
    // array is static. It ends with a null pointer, as argv does.
    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    bool failed = false;
    int code = gui::Application::run(
        1, arguments, [&failed, alone, inputs = std::move(inputs)](gui::App& app) mutable {
            // The callback returns nothing, so the error is printed here and carried out of the
            // loop by the flag.
            if (auto started = start(app, std::move(inputs), alone); !started) {
                std::fprintf(stderr, "orvilan-desktop: %s\n", started.error().text().c_str());
                failed = true;
                app.quit();
            }
        });
    // Nothing could open: a failure, whatever the event loop returned.
    return failed ? window_host::FAILED_TO_OPEN : code;
}

namespace {

benchmark::PaintEvidence paint_evidence_of(const render::RenderPaintEvidence& e)
{
    benchmark::PaintEvidence out;
    out.ready = e.ready;
    out.painted_signal_quads = e.painted_signal_quads;
    out.applied_command_sequence = e.applied_command_sequence;
    // The value is carried over by its number, so both enums must list their states in the same
    // order with the same values. Without a state, the field keeps its default.
    if (e.run_state)
        out.run_state = benchmark::RunStateKind(uint8_t(*e.run_state));
    out.frame_generation = e.frame_generation;
    out.frame_sequence = e.frame_sequence;
    out.simulation_time_ms = e.simulation_time_ms;
    out.snapshot_ms = e.snapshot_ms;
    out.draw_ms = e.draw_ms;
    out.static_build_ms = e.static_build_ms;
    out.cache_hit = e.cache_hit;
    out.native_window_visible = e.native_window_visible;
    out.native_window_non_iconic = e.native_window_non_iconic;
    out.native_window_active = e.native_window_active;
    out.render_error = e.render_error;
    return out;
}

} // namespace

// Builds the function that is called with the evidence of a paint. It records the paint, passes a
// release number on to the worker when the recorder gives one, and reports readiness. The sender
// sits behind a shared pointer because std::function needs a callable that can be copied.
std::shared_ptr<std::function<void(const render::RenderPaintEvidence&, gui::App&)>> make_paint_hook(
    benchmark::PaintRecorder recorder, platform::Sender<uint64_t> release,
    std::optional<std::filesystem::path> ready_file)
{
    auto sender = std::make_shared<platform::Sender<uint64_t>>(std::move(release));
    return std::make_shared<std::function<void(const render::RenderPaintEvidence&, gui::App&)>>(
        [recorder, sender, ready_file](const render::RenderPaintEvidence& evidence, gui::App&) mutable {
            benchmark::PaintOutcome outcome = recorder.record_paint(paint_evidence_of(evidence));
            if (outcome.restore_release)
                (void)sender->try_send(*outcome.restore_release);
            // The file is written at the first ready paint and not again, and only if a path was
            // given. A failed write goes into the recorded errors and does not stop the painting.
            if (outcome.first_ready && ready_file)
                if (auto written = benchmark::write_ready(*ready_file); !written)
                    recorder.record_error("readiness write failed: " + written.error().text());
        });
}

// Does nothing and succeeds unless the run is a memory probe. For a probe it adds the sizes of the
// benchmark's own evidence to those of the fixture, so that the checkpoint can tell known
// allocations from the rest of the process.
Result<void> record_boot_memory_checkpoint(const benchmark::RunState& run, memory::MemoryCollector* collector,
    const fixture::Fixture& fixture, std::string_view label)
{
    if (run.options.kind != benchmark::BenchmarkKind::MemoryProbe)
        return platform::ok();
    auto known = memory::KnownAllocationSnapshot::from_fixture(fixture);
    if (!known)
        return Error("could not measure fixture allocations: " + known.error().text());
    benchmark::EvidenceAllocation a = run.recorder.allocation_snapshot();
    benchmark::EvidenceAllocation b = benchmark::raw_evidence_allocation_snapshot(run.raw);
    auto add = [](uint64_t x, uint64_t y, uint64_t& out) {
        // Compares before adding, because an unsigned sum would wrap round without notice. With y
        // at 1, only the largest x is refused, and `out` then keeps its old value.
        if (x > std::numeric_limits<uint64_t>::max() - y)
            return false;
        out = x + y;
        return true;
    };
    // The checks run from left to right and stop at the first overflow. The total is tested last
    // because it needs the evidence bytes filled in by the first sum.
    if (!add(a.bytes, b.bytes, known->benchmark_evidence_bytes)
        || !add(a.sample_count, b.sample_count, known->benchmark_evidence_sample_count)
        || !add(a.sample_capacity, b.sample_capacity, known->benchmark_evidence_sample_capacity)
        || !add(a.action_count, b.action_count, known->benchmark_evidence_action_count)
        || !add(a.action_capacity, b.action_capacity, known->benchmark_evidence_action_capacity)
        || !known->byte_total_fits())
        return Error("known allocation total overflowed");
    // The time is read before the process is measured, so that the measuring does not count
    // towards it.
    double elapsed = run.elapsed_ms();
    system_info::ProcessMemorySnapshot process = system_info::ProcessMemorySnapshot::capture();
    if (!collector)
        return Error("memory probe collector is missing");
    return collector->checkpoint(label, std::move(process), std::move(*known), elapsed);
}

int run_measurement_app(std::shared_ptr<const fixture::Fixture> fixture, MeasurementStart start)
{
    // Holds 4 until something stores another code, so a run that ends early, for example because
    // no window opened, returns 4. The run state shares the value, and the event loop's own code
    // is dropped.
    auto exit_code = std::make_shared<std::atomic<int>>(4);
    benchmark::PaintRecorder recorder(start.started);
    auto release = platform::unbounded_channel<uint64_t>();
    // The shared optional lets the worker function be copied while there is still just one
    // receiver. The first spawn takes it and leaves the optional empty, so a later spawn would get
    // none.
    auto receiver
        = std::make_shared<std::optional<platform::Receiver<uint64_t>>>(std::move(release.receiver));
    auto run = std::make_shared<benchmark::RunState>(start.options, recorder, exit_code);

    DesktopInputs inputs;
    inputs.fixture = fixture;
    inputs.measurement = true;
    inputs.data_root = app_paths::data_root();
    inputs.run = run;
    inputs.memory_collector = start.collector;
    inputs.paint_evidence = make_paint_hook(recorder, std::move(release.sender), start.options.ready_file);
    // The worker holds a measured resume until the paint hook releases it.
    inputs.spawn_worker = [receiver](std::shared_ptr<const fixture::Fixture> shown) {
        return worker::SimulationWorker::spawn_with_restore_release(
            std::move(shown), std::exchange(*receiver, std::nullopt));
    };

    static char program[] = "orvilan-desktop";
    static char* arguments[] = { program, nullptr };
    (void)gui::Application::run(
        1, arguments, [inputs = std::move(inputs), run, fixture, recorder](gui::App& app) mutable {
            // Taken before the inputs are moved into the main view, and used only up to that
            // point. It may be null, which matters only in a memory probe.
            memory::MemoryCollector* collector = inputs.memory_collector.get();
            // The first checkpoint comes before features and assets are installed, so that their
            // cost shows up in the next one. An error is recorded and the run goes on.
            if (auto created
                = record_boot_memory_checkpoint(*run, collector, *fixture, "application_created");
                !created)
                recorder.record_error(created.error().text());
            install_features(app);
            app.set_assets(std::make_unique<ui::activity::ActivityAssets>());
            live_diff::code::init_kit(app);
            frame_trace::start(app);
            ui::motion::follow_system(app);
            ui::glass::ensure_initialized(ui::glass::RunKind::Measurement);
            std::string initialized = std::string(metrics::UI_FRAMEWORK_NAME) + "_initialized";
            if (auto made = record_boot_memory_checkpoint(*run, collector, *fixture, initialized); !made)
                recorder.record_error(made.error().text());
            // Unlike a failed checkpoint, a missing key map ends the run. It is tried before a
            // window opens, so there is nothing to close.
            if (auto bound = install_key_map(app, true); !bound) {
                std::fprintf(stderr, "orvilan-desktop: %s\n", bound.error().text().c_str());
                app.quit();
                return;
            }
            gui::Bounds display { { 0, 0 }, { 1280, 720 } };
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                QRect area = screen->availableGeometry();
                display
                    = { { float(area.x()), float(area.y()) }, { float(area.width()), float(area.height()) } };
            }
            auto window = open_main_window(app, std::move(inputs), centred_bounds(display));
            if (!window) {
                std::fprintf(stderr, "orvilan-desktop: %s\n", window.error().text().c_str());
                app.quit();
                return;
            }
            (void)window->view.update(app, [&](DesktopApp& self, gui::Context<DesktopApp>&) {
                // Without a measured run in the view there is nothing to record, and the window
                // simply stays open.
                benchmark::runs::Run* measured = self.measurement_run();
                if (!measured)
                    return;
                if (auto opened = measured->record_memory_checkpoint("window_opened"); !opened)
                    recorder.record_error(
                        "could not record window-opened memory checkpoint: " + opened.error().text());
            });
            if (gui::Window* opened = app.window(window->window))
                opened->activate_window();
        });
    // Read after the loop has ended. The acquire order makes what was written before a releasing
    // store of the code visible here.
    return exit_code->load(std::memory_order_acquire);
}

} // namespace app
