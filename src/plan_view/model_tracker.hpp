// The live plan model of one agent session: identity and goal, the checklists with the time and tool calls
// of each step, checkpoints, the agent's active time and a status code. A plain value: no threads, no I/O;
// one thread owns it at a time.
#pragma once

#include "agents/plan_view/model.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace plan_view::model {

using live_diff::plan_records::ItemStatus;

struct Checkpoint {
    std::optional<int64_t> time;
    std::optional<SharedText> text;
    CheckpointKind kind = CheckpointKind::Chapter;
    bool operator==(const Checkpoint&) const = default;
};

/// The label a view shows for a checkpoint kind.
std::string_view checkpoint_label(CheckpointKind kind);

struct ToolCall {
    SharedText id;
    SharedText name;
    std::optional<SharedText> detail;
    int64_t started = 0;
    std::optional<int64_t> ended;
    bool failed = false;
    bool subagent = false;
    bool operator==(const ToolCall&) const = default;
};

struct Step {
    std::optional<int64_t> started;
    std::optional<int64_t> ended;
    SharedText text;
    ItemStatus status;
    bool operator==(const Step&) const = default;
};

struct PlanRun {
    std::optional<int64_t> started;
    std::optional<int64_t> ended;
    std::vector<Step> steps;
    std::optional<SharedText> title;

    /// The steps rebuilt from a whole checklist, keeping the times of steps whose text is unchanged.
    void apply_snapshot(const std::vector<PlanItem>& items, std::optional<int64_t> time);
    bool operator==(const PlanRun&) const = default;
};

struct Delta {
    std::optional<int64_t> time;
    PlanOp change;
    uint64_t order = 0;
    uint64_t seq = 0;
};

/// The runs that the plan changes build, applied in (order, seq) order.
std::vector<PlanRun> replay(const std::vector<Delta>& deltas);

/// Status codes, as the status pill indexes its labels.
enum class Status : uint8_t { NoSession = 0, Working = 1, YourTurn = 2, Paused = 3, Done = 4, Idle = 5 };

std::string_view status_label(Status status);

class PlanTracker final : public TrackerOps {
public:
    explicit PlanTracker(AgentKind agent = AgentKind::Claude)
        : m_agent(agent)
    {
    }

    // The observers' operations.
    void reset(SessionInfo info) override;
    void prompt(std::optional<SharedText> text, Time time) override;
    void evidence(Time time, bool subagent) override;
    void activity(Time time, bool turn_over) override;
    void tool_started(
        SharedText id, SharedText name, std::optional<SharedText> detail, Time time, bool subagent) override;
    void tool_ended(const SharedText& id, Time time, bool failed) override;
    void tool_completed(SharedText id, SharedText name, std::optional<SharedText> detail, int64_t started,
        int64_t ended, bool failed, bool subagent) override;
    void tool_detail(const SharedText& id, SharedText detail) override;
    void task_started(SharedText id, Time time) override;
    void checkpoint(CheckpointKind kind, std::optional<SharedText> text, Time time) override;
    void exit_plan(std::optional<SharedText> tool_id, Time time) override;
    void wrap_up(
        uint64_t order, SharedText text, std::optional<SharedText> extra, bool flag, Time time) override;
    void pull_request(uint32_t number, Time time) override;
    void step_report(const SharedText& key, uint64_t order, Time time, std::optional<uint32_t> step,
        uint32_t total) override;
    void plan_op(uint64_t order, Time time, PlanOp change) override;
    void set_document(PlanDocument document) override;

    const SessionInfo& info() const override { return m_info; }
    SessionInfo& info() override { return m_info; }
    TurnState turn() const override { return m_turn; }
    void set_turn(TurnState turn) override { m_turn = turn; }
    void set_wrapped(bool wrapped) override { m_wrapped = wrapped; }
    void bump_revision() override { ++m_revision; }
    bool has_questions() const override { return !m_questions.empty(); }
    void clear_questions() override { m_questions.clear(); }
    void clear_proposals() override { m_proposals.clear(); }
    void end_open_tools(int64_t time) override;
    void add_plan_tool(SharedText id) override { m_plan_tools.insert(*id); }
    void remove_task(const SharedText& id) override { m_tasks.erase(*id); }

    // Reads.
    Status status(int64_t now) const;
    /// Active milliseconds between `from` and `to`; without `to`, up to `now` with the open tail while
    /// working.
    int64_t active_between(int64_t from, std::optional<int64_t> to, int64_t now) const;
    /// The active time of each completed step of the run that has a start not after its end.
    std::vector<int64_t> finished_step_times(const PlanRun& run, int64_t now) const;
    std::vector<int64_t> earlier_step_times(std::span<const PlanRun> runs, int64_t now) const;
    /// Whether the agent counts as working at `now` (the test behind status 1).
    bool is_working(int64_t now) const;
    /// The longest pause counted as active at this moment.
    int64_t gap_cap() const;

    AgentKind agent() const { return m_agent; }
    uint64_t revision() const { return m_revision; }
    bool wrapped() const { return m_wrapped; }
    const std::optional<PlanDocument>& document() const { return m_document; }
    std::optional<int64_t> last_main() const { return m_last_main; }
    std::optional<int64_t> last_any() const { return m_last_any; }
    std::optional<int64_t> last_subagent() const { return m_last_subagent; }
    const std::vector<Delta>& deltas() const { return m_deltas; }
    const std::vector<PlanRun>& runs() const { return m_runs; }
    const std::vector<ToolCall>& tools() const { return m_tools; }
    const std::vector<Checkpoint>& checkpoints() const { return m_checkpoints; }
    const std::vector<std::pair<int64_t, int64_t>>& intervals() const { return m_intervals; }
    const std::unordered_map<std::string, int64_t>& tasks() const { return m_tasks; }
    const ToolCall* find_tool(std::string_view id) const;

    static constexpr size_t MAX_TOOLS = 6000;
    static constexpr size_t KEPT_TOOLS = 5000;
    static constexpr size_t MAX_CHECKPOINTS = 200;

private:
    void reindex_tools();
    int64_t active_before(int64_t instant) const;

    SessionInfo m_info;
    std::optional<PlanDocument> m_document;
    std::optional<int64_t> m_last_main;
    std::optional<int64_t> m_last_any;
    std::optional<int64_t> m_last_subagent;
    std::vector<Delta> m_deltas;
    std::vector<PlanRun> m_runs;
    std::vector<ToolCall> m_tools;
    std::vector<Checkpoint> m_checkpoints;
    std::vector<std::pair<int64_t, int64_t>> m_intervals;
    std::vector<int64_t> m_active_sums;
    std::unordered_set<std::string> m_plan_tools;
    std::unordered_map<std::string, size_t> m_tool_index;
    std::unordered_set<std::string> m_questions;
    std::unordered_set<std::string> m_proposals;
    std::unordered_set<uint32_t> m_pulls_seen;
    std::unordered_map<std::string, int64_t> m_tasks;
    uint64_t m_seq = 0;
    uint64_t m_revision = 0;
    bool m_wrapped = false;
    AgentKind m_agent;
    TurnState m_turn = TurnState::Quiet;
};

} // namespace plan_view::model
