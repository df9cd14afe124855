/*
 * Exercises the state of a benchmark run: permits for single inputs, phases with their marks, the
 * replay digest and the finished report. An action goes through arm, authorize, mark_executed and
 * verify in that order, and verify returns its command sequence or a sentence naming what went
 * wrong. begin_phase moves the run on and stores times and counter baselines that later steps rely
 * on. The last test turns a recorded error into a failing report and writes it to disk.
 */
#include "measurement/benchmark/run_state.hpp"

#include "brain/fixture/fixture.hpp"
#include "measurement/benchmark/probe_finish.hpp"
#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace benchmark {
namespace {

// A run that has entered no phase yet, so inputs recorded now carry the phase
// "waiting_for_first_paint". The report path is just a value here; the test that writes a report
// passes its own path.
RunState fresh_run()
{
    BenchmarkOptions options;
    options.report = "/tmp/report.json";
    return RunState(
        options, PaintRecorder(platform::time::Instant::now()), std::make_shared<std::atomic<int>>(4));
}

TEST(BenchmarkAction, LabelsAndDiagnosticForms)
{
    struct Row {
        BenchmarkAction action;
        const char* label;
        const char* diagnostic;
    };
    // Presets count from 0. Number 7 has no name and must give a label that says so instead of
    // reading past the names; the diagnostic form keeps the bare number.
    const Row rows[] = {
        { BenchmarkAction::stimulus(0), "stimulus:visual", "Stimulus(0)" },
        { BenchmarkAction::stimulus(4), "stimulus:global", "Stimulus(4)" },
        { BenchmarkAction::stimulus(7), "stimulus:invalid-7", "Stimulus(7)" },
        { BenchmarkAction::pause(), "pause", "Pause" },
        { BenchmarkAction::reset(), "reset", "Reset" },
        { BenchmarkAction::camera(), "camera", "Camera" },
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.action.label(), row.label);
        EXPECT_EQ(row.action.diagnostic(), row.diagnostic);
    }
    // The preset number matters for a stimulus only: a pause carrying a 3 is still the same pause.
    EXPECT_TRUE(BenchmarkAction::pause().same_as(BenchmarkAction { BenchmarkAction::Kind::Pause, 3 }));
    EXPECT_FALSE(BenchmarkAction::stimulus(1).same_as(BenchmarkAction::stimulus(2)));
}

TEST(RunState, AnExecutedActionIsFiledOnceWithItsSequence)
{
    RunState run = fresh_run();
    ASSERT_TRUE(run.begin_phase(BenchmarkPhase::Warmup, std::nullopt, std::nullopt));
    // Bindings count from one and presets from zero, so key "3" belongs to preset 2.
    ASSERT_TRUE(run.arm(BenchmarkAction::stimulus(2), "3"));
    EXPECT_EQ(run.arm(BenchmarkAction::pause(), "space").error().text(),
        "a benchmark action permit is already active");
    // Authorizing uses up the permit and leaves the action pending until verify has dealt with it.
    ASSERT_TRUE(run.authorize(BenchmarkAction::stimulus(2)));
    // Pending and unverified: the next arming still waits.
    EXPECT_FALSE(run.arm(BenchmarkAction::pause(), "space"));
    run.mark_executed(BenchmarkAction::pause(), 1); // another kind: not this action
    run.mark_executed(BenchmarkAction::stimulus(2), 17);
    auto verified = run.verify(BenchmarkAction::stimulus(2), "3", "GUI");
    ASSERT_TRUE(verified) << verified.error().text();
    // 17, not 1: the report about the pause above was ignored and did not fill in a sequence.
    EXPECT_EQ(*verified, 17u);
    // One entry for the whole round of four calls, under the phase and the binding it was armed
    // with.
    ASSERT_EQ(run.raw.accepted_actions.size(), 1u);
    const metrics::BenchmarkInputObservation& filed = run.raw.accepted_actions[0];
    EXPECT_EQ(filed.phase, "warmup");
    EXPECT_EQ(filed.action, "stimulus:language");
    EXPECT_EQ(filed.binding, "3");
    EXPECT_TRUE(run.raw.unexpected_inputs.empty());

    // A camera action needs no worker command.
    ASSERT_TRUE(run.arm(BenchmarkAction::camera(), "r"));
    ASSERT_TRUE(run.authorize(BenchmarkAction::camera()));
    run.mark_executed(BenchmarkAction::camera(), std::nullopt);
    auto camera = run.verify(BenchmarkAction::camera(), "r", "GUI");
    ASSERT_TRUE(camera);
    // The outer result is a success, and the optional inside it is empty. A pause in the same
    // situation is an error, as the table in the next test shows.
    EXPECT_FALSE(*camera);
}

