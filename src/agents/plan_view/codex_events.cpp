// Codex records in the vocabulary of the brain views, and as changes of a plan tracker.
#include "agents/plan_view/codex.hpp"

#include "agents/plan_view/disk.hpp"

#include <algorithm>
#include <utility>

namespace plan_view::codex {

namespace transcript = live_diff::transcript;
namespace plan_records = live_diff::plan_records;

using model::CheckpointKind;
using model::TurnState;
using transcript::ActivityKind;

namespace {

// Holds a reference to the place rather than a copy, and each stamp copies the working directory
// and branch from it when the event is built. The place is therefore read as the latest session
// record left it, and events already handed out don't change when it moves.
struct EventMaker {
    const CodexPlace& place;

    transcript::Stamp stamp(std::optional<int64_t> time) const
    {
        return transcript::Stamp { time, place.cwd, place.branch, false };
    }

    // The activity's usage is left unset here; brain_events fills it in afterwards, once all
    // events of the record exist.
    SessionEvent activity(std::optional<int64_t> time, ActivityKind kind, std::optional<std::string> tool,
        std::optional<SharedText> tool_use_id, std::optional<transcript::StopReason> stop) const
    {
        SessionEvent::Activity activity;
        activity.stamp = stamp(time);
        activity.tool = std::move(tool);
        activity.detail.tool_use_id = std::move(tool_use_id);
        activity.detail.stop_reason = stop;
        activity.kind = kind;
        return activity;
    }

    // The source is the byte offset of the rollout line the record came from, or 0 from callers
    // that have none.
    SessionEvent plan(std::optional<int64_t> time, plan_records::PlanRecordKind kind, uint64_t source) const
    {
        return SessionEvent::Plan { transcript::Shared<plan_records::PlanRecord>::make(
            plan_records::PlanRecord { stamp(time), std::move(kind), source }) };
    }

    // A failure names the call it ends; a success is the marker that closes it.
    SessionEvent tool_end(std::optional<int64_t> time, const SharedText& id, bool failed) const
    {
        // A failure becomes an activity, so the usage loop in brain_events meets it and has to
        // pass over it by its kind. A success becomes a marker, which that loop never considers.
        if (failed)
            return activity(time, ActivityKind::Error, std::nullopt, id, std::nullopt);
        return SessionEvent::Marker { stamp(time),
            transcript::MarkerKind { transcript::MarkerKind::ToolDone { id } } };
    }

