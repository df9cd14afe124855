// Session events and Codex records as changes of a plan tracker.
#include "agents/plan_view/claude.hpp"
#include "agents/plan_view/codex.hpp"
#include "agents/tests/plan_view/support.hpp"

#include <gtest/gtest.h>

namespace plan_view {
namespace {

namespace transcript = live_diff::transcript;
namespace plan_records = live_diff::plan_records;

using codex::CodexRecord;
using transcript::SessionEvent;
using transcript::shared_text;
using Calls = std::vector<std::string>;

// Parameters run time, subagent, branch, cwd, while the aggregate takes cwd before branch, so the
// two strings cross over here. A call such as stamp(4, false, "feature") therefore sets the branch
// and leaves the folder unset.
transcript::Stamp stamp(std::optional<int64_t> time, bool subagent = false,
    std::optional<std::string> branch = {}, std::optional<std::string> cwd = {})
{
    return transcript::Stamp { time, std::move(cwd), std::move(branch), subagent };
}

// An activity with every optional part open, so a table row can leave out the tool, the call id or
// the stop reason and show what the tracker is told without it.
SessionEvent activity(transcript::ActivityKind kind, std::optional<std::string> tool,
    std::optional<std::string> id, transcript::Stamp where, std::optional<transcript::StopReason> stop = {})
{
    SessionEvent::Activity event;
    event.stamp = std::move(where);
    event.tool = std::move(tool);
    // An absent id stays unset instead of becoming an empty text. The failure row relies on it: an
    // Error with id t1 ends that call, while an Error with no id leads to no tracker call.
    if (id)
        event.detail.tool_use_id = shared_text(*id);
    event.detail.stop_reason = stop;
    event.kind = kind;
    return event;
}

// The source number comes back in the recorded calls: with the default 7 and stamp(1), a checklist
// is logged as plan_op(7,1,...), source first and time second.
SessionEvent plan(plan_records::PlanRecordKind kind, transcript::Stamp where, uint64_t source = 7)
{
    return SessionEvent::Plan { transcript::Shared<plan_records::PlanRecord>::make(
        { std::move(where), std::move(kind), source }) };
}

SessionEvent marker(transcript::MarkerKind kind, transcript::Stamp where)
{
    return SessionEvent::Marker { std::move(where), std::move(kind) };
}

// Feeds the events in order to a tracker the caller owns, so flags set beforehand take effect and
// its session can be read afterwards. The result is the whole log, including calls from earlier
// uses of the same tracker.
Calls observed(const std::vector<SessionEvent>& events, test::RecordingTracker& tracker)
{
    for (const SessionEvent& event : events)
        claude::observe(tracker, event);
    return tracker.calls;
}

// A new tracker for each list keeps table rows independent, while the events within one list still
// share state.
Calls observed(const std::vector<SessionEvent>& events)
{
    test::RecordingTracker tracker;
    return observed(events, tracker);
}

// Each row replays a short session and compares the full ordered log, so a missing, extra or
// misplaced tracker call fails. The same event is often given with a main and a subagent stamp,
// because the two take different routes.
TEST(ObserveClaude, ActivitiesToolsAndTurns)
{
    using transcript::ActivityKind;
    using transcript::StopReason;
    struct Case {
        std::string name;
        std::vector<SessionEvent> events;
        Calls expected;
    };
    // A main-session tool logs tool_started and then activity(2,on), and the EndTurn stop reason
    // turns the last word into "over". A subagent's tool logs evidence(5,sub) and bump in place of
    // the activity, so it leaves the main activity alone. Events that must change nothing sit
    // beside ones that do: the ApiError at 11, the main edit at 12, the shell command at 14 and
    // the subagent's task k2 at 17 have no expected call.
    const Case cases[] = {
        { "prompt", { SessionEvent::Prompt { stamp(1), "Go" } }, { "prompt(Go,1)" } },
        { "tool use, then the end of the turn",
            { activity(ActivityKind::Reading, "Read", "t1", stamp(2)),
                activity(
                    ActivityKind::Responding, std::nullopt, std::nullopt, stamp(3), StopReason::EndTurn) },
            { "tool_started(t1,Read,-,2,main)", "activity(2,on)", "activity(3,over)" } },
        { "a served update-plan tool is a plan tool",
            { activity(ActivityKind::Planning, "mcp__x__update_plan", "t2", stamp(2)),
                activity(ActivityKind::Planning, "update_plan", "t3", stamp(2)) },
            { "add_plan_tool(t2)", "tool_started(t2,mcp__x__update_plan,-,2,main)", "activity(2,on)",
                "tool_started(t3,update_plan,-,2,main)", "activity(2,on)" } },
        { "a subagent's tool is background work",
            { activity(ActivityKind::Running, "Bash", "t4", stamp(5, true)) },
            { "tool_started(t4,Bash,-,5,sub)", "evidence(5,sub)", "bump" } },
        { "failures end their call, subagent or not",
            { activity(ActivityKind::Error, std::nullopt, "t1", stamp(6, true)),
                activity(ActivityKind::Error, std::nullopt, std::nullopt, stamp(6)) },
            { "tool_ended(t1,6,failed)" } },
        { "compaction of the main session only",
            { activity(ActivityKind::Compacting, std::nullopt, std::nullopt, stamp(7)),
                activity(ActivityKind::Compacting, std::nullopt, std::nullopt, stamp(7, true)),
                marker({ transcript::MarkerKind::Compacted {} }, stamp(8)),
                marker({ transcript::MarkerKind::Compacted {} }, stamp(8, true)) },
            { "checkpoint(6,-,7)", "checkpoint(6,-,8)" } },
        { "markers",
            { marker({ transcript::MarkerKind::ToolDone { shared_text("t1") } }, stamp(9, true)),
                marker({ transcript::MarkerKind::Interrupted {} }, stamp(10)),
                marker({ transcript::MarkerKind::ApiError {} }, stamp(11)) },
            { "tool_ended(t1,9,ok)", "checkpoint(7,-,10)", "evidence(10,main)", "set_turn(2)", "bump" } },
        { "edits and shell commands",
            { SessionEvent::Edit { transcript::Shared<transcript::FileEdit>::make({ .stamp = stamp(12) }) },
                SessionEvent::Edit {
                    transcript::Shared<transcript::FileEdit>::make({ .stamp = stamp(13, true) }) },
                SessionEvent::Shell { transcript::Shared<transcript::ShellCommand>::make({ stamp(14),
                    shared_text("s"), shared_text("Bash"), shared_text("ls"), {}, 0, false }) } },
            { "evidence(13,sub)", "bump" } },
        { "tasks of the main session",
            { SessionEvent::Task {
                  { transcript::TaskChange::Started { transcript::Shared<transcript::TaskStart>::make(
                      { .stamp = stamp(15), .id = shared_text("k1") }) } } },
                SessionEvent::Task { { transcript::TaskChange::Finished {
                    transcript::Shared<transcript::TaskFinish>::make({ .stamp = stamp(16),
                        .task_id = shared_text("k1"),
                        .summary = shared_text("") }) } } },
                SessionEvent::Task {
                    { transcript::TaskChange::Started { transcript::Shared<transcript::TaskStart>::make(
                        { .stamp = stamp(17, true), .id = shared_text("k2") }) } } } },
            { "task_started(k1,15)", "evidence(16,sub)", "remove_task(k1)", "bump" } },
        { "title before anything else", { SessionEvent::Title { "Named" } }, { "bump" } },
    };
    for (const Case& c : cases) {
        // Every row shares one EXPECT line, so the trace is what tells which row failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(observed(c.events), c.expected);
    }
}

// The counterpart of the Interrupted marker in the table above: with a question open, the same
// event at time 10 still logs its checkpoint, evidence and bump, but set_turn(2) must be absent.
TEST(ObserveClaude, AnOpenQuestionKeepsTheTurnWithTheUser)
{
    test::RecordingTracker tracker;
    // Has to be set before the event is replayed, since the decision about the turn is taken while
    // the marker is handled.
    tracker.questions_open = true;
    observed({ marker({ transcript::MarkerKind::Interrupted {} }, stamp(10)) }, tracker);
    EXPECT_EQ(tracker.calls, (Calls { "checkpoint(7,-,10)", "evidence(10,main)", "bump" }));
}

// Each row wraps one record in a plan event at time 1 from source 7. The subagent flag goes into
// the stamp, which is how a record is told apart from one of the main session.
TEST(ObserveClaude, PlanRecords)
{
    using Kind = plan_records::PlanRecordKind;
    const auto text = [](std::string value) { return shared_text(std::move(value)); };
    const std::vector<plan_records::PlanItem> items { { text("Read"), plan_records::ItemStatus::Completed } };
    struct Case {
        std::string name;
        Kind kind;
        bool subagent;
        Calls expected;
    };
    const Case cases[] = {
        { "checklist", { Kind::PlanUpdate { items, text("t1"), text("Scope") } }, false,
            { "add_plan_tool(t1)", "plan_op(7,1,replace[Read:2|Scope])" } },
        { "advance", { Kind::PlanAdvance { text("t1") } }, false,
            { "add_plan_tool(t1)", "plan_op(7,1,advance)" } },
        { "step marks", { Kind::PlanMarks { { 1, 2 }, 3, std::nullopt } }, false,
            { "plan_op(7,1,complete[1,2,|3])" } },
        { "todos", { Kind::TodoList { items } }, false, { "plan_op(7,1,snapshot[Read:2])" } },
        { "plan file", { Kind::PlanPath { text("/p/plan.md") } }, false,
            { "set_document(file:/p/plan.md)" } },
        { "plan shown", { Kind::PlanExit { text("t9"), text("/p/plan.md") } }, false,
            { "set_document(file:/p/plan.md)", "exit_plan(t9,1)" } },
        { "plan shown without a file", { Kind::PlanExit { std::nullopt, std::nullopt } }, false,
            { "exit_plan(-,1)" } },
        { "chapter", { Kind::Chapter { text("Part two") } }, false, { "checkpoint(0,Part two,1)" } },
        { "wrap-up", { Kind::WrapUp { text("Done"), text("Ship?"), false } }, false,
            { "wrap_up(7,Done,Ship?,free,1)" } },
        { "step report", { Kind::StepReport { text("t1"), { plan_records::StepNotice::Updated { 2, 5 } } } },
            false, { "step_report(t1,7,1,2,5)" } },
        { "plan shown report", { Kind::StepReport { text("t1"), { plan_records::StepNotice::Shown { 4 } } } },
            false, { "step_report(t1,7,1,-,4)" } },
        { "a subagent's checklist is its own", { Kind::PlanUpdate { items, text("t1"), std::nullopt } }, true,
            {} },
        { "a subagent's tool detail", { Kind::ToolDetail { text("t1"), text("src/a.rs") } }, true,
            { "tool_detail(t1,src/a.rs)" } },
        { "a subagent's pull request", { Kind::PullRequest { 42, text("https://x/pull/42") } }, true,
            { "pull_request(42,1)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One event and a new tracker per row, so an empty expected list means that the record
        // itself was ignored, not that an earlier row had already applied it.
        EXPECT_EQ(observed({ plan(c.kind, stamp(1, c.subagent)) }), c.expected);
    }
}

// Branch and folder arrive in the same stamps but follow opposite rules: the branch may change
// during a session, whereas the folder stays where the session began.
TEST(ObserveClaude, TheBranchFollowsTheSessionTheFolderIsKept)
{
    test::RecordingTracker tracker;
    // The second stamp has a folder but no branch, the third belongs to a subagent, and the fourth
    // has a branch but no folder. At the end the branch is the newest main one, "feature", and the
    // folder is still "/w/first" although "/w/second" and "/w/sub" came later.
    observed({ SessionEvent::Prompt { stamp(1, false, "main", "/w/first"), "a" },
                 SessionEvent::Prompt { stamp(2, false, std::nullopt, "/w/second"), "b" },
                 SessionEvent::Prompt { stamp(3, true, "sub-branch", "/w/sub"), "c" },
                 SessionEvent::Prompt { stamp(4, false, "feature"), "d" } },
        tracker);
    // Two dereferences: one for a field that may be unset, one for the text it holds.
    EXPECT_EQ(**tracker.session.branch, "feature");
    EXPECT_EQ(**tracker.session.cwd, "/w/first");
    // Reuses the tracker, so the title lands in a session that already has a branch and a folder.
    observed({ SessionEvent::Title { "Renamed" } }, tracker);
    EXPECT_EQ(**tracker.session.title, "Renamed");

    // The summary is filled by position, and the checks below show where the values go: "id1" to
    // the id, "app" to the project, "Title" to the title and "/w/app" to the folder. The branch
    // must stay unset, not become an empty text.
    live_diff::sessions::SessionSummary summary { "id1", "/t/id1.jsonl", "app", "Title", "/w/app", {} };
    const model::SessionInfo info = claude::session_info(summary);
    EXPECT_EQ(**info.id, "id1");
    EXPECT_EQ(**info.project, "app");
    EXPECT_EQ(**info.title, "Title");
    EXPECT_EQ(**info.cwd, "/w/app");
    EXPECT_FALSE(info.branch);
}

// The Codex twin of observed(): records go in order to the caller's tracker, and the returned log
// also holds whatever was logged before.
Calls applied(const std::vector<CodexRecord>& records, test::RecordingTracker& tracker)
{
    for (const CodexRecord& record : records)
        codex::apply(tracker, record);
    return tracker.calls;
}

// Codex records take their own path into the same tracker interface, so the logs read like the
// Claude ones and can be compared with them.
TEST(ApplyCodex, RecordsAsTrackerChanges)
{
    const auto text = [](std::string value) { return shared_text(std::move(value)); };
    struct Case {
        std::string name;
        CodexRecord record;
        Calls expected;
    };
    // A turn end with time 3 first closes open tools, questions and proposals and then passes the
    // turn on; without a time that first step is skipped and only the evidence, set_turn(2) and
    // bump remain. The leading bool of the tool records means failure: true logs "failed", false
    // logs "ok". Fields are reordered on the way, so ToolStarted { d, c1, exec, 5 } is logged as
    // c1,exec,d,5. An item with a default status prints as a:0.
    const Case cases[] = {
        { "prompt", { CodexRecord::Prompt { std::nullopt, 1 } }, { "prompt(-,1)" } },
        { "turn start", { CodexRecord::TurnStarted { 2 } },
            { "set_wrapped(no)", "set_turn(1)", "evidence(2,main)", "bump" } },
        { "turn end with a time", { CodexRecord::TurnComplete { 3 } },
            { "end_open_tools(3)", "clear_questions", "clear_proposals", "bump", "evidence(3,main)",
                "set_turn(2)", "bump" } },
        { "turn end without a time", { CodexRecord::TurnComplete { std::nullopt } },
            { "evidence(-,main)", "set_turn(2)", "bump" } },
        { "checklist", { CodexRecord::PlanUpdate { 99, { { text("a"), {} } }, 4 } },
            { "set_turn(1)", "evidence(4,main)", "bump", "plan_op(99,4,snapshot[a:0])" } },
        { "tool start", { CodexRecord::ToolStarted { text("d"), text("c1"), text("exec"), 5 } },
            { "tool_started(c1,exec,d,5,main)" } },
        { "tool end", { CodexRecord::ToolEnded { true, text("c1"), 6 } }, { "tool_ended(c1,6,failed)" } },
        { "finished item",
            { CodexRecord::ToolCompleted { false, std::nullopt, 1, 2, text("i1"), text("FileChange") } },
            { "tool_completed(i1,FileChange,-,1,2,ok,main)" } },
        { "plan document", { CodexRecord::PlanDocument { text("Plan"), text("# Plan"), 7 } },
            { "set_document(inline:Plan:# Plan)", "checkpoint(1,-,7)" } },
        { "compaction", { CodexRecord::Compacted { 8 } }, { "checkpoint(6,-,8)" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turn state changes what is logged, so a tracker shared between rows would let one record
        // hide the set_turn of the next.
        test::RecordingTracker tracker;
        EXPECT_EQ(applied({ c.record }, tracker), c.expected);
    }
}

// Two rules that depend on earlier state, which the table of single records cannot show: an open
// question blocks turn changes, and session metadata resets the tracker just once per session id.
TEST(ApplyCodex, QuestionsHoldTheTurnAndTheSessionResetsOnlyWhenNew)
{
    const auto text = [](std::string value) { return shared_text(std::move(value)); };
    test::RecordingTracker tracker;
    tracker.questions_open = true;
    // Both the flag and the turn state describe a user being asked. Compared with the table,
    // TurnComplete now loses its set_turn(2) and PlanUpdate its set_turn(1), while evidence, bump
    // and the plan change itself still go through.
    tracker.turn_state = model::TurnState::AskingUser;
    applied({ { CodexRecord::TurnComplete { std::nullopt } },
                { CodexRecord::PlanUpdate { 1, { { text("a"), {} } }, 2 } } },
        tracker);
    EXPECT_EQ(tracker.calls,
        (Calls { "evidence(-,main)", "bump", "evidence(2,main)", "bump", "plan_op(1,2,snapshot[a:0])" }))
        << "an open question keeps the turn with the user";

    // Clears the log as well as the question state; otherwise the calls from the first half would
    // stand in front of the resets.
    tracker = {};
    // The repeated s1 adds no second reset. The project is taken from the last part of the folder,
    // so "/w/app" gives app, while "/" has no such part and gives "-" although the folder itself
    // is kept. Missing values in s2 reach the reset as unset and are not filled from s1.
    applied({ { CodexRecord::SessionMeta { text("/w/app"), text("main"), text("s1") } },
                { CodexRecord::SessionMeta { text("/w/app"), text("main"), text("s1") } },
                { CodexRecord::SessionMeta { std::nullopt, std::nullopt, text("s2") } },
                { CodexRecord::SessionMeta { text("/"), std::nullopt, text("s3") } } },
        tracker);
    EXPECT_EQ(tracker.calls, (Calls { "reset(s1,app,main,/w/app)", "reset(s2,-,-,-)", "reset(s3,-,-,/)" }));
}

} // namespace
} // namespace plan_view
