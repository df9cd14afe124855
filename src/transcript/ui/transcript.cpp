/*
 * Keeps a transcript list where the reader left it while its rows are rebuilt, and moves it for
 * wheel, key and pointer input. A rebuild runs through reconcile, which notes the position against
 * the old rows, splices only the rows that differ, and then restores a position by row key or goes
 * to the end. Glides and auto-scroll only record their state when started; advance_animation_frame
 * then steps one of them per frame, and a raised generation number makes frames asked for earlier
 * do nothing. The scrollbar handle shares two counters with the state, through which its use stops
 * motion and voids layout bookmarks. Rows are passed in on each call and must be the ones the list
 * currently holds, except for the new rows given to reconcile.
 */
#include "transcript/ui/transcript.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <unordered_map>

namespace ui::transcript {

namespace {

// A wheel report in lines is scaled by this and negated, so y = 2 becomes a move of -40 px,
// towards the start.
constexpr float WHEEL_LINE_PX = 20;

// Scans from the front and returns the first match, so the index holds only for the span passed
// in. Each call costs a walk over the rows.
std::optional<size_t> find_key(Rows rows, std::string_view key)
{
    for (size_t index = 0; index < rows.size(); ++index)
        if (rows[index].key == key)
            return index;
    return std::nullopt;
}

bool same_scope(const std::optional<std::string>& a, const std::optional<std::string>& b)
{
    return a == b;
}

/// How the old rows line up with the new: equal keys at the start and at the end keep their places, only
/// the middle is looked up by key. Keys are unique within a list, so a key in the new middle can only
/// have been in the old middle, and a long transcript that grows at its end costs no map of every row.
class Alignment {
public:
    // Old A B C D against new A X C D gives prefix 1 and suffix 2, leaving B and X as the middle.
    // Only views are stored, so both row lists must outlive this object.
    Alignment(Rows old_rows, Rows new_rows)
        : m_old(old_rows)
        , m_new(new_rows)
    {
        size_t smaller = std::min(old_rows.size(), new_rows.size());
        while (prefix < smaller && old_rows[prefix].key == new_rows[prefix].key)
            ++prefix;
        // Bounding the sum, not just the suffix, keeps the two runs from claiming the same row.
        // Equal lists therefore end with the prefix at full size and a suffix of 0.
        while (prefix + suffix < smaller
            && old_rows[old_rows.size() - 1 - suffix].key == new_rows[new_rows.size() - 1 - suffix].key)
            ++suffix;
    }

    // Compares keys only; a row with the same key and a new revision still counts as identical
    // here and is found by changed_revision_ranges.
    bool identical() const { return m_old.size() == m_new.size() && prefix == m_old.size(); }

    /// The old row with the key of new row `index`, if any.
    const TranscriptRowIdentity* old_for(size_t index)
    {
        if (index < prefix)
            return &m_old[index];
        // The size difference may wrap when the new list is shorter, but the unsigned subtraction
        // wraps back: with 5 old and 3 new rows, new index 2 maps to old index 4.
        if (index >= m_new.size() - suffix)
            return &m_old[index - (m_new.size() - m_old.size())];
        // Built on the first lookup in the middle and kept for later ones; rows in the prefix or
        // suffix never need it.
        if (!m_middle) {
            m_middle.emplace();
            m_middle->reserve(m_old.size() - suffix - prefix);
            for (size_t old = prefix; old < m_old.size() - suffix; ++old)
                (*m_middle)[m_old[old].key] = old; // a repeated key keeps the later row
        }
        auto found = m_middle->find(m_new[index].key);
        return found == m_middle->end() ? nullptr : &m_old[found->second];
    }

