// The run state of a measurement run, without the window: its phases and what entering each records,
// the one-shot permits of the scripted actions, the ledgers of accepted actions, refused inputs and
// window observations, and the replay digest. The application object holds one while a run lasts and
// wires the window's side (keystrokes, polling, the worker) around it.
#pragma once

#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/benchmark/options.hpp"
#include "measurement/benchmark/paint_recorder.hpp"
#include "measurement/benchmark/phase.hpp"
#include "platform/result.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {
struct SignalVisual;
}

namespace benchmark {

/// A scripted action: what a keystroke of the script is allowed to make the window do.
struct BenchmarkAction {
    enum class Kind : uint8_t { Stimulus, Pause, Reset, Camera };
    Kind kind = Kind::Pause;
    uint64_t preset = 0; ///< Stimulus only

    static BenchmarkAction stimulus(uint64_t preset) { return { Kind::Stimulus, preset }; }
    static BenchmarkAction pause() { return { Kind::Pause, 0 }; }
    static BenchmarkAction reset() { return { Kind::Reset, 0 }; }
    static BenchmarkAction camera() { return { Kind::Camera, 0 }; }

    /// "stimulus:visual", "stimulus:invalid-7", "pause", "reset", "camera".
    std::string label() const;
    /// "Stimulus(2)", "Pause", "Reset", "Camera".
    std::string diagnostic() const;
    /// The kind, and the preset of a stimulus.
    bool same_as(const BenchmarkAction& other) const;
};

/// The preset ids in index order: "visual", "auditory", "language", "attention", "global".
std::string_view preset_id(uint64_t index);

struct ActionPermit {
    BenchmarkAction action;
    std::string binding;
};

struct CompletedAction {
    std::optional<uint64_t> command_sequence;
    BenchmarkAction action;
    std::string binding;
    std::string phase;
    double elapsed_ms = 0;
    bool executed = false;
};

/// The simulation worker's frame counters at one moment.
struct WorkerCounters {
    uint64_t published = 0;
    uint64_t dropped = 0;
    platform::time::Instant at;
};

struct RunState {
    RunState(BenchmarkOptions options, PaintRecorder recorder, std::shared_ptr<std::atomic<int>> exit_code);

    BenchmarkOptions options;
    std::shared_ptr<std::atomic<int>> exit_code;
    PaintRecorder recorder;
    BenchmarkStateMachine machine;
    metrics::PhaseTimings phases;
    metrics::RawEvidence raw;
    std::optional<ActionPermit> permit;
    std::optional<CompletedAction> completed;
    std::optional<WorkerCounters> active_start;
    std::optional<std::pair<uint64_t, uint64_t>> active_counts; ///< published, dropped in Active
    bool idle_had_frame = false;
    std::optional<uint64_t> idle_start_publications;
    std::optional<bool> restore_no_time_jump;
    std::vector<double> restore_latencies_ms;
    std::vector<metrics::RestoreStageEvidence> restore_stages;

    double elapsed_ms() const { return recorder.elapsed_ms(); }

    /// Enters `phase` and records its mark; refused (nothing changed) out of order. `counters` is the
    /// worker's reading for Active, `idle_publications` the held frame's counter for Idle.
    Result<void> begin_phase(BenchmarkPhase phase, std::optional<WorkerCounters> counters,
        std::optional<uint64_t> idle_publications);
    /// Closes the Active phase's timing and its worker counts.
    void end_active_phase(std::optional<WorkerCounters> counters);

    /// Arms a one-shot permit; refused while another permit or an unverified action is pending.
    Result<void> arm(BenchmarkAction action, std::string binding);
    /// Asked by every handler a script can trigger: true consumes the permit; false files the refusal.
    bool authorize(const BenchmarkAction& action);
    /// A handler that went ahead reports what it sent; only the pending action of the same kind counts.
    void mark_executed(const BenchmarkAction& action, std::optional<uint64_t> command_sequence);
    /// Takes the completed action out and files it; the sentence says what went wrong, with `ui_name`
    /// standing for the UI framework's name in capitals.
    Result<std::optional<uint64_t>> verify(
        const BenchmarkAction& expected, std::string_view keystroke, std::string_view ui_name);

    void record_unexpected_input(std::string action, std::optional<std::string> binding);
    /// The window's worker polling was woken by the worker; Idle keeps its own count, which should stay 0
    /// because the polling stops there.
    void note_poll_notification();
    void record_window_observation(std::string checkpoint, float width, float height, float scale_factor);
};

/// The frame's state as 16 lower-case hex digits: FNV-1a over 64-bit words (tick, simulation time, active
/// signals, then each visual's eight 32-bit values), so equal frames give equal digests.
std::string replay_digest(uint64_t tick, uint64_t simulation_time_ms, uint64_t active_signals,
    std::span<const fixture::SignalVisual> visuals);

} // namespace benchmark
