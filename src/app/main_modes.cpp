// The modes of the command line, one function each. The windows run alone through the window table; a
// measurement run loads the fixture (writing the failure report of its kind when that fails) and runs
// the main window under its script.
#include "app/main_detail.hpp"

#include "app/run_app.hpp"
#include "app/window_host.hpp"
#include "brain/fixture/fixture.hpp"
#include "measurement/benchmark/offline.hpp"
#include "measurement/benchmark/paint_recorder.hpp"
#include "measurement/benchmark/system_info/system_info.hpp"
#include "measurement/benchmark/timing_probe.hpp"
#include "measurement/memory/checkpoints.hpp"
#include "measurement/memory/native_report.hpp"
#include "measurement/memory/platform_self_test/platform_self_test.hpp"
#include "measurement/memory/probe_report.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace orvilan_desktop::detail {

// The start time is unused here, as it only matters to measurement runs. A fixture error is
// returned and so reaches `fail`, with no measurement report to write.
Result<int> run_main_window(platform::time::Instant)
{
    auto fixture = fixture::Fixture::embedded();
    if (!fixture)
        return fixture.error();
    return app::run_app(std::make_shared<const fixture::Fixture>(std::move(*fixture)));
}

Result<int> run_standalone_window(app::Alone window)
{
    // The null fixture means that the embedded one is not loaded for windows run alone.
    return app::run_app(nullptr, window);
}

namespace {

// Keeps the fraction: 1500 microseconds give 1.5, not 1.
double ms_since_start(platform::time::Instant started)
{
    return std::chrono::duration<double, std::milli>(platform::time::Instant::now().duration_since(started))
        .count();
}

} // namespace

// The kinds use different arguments: `started` matters only to the timing probe, and `checkpoints`
// only to the memory probe. For the other kinds they are dropped.
Result<void> write_measurement_failure_report(const benchmark::BenchmarkOptions& options,
    platform::time::Instant started, std::vector<memory::MemoryCheckpoint> checkpoints,
    const std::string& message)
{
    switch (options.kind) {
    case benchmark::BenchmarkKind::Benchmark:
        return benchmark::write_report(options.report,
            metrics::GateReport::runtime_error(message, system_info::SystemInfo::collect(),
                options.git_commit, options.binary_sha256, options.binary_size_bytes,
                std::string(fixture::SOURCE_ID)));
    case benchmark::BenchmarkKind::TimingProbe:
        return benchmark::write_timing_probe_report(options.report,
            benchmark::TimingProbeReport::from_measurements(
                {}, benchmark::PaintRecorder(started).snapshot(), 0, 0, {}, {}, message));
    case benchmark::BenchmarkKind::MemoryProbe: {
        // A probe without a chosen profile is reported as `Short`. The checkpoints are attached
        // afterwards, because `failure` is given only the profile, the process id and the message.
        memory::MemoryProbeNativeReport report = memory::MemoryProbeNativeReport::failure(
            options.profile.value_or(memory::MemoryProbeProfile::Short), uint32_t(::getpid()), message);
        report.checkpoints = std::move(checkpoints);
        return memory::write_memory_probe_native_report(options.report, report);
    }
    }
    // Reached only when `kind` matches none of the cases; nothing has been written then.
    return platform::ok();
}

Result<int> run_measurement(const benchmark::BenchmarkOptions& options, platform::time::Instant started)
{
    // Stays null unless this is a memory probe. The null checks below rely on that to skip the
    // checkpoints for the other kinds.
    std::shared_ptr<memory::MemoryCollector> collector;
    if (options.kind == benchmark::BenchmarkKind::MemoryProbe) {
        collector = std::make_shared<memory::MemoryCollector>();
        // Taken before the fixture is loaded, so that the later `fixture_loaded` checkpoint can be
        // compared with it. Nothing is known to be allocated yet, hence the empty snapshot.
        ORVILAN_TRY(collector->checkpoint("process_start", system_info::ProcessMemorySnapshot::capture(),
            memory::KnownAllocationSnapshot {}, ms_since_start(started)));
    }
    auto fixture = fixture::Fixture::embedded();
    if (!fixture) {
        std::string message = "embedded fixture initialization failed: " + fixture.error().text();
        // The checkpoints taken so far are handed over here; without a collector the list is
        // empty.
        ORVILAN_TRY(write_measurement_failure_report(options, started,
            collector ? collector->take() : std::vector<memory::MemoryCheckpoint> {}, message));
        // A value and not an error, so `main` exits with 4, the same number as its failure code,
        // but does not call `fail`. The measurement's own report takes the place of the crash
        // report. Only if writing that report fails does an error go back to `main`.
        return 4;
    }
    if (collector) {
        // Has to read the fixture here, before the return below moves it into the shared pointer.
        auto known = memory::KnownAllocationSnapshot::from_fixture(*fixture);
        if (!known)
            return known.error();
        ORVILAN_TRY(collector->checkpoint("fixture_loaded", system_info::ProcessMemorySnapshot::capture(),
            *known, ms_since_start(started)));
    }
    // The same start time and collector go on into the app, so its measurements can continue the
    // series begun here.
    return app::run_measurement_app(std::make_shared<const fixture::Fixture>(std::move(*fixture)),
        app::MeasurementStart { options, collector, started });
}

Result<int> validate_report(const std::filesystem::path& report)
{
    ORVILAN_TRY(benchmark::validate_report_file(report));
    return 0;
}

Result<int> finalize_report(const std::filesystem::path& report, const std::filesystem::path& samples)
{
    // The value of the call becomes the exit code, whereas `validate_report` answers 0 for every
    // success.
    return ORVILAN_TRY(benchmark::finalize_report(report, samples));
}

Result<int> finalize_memory_probe_report(const std::filesystem::path& native,
    const std::filesystem::path& samples, const std::filesystem::path& output)
{
    return ORVILAN_TRY(memory::finalize_memory_probe_report(native, samples, output));
}

Result<int> run_platform_self_test()
{
    // A failed self-test is a result, not an error: its JSON is still printed and the exit code is
    // 1, without passing through `fail`. The flush hands the text over at once, even when stdout
    // is a pipe and fully buffered.
    platform_self_test::Report report = platform_self_test::run();
    std::printf("%s\n", report.json.c_str());
    std::fflush(stdout);
    return report.ok ? 0 : 1;
}

} // namespace orvilan_desktop::detail