TEST(RunState, RefusalsAndFailedVerificationsNameWhatWentWrong)
{
    {
        // A stimulus permit for preset 2 refuses preset 1; the permit stays armed.
        RunState run = fresh_run();
        ASSERT_TRUE(run.arm(BenchmarkAction::stimulus(2), "3"));
        EXPECT_FALSE(run.authorize(BenchmarkAction::stimulus(1)));
        // The refusal is also filed as an unexpected input. It has no binding, because authorize
        // is told the action but not the key.
        ASSERT_EQ(run.raw.unexpected_inputs.size(), 1u);
        EXPECT_EQ(run.raw.unexpected_inputs[0].action, "control:stimulus:auditory");
        EXPECT_EQ(run.raw.unexpected_inputs[0].binding, std::nullopt);
        EXPECT_EQ(run.raw.unexpected_inputs[0].phase, "waiting_for_first_paint");
        // The permit for preset 2 was never used, which verify reports differently from a permit
        // that was used without the action running.
        EXPECT_EQ(run.verify(BenchmarkAction::stimulus(2), "3", "GUI").error().text(),
            "GUI binding \"3\" did not consume its one-shot action permit");
    }
    // One broken round: executed decides whether mark_executed is called at all, and sequence is
    // what it is given.
    struct Case {
        const char* name;
        BenchmarkAction armed;
        const char* binding;
        bool executed;
        std::optional<uint64_t> sequence;
        const char* error;
    };
    const Case cases[] = {
        { "not executed", BenchmarkAction::stimulus(0), "1", false, std::nullopt,
            "GUI binding \"1\" was authorized but its action did not execute" },
        { "no sequence", BenchmarkAction::pause(), "space", true, std::nullopt,
            "GUI binding \"space\" executed without a worker command sequence" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunState run = fresh_run();
        ASSERT_TRUE(run.arm(c.armed, c.binding));
        ASSERT_TRUE(run.authorize(c.armed));
        if (c.executed)
            run.mark_executed(c.armed, c.sequence);
        // The permit was used in both rows, so the message depends only on what happened after it.
        EXPECT_EQ(run.verify(c.armed, c.binding, "GUI").error().text(), c.error);
        // Verification always removes the completed action, so the next arming works.
        EXPECT_TRUE(run.arm(c.armed, c.binding));
    }
    RunState run = fresh_run();
    // Nothing was armed at all, which has its own message, distinct from a permit left unused.
    EXPECT_EQ(run.verify(BenchmarkAction::reset(), "ctrl-r", "GUI").error().text(),
        "GUI binding \"ctrl-r\" did not complete an authorized action");
    ASSERT_TRUE(run.arm(BenchmarkAction::reset(), "ctrl-r"));
    ASSERT_TRUE(run.authorize(BenchmarkAction::reset()));
    run.mark_executed(BenchmarkAction::reset(), 4);
    // The action is compared before the binding: the key agrees here, so the complaint is about
    // Reset against Pause.
    EXPECT_EQ(run.verify(BenchmarkAction::pause(), "ctrl-r", "GUI").error().text(),
        "GUI binding \"ctrl-r\" completed Reset, expected Pause");
    // Arming works again because the failed verification above has dropped its action. Now the
    // action agrees and the key differs.
    ASSERT_TRUE(run.arm(BenchmarkAction::reset(), "cmd-r"));
    ASSERT_TRUE(run.authorize(BenchmarkAction::reset()));
    run.mark_executed(BenchmarkAction::reset(), 5);
    EXPECT_EQ(run.verify(BenchmarkAction::reset(), "ctrl-r", "GUI").error().text(),
        "completed GUI binding \"cmd-r\" did not match expected \"ctrl-r\"");
    // Both resets ran and had a sequence, yet neither is filed: an action counts as accepted only
    // after a successful verification.
    EXPECT_TRUE(run.raw.accepted_actions.empty());
}

TEST(RunState, PhasesGoInOrderAndRecordTheirMarks)
{
    RunState run = fresh_run();
    ASSERT_TRUE(run.begin_phase(BenchmarkPhase::Warmup, std::nullopt, std::nullopt));
    // The same instant goes into both counter readings, so the Active start can be compared
    // exactly. It comes from the counters, not from the moment begin_phase is called.
    auto at = platform::time::Instant::now();
    ASSERT_TRUE(run.begin_phase(BenchmarkPhase::Active, WorkerCounters { 100, 2, at }, std::nullopt));
    EXPECT_EQ(run.phases.active_start_ms, run.recorder.elapsed_ms(at));
    run.end_active_phase(WorkerCounters { 160, 1, at });
    // The first count grew from 100 to 160, which gives 60. The second fell from 2 to 1; an
    // unsigned subtraction would wrap to a huge number, so it stops at 0.
    EXPECT_EQ(run.active_counts, (std::pair<uint64_t, uint64_t> { 60, 0 })) << "dropped saturates at 0";
    ASSERT_TRUE(run.begin_phase(BenchmarkPhase::ResetReplay, std::nullopt, std::nullopt));
    // A mark left over from earlier, which entering Lifecycle has to clear.
    run.phases.minimize_start_ms = 1.0;
    ASSERT_TRUE(run.begin_phase(BenchmarkPhase::Lifecycle, std::nullopt, std::nullopt));
    EXPECT_FALSE(run.phases.minimize_start_ms);
    ASSERT_TRUE(run.begin_phase(BenchmarkPhase::Idle, std::nullopt, 900));
    // The value passed on entering Idle is kept as the starting count; without it a report has no
    // idle publications, as the last test shows.
    EXPECT_EQ(run.idle_start_publications, 900u);
    EXPECT_TRUE(run.machine.idle_completion_scheduled);
    auto twice = run.begin_phase(BenchmarkPhase::Idle, std::nullopt, std::nullopt);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "invalid benchmark transition Idle -> Idle");
    // The refused move left the run in Idle, so going on to Finished still works.
    ASSERT_TRUE(run.begin_phase(BenchmarkPhase::Finished, std::nullopt, std::nullopt));
    EXPECT_TRUE(run.phases.idle_end_ms);
    EXPECT_LE(*run.phases.warmup_start_ms, *run.phases.idle_end_ms);
}

