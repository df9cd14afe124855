// The recorded-activity transcript: a virtual list over the transcript scroll model, so that it follows
// the newest record until the reader scrolls away, keeps the reader's row by key as records arrive, and
// moves with wheel glides, rail glides and middle-button auto-scroll; the rail of user messages over its
// left edge and the way back to the newest record. Rows are drawn by `transcript_row`.
#include "velk/view/state.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/scrollbar.hpp"
#include "gui/platform/window.hpp"
#include "ui/auto_scroll_indicator.hpp"
#include "ui/chat.hpp"
#include "ui/message_rail_view.hpp"

#include <algorithm>
#include <chrono>

namespace velk::view {

using gui::px;
using ui::transcript::AutoScrollPhase;

namespace {

// Padding above the first and below the last row, and below each row.
constexpr float LIST_PAD_PX = 14;
constexpr float ROW_GAP_PX = 10;
// Rows leave room for the rail's ticks while it shows.
constexpr float ROW_SIDE_WITH_RAIL_PX = 48;
// Side padding while the rail is not interactive. The choice follows rail_interactive, and a
// change of that flag changes the width that rows wrap in, so both places that set it remeasure
// the rows.
constexpr float ROW_SIDE_PX = 12;

// Folds just A to Z; other bytes must match exactly. The size check comes first because this form
// of std::equal would read past the end of a shorter b.
bool ascii_equal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool any_modifier(const gui::Modifiers& m)
{
    return m.control || m.alt || m.shift || m.platform;
}

// Runs `f(list, state, window, cx)` on the live panel; redraws when it answers true.
template <class E, class F> gui::Handler<E> on_list(const gui::WeakEntity<VelkPanel>& weak, F f)
{
    return [weak, f = std::move(f)](const E& event, gui::Window& window, gui::App& app) mutable {
        (void)weak.update(app, [&](VelkPanel& panel, PanelCx& cx) {
            if (f(panel.state->list, *panel.state, event, window, cx))
                cx.notify();
        });
    };
}

// Keeps motion going one frame at a time. transcript_area calls this on each build; the queued
// callback advances the model and notifies, which brings another build, until the model no longer
// wants a frame.
void schedule_motion_frame(VelkTranscript& t, const gui::WeakEntity<VelkPanel>& weak, gui::Window& window)
{
    if (!t.scroll.wants_animation_frame())
        return;
    t.scroll.note_frame_requested();
    // The token is the generation at the time of the request, not when the frame runs, so the
    // model can tell a frame asked for by an earlier motion from a current one.
    window.on_next_frame([weak, token = t.scroll.animation_generation()](gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](VelkPanel& panel, PanelCx& cx) {
            VelkTranscript& list = panel.state->list;
            list.scroll.advance_animation_frame(
                token, list.identities(), ui::transcript::frame_instant(a.now()));
            cx.notify();
        });
    });
    window.request_animation_frame();
}

