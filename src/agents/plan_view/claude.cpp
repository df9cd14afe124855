/*
 * Turns owned session events into calls on a plan tracker. `observe` takes one event at a time: a
 * title is stored directly, other events first refresh the session's branch and folder and then go
 * to the handler for their kind. The handlers keep no state of their own; everything lasting is in
 * the tracker, so events have to arrive in session order. Much of the branching separates the main
 * session from its subagents, whose stamps are marked `sidechain`. `session_info` builds the
 * session's details from a stored summary instead of from events.
 */
#include "agents/plan_view/claude.hpp"

namespace plan_view::claude {

namespace transcript = live_diff::transcript;
namespace plan_records = live_diff::plan_records;

using model::CheckpointKind;
using model::PlanOp;
using model::TurnState;
using transcript::ActivityKind;
using transcript::SessionEvent;
using transcript::shared_text;
using transcript::SharedText;

namespace {

constexpr std::string_view PLAN_TOOL_SUFFIX = "__update_plan";

// The suffix is 13 characters long, so the shortest name that passes is the suffix itself.
// "mcp__x__update_plan" passes; "update_plan", without the leading underscores, does not.
bool is_plan_tool(std::string_view name)
{
    return name.size() >= 13 && name.ends_with(PLAN_TOOL_SUFFIX);
}

// The branch follows the session; the working folder is the one it started in.
void follow_place(model::TrackerOps& tracker, const transcript::Stamp& stamp)
{
    model::SessionInfo& info = tracker.info();
    // The texts are compared, not the handles, so a new shared text is made only when the branch
    // really differs. A stamp without a branch leaves the last known one in place.
    if (stamp.git_branch && (!info.branch || **info.branch != *stamp.git_branch))
        info.branch = shared_text(*stamp.git_branch);
    // The first folder wins: once `cwd` is set, later stamps do not change it.
    if (!info.cwd && stamp.cwd)
        info.cwd = shared_text(*stamp.cwd);
}

void remember_plan_tool(model::TrackerOps& tracker, const std::optional<SharedText>& id)
{
    if (id)
        tracker.add_plan_tool(*id);
}

// Errors and compactions are dealt with first and return, so neither reaches the tool start or the
// turn handling below.
void observe_activity(model::TrackerOps& tracker, const SessionEvent::Activity& activity)
{
    const std::optional<int64_t> time = activity.stamp.time_ms;
    const bool subagent = activity.stamp.sidechain;
    const std::optional<SharedText>& tool_use_id = activity.detail.tool_use_id;
    // The last argument marks the call as failed; a `ToolDone` marker ends a call with false
    // instead. An error without a call id changes nothing here.
    if (activity.kind == ActivityKind::Error) {
        if (tool_use_id)
            tracker.tool_ended(*tool_use_id, time, true);
        return;
    }
    if (activity.kind == ActivityKind::Compacting) {
        if (!subagent)
            tracker.checkpoint(CheckpointKind::Compaction, std::nullopt, time);
        return;
    }
    // A start needs both a name and an id, since the id is what a later end is matched by. The id
    // is noted as a plan tool before the start is reported, so the tracker already has it by then.
    if (activity.tool && tool_use_id) {
        if (is_plan_tool(*activity.tool))
            tracker.add_plan_tool(*tool_use_id);
        tracker.tool_started(*tool_use_id, shared_text(*activity.tool), std::nullopt, time, subagent);
    }
    // A subagent's work counts as evidence but stops here: its `EndTurn` must not be taken for the
    // end of the main session's turn.
    if (subagent) {
        tracker.evidence(time, true);
        tracker.bump_revision();
        return;
    }
    // A missing stop reason compares unequal to `EndTurn` and so gives false.
    tracker.activity(time, activity.detail.stop_reason == transcript::StopReason::EndTurn);
}

void observe_marker(model::TrackerOps& tracker, const SessionEvent::Marker& marker)
{
    const std::optional<int64_t> time = marker.stamp.time_ms;
    const bool subagent = marker.stamp.sidechain;
    if (const auto* done = marker.kind.get<transcript::MarkerKind::ToolDone>()) {
        // Subagent calls are ended too, because `observe_activity` also starts them.
        tracker.tool_ended(done->tool_use_id, time, false);
    } else if (marker.kind.get<transcript::MarkerKind::Interrupted>()) {
        tracker.checkpoint(CheckpointKind::Interruption, std::nullopt, time);
        tracker.evidence(time, false);
        // With questions open the turn state is left as it is; only without them does an
        // interruption end the turn.
        if (!tracker.has_questions())
            tracker.set_turn(TurnState::TurnEnded);
        tracker.bump_revision();
    } else if (marker.kind.get<transcript::MarkerKind::Compacted>()) {
        if (!subagent)
            tracker.checkpoint(CheckpointKind::Compaction, std::nullopt, time);
    }
}

// Tasks of subagents are skipped at both the start and the finish, so the tracker neither gains
// nor loses one on their account. A finish is matched to its start by `task_id`.
void observe_task(model::TrackerOps& tracker, const transcript::TaskChange& change)
{
    if (const auto* started = change.get<transcript::TaskChange::Started>()) {
        if (!started->start->stamp.sidechain)
            tracker.task_started(started->start->id, started->start->stamp.time_ms);
    } else if (const auto* finished = change.get<transcript::TaskChange::Finished>()) {
        if (finished->finish->stamp.sidechain)
            return;
        tracker.evidence(finished->finish->stamp.time_ms, true);
        tracker.remove_task(finished->finish->task_id);
        tracker.bump_revision();
    }
}

void observe_plan(model::TrackerOps& tracker, const plan_records::PlanRecord& record)
{
    using Kind = plan_records::PlanRecordKind;
    const std::optional<int64_t> time = record.stamp.time_ms;
    // Passed on with each plan operation, wrap-up and step report, as the place in the transcript
    // it came from.
    const uint64_t source = record.position;
    const Kind& kind = record.kind;
    // A subagent's plan is its own, not the session's; its tool details and pull requests still count.
    if (record.stamp.sidechain && !kind.is<Kind::ToolDetail>() && !kind.is<Kind::PullRequest>())
        return;
    // In the branches that carry a call id, the id is remembered before the operation is applied.
    if (const auto* update = kind.get<Kind::PlanUpdate>()) {
        remember_plan_tool(tracker, update->tool_use_id);
        tracker.plan_op(source, time, PlanOp { PlanOp::Replace { update->items, update->scope } });
    } else if (const auto* advance = kind.get<Kind::PlanAdvance>()) {
        remember_plan_tool(tracker, advance->tool_use_id);
        tracker.plan_op(source, time, PlanOp { PlanOp::Advance {} });
    } else if (const auto* marks = kind.get<Kind::PlanMarks>()) {
        remember_plan_tool(tracker, marks->tool_use_id);
        tracker.plan_op(source, time, PlanOp { PlanOp::Complete { marks->done, marks->start } });
    } else if (const auto* todos = kind.get<Kind::TodoList>()) {
        tracker.plan_op(source, time, PlanOp { PlanOp::Snapshot { todos->items } });
    } else if (const auto* path = kind.get<Kind::PlanPath>()) {
        tracker.set_document(model::PlanDocument { model::PlanDocument::File { path->path } });
    } else if (const auto* exit = kind.get<Kind::PlanExit>()) {
        // The document is set before the exit is reported, so the tracker has the new path by
        // then. An exit without a path keeps the document set earlier.
        if (exit->path)
            tracker.set_document(model::PlanDocument { model::PlanDocument::File { *exit->path } });
        tracker.exit_plan(exit->tool_use_id, time);
    } else if (const auto* chapter = kind.get<Kind::Chapter>()) {
        tracker.checkpoint(CheckpointKind::Chapter, chapter->title, time);
    } else if (const auto* wrap_up = kind.get<Kind::WrapUp>()) {
        tracker.wrap_up(source, wrap_up->recap, wrap_up->ask, wrap_up->blocked, time);
    } else if (const auto* detail = kind.get<Kind::ToolDetail>()) {
        tracker.tool_detail(detail->tool_use_id, detail->detail);
    } else if (const auto* report = kind.get<Kind::StepReport>()) {
        // `Updated` gives both step and total. `Shown` gives only a count: a count of 5 is
        // reported as no step with a total of 5.
        if (const auto* updated = std::get_if<plan_records::StepNotice::Updated>(&report->report.value))
            tracker.step_report(report->tool_use_id, source, time, updated->step, updated->total);
        else if (const auto* shown = std::get_if<plan_records::StepNotice::Shown>(&report->report.value))
            tracker.step_report(report->tool_use_id, source, time, std::nullopt, shown->count);
    } else if (const auto* pull = kind.get<Kind::PullRequest>()) {
        tracker.pull_request(pull->number, time);
    }
}

} // namespace

void observe(model::TrackerOps& tracker, const SessionEvent& event)
{
    if (const auto* title = event.get<SessionEvent::Title>()) {
        tracker.info().title = shared_text(title->title);
        tracker.bump_revision();
        return;
    }
    // Null for events without a stamp. Subagent stamps are kept out of `follow_place`, so a
    // subagent working elsewhere does not move the session's branch or folder.
    const transcript::Stamp* stamp = event.stamp();
    if (stamp && !stamp->sidechain)
        follow_place(tracker, *stamp);
    if (const auto* prompt = event.get<SessionEvent::Prompt>()) {
        tracker.prompt(shared_text(prompt->text), prompt->stamp.time_ms);
    } else if (const auto* edit = event.get<SessionEvent::Edit>()) {
        // A main-session edit is already tracked as the tool call that made it.
        if (edit->edit->stamp.sidechain) {
            tracker.evidence(edit->edit->stamp.time_ms, true);
            tracker.bump_revision();
        }
    } else if (const auto* activity = event.get<SessionEvent::Activity>()) {
        observe_activity(tracker, *activity);
    } else if (const auto* marker = event.get<SessionEvent::Marker>()) {
        observe_marker(tracker, *marker);
    } else if (const auto* task = event.get<SessionEvent::Task>()) {
        observe_task(tracker, task->change);
    } else if (const auto* plan = event.get<SessionEvent::Plan>()) {
        observe_plan(tracker, *plan->record);
    }
}

// Copies every text, so the result does not depend on `summary`. A missing title or folder stays
// unset, which lets `observe` fill it in from later events; the branch is not set here at all.
model::SessionInfo session_info(const live_diff::sessions::SessionSummary& summary)
{
    model::SessionInfo info;
    info.id = shared_text(summary.id);
    if (summary.title)
        info.title = shared_text(*summary.title);
    info.project = shared_text(summary.project);
    if (summary.cwd)
        info.cwd = shared_text(*summary.cwd);
    return info;
}

} // namespace plan_view::claude
