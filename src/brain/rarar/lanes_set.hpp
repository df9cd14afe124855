// The lane set of a view that follows several agents at once: the hub lane (the session the session hub
// follows) and one lane per live session the lanes hub reports, each with its own activity model and plan
// tracker; focus, weights, the primary lane and labels. UI thread; every instant is passed in.
#pragma once

#include "agents/plan_view/model.hpp"
#include "agents/rarar/lanes.hpp"
#include "brain/rarar/agent.hpp"
#include "plan_view/model_tracker.hpp"
#include "platform/time.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace rarar::lanes {

using platform::time::Instant;

/// What a lane needs of its plan tracker: the operations the session observers drive, and the newest
/// event time given as evidence, which ranks lanes.
class LaneTracker : public plan_view::model::TrackerOps {
public:
    virtual std::optional<int64_t> last_evidence_at() const = 0;
};

/// Makes a lane's tracker for its agent.
using TrackerMaker = std::function<std::unique_ptr<LaneTracker>(AgentKind)>;

/// The least tracker a lane set needs: the session's identity and the newest evidence time, for sets that
/// show no plan.
class EvidenceTracker final : public LaneTracker {
public:
    using Time = plan_view::model::TrackerOps::Time;
    using SessionInfo = plan_view::model::SessionInfo;

    std::optional<int64_t> last_evidence_at() const override { return m_last; }

    void reset(SessionInfo info) override;
    void prompt(std::optional<SharedText> text, Time time) override;
    void evidence(Time time, bool subagent) override;
    void activity(Time time, bool turn_over) override;
    void tool_started(
        SharedText id, SharedText name, std::optional<SharedText> detail, Time time, bool subagent) override;
    void tool_ended(const SharedText& id, Time time, bool failed) override;
    void tool_completed(SharedText id, SharedText name, std::optional<SharedText> detail, int64_t started,
        int64_t ended, bool failed, bool subagent) override;
    void tool_detail(const SharedText&, SharedText) override { }
    void task_started(SharedText id, Time time) override;
    void checkpoint(plan_view::model::CheckpointKind, std::optional<SharedText>, Time) override { }
    void exit_plan(std::optional<SharedText>, Time) override { }
    void wrap_up(uint64_t, SharedText, std::optional<SharedText>, bool, Time) override { }
    void pull_request(uint32_t, Time) override { }
    void step_report(const SharedText&, uint64_t, Time, std::optional<uint32_t>, uint32_t) override { }
    void plan_op(uint64_t, Time, plan_view::model::PlanOp) override { }
    void set_document(plan_view::model::PlanDocument) override { }
    const SessionInfo& info() const override { return m_info; }
    SessionInfo& info() override { return m_info; }
    plan_view::model::TurnState turn() const override { return m_turn; }
    void set_turn(plan_view::model::TurnState turn) override { m_turn = turn; }
    void set_wrapped(bool) override { }
    void bump_revision() override { }
    bool has_questions() const override { return false; }
    void clear_questions() override { }
    void clear_proposals() override { }
    void end_open_tools(int64_t) override { }
    void add_plan_tool(SharedText) override { }
    void remove_task(const SharedText&) override { }

private:
    SessionInfo m_info;
    std::optional<int64_t> m_last;
    plan_view::model::TurnState m_turn = plan_view::model::TurnState::Quiet;
};

std::unique_ptr<LaneTracker> evidence_tracker(AgentKind kind);

/// A lane's full plan: checklist, tool calls, checkpoints, status and active time.
class PlanLaneTracker final : public LaneTracker {
public:
    using Time = plan_view::model::TrackerOps::Time;
    using SessionInfo = plan_view::model::SessionInfo;

    explicit PlanLaneTracker(AgentKind kind)
        : m_plan(kind)
    {
    }
    const plan_view::model::PlanTracker& plan() const { return m_plan; }
    std::optional<int64_t> last_evidence_at() const override { return m_plan.last_any(); }

