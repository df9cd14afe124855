// The IDE card's state: the hand-over of the edit log and the frame tick.
#include "live_diff/card.hpp"

#include "live_diff/window/diff_row.hpp"

#include <algorithm>
#include <cmath>

namespace live_diff::card {

using transcript::SessionEvent;

IdeCardBody::IdeCardBody(gui::Instant now)
    : last_tick(now)
    , blink_epoch(now)
{
}

void IdeCardBody::take(std::span<const EditNote> notes, bool append)
{
    bool keep_appending = append;
    std::vector<SessionEvent> fresh;
    for (const EditNote& note : notes) {
        // The same log may be handed over again, as notes up to the highest number seen are passed
        // over. Within a span the numbers must rise: after 7, a 5 would be dropped.
        if (note.seq <= max_seq)
            continue;
        max_seq = note.seq;
        fresh.push_back(SessionEvent::Edit { note.edit });
        editors[note.edit->path] = { note.agent, note.name };
        kept.push_back({ note.key, note.name, note.edit, note.agent });
        // A single new note that isn't live turns the whole batch into a rebuild, because it may
        // belong earlier in time than edits already queued.
        if (!note.live)
            keep_appending = false;
    }
    if (fresh.empty())
        return;
    // Drops the oldest entries by hand-over order, not by time stamp, so a rebuild replays at most
    // KEPT_LIMIT edits.
    if (kept.size() > KEPT_LIMIT)
        kept.erase(kept.begin(), kept.end() - KEPT_LIMIT);
    dirty = true;
    if (keep_appending) {
        player.push(std::move(fresh));
        return;
    }
    std::vector<const Kept*> ordered;
    ordered.reserve(kept.size());
    for (const Kept& entry : kept)
        ordered.push_back(&entry);
    // Untimed edits first, then by time; equal keys keep their hand-over order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Kept* a, const Kept* b) {
        std::optional<int64_t> ta = a->edit->stamp.time_ms;
        std::optional<int64_t> tb = b->edit->stamp.time_ms;
        // Two untimed edits compare as equal both ways, which keeps the strict weak ordering that
        // stable_sort requires. It also means both values exist when they are read below.
        if (!ta || !tb)
            return !ta && tb;
        return *ta < *tb;
    });
    std::vector<SessionEvent> events;
    events.reserve(ordered.size());
    for (const Kept* entry : ordered)
        events.push_back(SessionEvent::Edit { entry->edit });
    player.restart_with(std::move(events));
    // Forgetting the followed edit makes the next drawn frame scroll, even if it shows the same
    // edit as before.
    follow.reset();
}

bool IdeCardBody::in_progress() const
{
    if (player.paused)
        return false;
    if ((player.current && player.now < player.current->finish_at()) || !player.queue.empty())
        return true;
    return player.replay && player.position < player.events.size();
}

void IdeCardBody::tick(gui::Size new_size, gui::Instant now, Cx& cx)
{
    // A time earlier than the last tick counts as no time passed, so the player is never moved
    // backwards.
    auto elapsed = std::max(std::chrono::nanoseconds(now - last_tick), std::chrono::nanoseconds(0));
    last_tick = now;
    bool size_changed = new_size.width != size.width || new_size.height != size.height;
    size = new_size;
    player.advance(elapsed);

    bool progressing = in_progress();
    // busy still holds the previous tick's answer, so the first tick after playback stops gets
    // through and its end state is drawn.
    if (!progressing && !busy && !dirty && !size_changed)
        return; // idle: nothing to colour, nothing to draw
    busy = progressing;
    bool was_dirty = std::exchange(dirty, false);

    std::optional<animator::Frame> frame;
    if (player.current)
        frame = player.current->frame(player.now);
    bool caret_on = true;
    if (frame && frame->since_key >= std::chrono::milliseconds(500)) {
        auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - blink_epoch).count();
        // The caret stays lit until 500 ms after a key, then alternates every 530 ms: at 600 ms
        // since the epoch the quotient is 1 and it is off, at 1,200 ms it is 2 and on.
        caret_on = std::max<int64_t>(since, 0) / 530 % 2 == 0;
    }

    // The edit on screen goes first, followed by the upcoming ones, so their colours are requested
    // before they are shown.
    std::vector<colours::EditRecord> wanted;
    if (player.current)
        wanted.push_back(player.current->edit);
    for (colours::EditRecord& upcoming : player.upcoming_edits(3))
        wanted.push_back(std::move(upcoming));
    colours::request(wanted, *this, cx, &IdeCardBody::colours);

    std::optional<Shown> next;
    if (frame)
        next = Shown { frame->caret, frame->rows, player.current->edit.pointer().get(), caret_on,
            frame->phase };
    // Without this comparison each tick during playback would redraw, even when rows, caret and
    // phase are unchanged.
    if (!size_changed && !was_dirty && shown == next)
        return;
    shown = next;

    if (frame) {
        std::optional<size_t> target = frame->caret;
        if (!target) {
            const std::vector<animator::Row>& rows = *player.current->rows;
            for (size_t position = 0; position < frame->rows.size(); ++position) {
                // position counts rows in the frame, row counts rows in the whole edit. The kind
                // is looked up by row, but scrolling needs position.
                size_t row = frame->rows[position].row;
                if (row < rows.size()
                    && (rows[row].kind == animator::RowKind::Added
                        || rows[row].kind == animator::RowKind::Removed)) {
                    target = position;
                    break;
                }
            }
        }
        const transcript::FileEdit* edit = player.current->edit.pointer().get();
        auto scroll = [&] {
            if (target)
                rows_scroll.scroll_to_item(*target, gui::ScrollStrategy::Center);
            else
                rows_scroll.scroll_to_top();
        };
        // Scrolls only when the edit or the target changes, so a scroll position set in between
        // survives ticks with the same target.
        if (!follow || follow->first != edit) {
            follow = std::pair(edit, target);
            scroll();
        } else if (target && follow->second != target) {
            follow->second = target;
            scroll();
        } else if (!target) {
            // Clearing the target without scrolling leaves the view in place, and the next target
            // scrolls even if it equals the old one.
            follow->second.reset();
        }
    }
    cx.notify();
}

float gutter(std::span<const animator::Row> rows)
{
    return window::gutter_width(CARD_FONT, window::line_digits(rows));
}

gui::Point caret_spot(size_t row, size_t column, float left, float top, float gutter_width,
    float scroll_offset, float right, float bottom)
{
    float x = left + 2 * gutter_width + 14.4f + float(column) * CARD_FONT * 0.586f;
    // Aims at the middle of a row 19 units high: row 2 with no scroll offset gives top + 53.5.
    float y = top + 6 + (float(row) + 0.5f) * 19 + scroll_offset;
    // The inner max keeps the upper bound from falling below the lower one on a very small card,
    // where std::clamp would be undefined.
    return { std::clamp(x, left + 8, std::max(right - 12, left + 8)),
        std::clamp(y, top + 9.5f, std::max(bottom - 9.5f, top + 9.5f)) };
}

} // namespace live_diff::card