void take_scroll_input(gui::Div& root, const gui::WeakEntity<VelkPanel>& weak)
{
    using State = VelkPanel::State;
    root.on_scroll_wheel(on_list<gui::ScrollWheelEvent>(
        weak, [](VelkTranscript& t, State&, const gui::ScrollWheelEvent& event, gui::Window&, PanelCx& cx) {
            cx.stop_propagation();
            t.scroll.handle_wheel(
                event.delta, t.identities(), cx.reduced_motion(), ui::transcript::frame_instant(cx.now()));
            return true;
        }));
    root.on_mouse_down(gui::MouseButton::Middle,
        on_list<gui::MouseDownEvent>(weak,
            [](VelkTranscript& t, State&, const gui::MouseDownEvent& event, gui::Window& w, PanelCx& cx) {
                if (any_modifier(event.modifiers))
                    return false;
                w.prevent_default();
                cx.stop_propagation();
                // The transcript takes the focus so that the key handler below gets Escape, which
                // ends auto-scroll.
                t.focus.focus(w);
                t.scroll.toggle_auto_scroll(t.identities(), event.position.x, event.position.y,
                    ui::transcript::frame_instant(cx.now()));
                return true;
            }));
    // A press stops what moves, and still reaches the row under it.
    auto stop_motion = [](VelkTranscript& t, State&, const gui::MouseDownEvent&, gui::Window&, PanelCx&) {
        // Read before the cancel, which ends the motion: asked afterwards it would answer false
        // and the stop would get no redraw.
        bool moving = t.moving();
        t.cancel_pending_scroll();
        return moving;
    };
    root.on_mouse_down(gui::MouseButton::Left, on_list<gui::MouseDownEvent>(weak, stop_motion));
    root.on_mouse_down(gui::MouseButton::Right, on_list<gui::MouseDownEvent>(weak, stop_motion));
    root.on_mouse_move(on_list<gui::MouseMoveEvent>(
        weak, [](VelkTranscript& t, State&, const gui::MouseMoveEvent& event, gui::Window&, PanelCx& cx) {
            if (t.scroll.auto_scroll().phase == AutoScrollPhase::Off)
                return false;
            t.scroll.update_auto_scroll_pointer(event.position);
            cx.stop_propagation();
            return true;
        }));
    root.on_key_down(on_list<gui::KeyDownEvent>(
        weak, [](VelkTranscript& t, State& s, const gui::KeyDownEvent& event, gui::Window& w, PanelCx& cx) {
            const gui::Keystroke& key = event.keystroke;
            // Checked before the modifier test, so Escape ends auto-scroll with modifiers held
            // too. With no auto-scroll running, cancel_auto_scroll answers false and Escape is
            // left for other handlers.
            if (ascii_equal(key.key, "escape") && t.cancel_auto_scroll()) {
                w.prevent_default();
                cx.stop_propagation();
                return true;
            }
            if (any_modifier(key.modifiers))
                return false;
            int step = ascii_equal(key.key, "up") || ascii_equal(key.key, "arrowup") ? -1
                : ascii_equal(key.key, "down") || ascii_equal(key.key, "arrowdown")  ? 1
                                                                                     : 0;
            if (step == 0)
                return false;
            s.move_trajectory_selection(step);
            w.prevent_default();
            cx.stop_propagation();
            return false;
        }));
}

gui::AnyElement jump_to_end_button(const VelkTranscript& t, const gui::WeakEntity<VelkPanel>& weak)
{
    gui::Div button
        = ui::chat::scroll_to_bottom_button("velk-scroll-to-bottom", t.scroll.new_content_below());
    button.on_click(on_list<gui::ClickEvent>(weak,
        [](VelkTranscript& list, VelkPanel::State& s, const gui::ClickEvent&, gui::Window& w, PanelCx&) {
            list.jump_to_end();
            if (!s.focus_after_jump(w))
                list.focus.focus(w);
            return true;
        }));
    // The wrapper spans the full width to centre the button. As x goes from 0 to 1 the button
    // fades in and grows from 28 to 32 px; at 0.5 it is half opaque and 30 px.
    return gui::AnyElement(
        gui::div().absolute().left(px(0)).right(px(0)).bottom(px(12)).flex().justify_center().child(
            gui::with_animation(std::move(button), "velk-scroll-to-bottom-appearance",
                gui::Animation(std::chrono::milliseconds(140)),
                [](gui::Div b, float x) { return std::move(b.opacity(x).size(px(28 + 4 * x))); })));
}

gui::AnyElement rail(VelkTranscript& t, const gui::WeakEntity<VelkPanel>& weak)
{
    std::vector<ui::message_rail::RailMark> marks = t.rail.marks(false);
    return ui::message_rail_view::rail({ .id = "velk", .previews = false }, marks,
        [&weak](size_t i, const ui::message_rail::RailMark& mark) {
            return on_list<gui::ClickEvent>(weak,
                [i, mark](VelkTranscript& list, VelkPanel::State& s, const gui::ClickEvent& event,
                    gui::Window& w, PanelCx& cx) {
                    ui::message_rail::RailOutcome outcome = list.rail.click(i, mark, event.is_keyboard());
                    // An outcome without an event, or one for a scope the list is not showing,
                    // scrolls nothing; the click may still have changed the rail, so it is
                    // redrawn.
                    if (!outcome.event || outcome.event->scope != list.scroll.scope())
                        return true;
                    auto ids = list.identities();
                    bool found = outcome.event->is_history
                        ? list.scroll.jump_to_key(ids, outcome.event->key)
                        : list.scroll.glide_to_key(ids, outcome.event->key, cx.reduced_motion(),
                            ui::transcript::frame_instant(cx.now()));
                    if (found)
                        (void)s.focus_after_jump(w);
                    return true;
                });
        });
}

} // namespace

