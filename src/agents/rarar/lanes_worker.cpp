/*
 * Finds recently touched agent sessions, opens them as lanes and keeps reading them, reporting
 * births, new events and ends. The job's step passes commands and the followed session to the
 * worker, whose turn runs a discovery when one is due and then reads the open lanes. Discovery
 * merges candidates from three sources, and opening one yields its reader, its display facts and
 * its backlog. Reports leave through a single send, and a closed channel makes it return false,
 * which climbs back through the turn to the step and ends the job.
 */
#include "agents/rarar/lanes_detail.hpp"

#include "agents/live_diff/sessions.hpp"
#include "agents/live_diff/transcript_text.hpp"

#include <algorithm>
#include <cassert>

namespace rarar::lanes {

namespace fs = std::filesystem;
namespace codex = plan_view::codex;
namespace myrd = plan_view::myrd;
namespace sessions = live_diff::sessions;

using live_diff::transcript::shared_text;

namespace detail {

namespace {

// Decides only whether a session may become a lane. An open lane ends by QUIET_LIMIT instead, so a
// session silent for two minutes keeps its lane but would not be given a new one.
constexpr std::chrono::seconds LIVE_WINDOW { 60 };
constexpr std::chrono::seconds DISCOVERY_EVERY { 2 };
// A lane whose session brought nothing for this long is over.
constexpr std::chrono::seconds QUIET_LIMIT { 300 };
// The pace of turns while active. Discovery has its own 2 s limit, so it runs on about every fifth
// of them.
constexpr std::chrono::milliseconds READ_EVERY { 400 };
constexpr std::chrono::seconds IDLE_CHECK { 2 };
// Limits the rows asked for, before children and archived sessions are skipped, so fewer
// candidates than this may come out of a full result.
constexpr uint64_t MYRD_ROWS = 16;

void claude_candidates(WallTime now, std::vector<Candidate>& candidates)
{
    const std::optional<fs::path> home = sessions::claude_home();
    if (!home)
        return;
    for (sessions::SessionFile& file : sessions::session_files(*home / "projects")) {
        // A file time ahead of the clock counts as live. With now at 100 s, a file from 40 s
        // passes and one from 39 s does not.
        if (file.modified > now || now - file.modified <= LIVE_WINDOW)
            candidates.push_back({ LaneKey { LaneKey::Claude { std::move(file.path) } }, file.modified });
    }
}

void codex_candidates(std::vector<Candidate>& candidates)
{
    const std::optional<fs::path> home = codex::codex_home();
    if (!home)
        return;
    for (auto& [path, modified] : codex::recent_rollouts(*home / "sessions", LIVE_WINDOW))
        candidates.push_back({ LaneKey { LaneKey::Codex { std::move(path) } }, modified });
}

void myrd_candidates(
    std::optional<myrd::Connection>& connection, WallTime now, std::vector<Candidate>& candidates)
{
    const std::optional<fs::path> home = myrd::myrd_home();
    if (!home)
        return;
    // The caller keeps the connection between discoveries, so the database is opened only when
    // there is none, and a failed attempt is repeated at the next discovery.
    if (!connection) {
        std::error_code error;
        // The overload with an error code gives false for a path that is missing or cannot be
        // examined, where the other one could throw.
        if (!fs::is_regular_file(myrd::database(*home), error))
            return;
        Result<myrd::Connection> opened = myrd::open(*home);
        if (!opened)
            return;
        connection = std::move(*opened);
    }
    const auto since
        = std::chrono::duration_cast<std::chrono::milliseconds>((now - LIVE_WINDOW).time_since_epoch())
              .count();
    // The bound is in milliseconds since the epoch and is kept from going negative: a clock at 30
    // s gives -30,000, which becomes 0.
    Result<std::vector<myrd::MyrdSession>> rows
        = myrd::sessions_since(*connection, std::max<int64_t>(since, 0), MYRD_ROWS);
    if (!rows) {
        // The next discovery opens the database again: it may have been replaced.
        connection.reset();
        return;
    }
    for (myrd::MyrdSession& session : *rows) {
        if (session.subagent_child || session.archived)
            continue;
        const WallTime updated { std::chrono::milliseconds(std::max<int64_t>(session.updated, 0)) };
        candidates.push_back({ LaneKey { LaneKey::Myrd { std::move(session.id) } }, updated });
    }
}

// Events are oldest first, so the walk starts at the end. Events without a stamp or a branch are
// passed over, so a branch named earlier still counts when later events name none.
std::optional<SharedText> newest_branch(const std::vector<SessionEvent>& events)
{
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        const live_diff::transcript::Stamp* stamp = event->stamp();
        if (stamp && stamp->git_branch)
            return shared_text(*stamp->git_branch);
    }
    return std::nullopt;
}

// The place carries what earlier records established into the next ones, also across calls.
// Records must therefore be passed once and in file order, always with the place of the same
// rollout.
std::vector<SessionEvent> codex_events(std::vector<codex::CodexRecord>& records, codex::CodexPlace& place)
{
    std::vector<SessionEvent> events;
    for (const codex::CodexRecord& record : records) {
        std::vector<SessionEvent> more = codex::brain_events(record, place);
        std::move(more.begin(), more.end(), std::back_inserter(events));
    }
    return events;
}

Opened open_claude(const fs::path& path, WallTime modified, agents::readers::Readers& readers)
{
    const sessions::SessionSummary summary = sessions::summarize(path, modified);
    live_diff::tailer::NewEvents read;
    agents::readers::ClaudeHold session = readers.hold_claude(path, read);
    std::vector<SessionEvent> backlog = std::move(read.events);
    LaneMeta meta;
    if (summary.title)
        meta.title = shared_text(*summary.title);
    meta.project = shared_text(summary.project);
    // Has to be worked out before the backlog is moved into the result.
    meta.branch = newest_branch(backlog);
    return { Tail(Tail::Claude { std::move(session) }), std::move(meta), std::move(backlog) };
}

Opened open_codex(const fs::path& path, agents::readers::Readers& readers)
{
    codex::NewRecords read;
    agents::readers::CodexHold rollout = readers.hold_codex(path, read);
    codex::CodexPlace place;
    // Must run before the facts below are gathered: the place starts out empty, and converting the
    // records is what fills in its session, folder and branch.
    std::vector<SessionEvent> backlog = codex_events(read.records, place);
    LaneMeta meta;
    const std::optional<fs::path> home = codex::codex_home();
    if (home && place.session)
        meta.title = codex::thread_title(*home, **place.session);
    if (place.cwd) {
        // The last part of the working folder names the project: parts "work" and "app" give
        // "app". A path without parts leaves the project unset.
        const std::vector<std::string_view> parts = live_diff::transcript::path_parts(*place.cwd);
        if (!parts.empty())
            meta.project = shared_text(live_diff::transcript::lossy_utf8(parts.back()));
    }
    if (place.branch)
        meta.branch = shared_text(*place.branch);
    // The place moves along with the hold, so later reads convert new records from where the
    // backlog ended.
    return { Tail(Tail::Codex { std::move(rollout), std::move(place) }), std::move(meta),
        std::move(backlog) };
}

std::optional<Opened> open_myrd(const SharedText& id)
{
    const std::optional<fs::path> home = myrd::myrd_home();
    if (!home)
        return std::nullopt;
    myrd::MyrdTail tail(*home, *id);
    const std::optional<plan_view::model::SessionInfo> info = tail.info();
    if (!info)
        return std::nullopt;
    std::vector<SessionEvent> backlog = tail.read_new();
    return Opened { Tail(Tail::Myrd { std::move(tail) }),
        LaneMeta { info->title, info->project, info->branch }, std::move(backlog) };
}

// Only file readers start over; a MYRDcode session never does.
const fs::path& file_of(const LaneKey& key)
{
    if (const auto* claude = key.get<LaneKey::Claude>())
        return claude->path;
    // The key must not be a Myrd one, for which this lookup would give null. The caller keeps to
    // that, since Tail::read reports a reset for the two file readers alone.
    return key.get<LaneKey::Codex>()->path;
}

} // namespace

std::vector<Candidate> discover(std::optional<myrd::Connection>& connection, WallTime now)
{
    std::vector<Candidate> candidates;
    claude_candidates(now, candidates);
    codex_candidates(candidates);
    myrd_candidates(connection, now, candidates);
    // The order decides who gets a lane: discover_lanes takes candidates from the front until it
    // has MAX_TAILED lanes.
    std::stable_sort(candidates.begin(), candidates.end(),
        [](const Candidate& left, const Candidate& right) { return left.time > right.time; });
    return candidates;
}

TailRead Tail::read(agents::readers::Readers& readers)
{
    if (auto* claude = std::get_if<Claude>(&m_reader)) {
        live_diff::tailer::NewEvents read = readers.read(claude->session);
        return { std::move(read.events), read.reset };
    }
    if (auto* rollout = std::get_if<Codex>(&m_reader)) {
        codex::NewRecords read = readers.read(rollout->rollout);
        // The stored place belongs to the old contents, so the records are not converted with it.
        // On a reset tail_pass opens the rollout again, with a new place.
        if (read.reset)
            return { {}, true };
        return { codex_events(read.records, rollout->place), false };
    }
    return { std::get<Myrd>(m_reader).tail.read_new(), false };
}

std::optional<Opened> open(const Candidate& candidate, agents::readers::Readers& readers)
{
    if (const auto* claude = candidate.key.get<LaneKey::Claude>())
        return open_claude(claude->path, candidate.time, readers);
    if (const auto* rollout = candidate.key.get<LaneKey::Codex>())
        return open_codex(rollout->path, readers);
    return open_myrd(candidate.key.get<LaneKey::Myrd>()->id);
}

Worker::Worker(platform::Sender<LaneReport> reports, agents::readers::Readers& readers)
    : m_reports(std::move(reports))
    , m_readers(readers)
{
}

bool Worker::handle(LaneCommand&& command)
{
    if (const auto* active = std::get_if<LaneCommand::Active>(&command.value)) {
        m_active = active->active;
        if (m_active)
            return true;
        // Every lane ends now, so the next active turn looks for sessions at once.
        m_last_discovery.reset();
        return drop_all();
    }
    // What remains is Stop. Unlike going inactive, it sends no Gone for the open lanes.
    return false;
}

void Worker::leave_out(std::optional<fs::path> path)
{
    // The job calls this at each step that gets past its commands. Without this return the
    // discovery time would be cleared each time and every active turn would search again.
    if (path == m_excluded)
        return;
    m_excluded = std::move(path);
    m_last_discovery.reset();
}

bool Worker::poll()
{
    return turn(Instant::now(), std::chrono::system_clock::now());
}

bool Worker::turn(Instant now, WallTime wall_now)
{
    if (!m_active)
        return true;
    // The first turn has no earlier discovery and so always searches. When discovery fails the
    // channel is closed, and reading the lanes would be of no use.
    if ((!m_last_discovery || now.duration_since(*m_last_discovery) >= DISCOVERY_EVERY)
        && !discover_lanes(now, wall_now))
        return false;
    return tail_pass(now, wall_now);
}

bool Worker::discover_lanes(Instant now, WallTime wall_now)
{
    m_last_discovery = now;
    std::vector<LaneKey> over;
    // Ended lanes are removed before candidates are looked at, so the places they free can be
    // filled in the same discovery.
    std::erase_if(m_tailed, [&](Tailed& lane) {
        const bool ended = now.duration_since(lane.last_seen) >= QUIET_LIMIT || is_excluded(lane.key);
        if (ended)
            over.push_back(std::move(lane.key));
        return ended;
    });
    // Sent ahead of any birth, since a lane that ended for quiet may be found again below, and its
    // key must be Gone before it is Born.
    for (LaneKey& key : over) {
        if (!send(LaneReport { LaneReport::Gone { std::move(key) } }))
            return false;
    }
    for (Candidate& candidate : discover(m_myrd, wall_now)) {
        // Open lanes are not pushed out by newer sessions. With 8 lanes open, a ninth session
        // waits for a discovery that finds a free place.
        if (m_tailed.size() >= MAX_TAILED)
            break;
        if (is_excluded(candidate.key)
            || std::any_of(m_tailed.begin(), m_tailed.end(),
                [&](const Tailed& lane) { return lane.key == candidate.key; }))
            continue;
        std::optional<Opened> opened = open(candidate, m_readers);
        if (!opened)
            continue;
        // The key is copied here because it is still needed for the lane below.
        if (!send(LaneReport { LaneReport::Born {
                candidate.key, std::move(opened->meta), trim_backfill(std::move(opened->backlog)) } }))
            return false;
        // The quiet time counts from the opening, not from the time of the file. The lane is added
        // only once its birth was sent, so no events can precede it.
        m_tailed.push_back({ std::move(candidate.key), std::move(opened->tail), now });
    }
    return true;
}

bool Worker::tail_pass(Instant now, WallTime wall_now)
{
    for (Tailed& lane : m_tailed) {
        TailRead read = lane.tail.read(m_readers);
        if (read.reset) {
            // The file was read again from its start: the lane is born anew rather than given the same
            // events twice.
            const WallTime modified = sessions::modified_time(file_of(lane.key)).value_or(wall_now);
            // The old tail stays in place while the session is opened a second time, and is
            // replaced only after both reports went out. The time matters to a Claude key, whose
            // summary uses it; the rollout reader ignores it.
            std::optional<Opened> opened = open(Candidate { lane.key, modified }, m_readers);
            assert(opened && "transcripts and rollouts always open");
            if (!send(LaneReport { LaneReport::Gone { lane.key } })
                || !send(LaneReport { LaneReport::Born {
                    lane.key, std::move(opened->meta), trim_backfill(std::move(opened->backlog)) } }))
                return false;
            lane.tail = std::move(opened->tail);
            lane.last_seen = now;
            continue;
        }
        if (read.events.empty())
            continue;
        // Only a read that brought events, or a reset, renews this. Empty reads leave it alone,
        // which lets the 300 s limit run out.
        lane.last_seen = now;
        if (!send(LaneReport { LaneReport::Events { lane.key, std::move(read.events) } }))
            return false;
    }
    return true;
}

bool Worker::drop_all()
{
    // The lanes leave the worker before the first send, so none is left to be read even when a
    // send fails halfway.
    std::vector<Tailed> dropped = std::move(m_tailed);
    m_tailed.clear();
    for (Tailed& lane : dropped) {
        if (!send(LaneReport { LaneReport::Gone { std::move(lane.key) } }))
            return false;
    }
    return true;
}

bool Worker::is_excluded(const LaneKey& key) const
{
    const auto* claude = key.get<LaneKey::Claude>();
    return claude && m_excluded && claude->path == *m_excluded;
}

bool Worker::send(LaneReport report)
{
    return m_reports.send(std::move(report)) != platform::SendStatus::Closed;
}

namespace {

class LanesJob : public agents::reader::Job {
public:
    LanesJob(platform::Receiver<LaneCommand> commands, platform::Sender<LaneReport> reports)
        : m_commands(std::move(commands))
        , m_reports(std::move(reports))
    {
    }

