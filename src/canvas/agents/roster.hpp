// The live agents of the canvas: one lane per live Claude Code, Codex and MYRDcode session, fed from the
// session hub (the followed Claude Code session) and the lanes hub (every other live session); their
// trails, tool calls in flight, task logs and edit notes, and the pointer moves of each tick. UI thread.
#pragma once

#include "agents/live_diff/card_feed.hpp"
#include "agents/live_diff/hub.hpp"
#include "agents/rarar/lanes_hub.hpp"
#include "brain/rarar/hud.hpp"
#include "brain/rarar/lanes_set.hpp"
#include "canvas/agents/intent.hpp"
#include "canvas/agents/moves.hpp"

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace canvas::agents {

using live_diff::transcript::SessionEvent;
using platform::time::Instant;
using rarar::lanes::LaneKey;

/// "claude:{}" or "codex:{}" with the path, "myrd:{}" with the session id.
std::string agent_key(const LaneKey& key);

/// A Task event, or a Shell event started in the background.
bool is_task_event(const SessionEvent& event);

/// The events that start or end an agent's background work.
struct TaskLog {
    std::vector<SessionEvent> events;
    /// Grows each time `events` is replaced rather than extended.
    uint64_t resets = 0;

    static std::vector<SessionEvent> history(std::span<const SessionEvent> events);
};

/// Every agent's file edits, oldest first, the newest 300.
struct EditLog {
    static constexpr size_t LIMIT = 300;

    std::deque<live_diff::card::EditNote> notes;
    /// The newest edit time added, per agent id (a helper apart from its agent: its edits may come late).
    std::map<std::string, int64_t> since;
    uint64_t seq = 0;

    void add(const std::string& key, uint8_t kind, const std::string& name,
        std::span<const SessionEvent> events, bool live);
};

/// The lane the panel cards follow.
struct CardSubject {
    std::optional<LaneKey> key;
    const rarar::lanes::Lane* lane = nullptr;
    rarar::hud::HudWho who;
};

class Roster {
public:
    static constexpr size_t TRAIL_ROWS = 6;

    explicit Roster(Instant now);

    rarar::lanes::Lanes lanes;
    EditLog edits;
    /// Gathered during the current pump.
    std::vector<rarar::agent::Stimulus> stimuli;
    /// Sessions the session hub stopped following, kept until their deadline.
    std::vector<std::pair<LaneKey, Instant>> parting;
    std::map<std::string, TaskLog> task_logs;
    /// By `PanelKind` number, newest first.
    std::map<uint8_t, std::deque<TrailRow>> trails;
    /// By agent id.
    std::map<std::string, Call> calls;
    /// The newest event time announced per agent key.
    std::map<std::string, int64_t> since;
    int64_t now_ms = 0;
    uint64_t version = 0;

    /// One per alive, keyed lane, in lane order.
    std::vector<Member> members() const;
    /// The lane's title when several agents of its kind are alive, else its kind's name.
    static std::string name(const rarar::lanes::Lanes& lanes, size_t index);
    bool working(const rarar::lanes::Lane& lane) const;
    size_t working() const;
    CardSubject card_subject(
        const std::optional<std::string>& pinned, const std::optional<LaneKey>& current) const;
    /// Per region, the strongest glow of the alive lanes and its colour.
    rarar::agent::Glows glows() const;
    const std::deque<TrailRow>& trail(uint8_t panel) const;
    /// The task log of the key's agent: (resets, events).
    std::pair<uint64_t, std::span<const SessionEvent>> task_log(const std::optional<LaneKey>& key) const;
    void log_tasks(const std::string& key, std::span<const SessionEvent> events);
    /// A followed session's whole history against its log: extended when it only adds, else replaced.
    void reconcile_tasks(const std::string& key, std::span<const SessionEvent> history);
    /// New events of a lane: brain, plan, logs, trails and the pointer moves they cause.
    std::vector<Move> live(size_t lane, std::span<const SessionEvent> events, Instant now);
    void session_changed(const LaneKey& key);
    void gone(const LaneKey& key, Instant now);
    /// The brains' clocks, the parting deadlines and the sweep; `wall_ms` is the wall clock.
    void tick(Instant now, std::chrono::nanoseconds dt, int64_t wall_ms);

private:
    void trail_row(uint8_t panel, const std::string& who, const Intent& intent, uint8_t kind, Instant now);
    bool is_working(const rarar::lanes::Lane& lane, int64_t at_ms) const;
    /// Working because an event lit it lately, not only because its turn is still open.
    bool acting(const rarar::lanes::Lane& lane) const;
    size_t count_working(int64_t at_ms) const;
};

/// The roster and its feeds from the two hubs. Either hub may be missing (tests, a canvas of its own).
class Agents {
public:
    Agents(std::shared_ptr<live_diff::hub::SessionHub> sessions,
        std::shared_ptr<rarar::lanes_hub::LanesHub> lanes, Instant now);
    /// Builds with the UI thread's two hubs.
    static Agents shared(Instant now);

    /// One tick: drains both hubs into the roster and returns the pointer moves, in order.
    std::vector<Move> pump(Instant now);
    std::vector<Move> pump(Instant now, int64_t wall_ms);

    /// One message of the session hub: a newly followed session, its history or its new events.
    void followed(const live_diff::tailer::TailEvent& event, Instant now, std::vector<Move>& moves);

    Roster roster;

private:
    Instant m_last;
    std::shared_ptr<live_diff::hub::SessionHub> m_sessions;
    std::shared_ptr<live_diff::hub::SubscriberQueue> m_session_feed;
    std::shared_ptr<rarar::lanes_hub::LanesHub> m_lanes;
    std::optional<rarar::lanes_hub::LaneFeed> m_lane_feed;
};

} // namespace canvas::agents