// rows starts as an empty shared vector rather than null, so the other methods can dereference it
// before the first reconcile.
VelkTranscript::VelkTranscript(gui::FocusHandle focus_in)
    : focus(std::move(focus_in))
    , rows(std::make_shared<const std::vector<projection::VelkTranscriptRow>>())
{
}

// Describes the rows, in display order, to the scroll and rail models. A row has one revision,
// which fills both revision slots. Each call builds the vector anew and copies the keys.
std::vector<ui::transcript::TranscriptRowIdentity> VelkTranscript::identities() const
{
    std::vector<ui::transcript::TranscriptRowIdentity> out;
    out.reserve(rows->size());
    for (const projection::VelkTranscriptRow& row : *rows)
        out.push_back({ row.key, row.revision, row.revision });
    return out;
}

// Brings the scroll model, the rail and the rows to a new snapshot and answers whether a redraw is
// needed. The scroll model has to see old and new identities together, so rows itself is replaced
// at the very end.
bool VelkTranscript::reconcile(gui::App& app, std::optional<std::string> scope, settings::VelkActiveView view,
    std::vector<projection::VelkTranscriptRow> next_rows, std::vector<std::string> checkpoint_keys)
{
    ui::transcript::RowFocus handles;
    handles.reserve(next_rows.size());
    std::vector<ui::transcript::TranscriptRowIdentity> next;
    next.reserve(next_rows.size());
    for (const projection::VelkTranscriptRow& row : next_rows) {
        // A known key keeps its focus handle, so a focused row stays focused when records arrive
        // around it. New handles are kept out of the tab order.
        auto it = row_focus.find(row.key);
        if (it == row_focus.end()) {
            gui::FocusHandle made = app.focus_handle();
            made.tab_stop(false);
            it = row_focus.emplace(row.key, std::move(made)).first;
        }
        handles.push_back(it->second);
        next.push_back({ row.key, row.revision, row.revision });
    }
    std::vector<ui::transcript::TranscriptRowIdentity> old = identities();
    // Chat and trajectory are two lists: the other one opens at its tail with nothing remembered.
    bool view_changed = view != active_view;
    if (view_changed) {
        // The fresh model follows until the next follow-tail setting arrives.
        scroll = ui::transcript::TranscriptScrollState();
        // Emptied because these identities belong to the other list: the fresh scroll model holds
        // none of them.
        old.clear();
    }
    active_view = view;
    bool moved = scroll.reconcile(scope, old, next, std::move(handles));

    std::vector<ui::transcript::TranscriptCheckpoint> checkpoints;
    checkpoints.reserve(checkpoint_keys.size());
    for (std::string& key : checkpoint_keys)
        checkpoints.push_back(
            ui::transcript::TranscriptCheckpoint::with_response(std::move(key), "", std::nullopt));
    bool rail_changed = rail_state.reconcile(next, std::move(checkpoints));
    rail.reconcile(scope, rail_state.shared(), std::nullopt);
    bool interactive = rail.interactive();
    bool interactivity_changed = interactive != rail_interactive;
    if (interactivity_changed) {
        rail_interactive = interactive;
        // The side padding goes from 12 to 48 px or back, so text may wrap differently and
        // measured heights no longer hold. The range is that of the new rows, which the scroll
        // model has already taken in.
        if (!next.empty()) {
            gui::ListState list = scroll.list();
            list.remeasure({ 0, next.size() });
        }
    }
    bool rows_changed = view_changed || *rows != next_rows;
    // Equal rows keep the vector already shared with the list. Skipping the clean-up below loses
    // nothing, since the same rows have the same keys.
    if (!interactivity_changed && !moved && !rail_changed && !rows_changed)
        return false;
    // Drops the focus handles of rows that are gone. This must come before next_rows is moved
    // from, or the search would match no key and erase them all.
    std::erase_if(row_focus, [&](const auto& entry) {
        return std::none_of(next_rows.begin(), next_rows.end(),
            [&](const projection::VelkTranscriptRow& row) { return row.key == entry.first; });
    });
    // A new vector is made instead of changing the old one, because the row builder of an earlier
    // build may still hold that one and index into it.
    rows = std::make_shared<const std::vector<projection::VelkTranscriptRow>>(std::move(next_rows));
    return true;
}

