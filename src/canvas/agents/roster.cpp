/*
 * Keeps the state of the live agents current and answers the view's questions about it.
 * `Agents::pump` drives a round: it clears the stimuli, handles the session feed through
 * `followed`, then the lane feed, and ends with `Roster::tick`. New events pass through
 * `Roster::live`, which feeds the lane's tracker and brain, updates the logs, trails and open
 * calls, and returns the pointer moves. History and backlog fill the same logs but produce no
 * moves. Most of this state is found by the string from `agent_key`, with `#helper` added where a
 * subagent's work is kept apart.
 */
#include "canvas/agents/roster.hpp"

#include "agents/plan_view/claude.hpp"
#include "brain/rarar/telemetry.hpp"
#include "orvilan_canvas_core/text.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace canvas::agents {

namespace lanes = rarar::lanes;
using live_diff::transcript::ActivityKind;
using live_diff::transcript::MarkerKind;
using rarar::lanes::Lane;

namespace {

// How long a session that the hub lane has left stays in `parting` before `tick` reports it gone.
constexpr std::chrono::seconds PARTING { 20 };
constexpr std::chrono::seconds RECENT_ACTIVITY { 20 };
// Half an hour in milliseconds. It limits how long a turn that was never closed can keep a silent
// lane working.
constexpr int64_t OPEN_TURN_MS = 1'800'000;

std::string_view kind_name(uint8_t kind)
{
    switch (kind) {
    case 1:
        return "Codex";
    case 2:
        return "MYRDcode";
    default:
        return "Claude Code";
    }
}

bool alive_keyed(const Lane& lane)
{
    return lane.key && !lane.gone_at;
}

std::optional<std::string> title_of(const Lane& lane)
{
    if (lane.meta.title)
        return **lane.meta.title;
    if (const auto& title = lane.tracker->info().title)
        return **title;
    return std::nullopt;
}

// Signed overflow is undefined, so the limits are tested before subtracting, in a form that cannot
// overflow itself. With `a` = 5 and `b` the smallest value, the maximum plus `b` is -1; 5 is
// greater, so the maximum is returned.
int64_t saturating_minus(int64_t a, int64_t b)
{
    if (b < 0 && a > std::numeric_limits<int64_t>::max() + b)
        return std::numeric_limits<int64_t>::max();
    if (b > 0 && a < std::numeric_limits<int64_t>::min() + b)
        return std::numeric_limits<int64_t>::min();
    return a - b;
}

std::string helper_name(const std::string& name)
{
    return name + " helper";
}

int64_t wall_now_ms()
{
    return std::max<int64_t>(platform::time::unix_time_ms(), 0);
}

} // namespace

// The prefix keeps a Claude and a Codex session apart even if their paths are equal. The last line
// takes the key to be a Myrd one without testing, so a further alternative of `LaneKey` needs its
// own branch above it.
std::string agent_key(const LaneKey& key)
{
    if (const auto* claude = key.get<LaneKey::Claude>())
        return "claude:" + claude->path.string();
    if (const auto* codex = key.get<LaneKey::Codex>())
        return "codex:" + codex->path.string();
    return "myrd:" + *key.get<LaneKey::Myrd>()->id;
}

// A shell command counts as a task only when it runs in the background.
bool is_task_event(const SessionEvent& event)
{
    if (event.is<SessionEvent::Task>())
        return true;
    const auto* shell = event.get<SessionEvent::Shell>();
    return shell && shell->command->background;
}

std::vector<SessionEvent> TaskLog::history(std::span<const SessionEvent> events)
{
    std::vector<SessionEvent> found;
    for (const SessionEvent& event : events)
        if (is_task_event(event))
            found.push_back(event);
    return found;
}

