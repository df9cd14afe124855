// Inside the lanes worker: discovery, the readers of the three agents' sessions, and one working turn at
// given clocks, so that tests can drive the worker without the reader thread.
#pragma once

#include "agents/plan_view/codex.hpp"
#include "agents/plan_view/codex_files.hpp"
#include "agents/plan_view/myrd.hpp"
#include "agents/plan_view/myrd_tail.hpp"
#include "agents/rarar/lanes.hpp"
#include "agents/reader.hpp"
#include "agents/readers.hpp"
#include "platform/time.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace rarar::lanes::detail {

using WallTime = std::chrono::system_clock::time_point;
using platform::time::Instant;

inline constexpr size_t MAX_TAILED = 8;

/// A session touched in the last minute.
struct Candidate {
    LaneKey key;
    WallTime time;
};

/// The sessions of the three agents touched in the last 60 s before `now`, newest first; equal times keep
/// the order Claude Code, Codex, MYRDcode. Opens the MYRDcode database into `myrd` when needed and closes it
/// when a query fails.
std::vector<Candidate> discover(std::optional<plan_view::myrd::Connection>& myrd, WallTime now);

/// What one read of a session gave.
struct TailRead {
    std::vector<SessionEvent> events;
    /// A file shrank or was replaced and was read from its start: the lane starts over.
    bool reset = false;
};

/// The reader of one session, by agent: a hold on the session's shared reader, or a MYRDcode tail.
class Tail {
public:
    struct Claude {
        agents::readers::ClaudeHold session;
    };
    struct Codex {
        agents::readers::CodexHold rollout;
        plan_view::codex::CodexPlace place;
    };
    struct Myrd {
        plan_view::myrd::MyrdTail tail;
    };

    explicit Tail(std::variant<Claude, Codex, Myrd> reader)
        : m_reader(std::move(reader))
    {
    }
    TailRead read(agents::readers::Readers& readers);

private:
    std::variant<Claude, Codex, Myrd> m_reader;
};

/// A session opened as a lane: its reader, meta and everything it held so far.
struct Opened {
    Tail tail;
    LaneMeta meta;
    std::vector<SessionEvent> backlog;
};

/// Opens a session and reads it whole; none for a MYRDcode session that cannot be read now.
std::optional<Opened> open(const Candidate& candidate, agents::readers::Readers& readers);

/// The worker's state between turns. Every send reports whether the hub still listens.
class Worker {
public:
    Worker(platform::Sender<LaneReport> reports, agents::readers::Readers& readers);

    /// False when the worker must end.
    bool handle(LaneCommand&& command);
    bool active() const { return m_active; }
    /// The Claude Code transcript that must not become a lane: the one the session hub follows. None lifts
    /// it; a change brings the next discovery forward.
    void leave_out(std::optional<std::filesystem::path> path);
    /// One working turn now; false when the hub is gone.
    bool poll();
    /// One working turn while active: a discovery when due, then a read of every lane.
    bool turn(Instant now, WallTime wall_now);

private:
    struct Tailed {
        LaneKey key;
        Tail tail;
        Instant last_seen;
    };

    bool discover_lanes(Instant now, WallTime wall_now);
    bool tail_pass(Instant now, WallTime wall_now);
    bool drop_all();
    bool is_excluded(const LaneKey& key) const;
    bool send(LaneReport report);

    platform::Sender<LaneReport> m_reports;
    agents::readers::Readers& m_readers;
    std::vector<Tailed> m_tailed;
    std::optional<std::filesystem::path> m_excluded;
    std::optional<Instant> m_last_discovery;
    std::optional<plan_view::myrd::Connection> m_myrd;
    bool m_active = false;
};

/// The worker as a job of the reader thread: its commands in, its reports out, the followed session left
/// out as the tailer beside it says.
std::unique_ptr<agents::reader::Job> job(
    platform::Receiver<LaneCommand> commands, platform::Sender<LaneReport> reports);

} // namespace rarar::lanes::detail