    size_t prefix = 0;
    size_t suffix = 0;

private:
    Rows m_old;
    Rows m_new;
    // The keys are views into the old rows' strings, not copies.
    std::optional<std::unordered_map<std::string_view, size_t>> m_middle;
};

/// Index runs of new rows whose key was shown with another revision.
std::vector<gui::Range> changed_revision_ranges(Rows new_rows, Alignment& aligned)
{
    // Ranges are half-open and in ascending order: changes at rows 2, 3 and 5 give [2, 4) and [5,
    // 6). A row without an old counterpart ends a run, since the splice brings it in anyway.
    std::vector<gui::Range> ranges;
    bool in_run = false;
    size_t run_start = 0;
    for (size_t index = 0; index < new_rows.size(); ++index) {
        const TranscriptRowIdentity* old = aligned.old_for(index);
        bool changed = old && old->revision != new_rows[index].revision;
        if (changed && !in_run) {
            in_run = true;
            run_start = index;
        } else if (!changed && in_run) {
            ranges.push_back({ run_start, index });
            in_run = false;
        }
    }
    if (in_run)
        ranges.push_back({ run_start, new_rows.size() });
    return ranges;
}

bool has_new_content_after(const ScrollBookmark& at, Rows old_rows, Rows new_rows, Alignment& aligned)
{
    if (new_rows.empty())
        return false;
    if (old_rows.empty())
        return true;
    // The search starts at the reader's own row, so growth of the row being read counts as new
    // content too. If that row is gone, the saved index, limited to the last row, takes its place.
    std::optional<size_t> anchor = at.anchor_key ? find_key(new_rows, *at.anchor_key) : std::nullopt;
    size_t start = anchor.value_or(std::min(new_rows.size() - 1, at.index));
    for (size_t index = start; index < new_rows.size(); ++index) {
        const TranscriptRowIdentity* old = aligned.old_for(index);
        if (!old || old->content_revision != new_rows[index].content_revision)
            return true;
    }
    return false;
}

float seconds(platform::time::Duration duration)
{
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - whole);
    return float(whole.count()) + float(nanos.count()) / 1e9f;
}

/// CSS ease-in-out, cubic Bézier (0.42, 0) (0.58, 1), solved for x by bisection.
float ease_in_out(float t)
{
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    // Only x needs solving. With control heights 0 and 1 the curve's y reduces to 3s² - 2s³, which
    // the return line uses. For t = 0.5 the search settles at s = 0.5 and the result is 0.5.
    auto x_at = [](float s) {
        float r = 1 - s;
        return 3 * s * r * r * 0.42f + 3 * s * s * r * 0.58f + s * s * s;
    };
    float lo = 0;
    float hi = 1;
    // x_at rises with s, so halving always keeps the solution between lo and hi; 24 halvings leave
    // an interval below 1e-7.
    for (int step = 0; step < 24; ++step) {
        float mid = (lo + hi) / 2;
        if (x_at(mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    float s = (lo + hi) / 2;
    return std::clamp(3 * s * s - 2 * s * s * s, 0.0f, 1.0f);
}

// Starts fast and slows down: halfway through the time, 1 - 0.5^5 = 0.96875 of the distance is
// covered.
float ease_out_quint(float t)
{
    float r = 1 - t;
    return 1 - r * r * r * r * r;
}

constexpr float KEY_GLIDE_SECONDS = 0.5f;
constexpr float WHEEL_GLIDE_SECONDS = 0.14f;
// Upward key-glide steps up to this length scroll by pixels; longer ones are placed by row index.
// It stays below the 512 px of overdraw.
constexpr float MAX_UPWARD_STEP_PX = 409.6f;

} // namespace

float AutoScrollState::advance(Instant now)
{
    if (phase == AutoScrollPhase::Off)
        return 0;
    // The tick is moved on before the cap is applied, so time beyond 50 ms is dropped rather than
    // caught up later. At 1800 px/s one call yields at most 90 px.
    auto elapsed = now.duration_since(last_tick);
    last_tick = now;
    float dt = elapsed > std::chrono::milliseconds(50) ? 0.05f : seconds(elapsed);
    return velocity * dt;
}

// The counters live behind shared pointers because scrollbar handles hold them too and raise them
// from outside. The list starts out following its tail.
TranscriptScrollState::TranscriptScrollState()
    : m_list(0, gui::ListAlignment::Top, OVERDRAW_PX)
    , m_scrollbar_epoch(std::make_shared<uint64_t>(0))
    , m_scrollbar_animation_epoch(std::make_shared<uint64_t>(0))
{
    m_list.set_follow_tail(true);
}

// Raising the generation turns a pending frame into a no-op. The pending flag has to be cleared
// here as well, because a frame with an old token returns before clearing it and
// wants_animation_frame would then stay false.
void TranscriptScrollState::stop_all_motion()
{
    m_key_glide.reset();
    m_wheel_glide.reset();
    ++m_animation_generation;
    m_frame_requested = false;
    m_auto_scroll.phase = AutoScrollPhase::Off;
}

// Leaves a key glide and auto-scroll in place, but still voids any pending frame, so a motion that
// goes on needs a newly requested one.
void TranscriptScrollState::stop_wheel_glide()
{
    m_wheel_glide.reset();
    ++m_animation_generation;
    m_frame_requested = false;
}

ScrollBookmark TranscriptScrollState::current_position(Rows rows) const
{
    gui::ListOffset top = m_list.logical_scroll_top();
    ScrollBookmark at;
    // The list's top index can equal the row count when it is anchored at the end, so it is
    // limited to the last row before a key is read from it.
    at.index = rows.empty() ? 0 : std::min(top.item_ix, rows.size() - 1);
    if (!rows.empty())
        at.anchor_key = rows[at.index].key;
    at.offset = top.offset_in_item;
    at.following = m_follow_enabled && m_list.is_following_tail();
    return at;
}

// Without a scope there is nothing to file the position under, and the call does nothing.
void TranscriptScrollState::remember_current_position(Rows rows)
{
    if (!m_scope)
        return;
    auto found = m_bookmarks.find(*m_scope);
    if (found == m_bookmarks.end())
        m_bookmarks.emplace(*m_scope, current_position(rows));
    else
        found->second = current_position(rows);
}

void TranscriptScrollState::restore_bookmark(Rows rows, const ScrollBookmark& bookmark)
{
    // A running key glide outlives a restore; it steers the list on its next frame anyway.
    if (!m_key_glide)
        stop_wheel_glide();
    m_list.set_follow_tail(true);
    // Empty rows must leave here, since rows.size() - 1 below would wrap around.
    if (rows.empty() || (bookmark.following && m_follow_enabled)) {
        m_list.scroll_to_end();
        return;
    }
    std::optional<size_t> anchor = bookmark.anchor_key ? find_key(rows, *bookmark.anchor_key) : std::nullopt;
    size_t index = anchor.value_or(std::min(rows.size() - 1, bookmark.index));
    m_list.scroll_to({ index, bookmark.offset });
}

bool TranscriptScrollState::reconcile(
    std::optional<std::string> scope, Rows old_rows, Rows new_rows, RowFocus focus)
{
    bool same = same_scope(scope, m_scope);
    // Must be taken before the splice, while the list's top index still refers to the old rows.
    ScrollBookmark position = current_position(old_rows);
    if (!same) {
        if (m_scope)
            m_bookmarks.insert_or_assign(*m_scope, position);
        stop_all_motion();
    }
    Alignment aligned(old_rows, new_rows);
    bool identical = aligned.identical();
    std::vector<gui::Range> changed = changed_revision_ranges(new_rows, aligned);
    // A glide towards a removed row has no destination left, so it ends even if the reader stays
    // in the same scope.
    if (m_key_glide && !find_key(new_rows, m_key_glide->key))
        stop_all_motion();
    // A following reader sees new rows arrive, and another scope has its own history, so only a
    // reader parked in the same scope can have content appear below.
    bool new_content
        = same && !position.following && has_new_content_after(position, old_rows, new_rows, aligned);
    if (same && identical && changed.empty())
        return false;

    if (!identical) {
        // Only the middle is replaced, which leaves the list's entries for prefix and suffix rows
        // alone. Going from A B C D E to A B C X D E replaces the empty old range [3, 3) with one
        // handle.
        size_t prefix = aligned.prefix;
        size_t suffix = aligned.suffix;
        size_t inserted_end = new_rows.size() - suffix;
        RowFocus handles;
        handles.reserve(inserted_end - prefix);
        for (size_t index = prefix; index < inserted_end; ++index)
            handles.push_back(index < focus.size() ? std::move(focus[index]) : std::nullopt);
        m_list.splice_focusable<gui::FocusHandle>({ prefix, old_rows.size() - suffix }, std::move(handles));
    }
    // These ranges are indexes into the new rows, so remeasuring has to wait until the splice has
    // been made.
    for (gui::Range range : changed)
        m_list.remeasure(range);
    m_scope = std::move(scope);

    if (same && position.following) {
        m_new_content_below = false;
        m_list.set_follow_tail(true);
        m_list.scroll_to_end();
    } else if (same) {
        if (new_content)
            m_new_content_below = true;
        restore_bookmark(new_rows, position);
    } else {
        m_new_content_below = false;
        auto found = m_scope ? m_bookmarks.find(*m_scope) : m_bookmarks.end();
        if (found != m_bookmarks.end()) {
            ScrollBookmark saved = found->second;
            // A bookmark that was following falls back to its anchor row if following has been
            // switched off since.
            saved.following = saved.following && m_follow_enabled;
            restore_bookmark(new_rows, saved);
        } else {
            // A scope never seen opens at the bottom, or at the top when the view does not follow.
            restore_bookmark(new_rows, { std::nullopt, 0, 0, m_follow_enabled });
        }
    }
    // Runs after m_scope was replaced, so the restored position is filed under the new scope.
    remember_current_position(new_rows);
    return true;
}

bool TranscriptScrollState::apply_scroll_delta(float delta)
{
    if (delta == 0)
        return false;
    // The delta is limited to what is left on either side: at 900 of 1000 px, a delta of 250 moves
    // 100 and returns true. Both limits are kept on their side of zero, so the clamp's bounds stay
    // in order.
    float current = std::max(m_list.scroll_px_offset_for_scrollbar().y, 0.0f);
    float max = std::max(m_list.max_offset_for_scrollbar().y, 0.0f);
    float applied = std::clamp(delta, -current, std::max(max - current, 0.0f));
    if (applied != 0)
        m_list.scroll_by(applied);
    return std::fabs(applied - delta) > FLT_EPSILON;
}

void TranscriptScrollState::settle_follow_state(size_t row_count, float delta)
{
    auto follow = [this] {
        m_list.set_follow_tail(true);
        m_new_content_below = false;
    };
    // Any upward move releases the tail, even within the slack; otherwise a reader near the bottom
    // could not leave it with small steps. A delta of 0 counts as not upward.
    if (std::signbit(delta) || !m_follow_enabled) {
        m_list.set_follow_tail(false);
        return;
    }
    if (row_count == 0 || m_list.is_following_tail())
        return follow();
    float max = std::max(m_list.max_offset_for_scrollbar().y, 0.0f);
    if (max == 0)
        return follow();
    // With a maximum offset of 1000 px, resting at 960 leaves 40 and follows again, while 940
    // leaves 60 and does not.
    float remaining = max - std::max(m_list.scroll_px_offset_for_scrollbar().y, 0.0f);
    if (remaining > FOLLOW_SLACK_PX)
        m_list.set_follow_tail(false);
    else
        follow();
}

void TranscriptScrollState::handle_wheel(gui::ScrollDelta delta, Rows rows, bool reduce_motion, Instant now)
{
    // Comes before the zero check, so even a wheel event without vertical movement ends a key
    // glide or auto-scroll.
    if (m_key_glide || m_auto_scroll.phase != AutoScrollPhase::Off)
        stop_all_motion();
    float y = delta.value.y;
    float d = delta.in_lines ? -WHEEL_LINE_PX * y : -y;
    if (y == 0 || d == 0)
        return;
    ++m_user_scroll_serial;
    // Pixel deltas are applied at once, as are line deltas under reduced motion; other line deltas
    // go through a glide, which settles the follow state when it ends.
    if (!delta.in_lines || reduce_motion) {
        stop_wheel_glide();
        apply_scroll_delta(d);
        settle_follow_state(rows.size(), d);
        remember_current_position(rows);
        return;
    }
    start_wheel_glide(d, now);
}

bool TranscriptScrollState::jump_to_key(Rows rows, std::string_view key)
{
    std::optional<size_t> index = find_key(rows, key);
    if (!index)
        return false;
    ++m_user_scroll_serial;
    stop_all_motion();
    // If the list kept following, the next reconcile would read the position as following and
    // scroll back to the end.
    m_list.set_follow_tail(false);
    m_list.scroll_to({ *index, 0 });
    m_new_content_below = false;
    remember_current_position(rows);
    return true;
}

std::optional<TranscriptLayoutBookmark> TranscriptScrollState::capture_layout_bookmark(Rows rows)
{
    if (rows.empty())
        return std::nullopt;
    TranscriptLayoutBookmark taken { m_scope, current_position(rows), m_user_scroll_serial,
        *m_scrollbar_epoch };
    float width = m_list.viewport_bounds().size.width;
    // The first capture pins the width, and later captures keep it until restore_layout_bookmark
    // clears it.
    if (!m_pinned_width && std::isfinite(width) && width > 0)
        m_pinned_width = width;
    return taken;
}

bool TranscriptScrollState::restore_layout_bookmark(Rows rows, const TranscriptLayoutBookmark& bookmark)
{
    // The pin is released even when the restore is refused. A refusal means the rows are empty,
    // the scope differs, or the reader scrolled or used the scrollbar after the capture, and that
    // newer position is kept.
    m_pinned_width.reset();
    if (rows.empty() || !same_scope(bookmark.scope, m_scope)
        || bookmark.user_scroll_serial != m_user_scroll_serial
        || bookmark.scrollbar_epoch != *m_scrollbar_epoch)
        return false;
    stop_all_motion();
    restore_bookmark(rows, bookmark.bookmark);
    remember_current_position(rows);
    return true;
}

void TranscriptScrollState::start_wheel_glide(float delta, Instant now)
{
    m_animation_epoch_at_start = *m_scrollbar_animation_epoch;
    float h = std::max(m_list.viewport_bounds().size.height, 1.0f);
    float due = 0;
    float remaining = 0;
    // Settles the running glide up to now. Halfway through a 60 px glide, eased is 58.125; with 40
    // applied, 18.125 is due at once and 1.875 remains, so another 60 px notch starts a glide of
    // 61.875.
    if (m_wheel_glide) {
        float t
            = std::min(seconds(now.duration_since(m_wheel_glide->started_at)) / WHEEL_GLIDE_SECONDS, 1.0f);
        float eased = m_wheel_glide->distance * ease_out_quint(t);
        due = eased - m_wheel_glide->applied;
        remaining = t >= 1 ? 0 : m_wheel_glide->distance - eased;
    }
    // Notches in one direction add up; a notch the other way drops what was left.
    float total = remaining != 0 && std::copysign(1.0f, remaining) == std::copysign(1.0f, delta)
        ? delta + remaining
        : delta;
    // However many notches add up, a single glide covers at most one viewport height.
    total = std::clamp(total, -h, h);
    ++m_animation_generation;
    m_frame_requested = false;
    if (total != 0)
        m_wheel_glide = WheelGlide { now, total, 0 };
    else
        m_wheel_glide.reset();
    if (due != 0)
        apply_scroll_delta(due);
}

bool TranscriptScrollState::glide_to_key(Rows rows, std::string_view key, bool immediate, Instant now)
{
    if (immediate)
        return jump_to_key(rows, key);
    if (!find_key(rows, key))
        return false;
    ++m_user_scroll_serial;
    stop_all_motion();
    m_list.set_follow_tail(false);
    m_animation_epoch_at_start = *m_scrollbar_animation_epoch;
    // Nothing moves yet; the first step comes with the next animation frame. The glide stores the
    // key instead of an index, so rows inserted meanwhile do not mislead it.
    m_key_glide = KeyGlide { std::string(key), std::nullopt, now, 0 };
    m_new_content_below = false;
    remember_current_position(rows);
    return true;
}

bool TranscriptScrollState::wants_animation_frame() const
{
    // One frame at a time is enough. Blocked auto-scroll, or one whose pointer rests in the dead
    // zone, asks for none until the pointer changes that.
    if (m_frame_requested)
        return false;
    return m_key_glide || m_wheel_glide
        || (m_auto_scroll.phase == AutoScrollPhase::Scrolling && m_auto_scroll.velocity != 0);
}

bool TranscriptScrollState::advance_animation_frame(uint64_t token, Rows rows, Instant now)
{
    if (token != m_animation_generation)
        return false; // motion cancelled since the frame was asked for
    // The scrollbar was used since the motion began, so the motion gives way and the position the
    // scrollbar set is kept and remembered.
    if (*m_scrollbar_animation_epoch != m_animation_epoch_at_start) {
        m_animation_epoch_at_start = *m_scrollbar_animation_epoch;
        stop_all_motion();
        remember_current_position(rows);
        return false;
    }
    m_frame_requested = false;
    if (m_key_glide)
        step_key_glide(rows, now);
    else if (m_wheel_glide)
        step_wheel_glide(rows, now);
    else if (m_auto_scroll.phase != AutoScrollPhase::Off)
        step_auto_scroll(rows, now);
    else {
        settle_follow_state(rows.size(), 0);
        remember_current_position(rows);
    }
    return m_key_glide || m_wheel_glide
        || (m_auto_scroll.phase == AutoScrollPhase::Scrolling && m_auto_scroll.velocity != 0);
}

void TranscriptScrollState::step_key_glide(Rows rows, Instant now)
{
    // The glide is taken out and put back only at the end of the step, so each early return below
    // also finishes it.
    KeyGlide glide = std::move(*m_key_glide);
    m_key_glide.reset();
    std::optional<size_t> target = find_key(rows, glide.key);
    if (!target) {
        stop_all_motion();
        return;
    }
    size_t i = *target;
    float t = std::min(seconds(now.duration_since(glide.started_at)) / KEY_GLIDE_SECONDS, 1.0f);
    float p = std::max(ease_in_out(t), glide.progress);
    // The share of the remaining way to cover now, so rows that change size on the way do not matter.
    float f = 1 - glide.progress <= 1e-6f ? 1.0f : (p - glide.progress) / (1 - glide.progress);
    // Going from progress 0.2 to 0.5 gives f = 0.3 / 0.8 = 0.375 of the distance still left.
    f = std::clamp(f, 0.0f, 1.0f);
    ++m_user_scroll_serial;
    // The last step places the row exactly at the top, whatever error the estimated heights left
    // behind.
    if (t >= 1) {
        m_list.scroll_to({ i, 0 });
        remember_current_position(rows);
        return;
    }

    gui::Bounds viewport = m_list.viewport_bounds();
    float vh = viewport.size.height;
    // Anchored at the end, the top index is the row count, which names no row. Scrolling up one
    // viewport gives a real top row to measure from, and so the top is read only afterwards.
    if (vh > 0 && m_list.logical_scroll_top().item_ix >= rows.size())
        m_list.scroll_by(-vh);
    gui::ListOffset top = m_list.logical_scroll_top();
    size_t ti = top.item_ix;
    std::optional<gui::Bounds> top_bounds = m_list.bounds_for_item(ti);
    bool top_known = top_bounds.has_value();
    float th = top_known ? std::max(top_bounds->size.height, 1.0f) : 1.0f;

    std::optional<float> estimate = glide.row_height_estimate;
    size_t laid_out = 0;
    if (vh > 0) {
        float bottom = viewport.origin.y + vh;
        for (size_t index = ti; index < rows.size(); ++index) {
            std::optional<gui::Bounds> bounds = m_list.bounds_for_item(index);
            if (!bounds || bounds->origin.y >= bottom)
                break;
            ++laid_out;
        }
        // Four rows in a 600 px viewport average 150 px; an earlier estimate of 100 then moves
        // halfway, to 125, which dampens jumps between short and tall rows.
        if (laid_out > 0) {
            float average = vh / float(laid_out);
            estimate = estimate ? *estimate + (average - *estimate) * 0.5f : average;
        }
    }
    if ((vh <= 0 || laid_out == 0) && !estimate && top_known)
        estimate = th;
    float frac = top_known ? std::clamp(top.offset_in_item / th, 0.0f, 1.0f) : 0.0f;

    // Once the target has bounds, the real pixel distance replaces the estimate, with its sign
    // giving the direction.
    if (std::optional<gui::Bounds> row = m_list.bounds_for_item(i)) {
        m_list.scroll_by((row->origin.y - viewport.origin.y) * f);
    } else {
        // Far away: move in fractional rows at the estimated height, never laying out the rows between.
        float pos = float(ti) + frac;
        // From row 10.5 towards row 50 with f = 0.25, next is 20.375; at an estimated 100 px per
        // row the list goes to row 20 with an offset of 37.5 px.
        float next = pos + (float(i) - pos) * f;
        float est = estimate.value_or(0);
        bool up = i < ti;
        float step = (next - pos) * est;
        if (up && step >= -MAX_UPWARD_STEP_PX && step < 0) {
            m_list.scroll_by(step);
        } else {
            size_t j = std::min(size_t(std::floor(std::max(next, 0.0f))), rows.size() - 1);
            float fr = std::clamp(next - float(j), 0.0f, 1.0f);
            float offset;
            // Within the current top row its measured height is used when known. On the way up the
            // offset may not exceed the present one, or the estimate could push the list down.
            if (j == ti) {
                offset = (top_known ? th : est) * fr;
                if (up)
                    offset = std::min(offset, top.offset_in_item);
            } else {
                offset = est * fr;
            }
            m_list.scroll_to({ j, offset });
        }
    }
    glide.row_height_estimate = estimate;
    glide.progress = p;
    m_key_glide = std::move(glide);
    remember_current_position(rows);
}

void TranscriptScrollState::step_wheel_glide(Rows rows, Instant now)
{
    WheelGlide& glide = *m_wheel_glide;
    float t = std::min(seconds(now.duration_since(glide.started_at)) / WHEEL_GLIDE_SECONDS, 1.0f);
    float target = glide.distance * ease_out_quint(t);
    float step = target - glide.applied;
    glide.applied = target;
    // Both step and ends are settled before the reset, because glide refers into the optional and
    // must not be used after it.
    bool ends = t >= 1;
    if (ends)
        m_wheel_glide.reset();
    if (step != 0)
        ++m_user_scroll_serial;
    // Hitting an edge ends the glide early. The follow state is settled only here or at the end of
    // the glide, not on steps in between.
    if (apply_scroll_delta(step)) {
        stop_wheel_glide();
        settle_follow_state(rows.size(), step);
    } else if (ends) {
        settle_follow_state(rows.size(), step);
    }
    remember_current_position(rows);
}

void TranscriptScrollState::step_auto_scroll(Rows rows, Instant now)
{
    float step = m_auto_scroll.advance(now);
    ++m_user_scroll_serial;
    if (apply_scroll_delta(step)) {
        // At an edge the phase becomes Blocked, which stops further frame requests; the stored
        // direction tells which pointer movement may resume it.
        if (m_auto_scroll.velocity != 0) {
            m_auto_scroll.phase = AutoScrollPhase::Blocked;
            m_auto_scroll.blocked_direction = m_auto_scroll.velocity > 0 ? 1.0f : -1.0f;
        } else {
            m_auto_scroll.phase = AutoScrollPhase::Scrolling;
        }
    }
    // Auto-scroll does not take up following, even when it reaches the bottom.
    m_list.set_follow_tail(false);
    remember_current_position(rows);
}

bool TranscriptScrollState::toggle_auto_scroll(Rows rows, float x, float y, Instant now)
{
    ++m_user_scroll_serial;
    if (m_auto_scroll.phase != AutoScrollPhase::Off) {
        stop_all_motion();
        remember_current_position(rows);
        return false;
    }
    stop_wheel_glide();
    m_key_glide.reset();
    m_animation_epoch_at_start = *m_scrollbar_animation_epoch;
    // Origin and pointer start at the same point with velocity 0, so the list stays still until
    // the pointer leaves the dead zone.
    m_auto_scroll = AutoScrollState { AutoScrollPhase::Scrolling, 1, now, { x, y }, { x, y }, 0 };
    m_list.set_follow_tail(false);
    remember_current_position(rows);
    return true;
}

bool TranscriptScrollState::update_auto_scroll_pointer(gui::Point pointer)
{
    AutoScrollState& state = m_auto_scroll;
    if (state.phase == AutoScrollPhase::Off)
        return false;
    ++m_user_scroll_serial;
    state.pointer = pointer;
    float dy = pointer.y - state.origin.y;
    // A dead zone of 12 px, then 8 px/s per px up to 1800 px/s; only the vertical distance counts.
    float excess = std::max(std::fabs(dy) - 12.0f, 0.0f);
    // A pointer 100 px below the origin gives 8 * 88 = 704 px/s, and the cap is reached at 237 px.
    state.velocity = excess == 0 ? 0.0f : std::copysign(std::min(8 * excess, 1800.0f), dy);
    // Only a velocity away from the edge releases the block; pushing further against it changes
    // nothing.
    if (state.velocity != 0 && state.phase == AutoScrollPhase::Blocked
        && state.blocked_direction != std::copysign(1.0f, state.velocity))
        state.phase = AutoScrollPhase::Scrolling;
    return true;
}

TranscriptScrollbarHandle::TranscriptScrollbarHandle(const TranscriptScrollState& state)
    : m_list(state.m_list)
    , m_scrollbar_epoch(state.m_scrollbar_epoch)
    , m_scrollbar_animation_epoch(state.m_scrollbar_animation_epoch)
{
}

gui::Point TranscriptScrollbarHandle::offset() const
{
    return m_list.scroll_px_offset_for_scrollbar();
}

void TranscriptScrollbarHandle::set_offset(gui::Point offset)
{
    // The first counter voids layout bookmarks captured earlier, the second makes the next
    // animation frame stop its motion.
    ++*m_scrollbar_epoch;
    ++*m_scrollbar_animation_epoch;
    m_list.set_offset_from_scrollbar(offset);
}

gui::Size TranscriptScrollbarHandle::content_size() const
{
    gui::Size viewport = m_list.viewport_bounds().size;
    gui::Point max = m_list.max_offset_for_scrollbar();
    // The maximum offset is the content beyond the viewport, so 600 px of viewport and a maximum
    // of 1400 make 2000 px of content.
    return { viewport.width + max.x, viewport.height + max.y };
}

gui::Bounds TranscriptScrollbarHandle::viewport() const
{
    return m_list.viewport_bounds();
}

void TranscriptScrollbarHandle::drag_started()
{
    // Raised on the grab itself, so motion stops even if the thumb is never moved.
    ++*m_scrollbar_epoch;
    ++*m_scrollbar_animation_epoch;
    m_list.scrollbar_drag_started();
}

void TranscriptScrollbarHandle::drag_ended()
{
    m_list.scrollbar_drag_ended();
}

} // namespace ui::transcript