// Notes each edit once, although the same edit can arrive in a backlog or history and again live.
// Two checks work together: `since` drops edits older than the newest time known for the agent,
// and the comparison with `notes` catches those with an equal time or none.
void EditLog::add(const std::string& key, uint8_t kind, const std::string& name,
    std::span<const SessionEvent> events, bool live)
{
    // New marks are collected here and written to `since` after the loop. With a mark of 100 and a
    // batch timed 120, 110, storing 120 at once would drop the second edit.
    std::map<std::string, int64_t> newest;
    for (const SessionEvent& event : events) {
        const auto* edit = event.get<SessionEvent::Edit>();
        if (!edit)
            continue;
        const auto& file = *edit->edit;
        bool helper = file.stamp.sidechain;
        std::string who = helper ? key + "#helper" : key;
        const std::optional<int64_t> time = file.stamp.time_ms;
        auto known = since.find(who);
        // Only strictly older edits are skipped, since several edits can share one millisecond.
        if (known != since.end() && time && *time < known->second)
            continue;
        bool logged = std::any_of(notes.begin(), notes.end(),
            [&](const live_diff::card::EditNote& note) { return note.key == who && *note.edit == file; });
        if (logged)
            continue;
        notes.push_back(live_diff::card::EditNote { .key = who,
            .name = helper ? helper_name(name) : name,
            .edit = edit->edit,
            .seq = ++seq,
            .live = live,
            .agent = live_diff::card::AgentKind(kind) });
        if (time) {
            // Starts from the known mark, or from the edit's own time for a new agent, and then
            // only rises, so a mark never moves back.
            auto [at, fresh] = newest.emplace(who, known != since.end() ? known->second : *time);
            at->second = std::max(at->second, *time);
        }
    }
    // The oldest notes go first. `seq` is not wound back, so the remaining notes keep their
    // numbers.
    while (notes.size() > LIMIT)
        notes.pop_front();
    for (const auto& [who, time] : newest)
        since[who] = time;
}

Roster::Roster(Instant now)
    : lanes(now)
{
}

// A title is used only to tell lanes apart. One live Claude lane is called `Claude Code`; with
// two, each takes its own title cut to 24 characters, or the kind's name again if the title is
// missing or blank.
std::string Roster::name(const lanes::Lanes& all, size_t index)
{
    const Lane& lane = all.lanes()[index];
    size_t same = size_t(std::count_if(all.lanes().begin(), all.lanes().end(),
        [&](const Lane& other) { return alive_keyed(other) && other.kind == lane.kind; }));
    if (same > 1)
        if (std::optional<std::string> title = title_of(lane);
            title && !orvilan_canvas_core::text::is_blank(*title))
            return clip(*title, 24);
    return std::string(kind_name(uint8_t(lane.kind)));
}

// Measured on the brain's own clock, not on wall time: the current activity must have been lit
// less than `RECENT_ACTIVITY` ago. A time ahead of the clock counts as recent.
bool Roster::acting(const Lane& lane) const
{
    const rarar::agent::AgentBrain& brain = lane.brain;
    return alive_keyed(lane) && brain.current.kind() && brain.last_lit
        && (*brain.last_lit > brain.clock || brain.clock - *brain.last_lit < RECENT_ACTIVITY);
}

bool Roster::is_working(const Lane& lane, int64_t at_ms) const
{
    if (!alive_keyed(lane))
        return false;
    if (acting(lane))
        return true;
    const std::optional<int64_t> latest = lane.tracker->last_evidence_at();
    // The fallback for a quiet lane needs both an open turn and recent evidence. With evidence at
    // 1,000,000 ms the lane works until 2,799,999 ms and stops at 2,800,000. Without any evidence
    // time it does not count as working.
    return lane.brain.insights.turn_state == rarar::insights::TurnState::Working && latest
        && saturating_minus(at_ms, *latest) < OPEN_TURN_MS;
}

size_t Roster::count_working(int64_t at_ms) const
{
    return size_t(std::count_if(lanes.lanes().begin(), lanes.lanes().end(),
        [&](const Lane& lane) { return is_working(lane, at_ms); }));
}

// Uses the `now_ms` stored by the last `tick`, so time alone does not change the answer between
// two ticks.
bool Roster::working(const Lane& lane) const
{
    return is_working(lane, now_ms);
}

size_t Roster::working() const
{
    return count_working(now_ms);
}

std::vector<Member> Roster::members() const
{
    std::vector<Member> found;
    for (size_t index = 0; index < lanes.lanes().size(); ++index) {
        const Lane& lane = lanes.lanes()[index];
        if (alive_keyed(lane))
            found.push_back(
                Member { agent_key(*lane.key), name(lanes, index), working(lane), uint8_t(lane.kind) });
    }
    return found;
}

