// The end of a probe run once its report is built: the report written, the failure and status lines
// that go with it, and the process's exit code.
#pragma once

#include "measurement/benchmark/metrics/evidence.hpp"
#include "measurement/benchmark/timing_probe.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace benchmark {

struct ProbeFinish {
    int32_t exit_code = 4;
    std::vector<std::string> error_lines; ///< for standard error, in order
    std::string status_line; ///< for standard output
};

/// Writes the timing-probe report to `path`; a write failure makes the exit code 4 and is reported, and
/// the status line still names the report's own status. `shown_path` is the path as given on the command
/// line.
ProbeFinish finish_timing_probe(
    const TimingProbeReport& report, const std::filesystem::path& path, std::string_view shown_path);

/// "renderer memory probe unexpected input: phase=… action=… binding=Some(\"x\") elapsed_ms=12.3457".
std::string unexpected_input_line(const metrics::BenchmarkInputObservation& input);

} // namespace benchmark

#include "measurement/benchmark/run_state.hpp"

namespace benchmark {

/// The gate report of a run that ended, from its state and one recorder snapshot taken after the run state
/// was taken out: evaluated, then overridden by the runtime error (or the recorder's last error) as a
/// FAIL with exit code 4 whose failure comes last. `publications_now` is the worker's count at the end.
metrics::GateReport finished_gate_report(RunState& run, const PaintSnapshot& snapshot,
    system_info::SystemInfo system, const fixture::FixtureCounts& counts, std::string obj_sha256,
    std::optional<uint64_t> publications_now, std::optional<std::string> runtime_error);

/// Writes the gate report; "renderer-gate native status=… exit=… report=…" names the report's own status
/// even when the write failed (exit code 4).
ProbeFinish finish_gate(
    const metrics::GateReport& report, const std::filesystem::path& path, std::string_view shown_path);

/// The timing-probe report of a run that ended.
TimingProbeReport finished_timing_report(
    const RunState& run, const PaintSnapshot& snapshot, std::optional<std::string> runtime_error);

} // namespace benchmark
