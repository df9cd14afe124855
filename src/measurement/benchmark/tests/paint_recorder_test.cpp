/*
 * Feeds a PaintRecorder hand-made paint evidence at chosen times and checks the figures it
 * collects. Paint and input times are offsets from one origin, so intervals and latencies have
 * exact expected values. The phase and the run state together decide which paints give samples,
 * while tracked inputs wait until a paint shows them. A restore measurement is opened, armed for
 * one frame and then closed by a paint that meets its conditions. Results are read from snapshots,
 * which the tests take again after further paints.
 */
#include "measurement/benchmark/paint_recorder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace benchmark {
namespace {

using namespace std::chrono_literals;
using platform::time::Instant;

// Shared by all tests here. Its actual value does not matter, since expected times are differences
// from it.
const Instant RECORDER_ORIGIN = Instant::now();

// at_ms(12) lies 12 ms after the origin, so a recorder built on that origin reports it as 12.0.
Instant at_ms(int64_t ms)
{
    return RECORDER_ORIGIN + std::chrono::milliseconds(ms);
}

// A paint that is ready, Active and free of errors; tests change single fields from here. The
// default of 2048 quads is enough for the restore check below, which refuses 2047.
PaintEvidence active_paint(uint64_t quads = 2048)
{
    PaintEvidence e;
    e.ready = true;
    e.painted_signal_quads = quads;
    e.run_state = RunStateKind::Active;
    e.snapshot_ms = 0.5;
    e.draw_ms = 1.5;
    e.static_build_ms = 0.25;
    return e;
}

TEST(PaintRecorder, FirstReadyPaintIsSetOnceAndNeverBeforeAReadyPaint)
{
    PaintRecorder recorder(RECORDER_ORIGIN);
    PaintEvidence booting;
    booting.run_state = RunStateKind::Booting;
    // A paint that is not ready still counts as a paint, hence the paint_count of 3 further down,
    // but it must not set the first ready time.
    EXPECT_FALSE(recorder.record_paint_at(booting, at_ms(5)).first_ready);
    EXPECT_FALSE(recorder.snapshot().first_ready_paint_ms);

    PaintOutcome first = recorder.record_paint_at(active_paint(), at_ms(12));
    EXPECT_TRUE(first.first_ready);
    EXPECT_DOUBLE_EQ(first.elapsed_ms, 12.0);
    // The later ready paint at 20 ms must not move the mark, which stays at 12.0 in the snapshot.
    EXPECT_FALSE(recorder.record_paint_at(active_paint(), at_ms(20)).first_ready);

    PaintSnapshot snapshot = recorder.snapshot();
    EXPECT_EQ(snapshot.first_ready_paint_ms, 12.0);
    EXPECT_EQ(snapshot.paint_count, 3u);
    EXPECT_EQ(snapshot.last_run_state, RunStateKind::Active);
    // Before the start counts as the start, never as a negative time.
    EXPECT_DOUBLE_EQ(recorder.elapsed_ms(RECORDER_ORIGIN - 1s), 0.0);
}

TEST(PaintRecorder, ActiveSamplesComeOnlyFromActivePaintsOfTheActivePhase)
{
    PaintRecorder recorder(RECORDER_ORIGIN);
    recorder.record_paint_at(active_paint(), at_ms(1)); // Warmup-less: still waiting, not sampled
    recorder.enter_phase(BenchmarkPhase::Active);
    // The phase is Active but the run is paused, so this paint gives no sample. It does not start
    // an interval either, or the list would also hold 20 - 10 = 10.
    PaintEvidence paused = active_paint();
    paused.run_state = RunStateKind::Paused;
    recorder.record_paint_at(paused, at_ms(10));
    // A cache hit is sampled like any other paint and differs only in the counter it raises.
    PaintEvidence hit = active_paint(100);
    hit.cache_hit = true;
    recorder.record_paint_at(hit, at_ms(20));
    recorder.record_paint_at(active_paint(200), at_ms(36));
    // A phase change breaks the interval chain: the next Active paint adds samples but no interval.
    recorder.enter_phase(BenchmarkPhase::Active);
    recorder.record_paint_at(active_paint(300), at_ms(100));

    PaintSnapshot s = recorder.snapshot();
    // The one interval is 36 - 20 = 16. The step from 36 to 100 would add 64 if the phase change
    // did not break the chain.
    EXPECT_EQ(s.active_frame_intervals_ms, (std::vector<double> { 16.0 }));
    EXPECT_EQ(s.painted_signal_quads_samples, (std::vector<uint64_t> { 100, 200, 300 }));
    // Draw times need no predecessor, so three sampled paints give three of them, and hits and
    // misses add up to the same three.
    EXPECT_EQ(s.active_render_draw_ms.size(), 3u);
    EXPECT_EQ(s.active_render_cache_hits, 1u);
    EXPECT_EQ(s.active_render_cache_misses, 2u);
}

TEST(PaintRecorder, PendingInputsCloseAtThePaintThatShowsThem)
{
    PaintRecorder recorder(RECORDER_ORIGIN);
    recorder.enter_phase(BenchmarkPhase::Warmup);
    recorder.track_command_at(3, at_ms(0), "stimulus", "visual");
    recorder.enter_phase(BenchmarkPhase::Active);
    // Sequence 7 is queued ahead of 5 on purpose: an input that still waits must not hold back one
    // behind it.
    recorder.track_command_at(7, at_ms(10), "stimulus", "auditory");
    recorder.track_command_at(5, at_ms(10), "stimulus", "language");
    PaintEvidence six = active_paint(64);
    // A paint that has applied command 6 shows the inputs needing 3 and 5, but not the one needing
    // 7.
    six.applied_command_sequence = 6;
    recorder.record_paint_at(six, at_ms(30));

    PaintSnapshot s = recorder.snapshot();
    // The Warmup stimulus closes with a latency but gives no quad sample and loses its preset.
    EXPECT_EQ(s.input_sources_observed, (std::vector<std::string> { "stimulus", "stimulus" }));
    // Both close at 30 ms: 30 - 0 for the Warmup input and 30 - 10 for the one with sequence 5.
    EXPECT_EQ(s.input_response_latency_ms, (std::vector<double> { 30.0, 20.0 }));
    EXPECT_EQ(s.preset_ids_observed, (std::vector<std::string> { "language" }));
    EXPECT_EQ(s.active_stimulus_paint_quads_samples, (std::vector<uint64_t> { 64 }));

    // The one needing 7 still waits; an input without a sequence closes at the very next paint, even one
    // that failed to render, whose error becomes the run's.
    recorder.track_next_paint_at("camera", at_ms(40));
    PaintEvidence broken;
    // The recorder puts its own prefix before this text when it stores it as the last error.
    broken.render_error = "no surface";
    recorder.record_paint_at(broken, at_ms(45));
    s = recorder.snapshot();
    EXPECT_EQ(s.input_sources_observed.back(), "camera");
    // 45 - 40 = 5, measured up to the failed paint.
    EXPECT_EQ(s.input_response_latency_ms.back(), 5.0);
    EXPECT_EQ(s.last_error, "native canvas render failed: no surface");
    PaintEvidence seven = active_paint();
    // Equality is enough: an input that needs 7 closes at a paint that has applied exactly 7.
    seven.applied_command_sequence = 7;
    recorder.record_paint_at(seven, at_ms(50));
    EXPECT_EQ(recorder.snapshot().preset_ids_observed, (std::vector<std::string> { "language", "auditory" }));
}

TEST(PaintRecorder, IdleInvalidationsCountTheIdlePaintsAfterTheFirst)
{
    PaintRecorder recorder(RECORDER_ORIGIN);
    recorder.record_paint_at(active_paint(), at_ms(1));
    EXPECT_FALSE(recorder.snapshot().idle_paint_invalidations);
    recorder.enter_phase(BenchmarkPhase::Idle);
    // Entering the phase is not enough; the count stays empty, not 0, while no Idle paint has
    // come.
    EXPECT_FALSE(recorder.snapshot().idle_paint_invalidations);
    for (int i = 0; i < 3; ++i)
        recorder.record_paint_at(active_paint(), at_ms(10 + i));
    // Three paints fall in Idle and the first is left out, which gives 2. The paint at 1 ms came
    // before the phase and has no part in it.
    EXPECT_EQ(recorder.snapshot().idle_paint_invalidations, 2u);
}

// One way to ruin an otherwise qualifying paint. The lambdas in the table capture nothing, so they
// convert to plain function pointers.
struct RestoreCase {
    const char* name;
    void (*spoil)(PaintEvidence&);
};

TEST(PaintRecorder, OnlyAPaintOfTheQualifiedFrameInFullCompletesTheRestore)
{
    // Opens a measurement at 100 ms and carries it up to the paint. The dispatch sets the frame
    // floor to generation 2, sequence 40; then command 9 is required, generation 2 resumes, and
    // frame 41, just above the floor, is named as the one to be painted.
    auto open_restore = [](PaintRecorder& recorder) {
        recorder.request_restore_measurement_at(at_ms(100));
        recorder.record_restore_dispatch(std::pair<uint64_t, uint64_t> { 2, 40 }, 800);
        recorder.require_restore_sequence(9);
        recorder.record_restore_resumed(2);
        recorder.record_qualifying_restore_frame(2, 41, 9, 800);
    };
    // Matches the frame and command from open_restore, so a refusal in the loop below comes from
    // the spoilt field alone.
    auto frame_paint = [] {
        PaintEvidence e = active_paint();
        e.frame_generation = 2;
        e.frame_sequence = 41;
        e.applied_command_sequence = 9;
        return e;
    };
    // Each row breaks one condition. NaN needs its own row because it compares false with every
    // number, so a test such as "less than zero" would let it through.
    const RestoreCase spoilt[] = {
        { "2047 quads", [](PaintEvidence& e) { e.painted_signal_quads = 2047; } },
        { "draw time NaN", [](PaintEvidence& e) { e.draw_ms = std::numeric_limits<double>::quiet_NaN(); } },
        { "negative snapshot", [](PaintEvidence& e) { e.snapshot_ms = -1; } },
        { "other frame", [](PaintEvidence& e) { e.frame_sequence = 42; } },
        { "paused", [](PaintEvidence& e) { e.run_state = RunStateKind::Paused; } },
        { "not ready", [](PaintEvidence& e) { e.ready = false; } },
        { "render error", [](PaintEvidence& e) { e.render_error = "x"; } },
        { "iconic", [](PaintEvidence& e) { e.native_window_non_iconic = false; } },
    };
    for (const RestoreCase& c : spoilt) {
        SCOPED_TRACE(c.name);
        // A new recorder for each row, so that no state from an earlier refusal can influence the
        // next.
        PaintRecorder recorder(RECORDER_ORIGIN);
        open_restore(recorder);
        // Arming succeeds here, which proves that the paint itself is what gets refused.
        ASSERT_TRUE(recorder.authorize_qualifying_restore_paint(2, 41, 9));
        PaintEvidence e = frame_paint();
        c.spoil(e);
        EXPECT_FALSE(recorder.record_paint_at(e, at_ms(130)).restore_qualified);
        EXPECT_FALSE(recorder.snapshot().restore_paint_latency_ms);
    }

    PaintRecorder recorder(RECORDER_ORIGIN);
    EXPECT_FALSE(recorder.authorize_qualifying_restore_paint(2, 41, 9)) << "no measurement open";
    open_restore(recorder);
    EXPECT_FALSE(recorder.authorize_qualifying_restore_paint(2, 40, 9)) << "not the qualified frame";
    EXPECT_TRUE(recorder.authorize_qualifying_restore_paint(2, 41, 9));
    // The right frame again, but a permit for it is already out, so a second request is refused.
    EXPECT_FALSE(recorder.authorize_qualifying_restore_paint(2, 41, 9)) << "armed once";
    PaintEvidence e = frame_paint(); // the window need not be active
    // The latency runs from the request, not from the origin: 142 - 100 = 42. The outcome also
    // hands back the required command sequence, 9.
    PaintOutcome outcome = recorder.record_paint_at(e, at_ms(142));
    EXPECT_TRUE(outcome.restore_qualified);
    EXPECT_EQ(outcome.restore_release, 9u);
    recorder.record_restore_activation_observed();
    // This mark gets no time from the test, so its value cannot be predicted. It is kept and
    // compared after the second call, which must not move it.
    double first_activation = *recorder.snapshot().restore_stage.activation_observed_ms;
    recorder.record_restore_activation_observed();

    PaintSnapshot s = recorder.snapshot();
    EXPECT_EQ(s.restore_paint_latency_ms, 42.0);
    EXPECT_EQ(s.restore_paint_ms, 142.0);
    const metrics::RestoreStageEvidence& stage = s.restore_stage;
    EXPECT_EQ(stage.request_ms, 100.0);
    EXPECT_EQ(stage.frame_floor_generation, 2u);
    EXPECT_EQ(stage.frame_floor_sequence, 40u);
    EXPECT_EQ(stage.simulation_time_before_ms, 800u);
    EXPECT_EQ(stage.resume_command_sequence, 9u);
    EXPECT_EQ(stage.qualifying_frame_sequence, 41u);
    EXPECT_EQ(stage.qualifying_paint_ms, 142.0);
    EXPECT_EQ(stage.native_window_active, false);
    EXPECT_EQ(stage.qualifying_paint_count, 1u);
    EXPECT_EQ(stage.activation_observed_ms, first_activation);
    // The next paint of the same frame finds the measurement closed.
    EXPECT_FALSE(recorder.record_paint_at(frame_paint(), at_ms(150)).restore_qualified);
    // Both paints of the frame are counted, though only the first qualified; the named frame and
    // the required sequence are gone once the measurement has closed.
    EXPECT_NE(recorder.restore_diagnostic().find("paint_count=2, candidate=None, required_sequence=None"),
        std::string::npos);
}

TEST(PaintRecorder, LatestErrorWinsAndAllocationsFollowTheLists)
{
    PaintRecorder recorder(RECORDER_ORIGIN);
    recorder.record_error("first");
    recorder.record_error("second");
    EXPECT_EQ(recorder.snapshot().last_error, "second");

    recorder.enter_phase(BenchmarkPhase::Active);
    recorder.track_command_at(1, at_ms(0), "stimulus", "visual");
    // The paint below applies command 1 only, so this input stays queued and is the third action
    // in the count.
    recorder.track_command_at(99, at_ms(0), "reset", std::nullopt);
    PaintEvidence e = active_paint();
    e.applied_command_sequence = 1;
    recorder.record_paint_at(e, at_ms(5));
    EvidenceAllocation a = recorder.allocation_snapshot();
    // Three timing lists, the quads, the stimulus quads and the latency: one sample each (the first
    // Active paint has no interval).
    EXPECT_EQ(a.sample_count, 6u);
    // A vector may reserve more than it holds, so capacity and bytes are checked as lower bounds.
    // The one for bytes comes to 48 + 48 + 88 = 184.
    EXPECT_GE(a.sample_capacity, a.sample_count);
    // One source, one preset id, one input still queued.
    EXPECT_EQ(a.action_count, 3u);
    EXPECT_GE(a.bytes, 8u * 6 + 24 * 2 + 88);
}

} // namespace
} // namespace benchmark