// Chooses the lane for the cards, in falling order: the pinned agent if alive, the current one if
// it is working and no other lane has a better claim by acting, the first acting lane, the first
// working one, and then the live lane with the newest evidence. There must be at least one lane.
// The result points into the lane list, so it must not outlive that element.
CardSubject Roster::card_subject(
    const std::optional<std::string>& pinned, const std::optional<LaneKey>& current) const
{
    const auto& all = lanes.lanes();
    std::optional<size_t> subject;
    if (pinned)
        for (size_t index = 0; index < all.size() && !subject; ++index)
            if (alive_keyed(all[index]) && agent_key(*all[index].key) == *pinned)
                subject = index;
    // A pinned agent that is no longer alive leaves the usual choice. A turn that never closed keeps a
    // quiet session working for half an hour: a session acting now takes the cards from it.
    std::optional<size_t> first_acting;
    for (size_t index = 0; index < all.size() && !first_acting; ++index)
        if (acting(all[index]))
            first_acting = index;
    if (!subject && current)
        if (std::optional<size_t> index = lanes.index(*current);
            index && working(all[*index]) && (!first_acting || acting(all[*index])))
            subject = index;
    if (!subject)
        subject = first_acting;
    for (size_t index = 0; index < all.size() && !subject; ++index)
        if (working(all[index]))
            subject = index;
    if (!subject) {
        std::optional<int64_t> newest;
        for (size_t index = 0; index < all.size(); ++index) {
            if (!alive_keyed(all[index]))
                continue;
            const std::optional<int64_t> at = all[index].tracker->last_evidence_at();
            // The first live lane is taken even without an evidence time, so that some lane is
            // found. After that only a later time replaces it; on a tie the earlier lane stays.
            if (!subject || (at && (!newest || *at > *newest))) {
                subject = index;
                newest = at;
            }
        }
    }
    // With no live lane at all the choice falls to lane 0, which may have no key.
    const size_t index = subject.value_or(0);
    const Lane& lane = all[index];
    CardSubject found;
    found.key = lane.key;
    found.lane = &lane;
    found.who.lanes = uint64_t(std::count_if(all.begin(), all.end(), alive_keyed));
    std::optional<std::string> title = title_of(lane);
    found.who.name
        = live_diff::transcript::shared_text(title ? *title : std::string(kind_name(uint8_t(lane.kind))));
    found.who.agent = lane.kind;
    // Compared with the lane actually chosen, so a pin that gave way to another lane is not
    // reported as focused.
    found.who.focused = pinned && lane.key && agent_key(*lane.key) == *pinned;
    return found;
}

// Each region is decided on its own, so the result can mix lanes. The whole pair is copied, which
// keeps the second value with the strength it came with.
rarar::agent::Glows Roster::glows() const
{
    rarar::agent::Glows strongest {};
    for (const Lane& lane : lanes.lanes()) {
        if (lane.gone_at)
            continue;
        const rarar::agent::Glows own = rarar::telemetry::region_glows(lane.brain);
        for (size_t region = 0; region < strongest.size(); ++region)
            if (own[region].first > strongest[region].first)
                strongest[region] = own[region];
    }
    return strongest;
}

const std::deque<TrailRow>& Roster::trail(uint8_t panel) const
{
    // A shared empty deque lets the function return a reference for a panel without a trail, and
    // `find` does not add an entry as `operator[]` would.
    static const std::deque<TrailRow> NONE;
    auto found = trails.find(panel);
    return found == trails.end() ? NONE : found->second;
}

// The span views the log's own storage and is valid only until that log changes. A change in the
// number tells a reader that the list was replaced rather than extended.
std::pair<uint64_t, std::span<const SessionEvent>> Roster::task_log(const std::optional<LaneKey>& key) const
{
    if (!key)
        return { 0, {} };
    auto found = task_logs.find(agent_key(*key));
    if (found == task_logs.end())
        return { 0, {} };
    return { found->second.resets, found->second.events };
}

void Roster::log_tasks(const std::string& key, std::span<const SessionEvent> events)
{
    // Leaves before `operator[]` would create an empty log for an agent without tasks.
    if (std::none_of(events.begin(), events.end(), is_task_event))
        return;
    TaskLog& log = task_logs[key];
    for (const SessionEvent& event : events)
        if (is_task_event(event)
            && std::find(log.events.begin(), log.events.end(), event) == log.events.end())
            log.events.push_back(event);
}