    // The text travels as its own plan record tied to the call by its id, because the activity
    // carries only the tool's name and id.
    SessionEvent detail(std::optional<int64_t> time, const SharedText& id, const SharedText& text) const
    {
        return plan(
            time, plan_records::PlanRecordKind { plan_records::PlanRecordKind::ToolDetail { id, text } }, 0);
    }
};

// The first dereference opens the optional, the second the shared text. The result is a plain
// string copy, as the place and the prompt event hold strings.
std::optional<std::string> text_of(const std::optional<SharedText>& text)
{
    if (!text)
        return std::nullopt;
    return **text;
}

} // namespace

// Turns the record into events in the visit, then gives waiting token usage to the first suitable
// one. Turn starts and plan documents have no branch here and yield nothing. The place must be the
// same object for a lane's records, given in order, since session and token records speak only
// through it.
std::vector<SessionEvent> brain_events(const CodexRecord& record, CodexPlace& place)
{
    const EventMaker make { place };
    std::vector<SessionEvent> events;
    std::visit(
        [&](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, CodexRecord::SessionMeta>) {
                // All three fields are overwritten, so a session record without a directory or
                // branch clears the old values instead of letting later stamps inherit them.
                place.session = item.id;
                place.cwd = text_of(item.cwd);
                place.branch = text_of(item.branch);
            } else if constexpr (std::is_same_v<T, CodexRecord::Prompt>) {
                // A prompt without text still gives an event, with an empty string, so the views
                // learn that the user spoke.
                events.push_back(
                    SessionEvent::Prompt { make.stamp(item.time), text_of(item.text).value_or("") });
            } else if constexpr (std::is_same_v<T, CodexRecord::TurnComplete>) {
                // The end of a turn is told as a Responding activity whose stop reason is EndTurn;
                // being an activity, it can also take the usage of the turn's last call.
                events.push_back(make.activity(item.time, ActivityKind::Responding, std::nullopt,
                    std::nullopt, transcript::StopReason::EndTurn));
            } else if constexpr (std::is_same_v<T, CodexRecord::PlanUpdate>) {
                // Two events for one record: the activity shows the agent planning, the plan
                // record carries the items and the line's offset. The activity comes first and is
                // the one that can carry usage.
                events.push_back(make.activity(
                    item.time, ActivityKind::Planning, "update_plan", std::nullopt, std::nullopt));
                events.push_back(make.plan(item.time,
                    plan_records::PlanRecordKind { plan_records::PlanRecordKind::TodoList { item.items } },
                    item.source));
            } else if constexpr (std::is_same_v<T, CodexRecord::ToolStarted>) {
                events.push_back(make.activity(
                    item.time, codex_tool_kind(*item.name), *item.name, item.call_id, std::nullopt));
                if (item.detail)
                    events.push_back(make.detail(item.time, item.call_id, *item.detail));
            } else if constexpr (std::is_same_v<T, CodexRecord::ToolEnded>) {
                events.push_back(make.tool_end(item.time, item.call_id, item.failed));
            } else if constexpr (std::is_same_v<T, CodexRecord::ToolCompleted>) {
                // A finished item is replayed as start, detail and end, so it reads like a started
                // and an ended record. With a detail that makes three events, the most one record
                // gives.
                events.push_back(make.activity(
                    item.start, codex_tool_kind(*item.name), *item.name, item.id, std::nullopt));
                if (item.detail)
                    events.push_back(make.detail(item.start, item.id, *item.detail));
                events.push_back(make.tool_end(item.end, item.id, item.failed));
            } else if constexpr (std::is_same_v<T, CodexRecord::Compacted>) {
                events.push_back(make.activity(
                    item.time, ActivityKind::Compacting, std::nullopt, std::nullopt, std::nullopt));
            } else if constexpr (std::is_same_v<T, CodexRecord::TokenCount>) {
                // A repeated total means the same count was written again; taking it would charge
                // one call twice. The return leaves only the lambda, with no events made. Before
                // the first count the optional is empty and equals no number, so even a total of 0
                // is taken.
                if (place.counted_total == item.total)
                    return;
                place.counted_total = item.total;
                // The rollout counts cached tokens inside the input, while the usage keeps them
                // apart: input 12,000 with 9,000 cached gives input 3,000 and cache_read 9,000.
                // The min keeps the unsigned subtraction from wrapping when cached exceeds input.
                // A newer count replaces one still waiting.
                place.usage = transcript::TokenUsage {
                    .input_total = item.input,
                    .output = item.output,
                    .thinking = item.reasoning,
                    .input = item.input - std::min(item.cached, item.input),
                    .cache_creation = 0,
                    .cache_read = item.cached,
                };
            }
        },
        record.value);
    // A call's tokens are counted after its items: they ride on the agent's next step, once. Not on a
    // failure or a compaction, whose context is not the call's.
    if (place.usage) {
        // When no event qualifies, the usage stays in the place and waits for a later record.
        for (SessionEvent& event : events) {
            auto* activity = event.get<SessionEvent::Activity>();
            if (activity && activity->kind != ActivityKind::Error
                && activity->kind != ActivityKind::Compacting) {
                // The exchange empties the place as it hands the usage over, so no later activity
                // can report the same call. For a completed tool this is the start activity.
                activity->usage = std::exchange(place.usage, std::nullopt);
                break;
            }
        }
    }
    return events;
}