TEST(ReplayDigest, EqualFramesGiveEqualDigestsOfSixteenHexDigits)
{
    std::vector<fixture::SignalVisual> visuals(2048);
    // One radius in 2048 visuals is the only thing that changes between the digests, so each
    // visual's data must enter the hash.
    visuals[7].radius = 2.5f;
    std::string digest = replay_digest(0, 0, 2048, visuals);
    EXPECT_EQ(digest.size(), 16u);
    // Digits are lower case and leading zeros are kept, so a 64-bit value fills all sixteen
    // places.
    EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(digest, replay_digest(0, 0, 2048, visuals));
    visuals[7].radius = 2.25f;
    EXPECT_NE(digest, replay_digest(0, 0, 2048, visuals));
    // The empty frame's digest is the hash of its three leading words alone.
    uint64_t h = 0xcbf29ce484222325ULL;
    // Recomputes the hash by hand with the FNV-1a constants, taking whole 64-bit words where the
    // usual form takes bytes. The words are the three arguments in order; swapping two of them
    // would change the result, since each step multiplies what came before.
    for (uint64_t w : { 1ull, 20ull, 0ull })
        h = (h ^ w) * 0x100000001b3ULL;
    // Sixteen digits and the terminating zero.
    char expected[17];
    std::snprintf(expected, sizeof expected, "%016llx", static_cast<unsigned long long>(h));
    EXPECT_EQ(replay_digest(1, 20, 0, {}), expected);
}

} // namespace
} // namespace benchmark

namespace benchmark {
namespace {

TEST(FinishedGateReport, ARecordedRunErrorTurnsTheVerdictIntoARuntimeFailure)
{
    RunState run = fresh_run();
    // A copy, so the error never enters run.recorder. It can reach the report only through the
    // snapshot that is passed in.
    PaintRecorder recorder = run.recorder;
    recorder.record_error("readiness write failed: disk full");
    PaintSnapshot snapshot = recorder.snapshot();
    metrics::GateReport evaluated = finished_gate_report(run, snapshot, system_info::SystemInfo::collect(),
        {}, "GENERATED-BRAIN-V1", std::nullopt, std::nullopt);
    EXPECT_EQ(evaluated.status, metrics::GateStatus::Fail);
    EXPECT_EQ(evaluated.exit_code, 4);
    ASSERT_FALSE(evaluated.failures.empty());
    EXPECT_EQ(evaluated.failures.back(), "readiness write failed: disk full");
    // The run has gone through no phase, so the evaluation finds faults of its own. The recorded
    // error is added behind them and must not replace them.
    EXPECT_GT(evaluated.failures.size(), 1u) << "the evaluation's own failures stay before it";

    // A runtime error given by the caller wins over the recorder's.
    metrics::GateReport stopped = finished_gate_report(
        run, snapshot, system_info::SystemInfo::collect(), {}, "GENERATED-BRAIN-V1", 40, "boom");
    EXPECT_EQ(stopped.failures.back(), "boom");
    EXPECT_FALSE(stopped.raw.idle_worker_publications) << "no Idle start count was taken";
    // The mark is already set before finish_gate writes the file, so it can be part of what is
    // written.
    EXPECT_TRUE(stopped.phases.report_written_ms);

    platform::TempFolder folder;
    // The third argument is the path shown in the status line. It differs from the real one, so
    // the expected text does not depend on the temporary folder. The "out" folder does not exist
    // yet.
    ProbeFinish written = finish_gate(stopped, folder.path() / "out" / "gate.json", "out/gate.json");
    EXPECT_EQ(written.exit_code, 4);
    EXPECT_EQ(written.status_line, "renderer-gate native status=Fail exit=4 report=out/gate.json");
    EXPECT_TRUE(written.error_lines.empty());
    // A report that cannot be written: exit code 4, the report's own status still named.
    ProbeFinish refused = finish_gate(stopped, folder.path() / "out" / "gate.json" / "x.json", "bad");
    EXPECT_EQ(refused.exit_code, 4);
    ASSERT_EQ(refused.error_lines.size(), 1u);
    // rfind with position 0 tests how the line begins. The rest holds the cause of the failure and
    // is left unchecked.
    EXPECT_EQ(refused.error_lines[0].rfind("renderer benchmark report failed: ", 0), 0u);
    EXPECT_EQ(refused.status_line, "renderer-gate native status=Fail exit=4 report=bad");
}

} // namespace
} // namespace benchmark