// Brings the log in line with a freshly read history. If the log is a prefix of it, only the rest
// is added: `[a, b]` against `[a, b, c]` gains `c`. Otherwise, as with `[a, c]` or a shorter
// history, the list is replaced and `resets` goes up.
void Roster::reconcile_tasks(const std::string& key, std::span<const SessionEvent> history)
{
    std::vector<SessionEvent> tasks = TaskLog::history(history);
    if (tasks.empty() && !task_logs.contains(key))
        return;
    TaskLog& log = task_logs[key];
    // The size test must come first, because this form of `std::equal` reads as many elements of
    // `tasks` as the log holds.
    if (tasks.size() >= log.events.size()
        && std::equal(log.events.begin(), log.events.end(), tasks.begin())) {
        log.events.insert(log.events.end(), tasks.begin() + std::ptrdiff_t(log.events.size()), tasks.end());
        return;
    }
    log.events = std::move(tasks);
    ++log.resets;
}

// A repeat of the newest row only refreshes its time, and a specific label takes over a tentative
// one. Everything else becomes a new row at the front, with the oldest dropped beyond
// `TRAIL_ROWS`.
void Roster::trail_row(uint8_t panel, const std::string& who, const Intent& intent, uint8_t kind, Instant now)
{
    std::deque<TrailRow>& rows = trails[panel];
    ++version;
    if (!rows.empty()) {
        TrailRow& front = rows.front();
        if (front.who == who && front.label == intent.label) {
            front.at = now;
            return;
        }
        // For example, a tentative `reading` of shape 6 becomes `reading a.cpp` when the detail
        // arrives, instead of leaving two rows for one call.
        if (front.who == who && front.tentative && !intent.tentative && front.shape == intent.shape) {
            front.label = intent.label;
            front.tentative = false;
            front.at = now;
            // The new label may equal the row below, as when the same file is read twice in
            // succession. That older row is removed so the trail does not repeat itself.
            if (rows.size() >= 2 && rows[1].who == who && rows[1].label == intent.label)
                rows.erase(rows.begin() + 1);
            return;
        }
    }
    rows.push_front(TrailRow { now, who, intent.label, intent.tentative, kind, intent.shape });
    while (rows.size() > TRAIL_ROWS)
        rows.pop_back();
}

// Every event reaches the tracker and the brain, even on a lane without a key. Logs, trails and
// moves need the key. An index past the end returns no moves and changes nothing.
std::vector<Move> Roster::live(size_t index, std::span<const SessionEvent> events, Instant now)
{
    std::vector<Move> moves;
    if (index >= lanes.lanes().size())
        return moves;
    const bool keyed = lanes.lanes()[index].key.has_value();
    std::string key;
    std::string who_name;
    uint8_t kind = uint8_t(lanes.lanes()[index].kind);
    std::optional<int64_t> announced;
    if (keyed) {
        key = agent_key(*lanes.lanes()[index].key);
        who_name = name(lanes, index);
        log_tasks(key, events);
        edits.add(key, kind, who_name, events, true);
        // The mark is read once, before the loop, so events that arrive out of order within this
        // batch are all judged against the time before it.
        if (auto found = since.find(key); found != since.end())
            announced = found->second;
    }
    std::optional<int64_t> newest = announced;
    for (const SessionEvent& event : events) {
        Lane& lane = lanes.lanes()[index];
        plan_view::claude::observe(*lane.tracker, event);
        std::vector<rarar::agent::Stimulus> fired = lane.brain.observe(event);
        stimuli.insert(stimuli.end(), fired.begin(), fired.end());
        if (!keyed)
            continue;
        const std::optional<int64_t> time = event.time_ms();
        if (time)
            newest = newest ? std::max(*newest, *time) : *time;
        // An event older than the mark has already fed the brain above but is not shown again. One
        // with the same time, or with none, goes on.
        if (time && announced && *time < *announced)
            continue;
        const bool helper = event.stamp() && event.stamp()->sidechain;
        const std::string agent = helper ? key + "#helper" : key;
        std::optional<Intent> found;
        if (const auto* activity = event.get<SessionEvent::Activity>()) {
            // An agent has at most one open call: a new id replaces the old call, and an activity
            // without an id closes it.
            if (activity->detail.tool_use_id)
                calls.insert_or_assign(
                    agent, Call { *activity->detail.tool_use_id, activity->kind, activity->tool });
            else
                calls.erase(agent);
            found = intent(event);
        } else if (const auto* marker = event.get<SessionEvent::Marker>()) {
            if (const auto* done = marker->kind.get<MarkerKind::ToolDone>()) {
                // Both ids must match, so a late end of an earlier call leaves the current one
                // open.
                if (auto call = calls.find(agent);
                    call != calls.end() && *call->second.id == *done->tool_use_id)
                    calls.erase(call);
            } else {
                found = intent(event);
            }
        } else if (const auto* plan = event.get<SessionEvent::Plan>()) {
            using live_diff::plan_records::PlanRecordKind;
            if (const auto* detail = plan->record->kind.get<PlanRecordKind::ToolDetail>()) {
                // The detail only makes sense for the call it names. If that call was closed or
                // replaced, the detail shows nothing.
                if (auto call = calls.find(agent);
                    call != calls.end() && *call->second.id == *detail->tool_use_id)
                    found = detail_intent(call->second, *detail->detail);
            } else {
                found = intent(event);
            }
        } else {
            found = intent(event);
        }
        if (!found)
            continue;
        // Set here for every intent because `detail_intent` has no event stamp to take it from.
        found->helper = helper;
        auto call = calls.find(agent);
        // An activity that opened a call gets its trail row now but no pointer move, so the
        // pointer does not set off before the target is known. The move follows with a later
        // event, such as the detail. Editing is exempt and moves at once.
        const bool held = event.is<SessionEvent::Activity>() && call != calls.end()
            && call->second.kind != ActivityKind::Editing;
        const std::string who = helper ? helper_name(who_name) : who_name;
        if (found->panel != NO_PANEL)
            trail_row(found->panel, who, *found, kind, now);
        if (!held)
            moves.push_back(Move { agent, *found, helper ? std::optional(key) : std::nullopt, who, kind });
    }
    if (keyed && newest && newest != announced)
        since[key] = *newest;
    if (!events.empty())
        ++version;
    return moves;
}