void VelkTranscript::set_follow_tail(bool follow)
{
    // Passing the same setting again does nothing, so a repeat neither stops a glide nor pulls the
    // reader to the end.
    if (follow == scroll.follow_enabled())
        return;
    scroll.set_follow_enabled(follow);
    scroll.stop_all_motion();
    gui::ListState list = scroll.list();
    if (follow) {
        list.set_follow_tail(true);
        list.scroll_to_end();
    }
    // Settling with no movement pauses the list when following is off, and clears the new-content mark
    // once it follows again.
    scroll.settle_follow_state(rows->size(), 0.0f);
    scroll.remember_current_position(identities());
}

// Answers whether the rows need another build, which is so when the new size turns the rail on or
// off. Any other resize is recorded but answers false.
bool VelkTranscript::set_viewport(gui::Bounds bounds)
{
    if (bounds == viewport)
        return false;
    viewport = bounds;
    rail.set_viewport(bounds.size);
    bool interactive = rail.interactive();
    if (interactive == rail_interactive)
        return false;
    rail_interactive = interactive;
    if (!rows->empty()) {
        gui::ListState list = scroll.list();
        list.remeasure({ 0, rows->size() });
    }
    return true;
}

// Goes to the newest record whatever the follow setting is. Motion stops first, as a running glide
// would carry the list away again; the position is remembered last, once the list has settled.
void VelkTranscript::jump_to_end()
{
    scroll.stop_all_motion();
    gui::ListState list = scroll.list();
    list.set_follow_tail(true);
    list.scroll_to_end();
    scroll.settle_follow_state(rows->size(), 0.0f);
    scroll.remember_current_position(identities());
}

void VelkTranscript::cancel_pending_scroll()
{
    scroll.stop_all_motion();
    scroll.remember_current_position(identities());
}

bool VelkTranscript::cancel_auto_scroll()
{
    if (scroll.auto_scroll().phase == AutoScrollPhase::Off)
        return false;
    cancel_pending_scroll();
    return true;
}

bool VelkTranscript::moving() const
{
    return scroll.key_glide() || scroll.wheel_glide() || scroll.auto_scroll().phase != AutoScrollPhase::Off;
}

bool VelkTranscript::shows_jump_to_end() const
{
    bool has_record = std::any_of(rows->begin(), rows->end(),
        [](const projection::VelkTranscriptRow& row) { return row.kind == projection::RowKind::Record; });
    const gui::ListState& list = scroll.list();
    if (!has_record || list.is_following_tail())
        return false;
    // Both values are clamped so that the distance below lies between 0 and max: max 1000 and
    // offset 940 give 60, while an offset of 1012 gives 0, not -12.
    float max = std::max(list.max_offset_for_scrollbar().y, 0.0f);
    float offset = std::max(list.scroll_px_offset_for_scrollbar().y, 0.0f);
    float below = max <= 0 ? 0 : max - std::min(offset, max);
    return below > ui::transcript::FOLLOW_SLACK_PX;
}

