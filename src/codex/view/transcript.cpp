/*
 * Compares each new set of rows with the last by key and revision, and draws the result as a
 * scrolling area with a rail of jump marks and a button back to the end. Reconciling stores the
 * row identities that later jumps, glides and wheel moves are resolved against, so it has to come
 * first. Input handlers change the shared scroll or rail state and ask the owner to redraw; each
 * redraw builds the area afresh and, while something moves, requests the next step. The measured
 * viewport feeds back into this, since it helps decide whether the rail shows and so how wide the
 * rows are.
 */
#include "codex/view/transcript.hpp"

#include "gui/element/elements.hpp"
#include "gui/element/list.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/scrollbar.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/auto_scroll_indicator.hpp"
#include "ui/chat.hpp"
#include "ui/message_rail_view.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

using gui::px;
using gui::rgb;

// Rows keep clear of the rail's ticks while it is shown.
constexpr float ROW_INSET_WITH_RAIL = 48;

} // namespace

// Starts with an empty list rather than a null pointer, because rows() follows the pointer even
// before the first reconcile.
CodexTranscriptView::CodexTranscriptView()
    : m_rows(std::make_shared<const std::vector<TranscriptRow>>())
{
}

bool CodexTranscriptView::reconcile(gui::App& app, std::optional<std::string> context,
    std::vector<TranscriptRow> rows, std::vector<Checkpoint> checkpoints)
{
    std::vector<ui::transcript::TranscriptRowIdentity> ids;
    ids.reserve(rows.size());
    ui::transcript::RowFocus focus;
    focus.reserve(rows.size());
    std::optional<std::string> older_history;
    for (const TranscriptRow& row : rows) {
        ids.push_back({ row.key, row.revision, row.revision });
        // The first such row wins; without one the rail is given no key for older history.
        if (!older_history && row.kind == RowKind::OlderHistory && row.older_available)
            older_history = row.key;
    }
    // A delta changes revisions, not keys: the rows keep their handles without looking each one up.
    const bool same_keys = ids.size() == m_ids.size()
        && std::equal(ids.begin(), ids.end(), m_ids.begin(),
            [](const auto& a, const auto& b) { return a.key == b.key; });
    if (same_keys) {
        // Equal keys in equal order mean the old handles already line up with the new rows. Keys
        // a, b, c with only c's revision going from 4 to 5 take this path; a, c, b or a, b do not.
        focus = m_focus_order;
    } else {
        // Handles of rows still shown move over; rows gone take theirs with them.
        std::unordered_map<std::string, gui::FocusHandle> kept;
        kept.reserve(rows.size());
        for (const TranscriptRow& row : rows) {
            auto handle = kept.find(row.key);
            // A key that occurs twice is found here the second time, so both rows share one
            // handle.
            if (handle == kept.end()) {
                auto old = m_row_focus.find(row.key);
                std::optional<gui::FocusHandle> made;
                if (old == m_row_focus.end()) {
                    made = app.focus_handle();
                    // Code can focus a row, but the Tab key does not stop at each one.
                    made->tab_stop(false);
                }
                handle = kept.emplace(row.key, old != m_row_focus.end() ? old->second : *made).first;
            }
            // Added once per row, duplicates included, so position i here always belongs to row i.
            focus.push_back(handle->second);
        }
        m_row_focus = std::move(kept);
        m_focus_order = focus;
    }
    // Needs the old identities as well as the new ones, so it has to run before `m_ids` is
    // replaced at the end.
    bool moved = m_scroll.reconcile(context, m_ids, ids, std::move(focus));

    // The rail's list follows from the row keys and the checkpoints alone, which a delta leaves as they were.
    bool rail_changed = false;
    if (!same_keys || checkpoints != m_checkpoints) {
        std::vector<ui::transcript::TranscriptCheckpoint> marks;
        marks.reserve(checkpoints.size());
        for (const Checkpoint& checkpoint : checkpoints)
            marks.push_back(ui::transcript::TranscriptCheckpoint::with_response(checkpoint.row_key,
                checkpoint.message,
                checkpoint.response ? std::optional<std::string_view>(*checkpoint.response) : std::nullopt));
        rail_changed = m_rail_state.reconcile(ids, std::move(marks));
        m_checkpoints = std::move(checkpoints);
    }
    // The call stands left of `||` so that it always runs; the other way round, a change already
    // found would skip it and leave the rail with the old context and history key.
    rail_changed = m_rail.reconcile(context, m_rail_state.shared(), std::move(older_history)) || rail_changed;
    bool interactive = m_rail.interactive();
    bool insets_changed = interactive != m_rail_interactive;
    // Showing or hiding the rail changes the rows' side padding between 48 and 0 px. In a list 800
    // px wide the rows get 704 px with the rail and 800 without, so text may wrap differently and
    // the kept heights no longer hold.
    if (insets_changed) {
        m_rail_interactive = interactive;
        gui::ListState list = m_scroll.list();
        list.remeasure({ 0, ids.size() });
    }

    // Judges by context, key and revision alone: a payload that moved without its revision is
    // stored below but does not count as a change.
    bool rows_changed = m_context != context || ids.size() != m_ids.size()
        || !std::equal(ids.begin(), ids.end(), m_ids.begin(),
            [](const auto& a, const auto& b) { return a.key == b.key && a.revision == b.revision; });
    m_ids = std::move(ids);
    m_context = std::move(context);
    // The rows carry identities only, but an index or a payload may still move with equal keys.
    m_rows = std::make_shared<const std::vector<TranscriptRow>>(std::move(rows));
    return moved || rail_changed || insets_changed || rows_changed;
}

