// The player: which edit plays when, live or as a replay, and the counts of what was released.
#include "live_diff/animator.hpp"

#include <algorithm>
#include <cmath>

namespace live_diff::animator {

using transcript::SessionEvent;

namespace {

const transcript::FileEdit* edit_of(const SessionEvent& event)
{
    const SessionEvent::Edit* edit = event.get<SessionEvent::Edit>();
    return edit ? &*edit->edit : nullptr;
}

} // namespace

void Stats::record(const SessionEvent& event)
{
    const transcript::FileEdit* edit = edit_of(event);
    if (!edit && !event.is<SessionEvent::Prompt>())
        return;
    // Only prompts and edits get this far, and the stamp is read unchecked, so both must carry
    // one.
    const transcript::Stamp& stamp = *event.stamp();
    if (stamp.time_ms) {
        // Events may come out of time order, hence the minimum and maximum rather than the first
        // and last seen.
        first_time = std::min(first_time.value_or(*stamp.time_ms), *stamp.time_ms);
        last_time = std::max(last_time.value_or(*stamp.time_ms), *stamp.time_ms);
    }
    // Sidechain events leave the folder and branch alone, but their edits still count below.
    if (!stamp.sidechain) {
        if (stamp.cwd)
            cwd = stamp.cwd;
        if (stamp.git_branch)
            branch = stamp.git_branch;
    }
    if (!edit)
        return;
    size_t plus = 0;
    size_t minus = 0;
    for (const transcript::Hunk& hunk : edit->hunks) {
        for (const transcript::DiffLine& line : hunk.lines) {
            plus += line.kind == transcript::LineKind::Added;
            minus += line.kind == transcript::LineKind::Removed;
        }
    }
    ++edits;
    added += plus;
    removed += minus;
    // The index offered is the place a new file would take. For a known path nothing is inserted
    // and the slot gives its old place, so a file keeps the cwd of its first edit.
    auto [slot, fresh] = m_file_index.try_emplace(edit->path, files.size());
    if (fresh)
        files.push_back({ .path = edit->path, .cwd = stamp.cwd });
    FileStat& file = files[slot->second];
    file.added += plus;
    file.removed += minus;
    ++file.edits;
    // The running number of the edit serves as its age, which files_by_recent sorts by.
    file.last_edit = edits;
}

std::vector<const FileStat*> Stats::files_by_recent() const
{
    // The pointers lead into files, so don't keep them past a record that may add a file, or a
    // reset.
    std::vector<const FileStat*> out;
    out.reserve(files.size());
    for (const FileStat& file : files)
        out.push_back(&file);
    std::stable_sort(out.begin(), out.end(),
        [](const FileStat* a, const FileStat* b) { return a->last_edit > b->last_edit; });
    return out;
}

void Player::release_into_totals(const SessionEvent& event)
{
    stats.record(event);
    if (const SessionEvent::Prompt* prompt = event.get<SessionEvent::Prompt>())
        last_prompt = prompt->text;
    // An event without a time keeps the last known one, from which update measures the next gap.
    if (std::optional<int64_t> time = event.time_ms())
        last_time = time;
}

void Player::push(std::vector<SessionEvent> pushed)
{
    for (SessionEvent& event : pushed) {
        if (const SessionEvent::Title* named = event.get<SessionEvent::Title>())
            title = named->title;
        if (!replay) {
            // Live events count on arrival and only their edits wait for the screen. In a replay
            // update releases each event when it falls due. This must come before the event is
            // moved away below.
            release_into_totals(event);
            if (const SessionEvent::Edit* edit = event.get<SessionEvent::Edit>())
                queue.push_back(edit->edit);
            ++position;
        }
        events.push_back(std::move(event));
    }
    update();
}

void Player::update()
{
    // One call may get through several events when the clock has jumped, until a film is still
    // running, an event is not yet due or nothing is left.
    while (true) {
        if (current) {
            Instant finish = current->finish_at();
            if (now < finish)
                return;
            // The next gap runs from the end of the film. A finished film stays in current, so it
            // remains on show until another replaces it.
            last_release = std::max(last_release, finish);
        }
        if (!replay) {
            if (queue.empty())
                return;
            transcript::Shared<transcript::FileEdit> edit = queue.front();
            queue.pop_front();
            // A backlog plays faster: double speed with six waiting, at most eight times.
            size_t waiting = queue.size();
            // The edit just taken is not counted: 3 waiting still give normal speed, 12 give four
            // times, and 24 or more give eight.
            float catch_up = waiting < 3 ? 1.0f : std::min(float(waiting) / 3.0f, 8.0f);
            current = EditAnimation::with_style(std::move(edit), style, now, human, catch_up);
            continue;
        }
        if (position >= events.size())
            return;
        const SessionEvent& next = events[position];
        Instant due;
        // A due time, once set, holds until its event is released. seek and step_forward set it to
        // now to skip the gap.
        if (pending_due) {
            due = *pending_due;
        } else {
            Duration gap { 0 };
            std::optional<int64_t> time = next.time_ms();
            // A missing time, or one that runs backwards, gives no gap.
            if (time && last_time && *time > *last_time)
                gap = std::chrono::milliseconds(*time - *last_time);
            gap = std::min(gap, style.max_gap);
            // Applied after the upper limit, so the pause after a prompt wins over max_gap. It
            // holds for each event until the next edit is released.
            if (awaiting_edit)
                gap = std::max(gap, style.after_prompt);
            due = last_release + gap;
            pending_due = due;
        }
        if (now < due)
            return;
        ++position;
        pending_due.reset();
        // The due time, not now, so late ticks don't add up: an event due at 1000 ms but released
        // at 1016 still puts one 500 ms later at 1500.
        last_release = due;
        release_into_totals(next);
        if (next.is<SessionEvent::Prompt>()) {
            awaiting_edit = true;
        } else if (const SessionEvent::Edit* edit = next.get<SessionEvent::Edit>()) {
            awaiting_edit = false;
            current = EditAnimation::with_style(edit->edit, style, due, human, 1.0f);
        }
    }
}

void Player::seek(size_t n)
{
    n = std::min(n, events.size());
    // Only the last edit's film is ever seen, finished: the earlier ones are not built.
    std::optional<size_t> last_edit;
    for (size_t i = 0; i < n; ++i) {
        // Totals are only added to, starting from event 0, so stats must be empty on entry or
        // events count twice. step_back and restart_with call reset first.
        release_into_totals(events[i]);
        if (events[i].is<SessionEvent::Edit>())
            last_edit = i;
    }
    if (last_edit) {
        current = EditAnimation::with_style(
            events[*last_edit].get<SessionEvent::Edit>()->edit, EditStyle {}, now, false, 1.0f);
        current->finish(now);
    }
    position = n;
    last_release = now;
    pending_due = now;
    update();
}

void Player::reset(std::vector<SessionEvent> replacement)
{
    title.reset();
    // The last title applies at once, even if the replay reaches its event much later, because
    // update never sets titles.
    for (auto it = replacement.rbegin(); it != replacement.rend(); ++it) {
        if (const SessionEvent::Title* named = it->get<SessionEvent::Title>()) {
            title = named->title;
            break;
        }
    }
    events = std::move(replacement);
    position = 0;
    pending_due.reset();
    // The clock itself is not turned back; the new events are timed from where it stands.
    last_release = now;
    last_time.reset();
    awaiting_edit = false;
    queue.clear();
    current.reset();
    last_prompt.reset();
    stats = Stats {};
}

void Player::step_forward()
{
    if (current)
        current->finish(now);
    last_release = now;
    // The next event is due immediately, whatever its recorded gap. Live needs no such step, as
    // the queue has no gaps.
    if (replay)
        pending_due = now;
    update();
}

void Player::step_back()
{
    if (!replay)
        return;
    std::vector<size_t> edits;
    for (size_t i = 0; i < position && i < events.size(); ++i) {
        if (events[i].is<SessionEvent::Edit>())
            edits.push_back(i);
    }
    // With edits at 2, 5 and 9 already released, the target is 5: seek counts events 0 to 4 and
    // shows edit 2 finished, then makes event 5 due at once. With a single edit, that one plays
    // again.
    size_t target = edits.empty() ? 0 : edits.size() == 1 ? edits[0] : edits[edits.size() - 2];
    std::vector<SessionEvent> taken = std::move(events);
    reset(std::move(taken));
    seek(target);
}

std::vector<transcript::Shared<transcript::FileEdit>> Player::upcoming_edits(size_t n) const
{
    std::vector<transcript::Shared<transcript::FileEdit>> out;
    if (replay) {
        // The edit on screen is not included: position is already past it, as it has already left
        // the queue when live.
        for (size_t i = position; i < events.size() && out.size() < n; ++i) {
            if (const SessionEvent::Edit* edit = events[i].get<SessionEvent::Edit>())
                out.push_back(edit->edit);
        }
    } else {
        for (size_t i = 0; i < queue.size() && out.size() < n; ++i)
            out.push_back(queue[i]);
    }
    return out;
}

void Player::advance(Duration real)
{
    // While paused the clock stands still, but update still runs.
    if (!paused)
        now += Duration(std::llround(double(real.count()) * double(speed())));
    update();
}

void Player::restart()
{
    std::vector<SessionEvent> taken = std::move(events);
    restart_with(std::move(taken));
}

void Player::restart_with(std::vector<SessionEvent> replacement)
{
    reset(std::move(replacement));
    // A replay begins with its first event due at once. Live, the whole history is counted and its
    // last edit shown finished, with nothing queued.
    if (replay)
        update();
    else
        seek(events.size());
}

} // namespace live_diff::animator