// Each record kind maps to calls on the tracker; token counts have no branch and change nothing.
// Records should come in file order, as a session record may reset the tracker that the following
// ones fill.
void apply(model::TrackerOps& tracker, const CodexRecord& record)
{
    std::visit(
        [&tracker](const auto& item) {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<T, CodexRecord::SessionMeta>) {
                // The same session read again from its start, or resumed, keeps what the tracker knows.
                if (tracker.info().id == item.id)
                    return;
                model::SessionInfo info;
                info.id = item.id;
                // The project label comes from the last component of the working directory and
                // stays unset when there is no directory or no such component.
                if (item.cwd) {
                    if (std::optional<std::string> label = disk::last_component(**item.cwd))
                        info.project = transcript::shared_text(std::move(*label));
                }
                info.branch = item.branch;
                info.cwd = item.cwd;
                tracker.reset(std::move(info));
            } else if constexpr (std::is_same_v<T, CodexRecord::Prompt>) {
                tracker.prompt(item.text, item.time);
            } else if constexpr (std::is_same_v<T, CodexRecord::TurnStarted>) {
                // The start of a turn takes back a wrapped state and marks the session busy,
                // whatever the turn state was before.
                tracker.set_wrapped(false);
                tracker.set_turn(TurnState::Busy);
                tracker.evidence(item.time, false);
                tracker.bump_revision();
            } else if constexpr (std::is_same_v<T, CodexRecord::TurnComplete>) {
                // Tools left open are ended at the turn's own time, so this needs a time.
                // Questions and proposals are dropped here too, before the check for questions
                // below decides the turn state.
                if (item.time) {
                    tracker.end_open_tools(*item.time);
                    tracker.clear_questions();
                    tracker.clear_proposals();
                    if (tracker.turn() == TurnState::AskingUser)
                        tracker.set_turn(TurnState::TurnEnded);
                    tracker.bump_revision();
                }
                tracker.evidence(item.time, false);
                // For a record without a time nothing was cleared above, so questions still open
                // keep the turn state as it is.
                if (!tracker.has_questions())
                    tracker.set_turn(TurnState::TurnEnded);
                tracker.bump_revision();
            } else if constexpr (std::is_same_v<T, CodexRecord::PlanUpdate>) {
                // A plan update shows the agent at work, but must not hide that it is waiting for
                // the user's answer.
                if (tracker.turn() != TurnState::AskingUser)
                    tracker.set_turn(TurnState::Busy);
                tracker.evidence(item.time, false);
                tracker.bump_revision();
                // The record holds the full list, so it goes in as a snapshot rather than as
                // single changes, with its line offset as the source.
                tracker.plan_op(
                    item.source, item.time, model::PlanOp { model::PlanOp::Snapshot { item.items } });
            } else if constexpr (std::is_same_v<T, CodexRecord::ToolStarted>) {
                tracker.tool_started(item.call_id, item.name, item.detail, item.time, false);
            } else if constexpr (std::is_same_v<T, CodexRecord::ToolEnded>) {
                tracker.tool_ended(item.call_id, item.time, item.failed);
            } else if constexpr (std::is_same_v<T, CodexRecord::ToolCompleted>) {
                tracker.tool_completed(
                    item.id, item.name, item.detail, item.start, item.end, item.failed, false);
            } else if constexpr (std::is_same_v<T, CodexRecord::PlanDocument>) {
                // The document's text is handed over inline, and is set before the checkpoint that
                // marks it as proposed.
                tracker.set_document(
                    model::PlanDocument { model::PlanDocument::Inline { item.title, item.text } });
                tracker.checkpoint(CheckpointKind::PlanProposed, std::nullopt, item.time);
            } else if constexpr (std::is_same_v<T, CodexRecord::Compacted>) {
                tracker.checkpoint(CheckpointKind::Compaction, std::nullopt, item.time);
            }
        },
        record.value);
}

} // namespace plan_view::codex