void CodexTranscriptView::jump_to_end()
{
    // Motion ends first so that a running glide cannot pull the list away again; the position is
    // remembered last so that it is the end that gets recorded.
    m_scroll.stop_all_motion();
    gui::ListState list = m_scroll.list();
    list.set_follow_tail(true);
    list.scroll_to_end();
    m_scroll.remember_current_position(m_ids);
}

bool CodexTranscriptView::jump_to_key(std::string_view key)
{
    return m_scroll.jump_to_key(m_ids, key);
}

void CodexTranscriptView::remeasure_all()
{
    gui::ListState list = m_scroll.list();
    list.remeasure({ 0, m_ids.size() });
}

void CodexTranscriptView::cancel_pending_scroll()
{
    m_scroll.stop_all_motion();
    m_scroll.remember_current_position(m_ids);
}

TranscriptReading CodexTranscriptView::reading() const
{
    const gui::ListState& list = m_scroll.list();
    return { m_ids.size(), list.is_following_tail(), std::max(list.scroll_px_offset_for_scrollbar().y, 0.0f),
        std::max(list.max_offset_for_scrollbar().y, 0.0f) };
}

bool CodexTranscriptView::at_end() const
{
    // With a maximum of 1000, an offset of 960 leaves 40 px and counts as the end, while 940
    // leaves 60 and does not. An offset beyond the maximum is cut back to it, and a list too short
    // to scroll has a maximum of 0, so both count as the end.
    TranscriptReading now = reading();
    return now.following
        || now.max_offset - std::min(now.offset, now.max_offset) <= ui::transcript::FOLLOW_SLACK_PX;
}

namespace {

using ViewPtr = std::weak_ptr<CodexTranscriptView>;

// Runs `f` on the view while it exists, then redraws the owner.
template <class E, class F>
auto on_view(const std::shared_ptr<CodexTranscriptView>& view, gui::EntityId owner, F f)
{
    // `f` returns whether a redraw is needed. The weak pointer means that a handler left in an old
    // frame neither keeps the view alive nor touches it once it is gone.
    return
        [weak = ViewPtr(view), owner, f = std::move(f)](const E& event, gui::Window& window, gui::App& app) {
            if (auto locked = weak.lock())
                if (f(*locked, event, window, app))
                    app.notify(owner);
        };
}

} // namespace

