// Start-up of the main window: the process-wide stores, the UI services in their order, the key map, the
// main window with its close handler, and the run loop.
#pragma once

#include "app/desktop_app.hpp"
#include "app/window_host.hpp"
#include "gui/core/app.hpp"
#include "gui/kit/root.hpp"
#include "measurement/benchmark/options.hpp"
#include "platform/channel.hpp"
#include "platform/time.hpp"

namespace benchmark {
class PaintRecorder;
}

namespace app {

struct MainWindow {
    gui::WindowId window;
    gui::Entity<DesktopApp> view;
};

/// Opens the main window in `app` with the kit's root around the application object, attached and with
/// its close handler.
Result<MainWindow> open_main_window(gui::App& app, DesktopInputs inputs, gui::Bounds bounds);

/// What a run of the application sets up on its UI thread, for the main window or a window alone: the
/// features, assets, kit, frame trace, motion preference, glass and key map; the key map's error.
Result<void> set_up_ui(gui::App& app);

/// The 1280 × 720 rectangle centred on `display` (the primary display's visible area).
gui::Bounds centred_bounds(gui::Bounds display);

/// Runs the main window until it closes, or `alone` without it until its last window closes; the process's
/// exit code: 4 when nothing could open, with the reason on standard error.
int run_app(std::shared_ptr<const fixture::Fixture> fixture, std::optional<Alone> alone = std::nullopt);

/// What a measurement run starts from: its options, the memory probe's collector and the origin instant.
struct MeasurementStart {
    benchmark::BenchmarkOptions options;
    std::shared_ptr<memory::MemoryCollector> collector; ///< memory probe only
    platform::time::Instant started;
};

/// Runs the main window through the scripted sequence of the run's kind; the exit code its end stored
/// (4 when the application quit before).
int run_measurement_app(std::shared_ptr<const fixture::Fixture> fixture, MeasurementStart start);

/// A start-up memory checkpoint of a memory probe: the fixture and the evidence buffers; nothing otherwise.
Result<void> record_boot_memory_checkpoint(const benchmark::RunState& run, memory::MemoryCollector* collector,
    const fixture::Fixture& fixture, std::string_view label);

/// The canvas's paint hook of a run: records each paint, releases the held worker after the qualifying
/// restore paint and writes the READY file at the first ready paint.
std::shared_ptr<std::function<void(const render::RenderPaintEvidence&, gui::App&)>> make_paint_hook(
    benchmark::PaintRecorder recorder, platform::Sender<uint64_t> release,
    std::optional<std::filesystem::path> ready_file);

} // namespace app
