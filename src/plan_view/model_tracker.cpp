/*
 * Keeps the state of one agent's session, built from the events fed to it, and answers how far its
 * plan has come and how long work took. Plan changes go into a log of deltas that replay folds
 * into runs of steps; plan_op repeats this after each new delta, so late changes still land in
 * their place. Other calls pass their time through evidence, which builds the list of active
 * intervals, while the turn state, open questions and tasks decide whether a gap counts and up to
 * what length. The queries at the end read the runs and intervals together, and times are int64_t
 * milliseconds.
 */
#include "plan_view/model_tracker.hpp"

#include <algorithm>
#include <array>

namespace plan_view::model {

using live_diff::transcript::shared_text;

namespace {

// The longest silence between two events that still counts as work: 5 minutes normally, 30 minutes
// while a tool call or task is open. gap_cap picks between the two.
constexpr int64_t SHORT_GAP_MS = 300'000;
constexpr int64_t LONG_GAP_MS = 1'800'000;
// How long after the end of a turn subagent activity (90 seconds) or a started task (2 hours)
// still makes the session count as working.
constexpr int64_t SUBAGENT_RECENT_MS = 90'000;
constexpr int64_t TASK_RECENT_MS = 7'200'000;
constexpr size_t RECENT_TOOLS = 32;

using Time = std::optional<int64_t>;

// An unknown time leaves the earlier value standing instead of erasing it.
void stamp(Time& field, Time time)
{
    if (time)
        field = time;
}

bool has_pending(const PlanRun& run)
{
    return std::any_of(run.steps.begin(), run.steps.end(),
        [](const Step& step) { return step.status == ItemStatus::Pending; });
}

// Steps have no id, so their text is the identity that carries times from one checklist to the
// next. With duplicate texts the first one wins.
const Step* find_step(const std::vector<Step>& steps, const SharedText& text)
{
    for (const Step& step : steps) {
        if (*step.text == *text)
            return &step;
    }
    return nullptr;
}

// A run left behind: without pending work its open steps are done; otherwise they stop where they were.
void settle(PlanRun& run, Time time)
{
    const bool pending = has_pending(run);
    for (Step& step : run.steps) {
        if (step.status != ItemStatus::InProgress)
            continue;
        // Example: with steps done, in progress, the open one becomes completed at the given time;
        // with done, in progress, pending it stays in progress and only gets an end time.
        if (!pending) {
            step.status = ItemStatus::Completed;
            stamp(step.ended, time);
        } else if (!step.ended) {
            step.ended = time;
        }
    }
}

void close_run(PlanRun& run, Time time)
{
    if (!run.ended)
        run.ended = time;
    settle(run, time);
}

// Also used to reopen a completed step, hence the cleared end time. A start without a known time
// keeps the earlier one.
void start_step(Step& step, Time time)
{
    step.status = ItemStatus::InProgress;
    stamp(step.started, time);
    step.ended.reset();
}

// Always begins a new run, but steps found by text in the previous run bring their times along.
// Pending items take nothing over, and a completed item without a match gets no times at all.
void apply_replace(std::vector<PlanRun>& runs, const PlanOp::Replace& replace, Time time)
{
    std::vector<Step> steps;
    steps.reserve(replace.items.size());
    for (const PlanItem& item : replace.items) {
        Step step {
            .started = std::nullopt, .ended = std::nullopt, .text = item.text, .status = item.status
        };
        if (item.status == ItemStatus::InProgress)
            step.started = time;
        steps.push_back(std::move(step));
    }
    if (!runs.empty()) {
        PlanRun& last = runs.back();
        for (Step& step : steps) {
            const Step* old = step.status == ItemStatus::Pending ? nullptr : find_step(last.steps, step.text);
            if (!old)
                continue;
            if (step.status == ItemStatus::InProgress) {
                if (old->started)
                    step.started = old->started;
            } else {
                // An old end time is kept; a step that is newly completed ends now. The start
                // stays empty if the step was never seen in progress, and finished_step_times then
                // leaves it out.
                step.started = old->started;
                step.ended = old->ended ? old->ended : time;
            }
        }
        // Closing comes after the lookup, since settle may change the old steps, and before the
        // push_back below, which may move the runs and leave this reference dangling.
        close_run(last, time);
    }
    runs.push_back(PlanRun {
        .started = time, .ended = std::nullopt, .steps = std::move(steps), .title = replace.title });
}

void apply_snapshot_op(std::vector<PlanRun>& runs, const PlanOp::Snapshot& snapshot, Time time)
{
    if (!runs.empty()) {
        PlanRun& last = runs.back();
        // An ended run is not continued, so a checklist sent after a finish opens a new run even
        // if its items are the same. An empty snapshot also closes the last run and adds one
        // without steps.
        if (!last.ended && !last.steps.empty() && !snapshot.items.empty()) {
            // Example: 5 items against 4 old steps need at least half of 5 to match. With 3
            // matches 6 >= 5 continues the run; with 2 matches 4 < 5 starts a new one.
            size_t matches = 0;
            for (const PlanItem& item : snapshot.items) {
                if (find_step(last.steps, item.text))
                    ++matches;
            }
            // Mostly the same checklist: the run goes on, rewritten in place.
            if (2 * matches >= std::max(snapshot.items.size(), last.steps.size())) {
                last.apply_snapshot(snapshot.items, time);
                return;
            }
        }
        close_run(last, time);
    }
    PlanRun run { .started = time, .ended = std::nullopt, .steps = {}, .title = std::nullopt };
    for (const PlanItem& item : snapshot.items) {
        run.steps.push_back(Step { .started = item.status == ItemStatus::InProgress ? time : std::nullopt,
            .ended = std::nullopt,
            .text = item.text,
            .status = item.status });
    }
    runs.push_back(std::move(run));
}

// Completes the first step in progress and starts the next pending one after it, falling back to
// the first pending step of the list. With nothing in progress it just starts the first pending
// step; with nothing pending, no step is started.
void apply_advance(PlanRun& run, Time time)
{
    std::vector<Step>& steps = run.steps;
    auto is_pending = [](const Step& step) { return step.status == ItemStatus::Pending; };
    auto current = std::find_if(
        steps.begin(), steps.end(), [](const Step& step) { return step.status == ItemStatus::InProgress; });
    auto next = steps.end();
    if (current != steps.end()) {
        current->status = ItemStatus::Completed;
        stamp(current->ended, time);
        next = std::find_if(current + 1, steps.end(), is_pending);
    }
    if (next == steps.end())
        next = std::find_if(steps.begin(), steps.end(), is_pending);
    if (next != steps.end())
        start_step(*next, time);
}

void apply_complete(PlanRun& run, const PlanOp::Complete& complete, Time time)
{
    const size_t count = run.steps.size();
    // Step numbers count from 1, so 0 and numbers past the end are skipped rather than used as an
    // index.
    for (uint32_t number : complete.steps) {
        if (number < 1 || number > count)
            continue;
        Step& step = run.steps[number - 1];
        if (step.status != ItemStatus::Completed) {
            step.status = ItemStatus::Completed;
            stamp(step.ended, time);
        }
    }
    // Handled after the completions, so a step named in both ends up in progress.
    if (complete.start && *complete.start >= 1 && *complete.start <= count) {
        Step& step = run.steps[*complete.start - 1];
        if (step.status != ItemStatus::InProgress)
            start_step(step, time);
    }
}

// A wrap-up never ticks off work that was never started.
void apply_finish(PlanRun& run, Time time)
{
    if (run.steps.empty() || has_pending(run))
        return;
    for (Step& step : run.steps) {
        if (step.status != ItemStatus::Completed) {
            step.status = ItemStatus::Completed;
            stamp(step.ended, time);
        }
    }
    // The end time set here is what makes apply_snapshot_op open a new run for the next checklist.
    // If the time is unknown the run stays open.
    if (!run.ended)
        run.ended = time;
}

// Moves the run to step n of a "step n of total" report, provided the total equals the number of
// steps; otherwise the report is about some other list and is ignored. Example: with done, in
// progress, pending, pending, a report of 3 of 4 completes step 2 and starts step 3.
void apply_step_report(PlanRun& run, const PlanOp::StepReport& report, Time time)
{
    if (!report.step || *report.step < 1 || report.total < 1 || run.steps.size() != report.total)
        return;
    const size_t n = *report.step;
    auto current = std::find_if(run.steps.begin(), run.steps.end(),
        [](const Step& step) { return step.status == ItemStatus::InProgress; });
    // The step is already the current one, so a repeated report must not touch any times.
    if (current != run.steps.end() && size_t(current - run.steps.begin()) + 1 == n)
        return;
    for (size_t i = 1; i <= run.steps.size(); ++i) {
        Step& step = run.steps[i - 1];
        if (i < n && step.status != ItemStatus::Completed) {
            step.status = ItemStatus::Completed;
            stamp(step.ended, time);
        } else if (i == n && step.status != ItemStatus::InProgress) {
            start_step(step, time);
        } else if (i > n && step.status == ItemStatus::InProgress) {
            // The report went backwards: a later step that was in progress returns to pending and
            // loses its start. Later steps already completed stay so.
            step.status = ItemStatus::Pending;
            step.started.reset();
        }
    }
}

template <typename T> T max_of(const std::optional<T>& current, T value)
{
    return current ? std::max(*current, value) : value;
}

} // namespace

std::string_view checkpoint_label(CheckpointKind kind)
{
    static constexpr std::array<std::string_view, 9> LABELS { "Chapter", "Plan proposed", "Plan approved",
        "Plan sent back", "Wrap-up", "Pull request", "Context compacted", "Interrupted", "Turn done" };
    // The kind's numeric value is the index, so the labels must keep the order of the enum. A
    // value past the table gives an empty label.
    const size_t index = size_t(kind);
    return index < LABELS.size() ? LABELS[index] : std::string_view();
}

std::string_view status_label(Status status)
{
    static constexpr std::array<std::string_view, 6> LABELS { "No session", "Working", "Your turn", "Paused",
        "Done", "Idle" };
    const size_t index = size_t(status);
    return index < LABELS.size() ? LABELS[index] : std::string_view();
}

// Rebuilds the step list in the order of the items. Steps no longer listed are dropped, matched
// ones keep their times unless their status changes, and a return to pending clears both.
void PlanRun::apply_snapshot(const std::vector<PlanItem>& items, std::optional<int64_t> time)
{
    std::vector<Step> next;
    next.reserve(items.size());
    for (const PlanItem& item : items) {
        const Step* old = find_step(steps, item.text);
        Step step = old ? *old
                        : Step { .started = std::nullopt,
                              .ended = std::nullopt,
                              .text = item.text,
                              .status = ItemStatus::Pending };
        switch (ItemStatus::Value(item.status)) {
        case ItemStatus::Pending:
            step.started.reset();
            step.ended.reset();
            break;
        case ItemStatus::InProgress:
            if (step.status != ItemStatus::InProgress) {
                step.ended.reset();
                stamp(step.started, time);
            }
            break;
        case ItemStatus::Completed:
            if (step.status != ItemStatus::Completed)
                stamp(step.ended, time);
            break;
        }
        step.status = item.status;
        next.push_back(std::move(step));
    }
    steps = std::move(next);
}

// Rebuilds the runs from nothing, so the result depends on the order of the deltas and not on when
// they arrived. Replace and Snapshot can open a run; the other changes act on the last one.
std::vector<PlanRun> replay(const std::vector<Delta>& deltas)
{
    std::vector<const Delta*> sorted;
    sorted.reserve(deltas.size());
    for (const Delta& delta : deltas)
        sorted.push_back(&delta);
    std::stable_sort(sorted.begin(), sorted.end(), [](const Delta* a, const Delta* b) {
        // The arrival number breaks ties between changes with the same order, so they apply as
        // they came in.
        return std::pair(a->order, a->seq) < std::pair(b->order, b->seq);
    });
    std::vector<PlanRun> runs;
    for (const Delta* delta : sorted) {
        const Time time = delta->time;
        const auto& change = delta->change.value;
        if (const auto* replace = std::get_if<PlanOp::Replace>(&change)) {
            apply_replace(runs, *replace, time);
        } else if (const auto* snapshot = std::get_if<PlanOp::Snapshot>(&change)) {
            apply_snapshot_op(runs, *snapshot, time);
        } else if (runs.empty()) {
            // A change that needs a run is dropped when no checklist came before it.
            continue;
        } else if (std::holds_alternative<PlanOp::Advance>(change)) {
            apply_advance(runs.back(), time);
        } else if (const auto* complete = std::get_if<PlanOp::Complete>(&change)) {
            apply_complete(runs.back(), *complete, time);
        } else if (std::holds_alternative<PlanOp::Finish>(change)) {
            apply_finish(runs.back(), time);
        } else if (const auto* report = std::get_if<PlanOp::StepReport>(&change)) {
            apply_step_report(runs.back(), *report, time);
        }
    }
    return runs;
}

void PlanTracker::reset(SessionInfo info)
{
    // The revision outlives the reset and goes up by one. If it started over, a view comparing
    // revisions could take the new session for the state it had already drawn.
    const uint64_t revision = m_revision;
    *this = PlanTracker(m_agent);
    m_info = std::move(info);
    m_revision = revision + 1;
}

void PlanTracker::prompt(std::optional<SharedText> text, Time time)
{
    if (text && !(*text)->empty() && !m_info.goal)
        m_info.goal = std::move(text);
    // A new prompt takes back the earlier wrap-up, which would otherwise make status report
    // YourTurn once the turn is over.
    m_wrapped = false;
    m_turn = TurnState::Busy;
    evidence(time, false);
    ++m_revision;
}

// Extends the active time up to this event. Callers set the turn state first, because it decides
// whether the gap since the last event counts: main events count only while busy, subagent events
// also after the turn has ended.
void PlanTracker::evidence(Time time, bool subagent)
{
    if (!time)
        return;
    const int64_t t = *time;
    bool counts;
    if (!subagent) {
        m_last_main = max_of(m_last_main, t);
        counts = m_turn == TurnState::Busy;
    } else {
        m_last_subagent = max_of(m_last_subagent, t);
        counts = m_turn == TurnState::Busy || m_turn == TurnState::TurnEnded;
    }
    // Out-of-order events add no active time. As t must lie past m_last_any, intervals are
    // appended in ascending order without overlap, which the binary search in active_before relies
    // on.
    if (counts && m_last_any && t > *m_last_any) {
        const int64_t counted = std::min(t - *m_last_any, gap_cap());
        const int64_t start = t - counted;
        // Example with a 300,000 cap and events at 0, 100,000 and 1,000,000: the first gap gives
        // the interval 0 to 100,000. The second is 900,000 long, is cut to 300,000 and gives
        // 700,000 to 1,000,000, so the running sums are 100,000 and 400,000.
        if (!m_intervals.empty() && start <= m_intervals.back().second) {
            if (t > m_intervals.back().second) {
                m_active_sums.back() += t - m_intervals.back().second;
                m_intervals.back().second = t;
            }
        } else {
            m_intervals.emplace_back(start, t);
            m_active_sums.push_back((m_active_sums.empty() ? 0 : m_active_sums.back()) + counted);
        }
    }
    m_last_any = max_of(m_last_any, t);
    m_info.started = m_info.started ? std::min(*m_info.started, t) : t;
}

void PlanTracker::activity(Time time, bool turn_over)
{
    if (m_turn != TurnState::AskingUser)
        m_turn = TurnState::Busy;
    evidence(time, false);
    // An open question outranks the end of the turn: the session goes on waiting for the user.
    if (turn_over && m_questions.empty())
        m_turn = TurnState::TurnEnded;
    ++m_revision;
}

void PlanTracker::tool_started(
    SharedText id, SharedText name, std::optional<SharedText> detail, Time time, bool subagent)
{
    if (!time)
        return;
    if (!subagent) {
        if (m_turn != TurnState::AskingUser)
            m_turn = TurnState::Busy;
        evidence(time, false);
        // These tools wait for the user. The evidence call above comes first, so the work that led
        // up to the question still counts.
        if (*name == "ExitPlanMode" || *name == "request_user_input" || *name == "AskUserQuestion") {
            m_questions.insert(*id);
            m_turn = TurnState::AskingUser;
        }
    } else {
        evidence(time, true);
    }
    // A repeated start of a known call adds no second entry; it can only supply a newer detail.
    if (auto known = m_tool_index.find(*id); known != m_tool_index.end()) {
        if (detail)
            m_tools[known->second].detail = std::move(detail);
        return;
    }
    const std::string key = *id;
    ToolCall call { .id = std::move(id),
        .name = std::move(name),
        .detail = std::move(detail),
        .started = *time,
        .ended = std::nullopt,
        .failed = false,
        .subagent = subagent };
    if (m_tools.empty() || m_tools.back().started <= *time) {
        m_tool_index[key] = m_tools.size();
        m_tools.push_back(std::move(call));
    } else {
        // A late event is inserted by start time, after calls with an equal start, so m_tools
        // stays sorted. Every later position shifts, hence the new index.
        auto place = std::upper_bound(m_tools.begin(), m_tools.end(), *time,
            [](int64_t instant, const ToolCall& other) { return instant < other.started; });
        m_tools.insert(place, std::move(call));
        reindex_tools();
    }
    if (m_tools.size() > MAX_TOOLS) {
        m_tools.erase(m_tools.begin(), m_tools.begin() + std::ptrdiff_t(m_tools.size() - KEPT_TOOLS));
        reindex_tools();
    }
    ++m_revision;
}

void PlanTracker::tool_ended(const SharedText& id, Time time, bool failed)
{
    auto known = m_tool_index.find(*id);
    ToolCall* call = known == m_tool_index.end() ? nullptr : &m_tools[known->second];
    // Must run before the call is closed: while it is open, gap_cap allows 30 minutes. A 20-minute
    // build is then counted in full, where the short cap would leave 5 minutes of it. It also
    // precedes the switch to busy below, so time spent waiting for an answer is not counted.
    evidence(time, call && call->subagent);
    if (call && !call->ended) {
        call->ended = time ? *time : call->started;
        call->failed = failed;
    }
    // The user answered; the agent goes on.
    if (m_questions.erase(*id) > 0 && m_questions.empty())
        m_turn = TurnState::Busy;
    // Questions and proposals are tracked by id apart from m_tools, so the verdict on a plan is
    // recorded even if its call has been trimmed from the list.
    if (m_proposals.erase(*id) > 0)
        checkpoint(failed ? CheckpointKind::PlanSentBack : CheckpointKind::PlanApproved, std::nullopt, time);
    ++m_revision;
}

void PlanTracker::tool_completed(SharedText id, SharedText name, std::optional<SharedText> detail,
    int64_t started, int64_t ended, bool failed, bool subagent)
{
    // The id is moved into the first call, so a copy is kept for the second.
    const SharedText key = id;
    tool_started(std::move(id), std::move(name), std::move(detail), started, subagent);
    tool_ended(key, std::max(started, ended), failed);
}

void PlanTracker::tool_detail(const SharedText& id, SharedText detail)
{
    auto known = m_tool_index.find(*id);
    if (known == m_tool_index.end())
        return;
    m_tools[known->second].detail = std::move(detail);
    ++m_revision;
}

void PlanTracker::task_started(SharedText id, Time time)
{
    if (!time)
        return;
    evidence(time, false);
    m_tasks[*id] = *time;
    ++m_revision;
}

void PlanTracker::checkpoint(CheckpointKind kind, std::optional<SharedText> text, Time time)
{
    // Textless checkpoints of one kind in a row collapse into the first, which keeps its time.
    if (!m_checkpoints.empty() && m_checkpoints.back().kind == kind && m_checkpoints.back().text == text)
        return;
    if (m_checkpoints.size() >= MAX_CHECKPOINTS)
        m_checkpoints.erase(m_checkpoints.begin());
    m_checkpoints.push_back(Checkpoint { .time = time, .text = std::move(text), .kind = kind });
    ++m_revision;
}

void PlanTracker::exit_plan(std::optional<SharedText> tool_id, Time time)
{
    // Remembered so that tool_ended can tell from the outcome of this call whether the plan was
    // approved or sent back.
    if (tool_id)
        m_proposals.insert(**tool_id);
    checkpoint(CheckpointKind::PlanProposed, std::nullopt, time);
}

void PlanTracker::wrap_up(
    uint64_t order, SharedText text, std::optional<SharedText> extra, bool flag, Time time)
{
    m_wrapped = extra ? true : flag;
    checkpoint(CheckpointKind::WrapUp, std::move(text), time);
    // The checkpoint is recorded either way, but the Finish change leaves the run as it is while a
    // step is pending.
    plan_op(order, time, PlanOp { PlanOp::Finish {} });
}

void PlanTracker::pull_request(uint32_t number, Time time)
{
    // Each pull request number gives at most one checkpoint until the next reset, however often it
    // is mentioned.
    if (!m_pulls_seen.insert(number).second)
        return;
    checkpoint(CheckpointKind::PullRequest, shared_text("#" + std::to_string(number)), time);
}

void PlanTracker::step_report(
    const SharedText& key, uint64_t order, Time time, std::optional<uint32_t> step, uint32_t total)
{
    if (m_plan_tools.contains(*key))
        plan_op(order, time, PlanOp { PlanOp::StepReport { step, total } });
}

// Logs the change and replays the whole log. References into m_runs do not survive this call.
void PlanTracker::plan_op(uint64_t order, Time time, PlanOp change)
{
    m_deltas.push_back(Delta { .time = time, .change = std::move(change), .order = order, .seq = m_seq });
    ++m_seq;
    m_runs = replay(m_deltas);
    ++m_revision;
}

void PlanTracker::set_document(PlanDocument document)
{
    if (m_document == document)
        return;
    m_document = std::move(document);
    ++m_revision;
}

void PlanTracker::end_open_tools(int64_t time)
{
    for (ToolCall& call : m_tools) {
        if (!call.ended)
            call.ended = std::max(call.started, time);
    }
}

// The pointer goes into m_tools and is valid only until a call is added, trimmed or reset.
const ToolCall* PlanTracker::find_tool(std::string_view id) const
{
    auto known = m_tool_index.find(std::string(id));
    return known == m_tool_index.end() ? nullptr : &m_tools[known->second];
}

void PlanTracker::reindex_tools()
{
    m_tool_index.clear();
    for (size_t i = 0; i < m_tools.size(); ++i)
        m_tool_index[*m_tools[i].id] = i;
}

int64_t PlanTracker::gap_cap() const
{
    if (!m_tasks.empty())
        return LONG_GAP_MS;
    // Looks only at the 32 latest calls, so an old call whose end never arrived does not keep the
    // long cap for good.
    const size_t first = m_tools.size() > RECENT_TOOLS ? m_tools.size() - RECENT_TOOLS : 0;
    for (size_t i = first; i < m_tools.size(); ++i) {
        // An open question waits on the user, not on work.
        if (!m_tools[i].ended && !m_questions.contains(*m_tools[i].id))
            return LONG_GAP_MS;
    }
    return SHORT_GAP_MS;
}

bool PlanTracker::is_working(int64_t now) const
{
    if (m_turn == TurnState::Busy)
        return true;
    // While a question is open the session is not working, even if subagents or tasks are still
    // recent.
    if (m_turn != TurnState::TurnEnded)
        return false;
    if (m_last_subagent && now - *m_last_subagent <= SUBAGENT_RECENT_MS)
        return true;
    return std::any_of(m_tasks.begin(), m_tasks.end(),
        [now](const auto& task) { return now - task.second <= TASK_RECENT_MS; });
}

Status PlanTracker::status(int64_t now) const
{
    // The order of the checks matters: background work after the turn hides a finished plan, and a
    // finished plan outranks a wrap-up.
    if (!m_info.id)
        return Status::NoSession;
    if (m_turn == TurnState::Busy)
        return Status::Working;
    if (m_turn == TurnState::AskingUser)
        return Status::YourTurn;
    if (is_working(now))
        return Status::Working;
    if (m_runs.empty())
        return m_wrapped ? Status::YourTurn : Status::Idle;
    const PlanRun& last = m_runs.back();
    const bool all_done = !last.steps.empty()
        && std::all_of(last.steps.begin(), last.steps.end(),
            [](const Step& step) { return step.status == ItemStatus::Completed; });
    if (all_done)
        return Status::Done;
    if (m_wrapped)
        return Status::YourTurn;
    return m_turn == TurnState::TurnEnded ? Status::Paused : Status::Idle;
}

// Active time up to an instant: the sum of the intervals before the last one that starts earlier,
// plus the part of that one before the instant. Example: with intervals 0 to 100 and 700 to 1000
// and sums 100 and 400, instant 800 gives 100 + 100 = 200, and instant 500 gives 100.
int64_t PlanTracker::active_before(int64_t instant) const
{
    auto after = std::lower_bound(m_intervals.begin(), m_intervals.end(), instant,
        [](const std::pair<int64_t, int64_t>& interval, int64_t x) { return interval.first < x; });
    const size_t count = size_t(after - m_intervals.begin());
    if (count == 0)
        return 0;
    const auto& [start, end] = m_intervals[count - 1];
    const int64_t before = count >= 2 ? m_active_sums[count - 2] : 0;
    return before + std::max<int64_t>(0, std::min(instant, end) - start);
}

int64_t PlanTracker::active_between(int64_t from, std::optional<int64_t> to, int64_t now) const
{
    int64_t total;
    if (to) {
        total = active_before(*to) - active_before(from);
    } else {
        total = active_before(now) - active_before(from);
        // Silence since the last event is not in the intervals yet, so it is added for a session
        // still working, under the same cap. Example: 400,000 ms of silence adds 300,000 under the
        // short cap.
        if (is_working(now) && m_last_any) {
            const int64_t tail = now - std::max(from, *m_last_any);
            if (tail > 0)
                total += std::min(tail, gap_cap());
        }
    }
    return std::max<int64_t>(0, total);
}

std::vector<int64_t> PlanTracker::finished_step_times(const PlanRun& run, int64_t now) const
{
    std::vector<int64_t> times;
    for (const Step& step : run.steps) {
        // Steps lacking a start or end are left out instead of counting as zero, which would
        // distort figures built on these times.
        if (step.status == ItemStatus::Completed && step.started && step.ended
            && *step.started <= *step.ended)
            times.push_back(active_between(*step.started, step.ended, now));
    }
    return times;
}

std::vector<int64_t> PlanTracker::earlier_step_times(std::span<const PlanRun> runs, int64_t now) const
{
    std::vector<int64_t> times;
    for (const PlanRun& run : runs) {
        std::vector<int64_t> more = finished_step_times(run, now);
        times.insert(times.end(), more.begin(), more.end());
    }
    return times;
}

} // namespace plan_view::model
