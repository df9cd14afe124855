// A "short" memory probe whose evidence meets every rule, and the memory wrapper's samples of it.
#pragma once

#include "measurement/benchmark/tests/gate_fixtures.hpp"
#include "measurement/memory/native_report.hpp"
#include "measurement/memory/probe_report.hpp"

namespace memory::testing {

/// Counters a platform that has them would record.
inline system_info::ProcessMemorySnapshot complete_process_memory()
{
    // The values agree with one another: 70 MiB private and 20 MiB shared make the 90 MiB working
    // set, 23040 pages of 4 KiB are the same 90 MiB, and each peak lies above its current value.
    system_info::ProcessMemorySnapshot snapshot;
    snapshot.working_set_bytes = 90 << 20;
    snapshot.peak_working_set_bytes = 95 << 20;
    snapshot.private_usage_bytes = 80 << 20;
    snapshot.pagefile_usage_bytes = 80 << 20;
    snapshot.peak_pagefile_usage_bytes = 85 << 20;
    snapshot.committed_virtual_bytes = 300 << 20;
    snapshot.resident_page_count = 23040;
    snapshot.resident_private_bytes = 70 << 20;
    snapshot.resident_shared_bytes = 20 << 20;
    snapshot.classification_complete = true;
    return snapshot;
}

inline MemoryGeometryEvidence canonical_geometry()
{
    // Filled by position, so the order of the struct's fields decides what each number means. The
    // last two are the largest fit error, 0.2, and the tolerance it must stay within, 0.25.
    return { 14481, 1811, 2312, 4096, 2048, 2312, 4, 9000, 1811, 1, 2000, 312, 0.2f, 0.25f };
}

inline MemoryProbeNativeReport good_short_report()
{
    MemoryProbeNativeReport report = MemoryProbeNativeReport::make(MemoryProbeProfile::Short, 4242);
    report.ready_ms = 800.0;
    report.active_start_ms = 1000.0;
    report.active_end_ms = 11000.0;
    report.active_duration_ms = 10000.0;
    // The rules look at the order of these times and not at the phase times above: "active_end"
    // gets 1800 here against 11000 there, and the report still passes.
    double at = 800;
    for (const std::string& label : expected_viewport_labels()) {
        report.viewport.push_back({ label, at, 1280.0f, 720.0f, 1.0f });
        at += 500;
    }
    at = 0;
    for (const std::string& label : expected_checkpoint_labels(MemoryProbeProfile::Short)) {
        report.checkpoints.push_back({ label, at, complete_process_memory(), KnownAllocationSnapshot {} });
        at += 250;
    }
    report.geometry = canonical_geometry();
    // Coverage of 10010 ms may differ from the 10000 ms phase by up to 250 ms. The 600 intervals
    // match the 600 quad samples below.
    report.timing = { 16.9, 600, 10010.0, 600, 0 };
    report.workload.active_published_snapshots = 500;
    report.workload.scripted_action_count = 15;
    report.workload.active_signal_quad_count = 2048;
    report.workload.active_signal_quad_samples.assign(600, 2048);
    report.restore.latencies_ms = { 30.0, 31.5, 28.0, 40.0, 35.25 };
    // One stage for each of the five latencies; four latencies with five stages would be a
    // failure.
    report.restore.stages.assign(5, benchmark::testing::valid_restore_stage());
    return report;
}

/// The wrapper's view of `good_short_report`: its clock 1000 ms ahead, a sample every 100 ms taken 3 ms
/// late, 150 MiB resident.
inline MemoryWrapperSampling good_wrapper_sampling()
{
    MemoryWrapperSampling sampling;
    sampling.profile = MemoryProbeProfile::Short;
    sampling.sample_interval_ms = 100;
    sampling.child_process_id = 4242;
    sampling.child_exit_code = 0;
    sampling.child_start_time_filetime_utc = 133800000000000000;
    sampling.wrapper_process_id = 4200;
    // FILETIME counts units of 100 ns, so the wrapper started 10,000,000 units, or one second,
    // before the child.
    sampling.wrapper_start_time_filetime_utc = 133799999990000000;
    sampling.wrapper_ready_ms = 1800.0;
    // Runs to 13000 ms, past the end of the Active phase, which is 11000 + 1000 = 12000 ms on this
    // clock.
    for (int i = 1; i <= 130; ++i) {
        MemoryProbeSample sample;
        sample.scheduled_ms = 100.0 * i;
        sample.elapsed_ms = 100.0 * i + 3;
        sample.child_process_id = 4242;
        sample.child_start_time_filetime_utc = sampling.child_start_time_filetime_utc;
        sample.child_working_set_bytes = uint64_t(150) << 20;
        sample.child_private_bytes = uint64_t(120) << 20;
        sample.child_cpu_time_ms = 10.0 * i;
        sample.wrapper_working_set_bytes = uint64_t(8 + i % 3) << 20;
        sampling.samples.push_back(sample);
    }
    return sampling;
}

} // namespace memory::testing