// Cancels a pending departure, so a session that is picked up again is not reported gone when its
// old deadline passes.
void Roster::session_changed(const LaneKey& key)
{
    std::erase_if(parting, [&](const auto& entry) { return entry.first == key; });
}

void Roster::gone(const LaneKey& key, Instant now)
{
    lanes.gone(key, now);
    session_changed(key);
    const auto& hub = lanes.lanes().front();
    // If the hub lane holds this same key, its open calls and task log are still needed and stay.
    if (!(hub.key && *hub.key == key)) {
        const std::string agent = agent_key(key);
        // Matching by prefix removes the agent's own call together with the one under its
        // `#helper` key.
        std::erase_if(calls, [&](const auto& entry) { return entry.first.starts_with(agent); });
        task_logs.erase(agent);
    }
    ++version;
}

void Roster::tick(Instant now, std::chrono::nanoseconds dt, int64_t wall_ms)
{
    const size_t lanes_before = lanes.lanes().size();
    // Counted with the old `now_ms`, before it is replaced, so a lane that stops working merely
    // because time passed still shows up as a difference below.
    const size_t working_before = count_working(now_ms);
    now_ms = wall_ms;
    for (Lane& lane : lanes.lanes()) {
        std::vector<rarar::agent::Stimulus> fired = lane.brain.tick(dt);
        stimuli.insert(stimuli.end(), fired.begin(), fired.end());
    }
    std::vector<LaneKey> due;
    for (const auto& [key, deadline] : parting)
        if (now >= deadline)
            due.push_back(key);
    // Goes to the lanes directly and not through `Roster::gone`, so the task log stays for as long
    // as the lane is listed.
    for (const LaneKey& key : due)
        lanes.gone(key, now);
    std::erase_if(parting, [&](const auto& entry) { return now >= entry.second; });
    lanes.sweep(now);
    const size_t working_after = count_working(now_ms);
    if (lanes.lanes().size() != lanes_before || working_before != working_after) {
        // Only the key is compared here, not `gone_at`: a log is dropped once no listed lane
        // carries its key.
        std::erase_if(task_logs, [&](const auto& entry) {
            return std::none_of(lanes.lanes().begin(), lanes.lanes().end(),
                [&](const Lane& lane) { return lane.key && agent_key(*lane.key) == entry.first; });
        });
        ++version;
    }
}

Agents::Agents(std::shared_ptr<live_diff::hub::SessionHub> sessions,
    std::shared_ptr<rarar::lanes_hub::LanesHub> lanes_hub, Instant now)
    : roster(now)
    , m_last(now)
    , m_sessions(std::move(sessions))
    , m_lanes(std::move(lanes_hub))
{
    // Either hub may be null; its feed then stays unset and `pump` skips that source. The members
    // are tested because the parameters have been moved from.
    if (m_sessions)
        m_session_feed = m_sessions->subscribe();
    if (m_lanes)
        m_lane_feed.emplace(m_lanes->subscribe());
}

