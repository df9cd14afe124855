/*
 * Keeps an ordered set of lanes, one per agent session, and decides which of them counts most. The
 * hub lane sits at position 0 from construction on, and the code reads the front without checking
 * for an empty list. Session events reach a lane through its tracker and its brain; the tracker's
 * newest evidence time then ranks lanes when a primary one is picked. Focus is held as a session
 * key, not a position, so it survives lanes moving or being replaced. Changes to the list or the
 * focus raise a revision counter that callers can compare.
 */
#include "brain/rarar/lanes_set.hpp"

#include "agents/plan_view/claude.hpp"

#include <algorithm>
#include <cassert>

namespace rarar::lanes {

using live_diff::transcript::shared_text;

namespace {

constexpr float OTHER_LANE_WEIGHT = 0.25f;

} // namespace

// Forgetting the newest time puts the session behind those with evidence until a timed event
// arrives.
void EvidenceTracker::reset(SessionInfo info)
{
    m_info = std::move(info);
    m_last.reset();
    m_turn = plan_view::model::TurnState::Quiet;
}

void EvidenceTracker::prompt(std::optional<SharedText>, Time time)
{
    evidence(time, false);
}

void EvidenceTracker::evidence(Time time, bool)
{
    // Keeps the maximum, so events replayed out of order can't move a lane back: 500 followed by
    // 300 stays 500. An event without a time changes nothing.
    if (time)
        m_last = m_last ? std::max(*m_last, *time) : *time;
}

void EvidenceTracker::activity(Time time, bool)
{
    evidence(time, false);
}

void EvidenceTracker::tool_started(
    SharedText, SharedText, std::optional<SharedText>, Time time, bool subagent)
{
    evidence(time, subagent);
}

void EvidenceTracker::tool_ended(const SharedText&, Time time, bool)
{
    evidence(time, false);
}

void EvidenceTracker::tool_completed(
    SharedText, SharedText, std::optional<SharedText>, int64_t started, int64_t ended, bool, bool subagent)
{
    evidence(started, subagent);
    evidence(std::max(started, ended), subagent);
}

void EvidenceTracker::task_started(SharedText, Time time)
{
    evidence(time, false);
}

std::unique_ptr<LaneTracker> evidence_tracker(AgentKind)
{
    return std::make_unique<EvidenceTracker>();
}

std::unique_ptr<LaneTracker> plan_tracker(AgentKind kind)
{
    return std::make_unique<PlanLaneTracker>(kind);
}

// `kind` reads the member `key`, not the parameter, which has been moved from by then. This relies
// on `key` being declared before `kind` in the struct, since members are initialised in
// declaration order.
Lane::Lane(
    std::optional<LaneKey> lane_key, LaneMeta lane_meta, bool is_hub, Instant now, const TrackerMaker& maker)
    : key(std::move(lane_key))
    , born_at(now)
    , meta(std::move(lane_meta))
    , hub(is_hub)
    , kind(key ? key->kind() : AgentKind::Claude)
{
    tracker = maker(kind);
    plan_view::model::SessionInfo info;
    if (key)
        info.id = shared_text("lane");
    info.title = meta.title;
    info.project = meta.project;
    info.branch = meta.branch;
    tracker->reset(std::move(info));
}

SharedText Lane::label() const
{
    if (meta.title)
        return *meta.title;
    if (const std::optional<SharedText>& title = tracker->info().title)
        return *title;
    switch (kind) {
    case AgentKind::Codex:
        return shared_text("Codex");
    case AgentKind::Myrd:
        return shared_text("MYRDcode");
    case AgentKind::Claude:
        break;
    }
    return shared_text("Claude Code");
}

bool Lane::is_active() const
{
    return !gone_at && brain.lit_lately() && !brain.current.is_nothing();
}

Lanes::Lanes(Instant now, TrackerMaker maker)
    : m_maker(std::move(maker))
{
    m_lanes.emplace_back(std::nullopt, LaneMeta {}, true, now, m_maker);
}

void Lanes::born(const LaneKey& key, LaneMeta meta, std::span<const SessionEvent> backlog, Instant now)
{
    if (m_lanes.front().key == key)
        return;
    Lane lane(key, std::move(meta), false, now, m_maker);
    for (const SessionEvent& event : backlog)
        plan_view::claude::observe(*lane.tracker, event);
    lane.brain.absorb_history(backlog);
    // The replacement is complete before it enters the list. It has a new birth time and no gone
    // time, so a session reported again while fading out is live again and fades in anew.
    if (std::optional<size_t> existing = index(key))
        m_lanes[*existing] = std::move(lane);
    else
        m_lanes.push_back(std::move(lane));
    ++m_revision;
}

void Lanes::gone(const LaneKey& key, Instant now)
{
    const std::optional<size_t> found = index(key);
    if (!found || *found == 0)
        return;
    Lane& lane = m_lanes[*found];
    // A repeated report keeps the first time, so the fade-out does not start over.
    if (!lane.gone_at)
        lane.gone_at = now;
    if (m_focus == key)
        m_focus.reset();
    ++m_revision;
}

std::optional<size_t> Lanes::index(const LaneKey& key) const
{
    for (size_t position = 0; position < m_lanes.size(); ++position) {
        if (m_lanes[position].key == key)
            return position;
    }
    return std::nullopt;
}

float Lanes::weight(size_t position) const
{
    assert(position < m_lanes.size() && "a lane of this set");
    if (!m_focus || m_lanes[position].key == m_focus)
        return 1.0f;
    return OTHER_LANE_WEIGHT;
}

size_t Lanes::primary() const
{
    if (m_lanes.front().is_active())
        return 0;
    std::optional<size_t> best;
    for (size_t position = 1; position < m_lanes.size(); ++position) {
        const Lane& lane = m_lanes[position];
        if (!lane.is_active())
            continue;
        // A lane without evidence ranks lowest; on a tie the later lane wins.
        if (!best || lane.tracker->last_evidence_at() >= m_lanes[*best].tracker->last_evidence_at())
            best = position;
    }
    return best.value_or(0);
}

// The live keyed lanes form a ring with one extra slot, `count`, for no focus. A focus on a lane
// outside the ring starts from that slot too.
void Lanes::cycle(int step)
{
    std::vector<const LaneKey*> keys;
    for (const Lane& lane : m_lanes) {
        if (lane.key && !lane.gone_at)
            keys.push_back(&*lane.key);
    }
    const auto count = int64_t(keys.size());
    if (count == 0)
        return;
    int64_t current = count;
    for (int64_t position = 0; position < count; ++position) {
        if (m_focus == *keys[size_t(position)])
            current = position;
    }
    // The remainder can be negative in C++, hence the added `count + 1`. With three lanes, -1 from
    // the first gives -1 + 4 = 3, no focus; +1 from there gives 4 % 4 = 0, the first lane.
    const int64_t next = ((current + step) % (count + 1) + count + 1) % (count + 1);
    set_focus(next == count ? std::nullopt : std::optional<LaneKey>(*keys[size_t(next)]));
}

void Lanes::set_focus(std::optional<LaneKey> key)
{
    if (m_focus == key)
        return;
    m_focus = std::move(key);
    ++m_revision;
}

// Starts behind the hub lane, which therefore stays even with the same key. The revision is left
// to the callers.
void Lanes::remove_others(const LaneKey& key)
{
    m_lanes.erase(
        std::remove_if(m_lanes.begin() + 1, m_lanes.end(), [&](const Lane& lane) { return lane.key == key; }),
        m_lanes.end());
}

void Lanes::reset_hub(std::optional<LaneKey> key, LaneMeta meta, Instant now)
{
    if (key)
        remove_others(*key);
    // The old hub session is about to disappear; a focus on the new one stays.
    if (m_focus && m_focus != key && m_focus == m_lanes.front().key)
        m_focus.reset();
    // Must follow the focus check above, which still needs the old hub's key.
    m_lanes.front() = Lane(std::move(key), std::move(meta), true, now, m_maker);
    ++m_revision;
}

std::optional<LaneKey> Lanes::move_hub(LaneKey key, LaneMeta meta, Instant now)
{
    remove_others(key);
    // The old lane is taken out whole, so its brain and tracker carry on if it is appended below.
    // `key` is copied, not moved, because the comparisons that follow read it.
    Lane previous = std::exchange(m_lanes.front(), Lane(key, std::move(meta), true, now, m_maker));
    if (m_focus == key)
        m_focus.reset();
    ++m_revision;
    if (!previous.key || previous.key == key || previous.gone_at)
        return std::nullopt;
    previous.hub = false;
    std::optional<LaneKey> kept = previous.key;
    m_lanes.push_back(std::move(previous));
    return kept;
}

// A lane gone at 10.0 s is kept at 10.2 s and removed at 10.4 s. Removal shifts later lanes down,
// so positions obtained earlier may no longer fit.
void Lanes::sweep(Instant now)
{
    const size_t before = m_lanes.size();
    std::erase_if(m_lanes, [&](const Lane& lane) {
        return lane.gone_at
            && std::chrono::duration<float>(now.duration_since(*lane.gone_at)).count() >= FADE_SECONDS;
    });
    if (m_lanes.size() != before)
        ++m_revision;
}

} // namespace rarar::lanes