// The parts of the area, friends of the view.
struct TranscriptArea {
    /// Glides and auto-scroll move the list one frame at a time, only while they run.
    static void request_motion_frame(
        const std::shared_ptr<CodexTranscriptView>& view, gui::EntityId owner, gui::App& app)
    {
        CodexTranscriptView& t = *view;
        // No window is known until the viewport watcher has run in a layout, so nothing can be
        // requested before that.
        gui::Window* window = t.m_window ? app.window(*t.m_window) : nullptr;
        if (window && t.m_scroll.wants_animation_frame()) {
            t.m_scroll.note_frame_requested();
            // One callback makes one step. It notifies the owner, whose redraw comes back here and
            // requests another if motion is still wanted. The generation goes along so that the
            // scroll state can tell which motion the frame was meant for.
            window->on_next_frame([weak = ViewPtr(view), owner, token = t.m_scroll.animation_generation()](
                                      gui::Window&, gui::App& a) {
                if (auto locked = weak.lock()) {
                    locked->m_scroll.advance_animation_frame(
                        token, locked->m_ids, ui::transcript::frame_instant(a.now()));
                    a.notify(owner);
                }
            });
            window->request_animation_frame();
        }
    }

    /// The wheel, the middle button's auto-scroll, a press that stops what moves, and Escape.
    static void take_scroll_input(
        gui::Div& root, const std::shared_ptr<CodexTranscriptView>& view, gui::EntityId owner)
    {
        // transcript_rows turns off the list's own wheel handling, so this handler is what moves
        // it; with both active, one wheel event would be applied twice.
        root.on_scroll_wheel(on_view<gui::ScrollWheelEvent>(view, owner,
            [](CodexTranscriptView& v, const gui::ScrollWheelEvent& event, gui::Window&, gui::App& a) {
                a.stop_propagation();
                v.m_scroll.handle_wheel(
                    event.delta, v.m_ids, a.reduced_motion(), ui::transcript::frame_instant(a.now()));
                return true;
            }));
        root.on_mouse_down(gui::MouseButton::Middle,
            on_view<gui::MouseDownEvent>(view, owner,
                [](CodexTranscriptView& v, const gui::MouseDownEvent& event, gui::Window& w, gui::App& a) {
                    // Returns before anything is stopped, so a middle press with a modifier stays
                    // available to other handlers.
                    if (event.modifiers.control || event.modifiers.alt || event.modifiers.shift
                        || event.modifiers.platform)
                        return false;
                    w.prevent_default();
                    a.stop_propagation();
                    // Key events follow the focus, so the area takes it here for Escape to reach
                    // the key handler below.
                    v.m_focus->focus(w);
                    v.m_scroll.toggle_auto_scroll(
                        v.m_ids, event.position.x, event.position.y, ui::transcript::frame_instant(a.now()));
                    return true;
                }));
        auto stop_motion = [](CodexTranscriptView& v, const gui::MouseDownEvent&, gui::Window&, gui::App&) {
            // Read before the cancel, which ends the motion. The press is not stopped from
            // propagating, so it still reaches what lies under it, and a redraw is asked for only
            // if something was moving.
            bool moving = v.m_scroll.key_glide() || v.m_scroll.wheel_glide()
                || v.m_scroll.auto_scroll().phase != ui::transcript::AutoScrollPhase::Off;
            v.cancel_pending_scroll();
            return moving;
        };
        root.on_mouse_down(gui::MouseButton::Left, on_view<gui::MouseDownEvent>(view, owner, stop_motion));
        root.on_mouse_down(gui::MouseButton::Right, on_view<gui::MouseDownEvent>(view, owner, stop_motion));
        root.on_mouse_move(on_view<gui::MouseMoveEvent>(view, owner,
            [](CodexTranscriptView& v, const gui::MouseMoveEvent& event, gui::Window&, gui::App& a) {
                // While auto-scroll is off, moves pass through untouched and cause no redraw.
                if (v.m_scroll.auto_scroll().phase == ui::transcript::AutoScrollPhase::Off)
                    return false;
                v.m_scroll.update_auto_scroll_pointer(event.position);
                a.stop_propagation();
                return true;
            }));
        root.on_key_down(on_view<gui::KeyDownEvent>(view, owner,
            [](CodexTranscriptView& v, const gui::KeyDownEvent& event, gui::Window& w, gui::App& a) {
                // Escape is taken only while auto-scroll runs; at other times it is left for
                // whoever else handles it.
                if (event.keystroke.key != "escape"
                    || v.m_scroll.auto_scroll().phase == ui::transcript::AutoScrollPhase::Off)
                    return false;
                v.cancel_pending_scroll();
                w.prevent_default();
                a.stop_propagation();
                return true;
            }));
    }