gui::AnyElement transcript_area(VelkPanel::State& s, gui::Window& window, gui::App& app)
{
    VelkTranscript& t = s.list;
    const gui::WeakEntity<VelkPanel>& weak = s.weak;
    // Reduced motion may be switched on while a glide runs; the glide is then finished with a
    // jump. This comes before the scheduling below, so that the model is asked for frames after
    // the jump.
    if (app.reduced_motion() && t.scroll.key_glide())
        t.scroll.jump_to_key(t.identities(), t.scroll.key_glide()->key);
    schedule_motion_frame(t, weak, window);
    t.rail.sync_reading_row(t.scroll.list().logical_scroll_top().item_ix);

    gui::Div root = gui::div()
                        .id("velk-transcript")
                        .aria_label("VELK recorded agent activity")
                        .relative()
                        .overflow_hidden()
                        .flex_grow()
                        .flex_shrink()
                        .flex_basis(px(0))
                        .min_h_0()
                        .min_w_0()
                        .track_focus(t.focus);
    if (t.scroll.auto_scroll().phase != AutoScrollPhase::Off)
        root.cursor(gui::CursorStyle::ResizeUpDown);
    take_scroll_input(root, weak);
    // The rail shows only where the transcript is wide and tall enough for it, and rows make room for it.
    root.child(gui::measure_layer([weak](gui::Bounds bounds, gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](VelkPanel& owner, PanelCx& cx) {
            // Unchanged bounds answer false, so a redraw asked for here does not lead to another.
            if (owner.state->list.set_viewport(bounds))
                cx.notify();
        });
    }));

    // Only the rows in view are built: a long recorded session costs what a short one does.
    gui::ListState list_state = t.scroll.list();
    // The builder runs when the list asks for a row, so it holds its own share of the rows and the
    // padding of this build, and reaches the panel through the weak handle. The list's own wheel
    // handling is off because the root feeds the wheel to the scroll model.
    root.child(gui::list(list_state,
        [weak, rows = t.rows, side = t.rail_interactive ? ROW_SIDE_WITH_RAIL_PX : ROW_SIDE_PX](
            size_t index, gui::Window&, gui::App& a) -> gui::AnyElement {
            // The list is driven by the scroll model's state, not by this vector, so an index past
            // the end draws nothing instead of reading out of bounds.
            if (index >= rows->size())
                return gui::empty();
            std::optional<gui::Entity<VelkPanel>> live = weak.upgrade();
            if (!live)
                return gui::empty();
            const VelkPanel::State& st = *live->read(a).state;
            const projection::VelkTranscriptRow& row = (*rows)[index];
            gui::AnyElement drawn = transcript_row(st, row, weak);
            if (st.decorate_row)
                drawn = st.decorate_row(row.key, std::move(drawn));
            // The gap is padding inside the wrapper, so it is part of the row's measured height.
            // The last row has it too, which leaves 10 + 14 = 24 px below it at the end of the
            // list.
            gui::Div wrapper = gui::div().w_full().min_w_0().p_x(px(side)).pb(px(ROW_GAP_PX));
            if (auto focus = st.list.row_focus.find(row.key); focus != st.list.row_focus.end())
                wrapper.track_focus(focus->second);
            return wrapper.child(std::move(drawn));
        })
                   .id("velk-transcript-list")
                   .scroll_wheel(false)
                   .size_full()
                   .pt(px(LIST_PAD_PX))
                   .pb(px(LIST_PAD_PX)));
    root.child(gui::kit::scrollbar(
        std::make_shared<ui::transcript::TranscriptScrollbarHandle>(t.scroll), gui::Axis::Vertical)
                   .id("velk-transcript-scrollbar"));
    // The origin is in window coordinates while the indicator is placed inside the root, so the
    // viewport's origin is taken off: a press at x 500 in a transcript starting at x 200 is drawn
    // at 300.
    if (t.scroll.auto_scroll().phase != AutoScrollPhase::Off)
        root.child(ui::transcript::auto_scroll_indicator("velk-autoscroll-indicator",
            { t.scroll.auto_scroll().origin.x - t.viewport.origin.x,
                t.scroll.auto_scroll().origin.y - t.viewport.origin.y },
            t.scroll.auto_scroll().velocity));
    if (t.shows_jump_to_end())
        root.child(jump_to_end_button(t, weak));
    if (t.rail_interactive)
        root.child(rail(t, weak));
    return root;
}

} // namespace velk::view