Agents Agents::shared(Instant now)
{
    return Agents(live_diff::hub::shared(), rarar::lanes_hub::shared(), now);
}

std::vector<Move> Agents::pump(Instant now)
{
    return pump(now, wall_now_ms());
}

// Applies one event of the followed session to the hub lane, which is lane 0. Only fresh events
// add to `moves`; history teaches the tracker and brain and fills the logs.
void Agents::followed(const live_diff::tailer::TailEvent& event, Instant now, std::vector<Move>& moves)
{
    using live_diff::tailer::TailEvent;
    if (const auto* following = event.get<TailEvent::Following>()) {
        LaneKey key { LaneKey::Claude { following->summary.path } };
        // Comes before the move, so a session followed again within its parting time loses the old
        // deadline.
        roster.session_changed(key);
        lanes::LaneMeta meta;
        if (following->summary.title)
            meta.title = live_diff::transcript::shared_text(*following->summary.title);
        if (!following->summary.project.empty())
            meta.project = live_diff::transcript::shared_text(following->summary.project);
        // The session that was followed before is not dropped at once but waits in `parting` for
        // 20 seconds.
        if (std::optional<LaneKey> previous = roster.lanes.move_hub(key, std::move(meta), now))
            roster.parting.emplace_back(std::move(*previous), now + PARTING);
        ++roster.version;
    } else if (const auto* history = event.get<TailEvent::History>()) {
        Lane& hub = roster.lanes.lanes().front();
        for (const SessionEvent& past : *history->events)
            plan_view::claude::observe(*hub.tracker, past);
        hub.brain.absorb_history(*history->events);
        if (hub.key) {
            const std::string key = agent_key(*hub.key);
            roster.edits.add(key, uint8_t(hub.kind), Roster::name(roster.lanes, 0), *history->events, false);
            roster.reconcile_tasks(key, *history->events);
        }
        ++roster.version;
    } else if (const auto* fresh = event.get<TailEvent::Events>()) {
        std::vector<Move> made = roster.live(0, fresh->events, now);
        moves.insert(moves.end(), std::make_move_iterator(made.begin()), std::make_move_iterator(made.end()));
    }
}

std::vector<Move> Agents::pump(Instant now, int64_t wall_ms)
{
    const auto dt = std::chrono::duration_cast<std::chrono::nanoseconds>(now.duration_since(m_last));
    m_last = now;
    // Stimuli therefore cover one pump only and have to be read before the next.
    roster.stimuli.clear();
    std::vector<Move> moves;
    if (m_sessions && m_session_feed) {
        m_sessions->pump();
        std::deque<live_diff::tailer::TailEvent> waiting;
        // Empties the feed before any event is handled, so the loop runs over a fixed batch that
        // later arrivals cannot alter.
        waiting.swap(*m_session_feed);
        for (const auto& event : waiting)
            followed(event, now, moves);
    }
    if (m_lanes && m_lane_feed) {
        m_lanes->pump();
        for (const lanes::LaneReport& report : m_lane_feed->take()) {
            if (const auto* born = report.get<lanes::LaneReport::Born>()) {
                roster.session_changed(born->key);
                roster.log_tasks(agent_key(born->key), born->backlog);
                roster.lanes.born(born->key, born->meta, born->backlog, now);
                // The lane exists only after `born`, and both its kind and its name are read from
                // it, so the edits are logged last.
                if (std::optional<size_t> index = roster.lanes.index(born->key)) {
                    const Lane& lane = roster.lanes.lanes()[*index];
                    roster.edits.add(agent_key(born->key), uint8_t(lane.kind),
                        Roster::name(roster.lanes, *index), born->backlog, false);
                }
                ++roster.version;
            } else if (const auto* events = report.get<lanes::LaneReport::Events>()) {
                // Events for a key that has no lane are passed over.
                if (std::optional<size_t> index = roster.lanes.index(events->key)) {
                    std::vector<Move> made = roster.live(*index, events->events, now);
                    moves.insert(moves.end(), std::make_move_iterator(made.begin()),
                        std::make_move_iterator(made.end()));
                }
            } else if (const auto* gone = report.get<lanes::LaneReport::Gone>()) {
                roster.gone(gone->key, now);
            }
        }
    }
    // Runs last, so the working counts and the departures take in what this round's events
    // changed.
    roster.tick(now, dt, wall_ms);
    return moves;
}

} // namespace canvas::agents
