// A benchmark run that met every requirement, and the benchmark wrapper's samples of it, for the tests
// that build, judge, validate and finalise gate reports.
#pragma once

#include "measurement/benchmark/metrics/gate_report.hpp"

namespace benchmark::testing {

/// The certification floor host, as its wrapper would describe it.
inline system_info::SystemInfo floor_host()
{
    // The classification at the end is derived from these facts, so they are filled in first; a
    // test that changes one later has to call classify again.
    system_info::SystemInfo host;
    host.os_name = "Windows 11 Pro";
    host.architecture = "x86_64";
    host.logical_threads = 4;
    host.ram_mb = 8192;
    host.integrated_gpu = true;
    host.dx11_capable = true;
    host.storage_media = "NVMe SSD";
    host.display_width = 1366;
    host.display_height = 768;
    host.dpi_percent = 100;
    host.ac_power = true;
    host.power_scheme = "Balanced";
    host.observed_scale_factor = 1.0f;
    host.classify();
    return host;
}

// A restore in time order, from the request at 75000 ms to the paint at 75030.25 and the
// activation at 75031. Request and paint give the 30.25 ms latency stated in passing_measurements,
// so change them together.
inline metrics::RestoreStageEvidence valid_restore_stage()
{
    metrics::RestoreStageEvidence stage;
    stage.request_ms = 75000.0;
    stage.resume_dispatch_ms = 75010.0;
    stage.resume_command_ms = 75010.5;
    stage.resumed_event_ms = 75012.0;
    stage.qualifying_frame_ms = 75020.0;
    stage.qualifying_paint_ms = 75030.25;
    stage.activation_observed_ms = 75031.0;
    // The qualifying frame has applied this same command 210, carries the resumed generation 2 and
    // is one past the floor, 3301 against 3300, which marks it as newer than the restore.
    stage.resume_command_sequence = 210;
    stage.frame_floor_generation = 2;
    stage.frame_floor_sequence = 3300;
    stage.resume_generation = 2;
    stage.qualifying_frame_generation = 2;
    stage.qualifying_frame_sequence = 3301;
    stage.qualifying_frame_applied_command_sequence = 210;
    // Equal times before and after mean that the simulation did not advance across the restore, in
    // keeping with restore_no_time_jump in passing_measurements.
    stage.simulation_time_before_ms = 66000;
    stage.simulation_time_after_ms = 66000;
    stage.snapshot_ms = 0.5;
    stage.draw_ms = 3.25;
    stage.static_build_ms = 0.0;
    stage.cache_hit = true;
    stage.native_window_visible = true;
    stage.native_window_non_iconic = true;
    stage.native_window_active = true;
    stage.qualifying_paint_count = 1;
    return stage;
}

// One observation for each of seven checkpoints, at 500, 1500 and so on up to 6500 ms, with an
// unchanged 1280 by 720 window at scale 1.
inline std::vector<metrics::WindowObservation> valid_window_observations()
{
    std::vector<metrics::WindowObservation> observations;
    double at = 500;
    for (const char* checkpoint :
        { "ready", "active_start", "active_end", "pre_minimize", "post_restore", "idle_start", "idle_end" }) {
        observations.push_back({ checkpoint, at, 1280.0f, 720.0f, 1.0f });
        at += 1000;
    }
    return observations;
}

/// Everything a passing run measures; only the wrapper's four items are left to finalisation.
inline metrics::GateMeasurements passing_measurements(system_info::SystemInfo host = floor_host())
{
    metrics::GateMeasurements m;
    // The host is a parameter so that the same measurements can be judged on another machine; it
    // is taken by value and moved in.
    m.system = std::move(host);
    m.binary_size_bytes = 10 * 1048576;
    m.phases.ready_ms = 500.0;
    m.phases.warmup_start_ms = 600.0;
    m.phases.warmup_end_ms = 9000.0;
    // The active and idle phases last 60000 ms each, and the 3000 intervals of 20 ms below fill
    // the active one exactly. Moving a boundary also means changing the matching time in
    // passing_sampling.
    m.phases.active_start_ms = 10000.0;
    m.phases.active_end_ms = 70000.0;
    m.phases.replay_start_ms = 70100.0;
    m.phases.replay_end_ms = 74000.0;
    m.phases.minimize_start_ms = 74500.0;
    m.phases.restore_paint_ms = 75030.25;
    m.phases.idle_start_ms = 80000.0;
    m.phases.idle_end_ms = 140000.0;
    m.phases.report_written_ms = 140050.0;

    metrics::RawEvidence& raw = m.raw;
    raw.active_frame_intervals_ms.assign(3000, 20.0);
    raw.active_render_snapshot_ms.assign(3000, 0.5);
    raw.active_render_draw_ms.assign(3000, 3.0);
    raw.active_static_build_ms.assign(3000, 0.0);
    raw.worker_step_ms.assign(3000, 1.5);
    raw.snapshot_copy_ms.assign(3000, 0.25);
    raw.input_response_latency_ms = { 20.0, 35.5, 41.0 };
    raw.input_sources_observed = { "camera", "stimulus", "pause" };
    raw.preset_ids_observed = { "visual", "auditory", "language", "attention", "global" };
    // Ten resets with the same digest and the same tick describe a replay that repeats exactly.
    raw.reset_replay_results.assign(10, true);
    raw.reset_replay_digests.assign(10, "9f2c41d07a6b3e58");
    raw.reset_replay_ticks.assign(10, 0);
    raw.lifecycle_events = { "suspended", "resumed" };
    raw.active_signal_samples = { 2048, 2048 };
    raw.painted_signal_quads_samples.assign(120, 2048);
    raw.active_stimulus_paint_quads_samples.assign(60, 2048);
    raw.fired_samples = { 10, 400 };
    raw.released_samples = { 4, 390 };
    raw.idle_paint_invalidations = 0;
    raw.idle_worker_publications = 0;
    raw.window_observations = valid_window_observations();
    double at = 1000;
    // The accepted actions are copied from the expected script in its own order, 100 ms apart from
    // 1000 ms on, so a change to the script carries over here.
    for (const metrics::ExpectedAction& expected : metrics::expected_scripted_actions()) {
        raw.accepted_actions.push_back({ expected.phase, expected.action, expected.binding, at });
        at += 100;
    }
    raw.poll_notifications = 3000;
    raw.idle_poll_notifications = 0;
    raw.active_render_cache_hits = 3000;
    raw.active_render_cache_misses = 0;
    raw.published_snapshots = 3000;
    raw.dropped_snapshots = 12;
    raw.restore_stage = valid_restore_stage();

    m.restore_latency_ms = 30.25;
    m.git_commit = "2fa1536957c0";
    m.binary_sha256 = "5d41402abc4b2a76b9719d911017c592";
    m.obj_sha256 = "GENERATED-BRAIN-V1";
    m.counts = fixture::FixtureCounts { 14481, 1811, 2312, 4096, 2048 };
    m.restore_no_time_jump = true;
    return m;
}

/// The wrapper's samples of `passing_measurements`: its clock runs 1000 ms ahead, one sample every
/// 100 ms taken 2 ms late, 120 MB resident, one CPU millisecond per sample (0.25 % of four processors).
inline metrics::WrapperSampling passing_sampling()
{
    metrics::WrapperSampling sampling;
    sampling.sample_interval_ms = 100;
    sampling.logical_processors = 4;
    sampling.peak_active_rss_mb = 120.0;
    sampling.normalized_idle_cpu_percent = 0.25;
    sampling.network_blocked = true;
    sampling.node_absent = true;
    // Ready on the wrapper's clock is native ready plus the offset, 500 + 1000 = 1500; the four
    // phase times below are the report's, moved by the same 1000 ms.
    sampling.wrapper_ready_ms = 1500.0;
    sampling.native_ready_ms = 500.0;
    sampling.clock_offset_ms = 1000.0;
    sampling.active_start_ms = 11000.0;
    sampling.active_end_ms = 71000.0;
    sampling.idle_start_ms = 81000.0;
    sampling.idle_end_ms = 141000.0;
    // The last sample is due at 141500 ms, past the idle end at 141000. Those inside the idle
    // phase run from 81002 to 140902 ms with CPU times 810 to 1409, so 599 ms over 59900 ms is 1 %
    // of one processor and 0.25 % of four.
    for (int i = 1; i <= 1415; ++i)
        sampling.samples.push_back({ 100.0 * i, 100.0 * i + 2, 120.0, double(i) });
    return sampling;
}

} // namespace benchmark::testing
