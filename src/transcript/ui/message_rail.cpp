/*
 * Holds the state of a rail of ticks that stand for a conversation's checkpoints, and turns
 * pointer, key and focus input into outcomes for the caller to carry out. Checkpoints are grouped
 * into as many buckets as the height allows, and marks builds one tick per bucket afresh from the
 * list, the reading position and the focus. Hover and keyboard focus are remembered by key,
 * because tick indices change with the height and the list. Both reconcile and set_viewport
 * therefore prune that state after a change, and prepare_frame moves focus to the right tick
 * before drawing.
 */
#include "transcript/ui/message_rail.hpp"

#include <algorithm>
#include <cctype>

namespace ui::message_rail {

namespace {

std::string lowercase(std::string_view text)
{
    std::string out(text);
    // The cast is needed because std::tolower is undefined for negative values other than EOF,
    // which a plain char can hold.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// The result lies between 1 and MAX_TICKS. A height of 300 gives 252 + 3 = 255, and 255 / 13 makes
// 19 ticks; a height of 0 still gives one, as the inner minimum keeps the room at 13.
size_t tick_count(float viewport_height)
{
    float room = std::max(viewport_height - 48.0f, 10.0f) + 3.0f;
    return std::clamp(size_t(std::max(room / 13.0f, 0.0f)), size_t(1), MAX_TICKS);
}

// Splits n items into b adjoining ranges whose sizes differ by at most one. Ten items in four
// buckets give 0-2, 2-5, 5-7 and 7-10, each end being the next start. Callers keep b at or below
// n, so no bucket is empty.
std::vector<gui::Range> tick_buckets(size_t n, size_t b)
{
    std::vector<gui::Range> buckets;
    buckets.reserve(b);
    for (size_t i = 0; i < b; ++i)
        buckets.push_back({ i * n / b, (i + 1) * n / b });
    return buckets;
}

// Starts with an empty list instead of a null pointer, because the other methods dereference it
// without a check.
MessageRail::MessageRail()
    : m_checkpoints(std::make_shared<const transcript::TranscriptCheckpointRailState::List>())
{
}

std::optional<size_t> MessageRail::checkpoint_index(std::string_view key) const
{
    const auto& list = *m_checkpoints;
    for (size_t index = 0; index < list.size(); ++index)
        if (list[index].checkpoint.key == key)
            return index;
    return std::nullopt;
}

// A tick's first key depends on the bucket alone, so the focus can be left out here.
bool MessageRail::is_tick_first_key(std::string_view key) const
{
    for (const RailMark& tick : marks(false))
        if (tick.first_key == key)
            return true;
    return false;
}

// One checkpoint alone is not enough to interact with, but a lone history tick is.
bool MessageRail::interactive() const
{
    size_t n = m_checkpoints->size();
    return m_viewport.width >= MIN_WIDTH_PX && (n >= 2 || (n == 0 && m_older_history_key));
}

std::vector<RailMark> MessageRail::marks(bool with_focus) const
{
    const auto& list = *m_checkpoints;
    std::vector<RailMark> ticks;
    if (list.empty()) {
        // The history tick appears only while there are no checkpoints, so it is never mixed with
        // ordinary ones.
        if (m_older_history_key)
            ticks.push_back({ *m_older_history_key, *m_older_history_key, "Older user messages",
                "Jump to Load Older History. Loading remains explicit.", 0, 0, false, true });
        return ticks;
    }
    // A plain index (none: past the end) keeps GCC from misreading an optional as uninitialised.
    size_t focus = list.size();
    // A focused key that is no longer listed also becomes the past-the-end index, which no bucket
    // contains.
    if (with_focus && m_focused_key)
        focus = checkpoint_index(*m_focused_key).value_or(list.size());
    size_t n = list.size();
    for (gui::Range bucket : tick_buckets(n, std::min(n, tick_count(m_viewport.height)))) {
        bool holds_current = m_current && bucket.contains(*m_current);
        // The focused checkpoint speaks for its bucket first, then the current one, then the
        // first. If bucket 2-5 holds current index 4, the tick shows that checkpoint as number 5
        // of the list but keeps the first key of index 2.
        size_t r = bucket.contains(focus) ? focus : holds_current ? *m_current : bucket.start;
        const transcript::TranscriptCheckpoint& representative = list[r].checkpoint;
        ticks.push_back({ list[bucket.start].checkpoint.key, representative.key, representative.user_preview,
            representative.response_preview, r + 1, bucket.size(), holds_current, false });
    }
    return ticks;
}

// Picks the last checkpoint at or above the top row. The loop stops at the first later one, so the
// list must be in row order. With checkpoints at rows 3, 10 and 20, top row 12 gives index 1, and
// top row 0 still gives index 0.
bool MessageRail::sync_reading_row(size_t top)
{
    const auto& list = *m_checkpoints;
    std::optional<size_t> current;
    if (!list.empty()) {
        current = 0;
        for (size_t index = 0; index < list.size() && list[index].row_index <= top; ++index)
            current = index;
    }
    if (current == m_current)
        return false;
    m_current = current;
    return true;
}

bool MessageRail::set_viewport(gui::Size size)
{
    if (size == m_viewport)
        return false;
    // The new size must be stored before pruning, which works out the ticks from it.
    m_viewport = size;
    prune_interaction();
    return true;
}

bool MessageRail::reconcile(
    std::optional<std::string> scope, Checkpoints checkpoints, std::optional<std::string> older_history_key)
{
    // Compared before the scope is moved into the member, as the answer is needed again further
    // down.
    bool same = scope == m_scope;
    // The lists are compared by pointer, so a new list with equal contents still counts as a
    // change.
    if (same && checkpoints == m_checkpoints && older_history_key == m_older_history_key)
        return false;
    // The current index and the hovered tick only have meaning in the old list, so both are turned
    // into keys before it is replaced.
    std::optional<std::string> current_key;
    if (m_current && *m_current < m_checkpoints->size())
        current_key = (*m_checkpoints)[*m_current].checkpoint.key;
    std::optional<std::string> hovered_representative;
    if (m_hovered_key)
        for (const RailMark& tick : marks(false))
            if (tick.first_key == *m_hovered_key)
                hovered_representative = tick.key;

    m_scope = std::move(scope);
    // A null list is replaced by the empty one of a fresh rail, which keeps the pointer valid.
    m_checkpoints = checkpoints ? std::move(checkpoints) : MessageRail().m_checkpoints;
    m_older_history_key = std::move(older_history_key);
    m_current = current_key ? checkpoint_index(*current_key) : std::nullopt;

    if (same) {
        prune_interaction();
        // The hovered first key may still name a tick although the checkpoint that tick showed is
        // gone, so hover is dropped then too. The history tick is exempt, since its key is not a
        // checkpoint.
        if (hovered_representative && !checkpoint_index(*hovered_representative)
            && hovered_representative != m_older_history_key)
            m_hovered_key.reset();
        return true;
    }
    // A new scope keeps no interaction from the old one, and the current mark stays empty until
    // sync_reading_row sets it again.
    m_hovered_key.reset();
    m_focused_key.reset();
    m_focused_mark.reset();
    m_current.reset();
    m_highlight_suppressed = false;
    m_rescue_focus = true;
    return true;
}

void MessageRail::prune_interaction()
{
    if (!interactive()) {
        m_hovered_key.reset();
        m_focused_key.reset();
        m_focused_mark.reset();
        m_highlight_suppressed = false;
        m_rescue_focus = true;
        return;
    }
    if (m_focused_key && !checkpoint_index(*m_focused_key)) {
        m_focused_key.reset();
        m_focused_mark.reset();
        m_rescue_focus = true;
    }
    // When the buckets change, a checkpoint that began a bucket may end up inside one, and no tick
    // answers to its key any more.
    if (m_hovered_key && !is_tick_first_key(*m_hovered_key))
        m_hovered_key.reset();
    // A mark past the last tick is dropped only when no key goes with it; with a key,
    // prepare_frame can find the tick again.
    if (m_focused_mark && *m_focused_mark >= marks(false).size() && !m_focused_key) {
        m_focused_mark.reset();
        m_rescue_focus = true;
    }
}

bool MessageRail::hover(std::string_view first_key, bool entered)
{
    if (entered) {
        if (!interactive() || m_hovered_key == first_key)
            return false;
        m_hovered_key = std::string(first_key);
        m_highlight_suppressed = false;
        return true;
    }
    // A late leave from one tick must not clear the hover that has already passed to another.
    if (m_hovered_key != first_key)
        return false;
    m_hovered_key.reset();
    m_highlight_suppressed = false;
    return true;
}

// Changes no state. A key that is gone, or a rail that is not interactive, gives an empty outcome,
// so a tick drawn earlier cannot send an event for a missing target.
RailOutcome MessageRail::activate(size_t index, std::string_view key, bool is_history)
{
    bool matches = is_history ? m_older_history_key == key : checkpoint_index(key).has_value();
    RailOutcome out;
    if (!interactive() || !matches)
        return out;
    out.focus_tick = index;
    out.event = MessageRailEvent { std::string(key), m_scope, is_history };
    return out;
}

RailOutcome MessageRail::key_down(size_t index, const gui::Keystroke& keystroke)
{
    const gui::Modifiers& held = keystroke.modifiers;
    if (held.control || held.alt || held.shift || held.platform)
        return {};
    std::string key = lowercase(keystroke.key);
    // Marks an outcome as handled even if activate refused it and it carries no event.
    auto consumed = [](RailOutcome out) {
        out.consumed = true;
        out.repaint = true;
        return out;
    };
    // Handled before the index is looked at, so Escape works on an outdated tick as well.
    if (key == "escape") {
        m_highlight_suppressed = true;
        RailOutcome out;
        out.input = MessageRailInputEvent { m_scope, RailInput::Cancel, {}, {} };
        return consumed(std::move(out));
    }
    std::vector<RailMark> ticks = marks(true);
    if (index >= ticks.size())
        return {};
    bool press = key == " " || key == "space" || key == "enter" || key == "return";
    if (ticks[index].is_history)
        return press ? consumed(activate(index, ticks[index].key, true)) : RailOutcome {};

    size_t n = m_checkpoints->size();
    // Cannot wrap below zero: an ordinary tick exists only if the list has at least one
    // checkpoint.
    size_t last = n - 1;
    // Arrows step through checkpoints, not ticks. In bucket 2-5, going down from 2 leads to 3 and
    // stays on the same tick.
    std::optional<size_t> focused = m_focused_key ? checkpoint_index(*m_focused_key) : std::nullopt;
    size_t cur = focused ? *focused : checkpoint_index(ticks[index].key).value_or(0);
    size_t target;
    if (press)
        target = cur;
    else if (key == "up" || key == "arrowup")
        target = cur == 0 ? 0 : cur - 1;
    else if (key == "down" || key == "arrowdown")
        target = std::min(cur + 1, last);
    else if (key == "home")
        target = 0;
    else if (key == "end")
        target = last;
    else
        return {};

    m_focused_key = (*m_checkpoints)[target].checkpoint.key;
    m_focused_mark = index;
    // The same division as in marks, so the bucket number is also the tick index.
    std::vector<gui::Range> buckets = tick_buckets(n, std::min(n, tick_count(m_viewport.height)));
    for (size_t bucket = 0; bucket < buckets.size(); ++bucket)
        if (buckets[bucket].contains(target))
            m_focused_mark = bucket;
    m_highlight_suppressed = false;
    return consumed(activate(*m_focused_mark, *m_focused_key, false));
}

RailOutcome MessageRail::click(size_t index, const RailMark& mark, bool keyboard)
{
    if (keyboard)
        return activate(index, mark.key, mark.is_history);
    // A pointer click gives up the keyboard's checkpoint. The tick is then looked up by its first
    // key, since its index may have changed since it was drawn.
    m_focused_key.reset();
    std::vector<RailMark> ticks = marks(false);
    for (size_t tick = 0; tick < ticks.size(); ++tick) {
        if (ticks[tick].first_key == mark.first_key) {
            m_focused_mark = tick;
            return activate(tick, ticks[tick].key, mark.is_history);
        }
    }
    return {};
}

bool MessageRail::focus_gained(size_t index, bool keyboard_navigation)
{
    m_focused_mark = index;
    if (keyboard_navigation) {
        std::vector<RailMark> ticks = marks(true);
        // The history tick leaves no focused key behind, because that key has to name a
        // checkpoint.
        if (index < ticks.size())
            m_focused_key = ticks[index].is_history ? std::nullopt : std::optional(ticks[index].key);
        m_highlight_suppressed = false;
    }
    return true;
}

bool MessageRail::focus_lost(size_t index)
{
    // If focus has already moved to another tick, the old tick's loss must not clear it.
    if (m_focused_mark != index)
        return false;
    m_focused_mark.reset();
    m_focused_key.reset();
    m_highlight_suppressed = false;
    return true;
}

MessageRail::FrameFocus MessageRail::prepare_frame(bool keyboard_navigation, bool a_tick_has_focus)
{
    FrameFocus focus;
    // The rescue is a one-time request, used up by this frame even if no tick has focus.
    if (m_rescue_focus) {
        focus.focus_list = a_tick_has_focus;
        m_rescue_focus = false;
    }
    if (keyboard_navigation && m_focused_mark && m_focused_key) {
        // Focus follows its checkpoint when the buckets change.
        if (std::optional<size_t> held = checkpoint_index(*m_focused_key)) {
            size_t n = m_checkpoints->size();
            std::vector<gui::Range> buckets = tick_buckets(n, std::min(n, tick_count(m_viewport.height)));
            for (size_t bucket = 0; bucket < buckets.size(); ++bucket) {
                // If ten checkpoints go from four ticks to two, checkpoint 7 moves from bucket
                // 7-10 to 5-10, and focus from tick 3 to tick 1.
                if (buckets[bucket].contains(*held) && bucket != *m_focused_mark) {
                    m_focused_mark = bucket;
                    focus.focus_tick = bucket;
                }
            }
        }
    }
    return focus;
}

std::optional<size_t> MessageRail::highlighted(
    bool keyboard_navigation, const std::vector<RailMark>& ticks) const
{
    if (m_highlight_suppressed)
        return std::nullopt;
    // During keyboard navigation the hovered tick is ignored, even when no tick has focus.
    if (keyboard_navigation)
        return m_focused_mark;
    if (!m_hovered_key)
        return std::nullopt;
    for (size_t tick = 0; tick < ticks.size(); ++tick)
        if (ticks[tick].first_key == *m_hovered_key)
            return tick;
    return std::nullopt;
}

// Prefers the focused tick, then the current one. It also returns 0 for an empty list, so a caller
// has to check the size before indexing.
size_t MessageRail::active(const std::vector<RailMark>& ticks) const
{
    if (m_focused_mark && *m_focused_mark < ticks.size())
        return *m_focused_mark;
    for (size_t tick = 0; tick < ticks.size(); ++tick)
        if (ticks[tick].is_current)
            return tick;
    return 0;
}

MessageRailInputEvent MessageRail::wheel(const gui::ScrollWheelEvent& event) const
{
    return { m_scope, RailInput::Scroll, event, event.position };
}

std::optional<MessageRailInputEvent> MessageRail::mouse_down(const gui::MouseDownEvent& event) const
{
    // The rail carries out none of this itself: it names the request and its scope, and other
    // buttons yield nothing.
    switch (event.button) {
    case gui::MouseButton::Left:
    case gui::MouseButton::Right:
        return MessageRailInputEvent { m_scope, RailInput::Cancel, {}, event.position };
    case gui::MouseButton::Middle:
        return MessageRailInputEvent { m_scope, RailInput::ToggleAutoScroll, {}, event.position };
    default:
        return std::nullopt;
    }
}

} // namespace ui::message_rail
