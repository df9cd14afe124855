// A measurement run in the main window: the scripted sequence of the run's kind (the gate benchmark's,
// the timing probe's, the memory probe's), the phases, the scripted actions' permits and the input
// ledger, the restore's paint step and activation, memory checkpoints and the end of the run. The run's
// bookkeeping is `benchmark::RunState`'s; this reads the window and the Brain stage for it. Offered to
// the main window as one of its parts; it drives the whole window, so it sits with the application. UI
// thread only.
#pragma once

#include "brain/mode/stage.hpp"
#include "gui/core/app.hpp"
#include "gui/input/keystroke.hpp"
#include "measurement/benchmark/run_state.hpp"
#include "measurement/memory/checkpoints.hpp"
#include "registry/main_window.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace benchmark::runs {

/// What the restore's paint step asks of the window.
enum class RestoreRedraw : uint8_t { None, Normal, Forced };
struct RestorePaintStep {
    std::optional<double> latency_ms;
    RestoreRedraw redraw = RestoreRedraw::None;
    bool visible = true;
    bool active = false;
};

/// What start-up hands the run.
struct RunInputs {
    std::shared_ptr<RunState> run;
    std::shared_ptr<memory::MemoryCollector> memory_collector;
    /// False: the run's script is not started, so a test can drive the run's steps itself.
    bool run_script = true;
};

class Run : public std::enable_shared_from_this<Run> {
public:
    explicit Run(registry::MainWindow& main);

    /// Takes the run's state and the stage it measures; once, before the stage starts.
    void start(RunInputs inputs, brain_mode::Stage& stage);
    /// What the stage tells the run and asks of it; none outside a run.
    std::shared_ptr<brain_mode::StageRun> stage_run();
    /// The scripted sequence of the run's kind, on the main window.
    void start_measurement(gui::Window& window, gui::App& app);
    /// A run lasts: it has its state and has not ended.
    bool active() const { return run != nullptr; }
    brain_mode::Stage& stage() const { return *m_stage; }

    Result<void> begin_benchmark_phase(BenchmarkPhase phase, gui::App& app);
    void end_benchmark_phase();
    void record_window_observation(std::string checkpoint, gui::Window& window);
    /// True outside a run; in one, only for the armed action.
    bool authorize_benchmark_action(const BenchmarkAction& action);
    /// A handler that went ahead reports the worker command it sent, if any.
    void benchmark_action_executed(const BenchmarkAction& action, std::optional<uint64_t> sequence);
    void record_unexpected_input(std::string action, std::optional<std::string> binding = std::nullopt);
    /// Only the key the armed permit names gets through: anything else is filed, and true says to stop it.
    bool refuse_key(const gui::Keystroke& keystroke);
    /// Files a pointer move with the positions it went between; the first move of a run starts from none.
    void refuse_pointer_move(gui::Point position);
    /// The window-wide guard that files and stops every pointer move, press, release and wheel turn during
    /// a run, before any element sees them.
    gui::AnyElement run_pointer_guard();
    /// Writes the report of the run's kind, stores the exit code, stops the worker and quits; once.
    void finalize_benchmark(std::optional<std::string> runtime_error, gui::Window& window, gui::App& app);
    Result<bool> finalize_benchmark_restore_activation_evidence();
    Result<bool> dispatch_benchmark_restore_activation(gui::Window& window);
    /// The restore's paint step: arms the qualifying paint, asks for redraws and dispatches the activation.
    Result<RestorePaintStep> restore_paint_step(bool forced_eligible, gui::Window& window, gui::App& app);
    std::string resume_diagnostic() const;
    std::string restore_paint_diagnostic(bool normal_requested, bool forced_queued) const;
    /// The reset with `sequence` was applied by the worker and painted as READY.
    bool reset_barrier_holds(uint64_t sequence) const;
    /// Records a memory checkpoint in a memory probe; does nothing otherwise.
    Result<void> record_memory_checkpoint(std::string_view label);
    Result<memory::KnownAllocationSnapshot> known_allocation_snapshot() const;
    std::optional<WorkerCounters> worker_counters() const;
    /// The held frame's (generation, sequence, applied command sequence).
    std::optional<std::tuple<uint64_t, uint64_t, uint64_t>> latest_identity() const;

    registry::MainWindow& main;
    /// The run's state while the run lasts; none once it ended.
    std::shared_ptr<RunState> run;
    std::shared_ptr<memory::MemoryCollector> memory_collector;
    bool run_script = true;
    std::optional<gui::Point> run_pointer;

private:
    brain_mode::Stage* m_stage = nullptr;
};

inline constexpr std::string_view RUN_PART = "measurement-run";

/// The run as a part of the main window: its pointer guard over the window while the run lasts.
class RunPart final : public registry::MainPart {
public:
    RunPart(registry::MainWindow& window, gui::App& app);
    std::optional<gui::AnyElement> overlay(gui::Window& window, gui::App& app) override;
    Run& run() const { return *m_run; }

private:
    std::shared_ptr<Run> m_run;
};

/// The run part among the window's parts; null when the registry offers none.
RunPart* run_part(const std::vector<std::unique_ptr<registry::MainPart>>& parts);

} // namespace benchmark::runs