    void reset(SessionInfo info) override { m_plan.reset(std::move(info)); }
    void prompt(std::optional<SharedText> text, Time time) override { m_plan.prompt(std::move(text), time); }
    void evidence(Time time, bool subagent) override { m_plan.evidence(time, subagent); }
    void activity(Time time, bool turn_over) override { m_plan.activity(time, turn_over); }
    void tool_started(
        SharedText id, SharedText name, std::optional<SharedText> detail, Time time, bool subagent) override
    {
        m_plan.tool_started(std::move(id), std::move(name), std::move(detail), time, subagent);
    }
    void tool_ended(const SharedText& id, Time time, bool failed) override
    {
        m_plan.tool_ended(id, time, failed);
    }
    void tool_completed(SharedText id, SharedText name, std::optional<SharedText> detail, int64_t started,
        int64_t ended, bool failed, bool subagent) override
    {
        m_plan.tool_completed(
            std::move(id), std::move(name), std::move(detail), started, ended, failed, subagent);
    }
    void tool_detail(const SharedText& id, SharedText detail) override
    {
        m_plan.tool_detail(id, std::move(detail));
    }
    void task_started(SharedText id, Time time) override { m_plan.task_started(std::move(id), time); }
    void checkpoint(plan_view::model::CheckpointKind kind, std::optional<SharedText> text, Time time) override
    {
        m_plan.checkpoint(kind, std::move(text), time);
    }
    void exit_plan(std::optional<SharedText> tool_id, Time time) override
    {
        m_plan.exit_plan(std::move(tool_id), time);
    }
    void wrap_up(
        uint64_t order, SharedText text, std::optional<SharedText> extra, bool flag, Time time) override
    {
        m_plan.wrap_up(order, std::move(text), std::move(extra), flag, time);
    }
    void pull_request(uint32_t number, Time time) override { m_plan.pull_request(number, time); }
    void step_report(const SharedText& key, uint64_t order, Time time, std::optional<uint32_t> step,
        uint32_t total) override
    {
        m_plan.step_report(key, order, time, step, total);
    }
    void plan_op(uint64_t order, Time time, plan_view::model::PlanOp change) override
    {
        m_plan.plan_op(order, time, std::move(change));
    }
    void set_document(plan_view::model::PlanDocument document) override
    {
        m_plan.set_document(std::move(document));
    }
    const SessionInfo& info() const override { return m_plan.info(); }
    SessionInfo& info() override { return m_plan.info(); }
    plan_view::model::TurnState turn() const override { return m_plan.turn(); }
    void set_turn(plan_view::model::TurnState turn) override { m_plan.set_turn(turn); }
    void set_wrapped(bool wrapped) override { m_plan.set_wrapped(wrapped); }
    void bump_revision() override { m_plan.bump_revision(); }
    bool has_questions() const override { return m_plan.has_questions(); }
    void clear_questions() override { m_plan.clear_questions(); }
    void clear_proposals() override { m_plan.clear_proposals(); }
    void end_open_tools(int64_t time) override { m_plan.end_open_tools(time); }
    void add_plan_tool(SharedText id) override { m_plan.add_plan_tool(std::move(id)); }
    void remove_task(const SharedText& id) override { m_plan.remove_task(id); }

private:
    plan_view::model::PlanTracker m_plan;
};

std::unique_ptr<LaneTracker> plan_tracker(AgentKind kind);

/// A lane fades in over 0.3 s after `born_at` and out over 0.3 s after `gone_at`.
inline constexpr float FADE_SECONDS = 0.3f;

struct Lane {
    agent::AgentBrain brain;
    std::unique_ptr<LaneTracker> tracker;
    /// None for a hub lane that follows no session.
    std::optional<LaneKey> key;
    Instant born_at;
    std::optional<Instant> gone_at;
    LaneMeta meta;
    bool hub = false;
    AgentKind kind = AgentKind::Claude;

    /// Its tracker reset to a session "lane" (none without a key) with the meta's title, project and branch.
    Lane(std::optional<LaneKey> key, LaneMeta meta, bool hub, Instant now, const TrackerMaker& maker);

    /// The meta's title, else the session title the tracker holds, else the agent's name.
    SharedText label() const;
    /// Not gone, lit by its brain within the last 20 s, and doing something.
    bool is_active() const;
};

class Lanes {
public:
    /// One hub lane without a session, born at `now`; `maker` makes every lane's tracker.
    explicit Lanes(Instant now = Instant::now(), TrackerMaker maker = plan_tracker);

    const std::vector<Lane>& lanes() const { return m_lanes; }
    std::vector<Lane>& lanes() { return m_lanes; }
    const std::optional<LaneKey>& focus() const { return m_focus; }
    /// Grows with every change of the lane list or of the focus.
    uint64_t revision() const { return m_revision; }

    /// A newly reported session: its backlog replayed into a fresh lane without lighting anything; it takes
    /// the place of a lane with the same key, else goes last. Ignored for the hub lane's session.
    void born(const LaneKey& key, LaneMeta meta, std::span<const SessionEvent> backlog, Instant now);
    /// Marks the lane gone (never the hub lane) and clears a focus on it.
    void gone(const LaneKey& key, Instant now);
    /// The first lane with this key.
    std::optional<size_t> index(const LaneKey& key) const;
    /// 1 without focus and for the focused lane, 0.25 for the others.
    float weight(size_t index) const;
    /// The lane to show when the user chose none: the hub lane while active, else the active lane with the
    /// newest evidence (the later on a tie), else the hub lane.
    size_t primary() const;
    /// Steps the focus through the live keyed lanes and "no focus" after the last.
    void cycle(int step);
    void set_focus(std::optional<LaneKey> key);
    /// Restarts the hub lane on another session, dropping its history and any other lane of that session.
    void reset_hub(std::optional<LaneKey> key, LaneMeta meta, Instant now);
    /// Moves the hub lane onto another session; the previous session stays as an ordinary lane (its key is
    /// returned) unless it had no key, is that session, or is gone.
    std::optional<LaneKey> move_hub(LaneKey key, LaneMeta meta, Instant now);
    /// Removes the lanes gone 0.3 s or more before `now`.
    void sweep(Instant now);

private:
    void remove_others(const LaneKey& key);

    TrackerMaker m_maker;
    std::optional<LaneKey> m_focus;
    std::vector<Lane> m_lanes;
    uint64_t m_revision = 0;
};

} // namespace rarar::lanes
