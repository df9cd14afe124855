/*
 * Turns hand-filled plan trackers into view models and checks the strings and figures the plan
 * window would draw from them. The model tests pass their own `now` along with timestamps counted
 * from `T0`, so elapsed times, ages and finish times follow from arithmetic and not from the
 * machine's clock. Most of them go straight from a tracker to `build_tracker`; the last goes
 * through a hub with fake workers, whose reports count only after the hub is pumped. The estimate
 * line is the one part also drawn in a test window, to read back the text that ends up on screen.
 */
#include "plan_view/view.hpp"

#include "window_support.hpp"

#include "gui/test/scene.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plan_view::view {
namespace {

using model::ItemStatus;
using model::PlanOp;
using test::plan_item;
using test::session_tracker;
using test::shared_text;

// The 20 seconds past the minute matter to the finish times below: 210 s after this is 22:16:50,
// so a remainder of 132 s ends at 22:19:02 and reads 22:19.
constexpr int64_t T0 = 1'700'000'000'000; // 22:13:20 UTC
constexpr int64_t SECOND = 1000;

/// Evidence every 10 s from `from` to `to`, so the whole span counts as active.
void keep_busy(model::PlanTracker& tracker, int64_t from, int64_t to)
{
    // The end is included: a span of 210 s gets 22 pieces of evidence, at 0, 10, and so on to 210
    // s. A span that is no multiple of 10 s would end with a gap.
    for (int64_t at = from; at <= to; at += 10 * SECOND)
        tracker.evidence(at, false);
}

// The estimate line is built from the model once, for the plan window's goal card and the brain window's
// plan panel alike: what the model holds decides which line shows.
TEST(PlanViewEstimate, TheLineShowsWhatTheModelKnowsOfTheRestOfThePlan)
{
    struct Case {
        const char* name;
        PlanViewModel view;
        std::string text;
    };
    // With `eta_text` left empty, the line has nothing but the progress label to fall back on.
    PlanViewModel before;
    before.progress_label = "No checklist yet";
    // Each model is a copy of an earlier one with a few fields changed, so `figured` still has the
    // 3 steps and 1 done step set here, and an edit here reaches the cases derived from it.
    PlanViewModel counting = before;
    counting.eta_text = "ETA after 2 steps";
    counting.steps_total = 3;
    counting.steps_done = 1;
    PlanViewModel figured = counting;
    // This wording goes into the estimate's text, but the drawn line is put together from
    // `remaining` and `finish_at` instead, as the expected "≈ 5 min → 22:18" shows.
    figured.eta_text = "About 5 min left";
    figured.remaining = "5 min";
    figured.finish_at = "22:18";
    figured.confidence = 2;
    // Status 1 draws the bare figure, 2 replaces it with "Waiting on you" and 3 appends "paused".
    // A busy session gets 1 from `build_tracker` further down.
    figured.status = 1;
    PlanViewModel paused = figured;
    paused.status = 3;
    PlanViewModel waiting = figured;
    waiting.status = 2;
    // The figure and the running status are still set here; 3 of 3 steps done has to win over
    // both.
    PlanViewModel done = figured;
    done.steps_done = 3;
    const Case cases[] = {
        { "no estimate yet: the progress label", before, "No checklist yet" },
        { "an estimate without a figure", counting, "ETA after 2 steps" },
        { "a figure and its end", figured, "≈ 5 min → 22:18" },
        { "paused", paused, "≈ 5 min → 22:18 paused" },
        { "waiting on the user", waiting, "Waiting on you" },
        { "every step done", done, "Plan complete" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const widgets::Estimate estimate = estimate_of(c.view);
        // The estimate carries the model's own sentence unchanged and takes the progress label
        // only when that sentence is empty.
        EXPECT_EQ(estimate.text.str(),
            c.view.eta_text.empty() ? c.view.progress_label.str() : c.view.eta_text.str());
        EXPECT_EQ(estimate.figure, c.view.remaining);
        EXPECT_EQ(estimate.steps, c.view.steps_total);
        EXPECT_EQ(estimate.finished_steps, c.view.steps_done);
        // A new app and window per case keep one case's drawn line from being found by the next.
        gui::test::TestApp app;
        auto window = gui::test::open_scene(app, { 600, 100 }, [&](gui::Window&, gui::App&) {
            return gui::AnyElement(widgets::eta_line("eta", estimate_of(c.view)));
        });
        window.draw();
        auto line = window.find("eta");
        // A missing line would be dereferenced below, so this stops the whole test, not just the
        // current case.
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text(), c.text);
    }
}

TEST(PlanViewLabels, FormatsOfDurationsClocksAndAges)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    // The inputs sit on the edges where a label changes. Step durations are cut, so 59'999 ms is
    // 59s, while minutes left are rounded, so 90'000 ms is 2 min. Ages turn from "just now" at 45
    // s. Negative durations show as zero, but a negative clock time wraps into the day before. A
    // tool name loses its prefix only if something remains after it.
    const Case cases[] = {
        { step_duration(59'999), "59s" },
        { step_duration(60'000), "1m 00s" },
        { step_duration(3'600'000), "1h 00m" },
        { step_duration(-5'000), "0s" },
        { left_label(90'000), "2 min" },
        { left_label(59'999), "59 sec" },
        { left_label(-1), "0 sec" },
        { left_label(3'900'000), "1 h 05 min" },
        { ago_label(44'999), "just now" },
        { ago_label(45'000), "1 min ago" },
        { ago_label(3'600'000), "1 h ago" },
        { ago_label(86'400'000), "1 d ago" },
        { clock_label(T0), "22:13" },
        { clock_label(-60'000), "23:59" },
        { std::string(short_tool_name("mcp__github__create_pr")), "create_pr" },
        { std::string(short_tool_name("mcp__github__")), "mcp__github__" },
        { std::string(short_tool_name("mcp__")), "mcp__" },
        { std::string(short_tool_name("Read")), "Read" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

// `length` is used twice: as the end of a finished call and as the `now` given to `tool_row`. A
// running call has no end, so its duration must come from `now`.
TEST(PlanViewLabels, ToolRowDurations)
{
    auto call = [](int64_t length, bool running) {
        model::ToolCall tool { shared_text("t"), shared_text("mcp__fs__Read"), shared_text("a.cpp"), T0,
            running ? std::nullopt : std::optional(T0 + length), false, true };
        return tool_row(tool, T0 + length);
    };
    // The choice of format comes before the rounding: 9'999 ms is still under 10 s, so it keeps
    // its decimal and rounds up to "10.0s", while 10'000 ms drops it.
    EXPECT_EQ(call(9'999, false).duration, "10.0s") << "one decimal place, rounded";
    EXPECT_EQ(call(10'000, false).duration, "10s");
    EXPECT_EQ(call(1'500, true).duration, "1.5s…");
    // A call that ends before it starts, as clocks that disagree can produce, counts as zero.
    EXPECT_EQ(call(-400, false).duration, "0.0s");
    ToolRow row = call(2'000, true);
    EXPECT_TRUE(row.running);
    EXPECT_TRUE(row.subagent);
    EXPECT_EQ(row.name, "Read");
    EXPECT_EQ(row.started, "22:13");
    EXPECT_EQ(row.duration_ms, 2'000);
}

TEST(PlanViewModel, WithoutASessionOnlyTheAgentsTitle)
{
    model::PlanTracker tracker(model::AgentKind::Codex);
    // A prompt alone does not make a session. `session_tracker` also calls `reset` with a
    // session's details, and that is what is left out here.
    tracker.prompt(shared_text("go"), T0);
    PlanViewModel view = build_tracker(tracker, hub::SourcePick::Codex, T0);
    EXPECT_EQ(view.title, "No Codex session yet");
    EXPECT_FALSE(view.has_session);
    EXPECT_EQ(view.status, 0);
    EXPECT_EQ(view.source, hub::SourcePick::Codex);
    EXPECT_TRUE(view.runs.empty());
    EXPECT_TRUE(view.tools.empty());
    EXPECT_EQ(view.progress_label, "No checklist yet");
}

// Five steps, with the first two taking 60 s each and the third 90 s in. From these numbers follow
// the typical step, the credit for the running one, the time left and the finish time.
TEST(PlanViewModel, RunningStepGetsCreditAndTheEstimateCountsDown)
{
    model::PlanTracker tracker = session_tracker("Ship the parser", T0);
    const int64_t now = T0 + 210 * SECOND;
    // Durations count active time, so the evidence has to cover the span up to `now` for the steps
    // to get their full 60, 60 and 90 s.
    keep_busy(tracker, T0, now);
    tracker.plan_op(1, T0,
        PlanOp { PlanOp::Replace { { plan_item("a", ItemStatus::InProgress), plan_item("b"), plan_item("c"),
                                       plan_item("d"), plan_item("e") },
            {} } });
    // An advance completes the step in progress and starts the next one at the same moment, so "a"
    // ends and "b" begins at 60 s.
    tracker.plan_op(2, T0 + 60 * SECOND, PlanOp { PlanOp::Advance {} });
    tracker.plan_op(3, T0 + 120 * SECOND, PlanOp { PlanOp::Advance {} });

    PlanViewModel view = build_tracker(tracker, hub::SourcePick::Auto, now);
    EXPECT_EQ(view.title, "Ship the parser");
    EXPECT_EQ(view.place, "app · main");
    EXPECT_EQ(view.status, 1);
    ASSERT_EQ(view.runs.size(), 1u);
    const RunView& run = view.runs[0];
    EXPECT_EQ(run.label, "Plan 1 · 5 steps · 22:13");
    // Counted from zero, so this is the third step, the one the progress label below calls "step 3
    // of 5".
    EXPECT_EQ(run.current(), 2u);
    EXPECT_EQ(run.done_count, 2u);
    EXPECT_EQ(run.steps[0].duration, "1m 00s");
    // The running step shows its real time so far, 210 - 120 = 90 s, and is therefore not marked
    // as an estimate.
    EXPECT_EQ(run.steps[2].duration, "1m 30s");
    EXPECT_FALSE(run.steps[2].estimated);
    // Pending steps show the typical step, as an estimate.
    EXPECT_EQ(run.steps[3].duration, "~1m");
    EXPECT_EQ(run.steps[3].ms, 60'000);
    EXPECT_TRUE(run.steps[3].estimated);

    // 90 s into a step that typically takes 60 s: credit 0.9, not 1.5.
    EXPECT_FLOAT_EQ(view.progress, (2 + 0.9f) / 5);
    EXPECT_EQ(view.progress_label, "step 3 of 5");
    // A fifth of a typical step for the one running, then 60 s for each of the two pending.
    EXPECT_EQ(view.remaining, "2 min");
    // The running step still counts for 0.2 × 60 = 12 s although it is overdue, and the two
    // pending ones for 120 s. 132 s after 22:16:50 is 22:19:02; without those 12 s the clock would
    // still read 22:18.
    EXPECT_EQ(view.finish_at, "22:19");
    EXPECT_EQ(view.eta_text, "≈ 2 min left · done ≈ 22:19");
    // The two finished steps are the only samples, which is the lowest level, 0 in the field
    // below.
    EXPECT_EQ(view.eta_detail, "LOW confidence · 2 steps from this plan");
    EXPECT_EQ(view.confidence, 0);
    EXPECT_EQ(view.active, "3m 30s active");
}

// Three plans for which no time left can be figured: one with no finished step, one already
// finished and one without a checklist. Each has its own wording, and `remaining` is left empty in
// the first two.
TEST(PlanViewModel, RunsWithoutEnoughTimesOrAlreadyDone)
{
    model::PlanTracker fresh = session_tracker("fresh", T0);
    keep_busy(fresh, T0, T0 + 30 * SECOND);
    fresh.plan_op(
        1, T0, PlanOp { PlanOp::Replace { { plan_item("a", ItemStatus::InProgress), plan_item("b") }, {} } });
    PlanViewModel early = build_tracker(fresh, hub::SourcePick::Auto, T0 + 30 * SECOND);
    EXPECT_EQ(early.eta_text, "ETA after 2 steps");
    // With no typical step to measure against, the running step is credited 0.3 of a step, so two
    // steps give 0.15.
    EXPECT_FLOAT_EQ(early.progress, 0.3f / 2);
    EXPECT_FALSE(early.remaining);
    EXPECT_FALSE(early.confidence);
    EXPECT_EQ(early.runs[0].steps[1].duration, "") << "no estimate, no pending time";

    model::PlanTracker done = session_tracker("done", T0);
    // The steps arrive already completed, so the tracker never saw them start and has no length to
    // show for them.
    done.plan_op(1, T0,
        PlanOp { PlanOp::Replace {
            { plan_item("a", ItemStatus::Completed), plan_item("b", ItemStatus::Completed),
                plan_item("c", ItemStatus::Completed), plan_item("d", ItemStatus::Completed),
                plan_item("e", ItemStatus::Completed) },
            {} } });
    PlanViewModel finished = build_tracker(done, hub::SourcePick::Auto, T0 + 60 * SECOND);
    EXPECT_EQ(finished.progress_label, "all 5 done");
    EXPECT_EQ(finished.eta_text, "Plan complete");
    EXPECT_FLOAT_EQ(finished.progress, 1.0f);
    EXPECT_FALSE(finished.remaining);
    EXPECT_TRUE(finished.runs[0].all_done);
    EXPECT_EQ(finished.runs[0].steps[0].duration, "done") << "a step completed without times";

    model::PlanTracker none = session_tracker("none", T0);
    // There is a session this time, so the estimate text explains the missing checklist, and
    // progress is 0 though there are no steps to divide by.
    PlanViewModel empty = build_tracker(none, hub::SourcePick::Auto, T0);
    EXPECT_EQ(empty.progress_label, "No checklist yet");
    EXPECT_EQ(empty.eta_text, "The agent has not published a checklist.");
    EXPECT_FLOAT_EQ(empty.progress, 0);
}

// With an even number of samples the typical step is the larger of the two in the middle: 10, 20,
// 30 and 40 s give 30 s, where an average of the middle two would give 25 s.
TEST(PlanViewModel, TypicalStepIsTheUpperMiddleSample)
{
    model::PlanTracker tracker = session_tracker("typical", T0);
    keep_busy(tracker, T0, T0 + 110 * SECOND);
    tracker.plan_op(1, T0,
        PlanOp { PlanOp::Replace { { plan_item("a", ItemStatus::InProgress), plan_item("b"), plan_item("c"),
                                       plan_item("d"), plan_item("e"), plan_item("f") },
            {} } });
    int64_t at = T0;
    for (int64_t length : { 10, 20, 30, 40 }) {
        at += length * SECOND;
        // The time doubles as the operation's number, which gives each advance a number of its
        // own, larger than the last.
        tracker.plan_op(uint64_t(at), at, PlanOp { PlanOp::Advance {} });
    }
    // Four advances leave "e" running for 10 s and "f", at index 5, as the one pending step that
    // shows the typical time.
    PlanViewModel view = build_tracker(tracker, hub::SourcePick::Auto, T0 + 110 * SECOND);
    EXPECT_EQ(view.runs[0].steps[5].duration, "~30s");
    EXPECT_EQ(view.runs[0].steps[5].ms, 30'000);
}

TEST(PlanViewModel, StepCallsListsAreBoundedButCountEverything)
{
    model::PlanTracker tracker = session_tracker("calls", T0);
    tracker.plan_op(1, T0, PlanOp { PlanOp::Replace { { plan_item("a", ItemStatus::InProgress) }, {} } });
    // 250 calls exceed both limits, 200 per step and 60 for the whole view. Calls 0, 50, 100, 150
    // and 200 are the failed ones.
    for (int i = 0; i < 250; ++i) {
        std::string id = "t" + std::to_string(i);
        tracker.tool_completed(
            shared_text(id), shared_text("Bash"), std::nullopt, T0 + i, T0 + i + 5, i % 50 == 0, false);
    }
    for (int i = 0; i < 45; ++i)
        tracker.checkpoint(
            model::CheckpointKind::Chapter, shared_text("c" + std::to_string(i)), T0 + i * SECOND);
    PlanViewModel view = build_tracker(tracker, hub::SourcePick::Auto, T0 + 300 * SECOND);
    const StepRow& step = view.runs[0].steps[0];
    EXPECT_EQ(step.tool_count, 250u);
    // The count is taken before the list is cut: t0 failed too, but it is not among the 200 calls
    // kept, t50 to t249.
    EXPECT_EQ(step.failed_count, 5u);
    ASSERT_EQ(step.tools.size(), 200u);
    EXPECT_EQ(step.tools.front().id, "t50") << "the last 200, oldest first";
    EXPECT_EQ(view.tool_count, 250u);
    ASSERT_EQ(view.tools.size(), 60u);
    EXPECT_EQ(view.tools.front().id, "t249") << "newest first";
    // 45 were added a second apart; the 40 newest remain, the latest first.
    ASSERT_EQ(view.checkpoints.size(), 40u);
    EXPECT_EQ(view.checkpoints.front().text, "c44");
    EXPECT_EQ(view.checkpoints.front().kind_label, "Chapter");
}

TEST(PlanViewModel, FileRowsPutTheSessionsDocumentFirst)
{
    auto file = [](std::string path, uint64_t size, int64_t age_ms) {
        return files::PlanFile { path,
            std::chrono::system_clock::time_point(std::chrono::milliseconds(T0 - age_ms)),
            shared_text("title " + path), shared_text("key"), size, model::AgentKind::Claude };
    };
    // The sizes lie on either side of the change from bytes to KB and right on the change to MB,
    // and the ages give "just now" and "10 min ago".
    std::vector<files::PlanFile> plans
        = { file("/p/a.md", 1023, 10'000), file("/p/B.md", 1024, 600'000), file("/p/c.md", 1'048'576, 0) };
    // Both the folder and the file name differ in case from the listed "/p/B.md".
    std::optional<DocumentRef> document = DocumentRef { DocumentRef::File { "/P/b.md" } };
    std::vector<FileRow> rows = file_rows(plans, document, T0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].path, "/p/B.md") << "compared without regard to ASCII case";
    EXPECT_TRUE(rows[0].current);
    EXPECT_EQ(rows[1].path, "/p/a.md") << "the others keep their order";
    EXPECT_EQ(rows[1].size, "1023 B");
    EXPECT_EQ(rows[0].size, "1 KB");
    EXPECT_EQ(rows[2].size, "1.0 MB");
    EXPECT_EQ(rows[0].modified, "10 min ago");
    EXPECT_EQ(rows[1].modified, "just now");
}

TEST(PlanViewModel, TheHubsPeekAndPick)
{
    test::HubWithFakes fixture;
    hub::PlanHub& hub = *fixture.hub;
    PlanViewModel idle = build(hub, T0);
    EXPECT_EQ(idle.agent, model::AgentKind::Claude) << "no activity anywhere shows Claude Code";
    EXPECT_EQ(idle.title, "No Claude Code session yet");

    // Peeking has to come before the report below: the fake worker can only report once the hub
    // has started it. The ending is in capitals to show that an archive is recognised in either
    // case.
    hub.peek(peek::PeekTarget { "/codex/rollout-1.jsonl.ZST", model::AgentKind::Codex });
    PlanViewModel peeking = build(hub, T0);
    ASSERT_TRUE(peeking.peek);
    EXPECT_TRUE(peeking.peek->loading);
    EXPECT_FALSE(peeking.peek->live) << "a compressed rollout is an archive";
    EXPECT_EQ(peeking.title, "Reading the session…");
    EXPECT_EQ(peeking.agent, model::AgentKind::Codex);

    fixture.fakes.peek.report(
        peek::PeekReport { "/codex/rollout-1.jsonl.ZST", peek::PeekReport::Failed { "gone" } });
    // The report waits in its channel until the hub is pumped; a view built before that would
    // still be loading.
    hub.pump();
    PlanViewModel failed = build(hub, T0);
    EXPECT_FALSE(failed.peek->loading);
    EXPECT_EQ(failed.peek->label, "gone");
    EXPECT_EQ(failed.title, "No Codex session yet");
}

} // namespace
} // namespace plan_view::view
