// The report a measurement run leaves when its fixture cannot be loaded, for each kind of run.
#include "app/main_detail.hpp"

#include "measurement/benchmark/metrics/gate_report.hpp"
#include "measurement/memory/checkpoints.hpp"
#include "measurement/memory/native_report.hpp"
#include "platform/files.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

namespace {

// All three kinds go through the same call, and each written file is then read back: the gate and
// memory reports through their parsers, the timing report as plain text. The order matters,
// because the blocked path at the end needs the gate report to be on disk already.
TEST(MeasurementFailureReport, EachKindWritesItsOwnFailureWithExitCode4)
{
    const std::string message = "embedded fixture initialization failed: the vertex table is empty";
    platform::TempFolder folder;
    auto options_for = [&](benchmark::BenchmarkKind kind, const char* name) {
        benchmark::BenchmarkOptions options;
        options.kind = kind;
        // Nothing in the test creates "reports", so the first write succeeds only if the call
        // makes the missing folder itself.
        options.report = folder.path() / "reports" / name;
        options.git_commit = "abc";
        options.binary_sha256 = "unknown";
        if (kind == benchmark::BenchmarkKind::MemoryProbe)
            options.profile = memory::MemoryProbeProfile::Soak;
        return options;
    };
    auto started = platform::time::Instant::now();
    // The result is dereferenced without a check, so each read comes after the ASSERT on its
    // write, which ends the test before a missing file is reached.
    auto read = [](const std::filesystem::path& path) { return *platform::files::read_text(path, 1 << 24); };

    auto gate = options_for(benchmark::BenchmarkKind::Benchmark, "gate.json");
    ASSERT_TRUE(orvilan_desktop::detail::write_measurement_failure_report(gate, started, {}, message));
    auto report = metrics::GateReport::parse(read(gate.report));
    ASSERT_TRUE(report) << report.error().text();
    EXPECT_EQ(report->status, metrics::GateStatus::Fail);
    EXPECT_EQ(report->exit_code, 4);
    // Comparing the whole vector also rules out a second failure beside the message.
    EXPECT_EQ(report->failures, (std::vector<std::string> { message }));
    EXPECT_EQ(report->git_commit, "abc");
    EXPECT_EQ(report->obj_sha256, "GENERATED-BRAIN-V1");

    auto timing = options_for(benchmark::BenchmarkKind::TimingProbe, "timing.json");
    ASSERT_TRUE(orvilan_desktop::detail::write_measurement_failure_report(timing, started, {}, message));
    std::string timing_text = read(timing.report);
    // A plain text search, so it depends on the writer putting one space after the colon.
    EXPECT_NE(timing_text.find("\"exit_code\": 4"), std::string::npos) << timing_text;
    EXPECT_NE(timing_text.find(message), std::string::npos);

    // The memory probe keeps the checkpoints taken before the fixture failed.
    auto memory_options = options_for(benchmark::BenchmarkKind::MemoryProbe, "memory.json");
    memory::MemoryCollector collector;
    ASSERT_TRUE(collector.checkpoint("process_start", {}, {}, 1.0));
    ASSERT_TRUE(orvilan_desktop::detail::write_measurement_failure_report(
        memory_options, started, collector.take(), message));
    auto native = memory::MemoryProbeNativeReport::parse(read(memory_options.report));
    ASSERT_TRUE(native) << native.error().text();
    EXPECT_EQ(native->exit_code, 4);
    EXPECT_EQ(native->failures, (std::vector<std::string> { message }));
    // An ASSERT, because indexing an empty list on the next line would be undefined.
    ASSERT_EQ(native->checkpoints.size(), 1u);
    EXPECT_EQ(native->checkpoints[0].label, "process_start");
    EXPECT_EQ(native->profile, memory::MemoryProbeProfile::Soak);

    // A report that cannot be written is the mode's error.
    auto blocked = options_for(benchmark::BenchmarkKind::Benchmark, "gate.json/inside.json");
    // By now gate.json is a regular file, so it cannot serve as the folder of inside.json and the
    // write has to fail.
    EXPECT_FALSE(orvilan_desktop::detail::write_measurement_failure_report(blocked, started, {}, message));
}

} // namespace