    /// The rail needs room: a narrow list shows none, and its rows take the full width.
    static gui::AnyElement viewport_watcher(
        const std::shared_ptr<CodexTranscriptView>& view, gui::EntityId owner)
    {
        return gui::AnyElement(gui::measure_layer(
            [weak = ViewPtr(view), owner](gui::Bounds bounds, gui::Window& w, gui::App& a) {
                auto locked = weak.lock();
                if (!locked)
                    return;
                // Stored before the bounds are compared, because the view can turn up in another
                // window with the same bounds.
                locked->m_window = w.id();
                // This ends the cycle of layout, notify and redraw: the redraw measures the same
                // bounds and goes no further.
                if (bounds == locked->m_viewport)
                    return;
                locked->m_viewport = bounds;
                bool rail_moved = locked->m_rail.set_viewport(bounds.size);
                bool interactive = locked->m_rail.interactive();
                // The rows of this frame were set up with the old inset, so they are marked for
                // measuring and the owner is asked for another frame.
                if (interactive != locked->m_rail_interactive) {
                    locked->m_rail_interactive = interactive;
                    gui::ListState list = locked->m_scroll.list();
                    list.remeasure({ 0, locked->m_ids.size() });
                    rail_moved = true;
                }
                if (rail_moved)
                    a.notify(owner);
            }));
    }

    /// The rows, built only in view, kept clear of the rail while it shows.
    static gui::AnyElement transcript_rows(
        const std::shared_ptr<CodexTranscriptView>& view, const TranscriptSurroundings& surroundings)
    {
        CodexTranscriptView& t = *view;
        gui::ListState list = t.m_scroll.list();
        // The closure holds the row vector as it was when the frame was built, so a later
        // reconcile, which swaps in a new vector, cannot change rows under it. The index check
        // covers a list count that differs from that vector.
        return gui::AnyElement(gui::list(list,
            [rows = t.m_rows, render = surroundings.render_row, weak = ViewPtr(view),
                inset = t.m_rail_interactive ? ROW_INSET_WITH_RAIL : 0.0f](
                size_t index, gui::Window& w, gui::App& a) -> gui::AnyElement {
                if (index >= rows->size() || !render)
                    return gui::empty();
                const TranscriptRow& row = (*rows)[index];
                gui::Div wrapper = gui::div().w_full().min_w_0().p_x(px(inset));
                if (auto locked = weak.lock())
                    if (auto focus = locked->m_row_focus.find(row.key); focus != locked->m_row_focus.end())
                        wrapper.track_focus(focus->second);
                return wrapper.child(render(row, index, w, a));
            })
                                   .scroll_wheel(false)
                                   .size_full()
                                   .pt(px(8))
                                   .pb(px(8)));
    }

    /// Back to the newest rows, while the reader is away from them.
    static gui::AnyElement jump_to_end_button(const std::shared_ptr<CodexTranscriptView>& view,
        gui::EntityId owner, const TranscriptSurroundings& surroundings)
    {
        gui::Div button
            = ui::chat::scroll_to_bottom_button("codex-scroll-to-bottom", view->m_scroll.new_content_below());
        button.on_click([weak = ViewPtr(view), owner, after = surroundings.focus_after_jump](
                            const gui::ClickEvent&, gui::Window& w, gui::App& a) {
            auto locked = weak.lock();
            if (!locked)
                return;
            locked->jump_to_end();
            // `m_focus` can be followed here because transcript_area fills it before building this
            // button.
            if (!after || !after(w, a))
                locked->m_focus->focus(w);
            a.notify(owner);
        });
        return gui::AnyElement(
            gui::div().absolute().left(px(0)).right(px(0)).bottom(px(12)).flex().justify_center().child(
                std::move(button)));
    }
};

