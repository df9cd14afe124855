// The modes the process entry dispatches to, one function each; not for use outside main.
#pragma once

#include "app/window_host.hpp"
#include "measurement/benchmark/options.hpp"
#include "platform/result.hpp"
#include "platform/time.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace memory {
struct MemoryCheckpoint;
}

namespace orvilan_desktop::detail {

/// Each returns the process exit code, or the error that takes the failure path.
Result<int> run_main_window(platform::time::Instant started);
Result<int> run_standalone_window(app::Alone window);
Result<int> run_measurement(const benchmark::BenchmarkOptions& options, platform::time::Instant started);
Result<int> validate_report(const std::filesystem::path& report);
Result<int> finalize_report(const std::filesystem::path& report, const std::filesystem::path& samples);
Result<int> finalize_memory_probe_report(const std::filesystem::path& native_report,
    const std::filesystem::path& samples, const std::filesystem::path& output);
Result<int> run_platform_self_test();

/// The report a measurement run leaves when it cannot start: the gate's runtime-error report, an empty
/// timing probe failing with `message`, or the memory probe's failure with the checkpoints taken so far.
Result<void> write_measurement_failure_report(const benchmark::BenchmarkOptions& options,
    platform::time::Instant started, std::vector<memory::MemoryCheckpoint> checkpoints,
    const std::string& message);

} // namespace orvilan_desktop::detail
