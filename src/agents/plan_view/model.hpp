// The plan tracker's vocabulary as the session readers fill it, and `TrackerOps`: the operations and fields
// of a plan tracker that the readers' observers drive. The tracker itself lives with plan tracking; the
// readers reach it only through this interface, so they build and test without it.
#pragma once

#include "agents/live_diff/plan_records.hpp"
#include "agents/live_diff/transcript_base.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace plan_view::model {

using live_diff::plan_records::PlanItem;
using live_diff::transcript::SharedText;

/// The agent a session belongs to; stored as one byte and only ever compared.
enum class AgentKind : uint8_t { Claude = 0, Codex = 1, Myrd = 2 };

/// The identity of the session a tracker follows.
struct SessionInfo {
    /// Milliseconds since the Unix epoch of the earliest evidence.
    std::optional<int64_t> started;
    std::optional<SharedText> id;
    std::optional<SharedText> title;
    /// The last component of the working folder.
    std::optional<SharedText> project;
    std::optional<SharedText> branch;
    std::optional<SharedText> cwd;
    /// The first non-empty prompt; the readers never set it.
    std::optional<SharedText> goal;

    bool operator==(const SessionInfo&) const = default;
};

/// A session's own plan document: a file on disk, or a plan held as text in the session.
struct PlanDocument {
    struct File {
        SharedText path;
        bool operator==(const File&) const = default;
    };
    struct Inline {
        SharedText title;
        SharedText text;
        bool operator==(const Inline&) const = default;
    };
    std::variant<File, Inline> value;

    bool operator==(const PlanDocument&) const = default;
};

enum class TurnState : uint8_t { Quiet = 0, Busy = 1, TurnEnded = 2, AskingUser = 3 };

enum class CheckpointKind : uint8_t {
    Chapter = 0,
    PlanProposed = 1,
    PlanApproved = 2,
    PlanSentBack = 3,
    WrapUp = 4,
    PullRequest = 5,
    Compaction = 6,
    Interruption = 7,
    TurnDone = 8,
};

/// One change of a session's checklist, replayed by the tracker in source order.
struct PlanOp {
    /// A new checklist with its title note.
    struct Replace {
        std::vector<PlanItem> items;
        std::optional<SharedText> title;
        bool operator==(const Replace&) const = default;
    };
    /// Finish the step in progress and start the next pending one.
    struct Advance {
        bool operator==(const Advance&) const = default;
    };
    /// Finish these 1-based steps and start `start`.
    struct Complete {
        std::vector<uint32_t> steps;
        std::optional<uint32_t> start;
        bool operator==(const Complete&) const = default;
    };
    /// The whole checklist as it stands now.
    struct Snapshot {
        std::vector<PlanItem> items;
        bool operator==(const Snapshot&) const = default;
    };
    struct Finish {
        bool operator==(const Finish&) const = default;
    };
    struct StepReport {
        std::optional<uint32_t> step;
        uint32_t total = 0;
        bool operator==(const StepReport&) const = default;
    };

    std::variant<Replace, Advance, Complete, Snapshot, Finish, StepReport> value;

    bool operator==(const PlanOp&) const = default;
};

/// What the Codex and Claude Code observers do to a plan tracker: its operations, and the few fields they
/// read or set directly. Times are optional milliseconds since the Unix epoch; `subagent` marks what a
/// side chain of the session did. A tracker is used by one thread at a time.
class TrackerOps {
public:
    using Time = std::optional<int64_t>;

    virtual ~TrackerOps() = default;

    virtual void reset(SessionInfo info) = 0;
    virtual void prompt(std::optional<SharedText> text, Time time) = 0;
    virtual void evidence(Time time, bool subagent) = 0;
    virtual void activity(Time time, bool turn_over) = 0;
    virtual void tool_started(
        SharedText id, SharedText name, std::optional<SharedText> detail, Time time, bool subagent)
        = 0;
    virtual void tool_ended(const SharedText& id, Time time, bool failed) = 0;
    virtual void tool_completed(SharedText id, SharedText name, std::optional<SharedText> detail,
        int64_t started, int64_t ended, bool failed, bool subagent)
        = 0;
    virtual void tool_detail(const SharedText& id, SharedText detail) = 0;
    virtual void task_started(SharedText id, Time time) = 0;
    virtual void checkpoint(CheckpointKind kind, std::optional<SharedText> text, Time time) = 0;
    virtual void exit_plan(std::optional<SharedText> tool_id, Time time) = 0;
    virtual void wrap_up(
        uint64_t order, SharedText text, std::optional<SharedText> extra, bool blocked, Time time)
        = 0;
    virtual void pull_request(uint32_t number, Time time) = 0;
    virtual void step_report(
        const SharedText& key, uint64_t order, Time time, std::optional<uint32_t> step, uint32_t total)
        = 0;
    virtual void plan_op(uint64_t order, Time time, PlanOp change) = 0;
    virtual void set_document(PlanDocument document) = 0;

    virtual const SessionInfo& info() const = 0;
    /// For the branch, working folder and title that the observers keep up to date.
    virtual SessionInfo& info() = 0;
    virtual TurnState turn() const = 0;
    virtual void set_turn(TurnState turn) = 0;
    /// The agent handed the session back and waits for the user.
    virtual void set_wrapped(bool wrapped) = 0;
    virtual void bump_revision() = 0;
    /// Whether a question or plan approval tool call is still open.
    virtual bool has_questions() const = 0;
    virtual void clear_questions() = 0;
    virtual void clear_proposals() = 0;
    /// Ends every open tool call at `time`, or at its own start when that is later.
    virtual void end_open_tools(int64_t time) = 0;
    /// A plan tool whose result may carry step reports.
    virtual void add_plan_tool(SharedText id) = 0;
    /// A background task or subagent that finished.
    virtual void remove_task(const SharedText& id) = 0;
};

} // namespace plan_view::model