gui::AnyElement transcript_area(
    const std::shared_ptr<CodexTranscriptView>& view, TranscriptSurroundings surroundings, gui::App& app)
{
    CodexTranscriptView& t = *view;
    const gui::EntityId owner = surroundings.owner;
    // Made on first use, since the constructor has no app to ask, and then kept, so the area holds
    // its focus from frame to frame. The handlers below follow it unchecked.
    if (!t.m_focus)
        t.m_focus = app.focus_handle();
    // If reduced motion is switched on during a glide, the list goes straight to the glide's
    // target. This comes before the frame request so that the glide is not given another step.
    if (app.reduced_motion() && t.m_scroll.key_glide())
        t.m_scroll.jump_to_key(t.m_ids, t.m_scroll.key_glide()->key);
    TranscriptArea::request_motion_frame(view, owner, app);

    const gui::ListState& list_state = t.m_scroll.list();
    TranscriptReading reading = t.reading();
    const float below = reading.max_offset - std::min(reading.offset, reading.max_offset);
    // With a maximum of 2000 and an offset of 1900 there are 100 px below, so the button shows; at
    // 1960 it does not. Following the tail hides it whatever the offset.
    const bool show_jump = !t.m_ids.empty() && !reading.following && below > ui::transcript::FOLLOW_SLACK_PX;
    t.m_rail.sync_reading_row(list_state.logical_scroll_top().item_ix);

    gui::Div root = gui::div()
                        .id("codex-transcript")
                        .aria_label("Codex task transcript")
                        .flex_1()
                        .min_h_0()
                        .min_w_0()
                        .relative()
                        .overflow_hidden()
                        .track_focus(*t.m_focus);
    if (t.m_scroll.auto_scroll().phase != ui::transcript::AutoScrollPhase::Off)
        root.cursor(gui::CursorStyle::ResizeUpDown);
    TranscriptArea::take_scroll_input(root, view, owner);
    root.child(TranscriptArea::viewport_watcher(view, owner));
    root.child(TranscriptArea::transcript_rows(view, surroundings));
    root.child(gui::kit::scrollbar(
        std::make_shared<ui::transcript::TranscriptScrollbarHandle>(t.m_scroll), gui::Axis::Vertical)
                   .id("codex-transcript-scrollbar"));
    // The origin is the pointer's place in the window, while the indicator is placed within the
    // area. An origin of (500, 300) in a viewport starting at (120, 40) becomes (380, 260).
    if (t.m_scroll.auto_scroll().phase != ui::transcript::AutoScrollPhase::Off)
        root.child(ui::transcript::auto_scroll_indicator("codex-autoscroll-indicator",
            { t.m_scroll.auto_scroll().origin.x - t.m_viewport.origin.x,
                t.m_scroll.auto_scroll().origin.y - t.m_viewport.origin.y },
            t.m_scroll.auto_scroll().velocity));
    if (show_jump)
        root.child(TranscriptArea::jump_to_end_button(view, owner, surroundings));
    if (t.m_rail_interactive) {
        std::vector<ui::message_rail::RailMark> marks = t.m_rail.marks(false);
        ui::message_rail_view::Look look { .id = "codex" };
        root.child(ui::message_rail_view::rail(
            look, marks, [&view, owner](size_t i, const ui::message_rail::RailMark& mark) {
                return gui::Handler<gui::ClickEvent>(on_view<gui::ClickEvent>(view, owner,
                    [i, mark](
                        CodexTranscriptView& v, const gui::ClickEvent& event, gui::Window&, gui::App& a) {
                        ui::message_rail::RailOutcome outcome = v.m_rail.click(i, mark, event.is_keyboard());
                        // The jump is taken only if its scope is the one the list shows now, since
                        // a key from another context need not name a row here.
                        if (outcome.event && outcome.event->scope == v.m_scroll.scope())
                            v.m_scroll.glide_to_key(v.m_ids, outcome.event->key, a.reduced_motion(),
                                ui::transcript::frame_instant(a.now()));
                        return true;
                    }));
            }));
    }
    return root;
}

} // namespace codex::view