    bool step(Instant now, agents::readers::Readers& readers) override
    {
        // Built at the first step because the worker keeps a reference to the readers, which the
        // job is not given earlier. Those readers must outlive the job. The report sender moves
        // into the worker here and is not used by the job again.
        if (!m_worker)
            m_worker.emplace(std::move(m_reports), readers);
        // Commands are all taken before a turn, so that a turn always sees the newest ones.
        const bool was_active = m_worker->active();
        platform::Received<LaneCommand> command = m_commands.try_recv();
        for (; command; command = m_commands.try_recv()) {
            if (!m_worker->handle(std::move(*command)))
                return false;
        }
        if (command.is_closed())
            return false;
        // Set after the commands and before the turn, so that a discovery in this same step
        // already respects the session followed now.
        m_worker->leave_out(readers.followed());
        // Switching on or off goes ahead without waiting for the timer. The comparison spans the
        // whole drain, so a true and a false taken together while inactive count as no change.
        if (now < m_next && m_worker->active() == was_active)
            return true;
        // An inactive turn returns at once, so the slower pace costs little more than a look at
        // the commands and the followed session.
        m_next = now + (m_worker->active() ? READ_EVERY : IDLE_CHECK);
        return m_worker->turn(now, std::chrono::system_clock::now());
    }

    // A time is named even while inactive, unlike in a job that rests until it is rung.
    std::optional<Instant> due() const override { return m_next; }

private:
    platform::Receiver<LaneCommand> m_commands;
    platform::Sender<LaneReport> m_reports;
    std::optional<Worker> m_worker;
    Instant m_next = Instant::now();
};

} // namespace

std::unique_ptr<agents::reader::Job> job(
    platform::Receiver<LaneCommand> commands, platform::Sender<LaneReport> reports)
{
    return std::make_unique<LanesJob>(std::move(commands), std::move(reports));
}

} // namespace detail

} // namespace rarar::lanes
