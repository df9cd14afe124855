// The native transcript: the list with its scrollbar, scroll-to-bottom button and rail, the seven row
// kinds, and a message as a bubble with its timing, action bar, more menu, reactions and the
// history-change strip.
#include "chat/view/presentation.hpp"
#include "chat/view/state.hpp"

#include "chat/text.hpp"
#include "gui/element/anchored.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "gui/kit/scrollbar.hpp"
#include "gui/kit/tooltip.hpp"
#include "gui/platform/window.hpp"
#include "ui/activity.hpp"
#include "ui/auto_scroll_indicator.hpp"
#include "ui/chat.hpp"
#include "ui/codex.hpp"
#include "ui/message_rail_view.hpp"
#include "ui/timing_disclosure.hpp"

namespace palette = gui::kit::palette;

namespace chat_view {

using gui::px;
using gui::rgb;
using gui::SharedString;

namespace {

/// The hover of a destructive action: a red deep enough to read as a tint of the surface.
constexpr uint32_t DANGER_HOVER = 0x2b1719;

// Copies the characters, so the result does not depend on how long the viewed text lives.
SharedString row_text(std::string_view text)
{
    return SharedString(std::string(text));
}

/// The classic presentation starts replies at the left, 720 px wide; the compact one centres them.
gui::Div reply_width(Presentation presentation, gui::AnyElement content)
{
    // The column is capped in width and the outer row, which spans the list, decides where the
    // rest goes. In a row 1000 px wide the Zoz column takes 760 and leaves 120 on both sides; the
    // classic one takes 720 and leaves 280 at the right.
    bool zoz = presentation == Presentation::Zoz;
    gui::Div column = gui::div().w_full().max_w(px(zoz ? 760 : 720)).min_w_0().flex().flex_col();
    if (zoz)
        column.pl(px(20));
    column.child(std::move(content));
    gui::Div outer = gui::div().w_full().flex().flex_row();
    if (zoz)
        outer.justify_center();
    else
        outer.justify_start();
    return outer.child(std::move(column));
}

// Asks for one more frame while the scroll state still wants to move. transcript_view calls this
// on each draw, which makes a chain: the callback advances the motion and notifies, the view draws
// again, and the next call here asks for the next frame. The chain ends when wants_animation_frame
// gives false.
void schedule_transcript_frame(ChatView::State& s, gui::Window& window)
{
    if (!s.transcript.scroll.wants_animation_frame())
        return;
    // The request is noted in the scroll state before the callback is queued. The generation read
    // next travels with the callback, so that advance_animation_frame can tell a frame asked for
    // by an earlier motion from one that belongs to the present motion.
    s.transcript.scroll.note_frame_requested();
    uint64_t token = s.transcript.scroll.animation_generation();
    // The view is held weakly, since it may be gone by the next frame; the result of the update is
    // dropped for that reason.
    window.on_next_frame([weak = s.weak, token](gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
            NativeTranscript& t = view.state->transcript;
            // The identities are taken inside the callback, not captured with the token, because
            // rows may come or go before the frame runs.
            auto ids = t.identities();
            t.scroll.advance_animation_frame(token, ids, ui::transcript::frame_instant(vcx.now()));
            vcx.notify();
        });
    });
    window.request_animation_frame();
}

gui::AnyElement rail_overlay(ChatView::State& s, Cx& cx)
{
    NativeTranscript& t = s.transcript;
    // The same flag gives the rows their wide side padding in transcript_view, so the rail and the
    // room for it come and go together.
    if (!t.rail_interactive)
        return gui::empty();
    std::vector<ui::message_rail::RailMark> marks = t.rail.marks(false);
    ui::message_rail_view::Look look { .id = "chat" };
    // This function is called for a mark to make its click handler. The handler copies the index
    // and the mark, because the marks vector is local and gone by the time of a click.
    return ui::message_rail_view::rail(look, marks, [&cx](size_t i, const ui::message_rail::RailMark& mark) {
        return gui::Handler<gui::ClickEvent>(
            cx.listener([i, mark](ChatView& view, const gui::ClickEvent& event, gui::Window&, Cx& vcx) {
                NativeTranscript& tr = view.state->transcript;
                ui::message_rail::RailOutcome outcome = tr.rail.click(i, mark, event.is_keyboard());
                // A mark carries the scope it was made for. If the list has moved to another scope
                // since, its key means nothing there and the transcript stays where it is.
                if (outcome.event && outcome.event->scope == tr.scroll.scope()) {
                    auto ids = tr.identities();
                    // The MORE menu's state is reset only when the glide reports true, as the menu
                    // hangs on a button that then moves with its row. The notify below runs in
                    // either case, since the click also went through the rail's own state.
                    if (tr.scroll.glide_to_key(ids, outcome.event->key, vcx.reduced_motion(),
                            ui::transcript::frame_instant(vcx.now())))
                        view.state->desk.reset_chat_more_menu_state();
                }
                vcx.notify();
            }));
    });
}

gui::AnyElement setup_row(ChatView::State& s, gui::Window& window)
{
    // The width comes from the stage bounds kept on the desk, not from the window, so the notice
    // follows the stage when that is narrower.
    float width = setup_notice_width(float(s.desk.chat_stage_bounds.width));
    (void)window;
    gui::Div column = gui::div()
                          .w(px(width))
                          .flex()
                          .flex_col()
                          .gap(px(10))
                          .child(gui::div()
                                     .id("chat-setup-status")
                                     .role(gui::Role::Status)
                                     .aria_label(row_text(chat::NOT_IN_THIS_BUILD))
                                     .text_sm()
                                     .text_color(rgb(palette::TEXT_SECONDARY))
                                     .child(std::string(chat::NOT_IN_THIS_BUILD)))
                          .child(gui::div()
                                     .text_xs()
                                     .text_color(rgb(palette::TEXT_MUTED))
                                     .child("Pick Codex as the chat source, or start Claude Code or Codex in "
                                            "a terminal card on the "
                                            "canvas."));
    return gui::div().w_full().flex_1().p(px(24)).flex().items_center().justify_center().child(
        ui::chat::card("CHAT", std::move(column)));
}

gui::AnyElement failure_row(ChatView::State& s, Cx& cx)
{
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    // The row can be drawn while the chat or its last error is absent, and a fixed sentence then
    // fills the gap. The same message goes into the alert's label and into the visible text, so
    // both tell the same thing.
    std::string message = chat && chat->last_error ? chat->last_error->message : "The response failed.";
    // A failure in this build is never one a retry could mend: there is no client to retry with.
    std::string label = s.desk.restored_composer_text ? "Use Send to retry the restored edited prompt"
                                                      : "This response cannot be retried";
    gui::Div retry
        = ui::chat::icon_button("chat-retry", "activity/chat-retry.svg", row_text(label), false, false, true);
    (void)cx;
    return gui::div()
        .id("chat-response-error")
        .role(gui::Role::Alert)
        .aria_label(row_text("Chat response failed: " + message))
        .max_w(px(760))
        .p(px(10))
        .flex()
        .flex_row()
        .items_center()
        .gap(px(8))
        .border_1()
        .border_color(rgb(palette::DANGER))
        .rounded(px(2))
        .bg(rgb(palette::SURFACE))
        .child(gui::div().flex_1().min_w_0().text_xs().text_color(rgb(palette::DANGER)).child(message))
        .child(std::move(retry));
}

} // namespace

// --- The list ---------------------------------------------------------------------------------------------

gui::AnyElement transcript_view(ChatView::State& s, gui::Window& window, Cx& cx)
{
    // Builds the transcript in a set order: motion is settled and the next frame requested, the
    // list's position is read, and then the root gets its input handlers and its layers. Handlers
    // reach the state through the view they are given, not through s or t, because they run after
    // this function has returned.
    NativeTranscript& t = s.transcript;
    // A glide still under way when reduced motion applies is turned into a jump to the same key.
    // This stands before the frame request, which looks at the motion that is left.
    if (cx.reduced_motion() && t.scroll.key_glide()) {
        auto ids = t.identities();
        t.scroll.jump_to_key(ids, t.scroll.key_glide()->key);
    }
    schedule_transcript_frame(s, window);

    const gui::ListState& list_state = t.scroll.list();
    // Both values are kept at zero or above and the offset at no more than its maximum, so the
    // distance cannot be negative. With a maximum of 1000, an offset of 940 leaves 60 and the
    // button shows; an offset of 960 leaves 40, which is under the limit of 48, and it does not.
    float max_offset = std::max(list_state.max_offset_for_scrollbar().y, 0.0f);
    float offset = std::max(list_state.scroll_px_offset_for_scrollbar().y, 0.0f);
    float distance = max_offset <= 0 ? 0 : max_offset - std::min(offset, max_offset);
    // A list that follows its tail keeps itself at the end, so it needs no button, even if new
    // content leaves a distance for a moment.
    bool show_button = !t.rows->empty() && !list_state.is_following_tail() && distance > 48;
    // The rail learns the topmost row of this draw here, ahead of rail_overlay at the end, which
    // reads the marks.
    t.rail.sync_reading_row(list_state.logical_scroll_top().item_ix);

    // Copied for the list's row callback below, which can run after this function has returned and
    // so must not refer to its locals.
    auto rows = t.rows;
    bool interactive = t.rail_interactive;
    gui::Div root = gui::div()
                        .id("chat-transcript")
                        .aria_label("Chat transcript")
                        .size_full()
                        .min_w_0()
                        .min_h_0()
                        .relative()
                        .overflow_hidden()
                        .track_focus(t.focus);
    // The cursor shows that auto-scroll is on and that moving the pointer up or down now steers
    // it.
    if (t.scroll.auto_scroll().phase != ui::transcript::AutoScrollPhase::Off)
        root.cursor(gui::CursorStyle::ResizeUpDown);
    // The transcript works out wheel movement in its own scroll state, which is why the list below
    // is built with scroll_wheel(false): both together would move the rows twice for one turn.
    // Propagation stops here, so that a surface around the transcript does not scroll or zoom on
    // the same event.
    root.on_scroll_wheel(
        cx.listener([](ChatView& view, const gui::ScrollWheelEvent& event, gui::Window&, Cx& vcx) {
            NativeTranscript& tr = view.state->transcript;
            vcx.stop_propagation();
            auto ids = tr.identities();
            tr.scroll.handle_wheel(
                event.delta, ids, vcx.reduced_motion(), ui::transcript::frame_instant(vcx.now()));
            // The MORE menu is placed by its button's bounds, and those change as the rows scroll,
            // so an open menu is not kept.
            view.state->desk.reset_chat_more_menu_state();
            vcx.notify();
        }));
    root.on_mouse_down(gui::MouseButton::Middle,
        cx.listener([](ChatView& view, const gui::MouseDownEvent& event, gui::Window& w, Cx& vcx) {
            // A middle press with a modifier held is left alone, neither consumed nor stopped, so
            // other handlers can still use it.
            if (event.modifiers.control || event.modifiers.alt || event.modifiers.shift
                || event.modifiers.platform)
                return;
            NativeTranscript& tr = view.state->transcript;
            w.prevent_default();
            vcx.stop_propagation();
            // The transcript takes the focus so that the key handler below receives Escape, which
            // ends the auto-scroll. Without it the key would go to whatever had the focus before,
            // such as a text field.
            tr.focus.focus(w);
            auto ids = tr.identities();
            // A toggle: a middle press during auto-scroll ends it, and otherwise the press
            // position becomes the origin from which the pointer's distance is taken.
            tr.scroll.toggle_auto_scroll(
                ids, event.position.x, event.position.y, ui::transcript::frame_instant(vcx.now()));
            view.state->desk.reset_chat_more_menu_state();
            vcx.notify();
        }));
    // A left press takes hold of the transcript: motion stops first, and only then is the position
    // remembered, so that what is stored is where the rows came to rest. The event is not stopped,
    // so buttons inside the rows still get their press.
    auto stop_motion = cx.listener([](ChatView& view, const gui::MouseDownEvent&, gui::Window&, Cx&) {
        NativeTranscript& tr = view.state->transcript;
        tr.scroll.stop_all_motion();
        tr.scroll.remember_current_position(tr.identities());
        view.state->desk.reset_chat_more_menu_state();
    });
    root.on_mouse_down(gui::MouseButton::Left, stop_motion);
    // The right button halts motion in the same way but leaves the MORE menu's state as it is,
    // unlike the left one.
    root.on_mouse_down(gui::MouseButton::Right,
        cx.listener([](ChatView& view, const gui::MouseDownEvent&, gui::Window&, Cx&) {
            NativeTranscript& tr = view.state->transcript;
            tr.scroll.stop_all_motion();
            tr.scroll.remember_current_position(tr.identities());
        }));
    root.on_mouse_move(
        cx.listener([](ChatView& view, const gui::MouseMoveEvent& event, gui::Window&, Cx& vcx) {
            NativeTranscript& tr = view.state->transcript;
            // Ordinary pointer movement leaves here at once, without a redraw and without stopping
            // the event, so hover effects work as usual and moving the mouse costs nothing.
            if (tr.scroll.auto_scroll().phase == ui::transcript::AutoScrollPhase::Off)
                return;
            tr.scroll.update_auto_scroll_pointer(event.position);
            vcx.stop_propagation();
            vcx.notify();
        }));
    root.on_key_down(cx.listener([](ChatView& view, const gui::KeyDownEvent& event, gui::Window& w, Cx& vcx) {
        std::string key = chat::text::ascii_lower(event.keystroke.key);
        // Both spellings of the key are accepted. The cancel runs as part of the condition, and
        // the key is consumed only if there was an auto-scroll to end; otherwise Escape goes on to
        // close whatever else listens for it.
        if ((key == "escape" || key == "esc")
            && view.state->cancel_transcript_auto_scroll(app::ChatSource::Native)) {
            w.prevent_default();
            vcx.stop_propagation();
        }
    }));
    // The size is known only after layout, so this layer reports it back into the state. The view
    // is notified only when set_viewport says something changed; a notify on each draw would cause
    // the next draw and never come to rest.
    root.child(gui::measure_layer([weak = s.weak](gui::Bounds bounds, gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
            if (view.state->transcript.set_viewport(bounds))
                vcx.notify();
        });
    }));

    gui::ListState state = list_state;
    root.child(gui::list(state,
        [weak = s.weak, rows, interactive](size_t index, gui::Window& w, gui::App& a) -> gui::AnyElement {
            // The list counts its items in the scroll state while the rows were captured above, so
            // an index is checked against the captured rows before it is used.
            if (index >= rows->size())
                return gui::empty();
            const nct::NativeTranscriptRow& row = (*rows)[index];
            // Stays unset if the view is gone and the update does not run; the row is then drawn
            // empty. Building the row inside the update gives its listeners the view's context.
            std::optional<gui::AnyElement> element;
            (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
                element = transcript_row(*view.state, row, w, vcx);
                // The stage host, when there is one, takes the finished row with its key and hands
                // back the element to draw, so that find can mark a row without the row code
                // knowing about it.
                if (view.state->stage_host)
                    element = view.state->stage_host->decorate_find_row(row.key, std::move(*element));
            });
            if (!element)
                return gui::empty();
            // The side padding widens from 12 to 48 px when the rail is shown, which keeps the
            // text clear of it. The bottom padding is the gap between rows and lies inside the
            // row, so it counts in the row's measured height.
            return gui::div()
                .w_full()
                .min_w_0()
                .p_x(px(interactive ? 48 : 12))
                .pb(px(12))
                .child(std::move(*element));
        })
                   .scroll_wheel(false)
                   .size_full()
                   .pt(px(16))
                   .pb(px(16)));
    // The scrollbar works on the same scroll state as the wheel and the glides, so dragging it and
    // the other ways to scroll agree on one position.
    root.child(gui::kit::scrollbar(
        std::make_shared<ui::transcript::TranscriptScrollbarHandle>(t.scroll), gui::Axis::Vertical)
                   .id("chat-transcript-scrollbar"));
    // The origin is kept in window coordinates, as mouse events give it, while the indicator is a
    // child of this root. Taking away the viewport's origin converts it: a press at x 500 in a
    // viewport that starts at 320 lies at 180.
    if (t.scroll.auto_scroll().phase != ui::transcript::AutoScrollPhase::Off)
        root.child(ui::transcript::auto_scroll_indicator("chat-autoscroll-indicator",
            { t.scroll.auto_scroll().origin.x - t.viewport.origin.x,
                t.scroll.auto_scroll().origin.y - t.viewport.origin.y },
            t.scroll.auto_scroll().velocity));
    if (show_button) {
        gui::Div button
            = ui::chat::scroll_to_bottom_button("chat-scroll-to-bottom", t.scroll.new_content_below());
        // Reaching the end hides this button on the next draw, so the focus cannot stay on it. The
        // desk gets the first chance to place it, and when it declines, the transcript takes it,
        // which keeps the keyboard working.
        button.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
            view.state->transcript.jump_to_end();
            if (!view.state->desk.focus_native_after_transcript_jump())
                view.state->transcript.focus.focus(w);
            vcx.notify();
        }));
        // The layer spans the full width so that the button stays centred while its size changes.
        // Over 140 ms x runs from 0 to 1, which takes the button from 28 to 32 px and from clear
        // to opaque; at the halfway value 0.5 it is 30 px.
        root.child(
            gui::div().absolute().left(px(0)).right(px(0)).bottom(px(12)).flex().justify_center().child(
                gui::with_animation(std::move(button), "chat-scroll-to-bottom-appearance",
                    gui::Animation(std::chrono::milliseconds(140)),
                    [](gui::Div b, float x) { return std::move(b.opacity(x).size(px(28 + 4 * x))); })));
    }
    // Added after the other children, so it lies over the rows it points into.
    root.child(rail_overlay(s, cx));
    return root;
}

// --- Rows -------------------------------------------------------------------------------------------------

gui::AnyElement transcript_row(
    ChatView::State& s, const nct::NativeTranscriptRow& row, gui::Window& window, Cx& cx)
{
    // Chooses the element by the row's kind. Rows are a list made earlier from the desk's state,
    // so the kinds that name a message or a response look it up again here and draw nothing when
    // it is no longer there.
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    if (std::holds_alternative<nct::row::Setup>(row.kind))
        return setup_row(s, window);
    if (std::holds_alternative<nct::row::Empty>(row.kind))
        return gui::div().w_full().min_h(px(320)).flex().items_center().justify_center().child(
            ui::chat::card("NO ACTIVE THREAD",
                gui::div()
                    .text_sm()
                    .text_color(rgb(palette::TEXT_SECONDARY))
                    .child("Start with a quick prompt or ask about the live brain telemetry.")));
    if (const auto* m = std::get_if<nct::row::Message>(&row.kind)) {
        if (!chat)
            return gui::empty();
        const std::vector<chat::ChatMessage>& messages = chat->messages;
        size_t at = m->index;
        // The stored index is a shortcut and the id decides. If a message before this one was
        // deleted, index 5 may now hold another message; the search then finds the id at 4. The
        // value size() stands for "not found" and ends in an empty row below.
        if (at >= messages.size() || messages[at].id != m->message_id) {
            at = messages.size();
            for (size_t i = 0; i < messages.size(); ++i)
                if (messages[i].id == m->message_id) {
                    at = i;
                    break;
                }
        }
        if (at >= messages.size())
            return gui::empty();
        return chat_message(s, messages[at], at, m->latest_assistant, m->busy, window, cx);
    }
    if (std::holds_alternative<nct::row::Footer>(row.kind)) {
        gui::Div line
            = gui::div().flex().flex_row().flex_wrap().items_center().gap(px(8)).text_xs().text_color(
                rgb(palette::TEXT_SECONDARY));
        // No feedback controls: the footer is there for the saved transcript's status.
        if (chat && chat->request_note)
            line.child(gui::div()
                           .id("chat-save-status")
                           .role(gui::Role::Status)
                           .aria_label(row_text("Chat transcript save status: " + *chat->request_note))
                           .child(*chat->request_note));
        // The Zoz presentation would let the footer grow to 760 px; its own limit keeps it at 720
        // in both.
        return reply_width(s.presentation,
            gui::div()
                .id("chat-response-footer")
                .w_full()
                .max_w(px(720))
                .flex()
                .flex_col()
                .gap(px(6))
                .child(std::move(line)));
    }
    if (std::holds_alternative<nct::row::Failure>(row.kind))
        return failure_row(s, cx);
    if (const auto* stopped = std::get_if<nct::row::Stopped>(&row.kind)) {
        // The desk keeps one stopped response. Both the conversation and the message must match,
        // or its timing could appear under a row of another chat.
        if (!s.desk.stopped_response || s.desk.stopped_response->conversation_id != stopped->conversation_id
            || s.desk.stopped_response->key != stopped->message_id)
            return gui::empty();
        response_timing::ResponseTiming timing { s.desk.stopped_response->timing, std::nullopt };
        return reply_width(s.presentation,
            timing_disclosure(
                s, app::native_timing_key(stopped->conversation_id, stopped->message_id), timing, cx));
    }
    if (const auto* streaming = std::get_if<nct::row::Streaming>(&row.kind)) {
        // A row may still name a response that has ended or been replaced. The key check keeps it
        // from showing the text of the response that came after.
        if (!s.desk.streaming_response || s.desk.streaming_response->key != streaming->response_id)
            return gui::empty();
        const app::NativeStreamingResponse& r = *s.desk.streaming_response;
        // The ids are made from the response's key, not from its text, so the row remains the same
        // element while the text grows.
        gui::Div column = gui::div()
                              .id(gui::ElementId("native-streaming-row-" + r.key))
                              .relative()
                              .w_full()
                              .flex()
                              .flex_col()
                              .gap(px(6));
        // The timing line is keyed by conversation and turn, since the response is not yet a
        // message with an id of its own. It can appear before the first text arrives, when it is
        // all the row shows.
        if (r.timing)
            column.child(timing_disclosure(s,
                app::native_timing_key(chat ? chat->store.active().id : "unknown-chat", r.turn_id),
                { *r.timing, std::nullopt }, cx));
        // Streamed text is shown literally in both presentations. Markdown is laid out in
        // message_bubble, for saved replies.
        if (!r.text.empty())
            column.child(gui::div()
                             .id(gui::ElementId("native-streaming-response-" + r.key))
                             .role(gui::Role::Status)
                             .aria_label("Streaming ORVILAN response")
                             .w_full()
                             .min_w_0()
                             .text_sm()
                             .text_color(rgb(palette::TEXT))
                             .child(r.text));
        return reply_width(s.presentation, std::move(column));
    }
    return gui::empty();
}

// --- Timing -----------------------------------------------------------------------------------------------

gui::AnyElement timing_disclosure(
    ChatView::State& s, const std::string& base_key, const response_timing::ResponseTiming& timing, Cx&)
{
    // One instant serves the whole disclosure, so that elapsed times and the progress of its lines
    // agree within a draw.
    const platform::time::Instant now = platform::time::Instant::now();
    ui::timing::Hooks hooks;
    // This hook borrows s and so must not be kept past the draw. The toggle below fires on a later
    // click, which is why it holds the view weakly instead.
    hooks.line = [&s, now](const std::string& key) {
        ui::timing::LineState line { s.timing_focus_for(key) };
        // A line that has no entry yet keeps the defaults of LineState.
        if (auto it = s.timing_disclosures.find(key); it != s.timing_disclosures.end()) {
            // The target is where the animation is heading, so a line counts as open from the
            // moment it starts to open, while progress gives how far it has come by now.
            line.open = it->second.target >= 0.5f;
            line.progress = it->second.progress_at(now);
        }
        return line;
    };
    hooks.toggle = [weak = s.weak](const std::string& key, gui::Window&, gui::App& app) {
        (void)weak.update(app, [&](ChatView& view, Cx& vcx) {
            view.state->toggle_timing_disclosure(key);
            vcx.notify();
        });
    };
    return ui::timing::disclosure(base_key, timing, now, hooks);
}

// --- One message ------------------------------------------------------------------------------------------

namespace {

/// A message's action button: quiet, its hover in the accent (the danger colour for a destructive one).
gui::Div action_button(const std::string& id, ActionFocus& focus, ActionFocus::Slot slot, const char* name,
    const char* icon, std::string label, bool disabled, bool danger)
{
    // The element's id is the action's prefix followed by the message's id, such as
    // "chat-message-copy-" and "m7" giving "chat-message-copy-m7". The prefix therefore has to
    // differ from one action to the next within a message.
    gui::Div b = ui::chat::quiet_icon_button_with_hover(gui::ElementId(std::string(name) + id),
        shared_text(icon), row_text(label), disabled, danger ? DANGER_HOVER : palette::RAISED,
        danger ? palette::DANGER : palette::ACCENT_BRIGHT);
    // The handle comes from the message's ActionFocus, which the view's state keeps, so a focused
    // button is still focused after the row is built anew.
    b.track_focus(focus.handles[slot]);
    return b;
}

/// The prompt an assistant message answers lost an image it was sent with.
bool prompt_image_gone(const app::NativeChatState* chat, const chat::ChatMessage& message, size_t index)
{
    // The range check also guards the loop below, which reads the messages before the index.
    if (message.role != chat::ChatRole::Assistant || !chat || index >= chat->messages.size())
        return false;
    // The test runs before the decrement, so the unsigned counter does not wrap: index 3 visits 2,
    // 1 and 0, and index 0 visits nothing.
    for (size_t i = index; i-- > 0;) {
        const chat::ChatMessage& before = chat->messages[i];
        // Replies in a row answer the same prompt, so they are passed over. The first message back
        // that is not a reply decides alone, and images lost from older prompts do not count.
        if (before.role == chat::ChatRole::Assistant)
            continue;
        return std::any_of(
            before.images.begin(), before.images.end(), [](const auto& im) { return !im.bytes; });
    }
    return false;
}

/// The menu of MORE under a response: fork, export and details, placed below the button in the stage.
std::optional<gui::AnyElement> more_menu(ChatView::State& s, const std::string& id, bool busy, Cx& cx)
{
    // The bounds come from the measuring layer in more_button. Before the button has been laid out
    // once there is no entry, and the menu waits for a later draw.
    auto anchor = s.desk.more_button_bounds.find(id);
    const app::Bounds& stage = s.desk.chat_stage_bounds;
    if (anchor == s.desk.more_button_bounds.end())
        return std::nullopt;
    // The stage and the button are handed over in the same coordinates, and the answer holds the
    // menu's corner, width and greatest height. It can also be empty, in which case no menu is
    // drawn.
    auto placement = ui::chat::message_more_menu_placement(
        gui::Bounds { { float(stage.x), float(stage.y) }, { float(stage.width), float(stage.height) } },
        gui::Bounds { { float(anchor->second.x), float(anchor->second.y) },
            { float(anchor->second.width), float(anchor->second.height) } });
    if (!placement)
        return std::nullopt;
    // The placement's height is a limit, not a fixed size: a short menu stays small and a longer
    // one scrolls inside its panel.
    gui::Div panel = ui::chat::popup_surface(gui::ElementId("chat-message-more-menu-" + id))
                         .role(gui::Role::Dialog)
                         .aria_label("More response actions")
                         .w(px(placement->width))
                         .min_h(px(0))
                         .max_h(px(placement->height))
                         .overflow_y_scroll()
                         .p(px(6))
                         .flex()
                         .flex_col()
                         .gap(px(4));
    // The MORE button lies outside this panel too, so a press on it arrives here before its own
    // click. The position goes to the desk, which decides whether the press closes the menu, and a
    // redraw follows only if it did.
    panel.on_mouse_down_out(
        cx.listener([](ChatView& view, const gui::MouseDownEvent& e, gui::Window&, Cx& vcx) {
            if (view.state->desk.dismiss_chat_more_menu_pointer(e.position.x, e.position.y))
                vcx.notify();
        }));
    gui::Div fork
        = ui::chat::quiet_button(gui::ElementId("chat-message-more-fork-" + id), "FORK IN NEW CHAT", busy);
    // While a response is running the button is drawn disabled and also gets no handler, so
    // nothing depends on the button itself to hold back the click.
    if (!busy)
        fork.on_click(cx.listener([id](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.fork_native_chat_from_message(id);
            vcx.notify();
        }));
    gui::Div details = ui::chat::quiet_button(
        gui::ElementId("chat-message-more-details-" + id), "SEE RESPONSE DETAILS", false);
    // Goes from the menu to the details in one step. When the menu is recorded as open,
    // more_button has already stored where the focus should return, and that is kept. Only without
    // such a record is the present focus noted, and this has to happen before details_focus takes
    // it.
    details.on_click(cx.listener([id](ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
        ChatView::State& st = *view.state;
        if (!st.desk.more_menu_message_id)
            st.desk.more_menu_return_focus = st.focused();
        // Cleared before the details are named, so that the menu and the details are not both open
        // in the next draw.
        st.desk.more_menu_message_id.reset();
        st.desk.response_details_message_id = id;
        st.details_focus.focus(w);
        vcx.notify();
    }));
    panel.child(std::move(fork))
        .child(ui::chat::quiet_button(
            gui::ElementId("chat-message-more-export-" + id), "EXPORT AS MARKDOWN", false))
        .child(std::move(details));
    // Deferred drawing puts the menu over rows that come after its own, instead of under them. It
    // is placed at the computed corner and then shifted, if need be, to stay 8 px inside the
    // window.
    return gui::AnyElement(
        gui::deferred(gui::AnyElement(gui::anchored()
                                          .position({ placement->left, placement->top })
                                          .snap_to_window_with_margin(px(8))
                                          .child(ui::chat::frosted_popup(std::move(panel)))))
            .priority(100));
}

/// MORE under a response: it notes where it lies for its menu, and opens or closes the menu.
gui::Div more_button(ChatView::State& s, const std::string& id, ActionFocus& focus, Cx& cx)
{
    bool menu_open = s.desk.more_menu_message_id == id;
    gui::Div more = action_button(id, focus, ActionFocus::More, "chat-message-more-",
        "activity/chat-more.svg", "More response actions", false, false);
    more.aria_expanded(menu_open);
    // Records where the button lies on each layout, for more_menu to read. The old bounds are
    // compared before they are overwritten, and a redraw is asked for only if they changed while
    // this message's menu is open; the moves of other buttons during a scroll need none.
    more.child(gui::measure_layer([weak = s.weak, id](gui::Bounds b, gui::Window&, gui::App& a) {
        (void)weak.update(a, [&](ChatView& view, Cx& vcx) {
            app::ChatDesk& desk = view.state->desk;
            app::Bounds next { b.origin.x, b.origin.y, b.size.width, b.size.height };
            auto it = desk.more_button_bounds.find(id);
            bool changed = it == desk.more_button_bounds.end() || !(it->second == next);
            desk.more_button_bounds[id] = next;
            if (changed && desk.more_menu_message_id == id)
                vcx.notify();
        });
    }));
    // The handle is copied into the listener, since the reference to the message's focus set
    // belongs to this draw.
    more.on_click(cx.listener([id, handle = focus.handles[ActionFocus::More]](
                                  ChatView& view, const gui::ClickEvent&, gui::Window& w, Cx& vcx) {
        app::ChatDesk& desk = view.state->desk;
        if (desk.more_menu_message_id == id) {
            desk.close_chat_more_menu();
        } else {
            // MORE takes the focus and becomes the single entry of other_focus. The spot stored
            // next names that entry by its index 0, so the two assignments belong together: with
            // another handle in that place, the focus would return to the wrong element.
            handle.focus(w);
            view.state->other_focus = { handle };
            desk.more_menu_return_focus = app::FocusSpot { app::ChatFocus::Other, 0 };
            desk.more_menu_message_id = id;
        }
        vcx.notify();
    }));
    return more;
}

/// The row of actions under a message: copy, edit, fork or react and regenerate, delete, and for a
/// response read-aloud and MORE. Shown while the message is hovered or focused, always for the latest
/// response.
gui::Div action_bar(ChatView::State& s, const chat::ChatMessage& message, size_t index, bool latest,
    bool busy, ActionFocus& focus, Cx& cx)
{
    // These flags are worked out once for the whole bar. Labels, icons and handlers below all read
    // them, so that a button's look and what it does come from the same state.
    const bool assistant = message.role == chat::ChatRole::Assistant;
    const std::string& id = message.id;
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    bool blank = chat::text::blank(message.text);
    bool copied = s.desk.copied_message() && s.desk.copied_message()->first == id;
    // Asked of user messages alone: sending one again needs the bytes of its images, and an image
    // without bytes cannot go along.
    bool image_not_retained = !assistant
        && std::any_of(message.images.begin(), message.images.end(), [](const auto& i) { return !i.bytes; });
    // The desk names one message being read aloud, so the stop icon appears under that one only.
    bool speaking = s.desk.speaking_message_id == id;

    gui::Div bar
        = gui::div()
              .id(gui::ElementId("chat-message-actions-" + id))
              .role(gui::Role::Group)
              .aria_label(shared_text(assistant ? "Assistant response actions" : "User message actions"))
              .track_focus(focus.handles[ActionFocus::Group])
              .flex()
              .flex_row()
              .flex_wrap()
              .items_center()
              .gap(px(2))
              .min_h(px(32));
    // Keyboard focus within the actions counts as well as hover, otherwise someone using Tab would
    // move through buttons that cannot be seen.
    bool always = (assistant && latest) || s.focused_actions_message == id;
    // The bar is made clear rather than left out, so it keeps its height and the rows do not jump
    // as the pointer passes. The hover group's name has to match the one that chat_message gives
    // the column, as hovering anywhere in that column is what shows the bar.
    if (!always)
        bar.opacity(0).group_hover(
            row_text("chat-message-actions-" + id), [](gui::Style& st) { st.opacity(1); });

    auto action = [&](ActionFocus::Slot slot, const char* name, const char* icon, std::string label,
                      bool disabled, bool danger) {
        return action_button(id, focus, slot, name, icon, std::move(label), disabled, danger);
    };
    // Blank text is tested before the copied state for the label, so a message of images alone
    // says why it cannot be copied.
    gui::Div copy = action(ActionFocus::Copy, "chat-message-copy-",
        copied ? "activity/chat-check.svg" : "activity/chat-copy.svg",
        blank        ? "No message text to copy"
            : copied ? "Copied"
                     : "Copy message",
        blank, false);
    // The listener holds its own copy of the text, so the click copies what was shown when the bar
    // was built and does not rely on the message reference.
    if (!blank)
        copy.on_click(cx.listener(
            [id, text = message.text](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                view.state->desk.copy_native_message(id, text);
                vcx.notify();
            }));
    bar.child(std::move(copy));
    // Makes the click handler shared by edit, regenerate and delete. A click files a request with
    // the desk; one that is left pending there shows up as the confirmation under the message.
    auto mutate = [&](app::NativeMessageMutation kind) {
        return cx.listener([id, kind](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.request_native_message_mutation(id, kind);
            vcx.notify();
        });
    };
    // For a reply image_not_retained is false, so only a running response bars its edit. A user
    // message is barred as well when an image is gone, because its edit sends it again.
    bool edit_disabled = busy || image_not_retained;
    gui::Div edit = action(ActionFocus::Edit, "chat-message-edit-", "activity/chat-edit.svg",
        assistant                ? "Edit response locally"
            : image_not_retained ? "Attach the image again before editing and resending"
                                 : "Edit and resend",
        edit_disabled, false);
    if (!edit_disabled)
        edit.on_click(mutate(assistant ? app::NativeMessageMutation::EditResponse
                                       : app::NativeMessageMutation::EditAndResend));
    bar.child(std::move(edit));
    // From here the two roles differ: a user message has its fork button in the bar, while for a
    // reply the fork sits in the MORE menu and its place goes to reactions and regeneration.
    if (!assistant) {
        gui::Div fork = action(ActionFocus::Fork, "chat-message-fork-", "activity/chat-fork.svg",
            "Fork from this message", busy, false);
        if (!busy)
            fork.on_click(cx.listener([id](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                view.state->desk.fork_native_chat_from_message(id);
                vcx.notify();
            }));
        bar.child(std::move(fork));
    } else {
        gui::Div react = action(ActionFocus::React, "chat-message-react-", "activity/chat-reaction.svg",
            "React with emoji", busy, false);
        // An open picker may belong to another target. The whole target is compared, kind and
        // message id, so only the button that owns the picker is marked as expanded.
        bool picker_here = s.desk.emoji_picker.open && s.desk.emoji_picker.target
            && *s.desk.emoji_picker.target == emoji::EmojiPickerTarget(emoji::target::NativeMessage { id });
        react.aria_expanded(picker_here);
        if (!busy)
            react.on_click(cx.listener([id](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                view.state->desk.toggle_emoji_picker(emoji::target::NativeMessage { id });
                vcx.notify();
            }));
        bar.child(std::move(react));
        // Regeneration sends the prompt again, so it is the earlier user message whose images are
        // examined, not this reply. The label then names the reason, while a merely busy chat
        // keeps the usual label.
        const bool image_gone = prompt_image_gone(chat, message, index);
        bool regen_disabled = busy || image_gone;
        gui::Div regen
            = action(ActionFocus::Regenerate, "chat-message-regenerate-", "activity/chat-regenerate.svg",
                image_gone ? "Attach the original image again before regenerating" : "Regenerate response",
                regen_disabled, false);
        if (!regen_disabled)
            regen.on_click(mutate(app::NativeMessageMutation::Regenerate));
        bar.child(std::move(regen));
    }
    // Carries the danger colours because later messages go with this one. The click still passes
    // through mutate like the other changes to the history.
    gui::Div del = action(ActionFocus::Delete, "chat-message-delete-", "activity/chat-delete.svg",
        "Delete message and later history", busy, true);
    if (!busy)
        del.on_click(mutate(app::NativeMessageMutation::DeleteHistory));
    bar.child(std::move(del));
    if (assistant) {
        // Read-aloud has no voice on this platform; the speech runtime answers with its sentence.
        bar.child(action(ActionFocus::Speech, "chat-message-speech-",
            speaking ? "activity/chat-volume-stop.svg" : "activity/chat-volume.svg",
            speaking ? "Stop reading" : "Read aloud", false, false));
        bar.child(more_button(s, id, focus, cx));
        // The desk names one message for the menu, so a bar builds it only for its own id. The
        // check repeats the lookup of bounds inside more_menu, whose empty answer leaves the bar
        // without a menu.
        if (s.desk.more_menu_message_id == id)
            if (std::optional<gui::AnyElement> menu = more_menu(s, id, busy, cx))
                bar.child(std::move(*menu));
    }
    return bar;
}

/// The images a message was sent with, as tiles with their kind and size; a tile whose image was not kept
/// says so.
gui::Div image_tiles(const app::NativeChatState* chat, const chat::ChatMessage& message)
{
    gui::Div tiles = gui::div().w_full().min_w_0().flex().flex_row().flex_wrap().gap(px(7));
    for (const chat::ChatImageAttachment& image : message.images) {
        // The caption is the kind followed by the pixel size, so 800 by 600 ends in "800 × 600".
        // It serves both as visible text and in the tile's label.
        std::string caption = attachment_kind(image.mime_type) + " \u00b7 " + std::to_string(image.width)
            + " \u00d7 " + std::to_string(image.height);
        gui::Div tile = gui::div()
                            .id("chat-message-attachment")
                            .aria_label(row_text("Message image attachment: " + caption))
                            .w(px(150))
                            .min_h(px(86))
                            .p(px(6))
                            .flex_none()
                            .flex()
                            .flex_col()
                            .gap(px(5))
                            .border_1()
                            .border_color(rgb(palette::RULE))
                            .rounded(px(2))
                            .bg(rgb(palette::STAGE));
        // A picture needs the bytes, a chat, an identity and a cached preview that has pixels,
        // tested in that order. If one is missing the tile keeps its caption alone. Nothing is
        // decoded here, which keeps drawing cheap.
        if (image.bytes && chat)
            if (auto identity = image.identity())
                if (auto it = chat->attachment_previews.find(*identity);
                    it != chat->attachment_previews.end() && it->second && !it->second->rgba.empty())
                    tile.child(gui::img(gui::ImageSource::rgba(it->second->rgba.data(),
                                            int(it->second->width), int(it->second->height)))
                                   .object_fit(gui::ObjectFit::Cover)
                                   .w_full()
                                   .h(px(60))
                                   .rounded(px(2)));
        tile.child(gui::div().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child(caption));
        // Depends on the bytes and not on the preview: an image that was kept but has no preview
        // yet gets no warning.
        if (!image.bytes)
            tile.child(gui::div()
                           .id("chat-message-attachment-not-retained")
                           .aria_label("Image attachment not retained")
                           .text_xs()
                           .text_color(rgb(palette::WARNING))
                           .child("Image not retained\u2014attach again"));
        tiles.child(std::move(tile));
    }
    return tiles;
}

/// The message itself: the user's words in a raised bubble, a reply's under its name (or as Markdown in
/// the Zoz presentation), its images, and "Edited" when it was.
gui::Div message_bubble(ChatView::State& s, const chat::ChatMessage& message, size_t index, Cx& cx)
{
    const bool assistant = message.role == chat::ChatRole::Assistant;
    const bool zoz = s.presentation == Presentation::Zoz;
    const std::string& id = message.id;
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    gui::Div bubble = gui::div()
                          .id(gui::ElementId(std::string(assistant ? "chat-assistant-message-bubble-"
                                                                   : "chat-user-message-bubble-")
                              + id))
                          .flex()
                          .flex_col()
                          .gap(px(6))
                          .max_w(px(zoz ? 760 : 720))
                          .min_w_0();
    // Only the user's words get a frame and a raised ground. A reply stands on the transcript's
    // own surface, so the two can be told apart at a glance.
    if (!assistant)
        bubble.p(px(12))
            .border_1()
            .border_color(rgb(palette::RULE))
            .rounded(px(zoz ? 8 : 16))
            .bg(rgb(palette::RAISED));
    if (assistant && !zoz)
        bubble.child(gui::div().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child("ORVILAN"));
    // A message of images alone has no body element, which avoids an empty line and an empty label
    // above its tiles.
    if (!chat::text::blank(message.text)) {
        gui::Div body = gui::div()
                            .id(element_id(assistant ? "chat-assistant-copy" : "chat-user-copy", index))
                            .role(assistant ? gui::Role::Status : gui::Role::Paragraph)
                            .aria_label(row_text(message.text))
                            .w_full()
                            .min_w_0()
                            .text_sm()
                            .text_color(rgb(palette::TEXT));
        // A user's text is shown literally in both presentations, so characters such as asterisks
        // stay as typed.
        if (assistant && zoz)
            body.child(ui::codex::timeline_markdown("native-chat", id, message.text, cx));
        else
            body.child(message.text);
        bubble.child(std::move(body));
    }
    if (!message.images.empty())
        bubble.child(image_tiles(chat, message));
    // The stored time serves here only as a sign that an edit took place; the time itself is not
    // shown.
    if (message.edited_at_ms)
        bubble.child(gui::div()
                         .id(gui::ElementId("chat-message-edited-" + id))
                         .text_xs()
                         .text_color(rgb(palette::TEXT_SECONDARY))
                         .child("Edited"));
    return bubble;
}

/// A response's saved emoji reactions; a click on one takes it back, and a fresh one pops in.
gui::Div reactions_row(ChatView::State& s, const chat::ChatMessage& message, bool busy, Cx& cx)
{
    const std::string& id = message.id;
    gui::Div reactions = gui::div()
                             .id(gui::ElementId("chat-message-reactions-" + id))
                             .role(gui::Role::Group)
                             .aria_label("Saved emoji reactions")
                             .flex()
                             .flex_row()
                             .flex_wrap()
                             .gap(px(4));
    // The position is part of the chip's id, which keeps ids distinct even if the same emoji is in
    // the list twice.
    for (size_t i = 0; i < message.reactions.size(); ++i) {
        const std::string& emoji_text = message.reactions[i];
        gui::Div chip
            = ui::chat::reaction_chip(gui::ElementId("chat-message-reaction-" + id + "-" + std::to_string(i)),
                row_text(emoji_text), false, busy);
        // The handler owns copies of the id and the emoji. Since the chip stands for a reaction
        // already saved, toggling it removes it.
        if (!busy)
            chip.on_click(
                cx.listener([id, emoji_text](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
                    view.state->desk.toggle_native_message_reaction(id, emoji_text);
                    vcx.notify();
                }));
        // The desk remembers one last reaction. A chip is fresh only if the emoji, the message and
        // the age all fit, so older chips and the same emoji under other messages do not pop again
        // when the transcript is redrawn.
        const auto& last = s.desk.last_reaction;
        bool fresh = last && last->emoji == emoji_text
            && last->target == emoji::EmojiPickerTarget(emoji::target::NativeMessage { id })
            && last->at.elapsed() < ui::chat::REACTION_FRESH_FOR;
        reactions.child(ui::chat::appearing_reaction_chip(std::move(chip),
            gui::ElementId("chat-message-reaction-appearance-" + id + "-" + std::to_string(i)), fresh));
    }
    return reactions;
}

/// The confirmation under a message whose edit, regeneration or deletion waits for a yes.
gui::Div mutation_confirmation(ChatView::State& s, const std::string& id, bool busy, Cx& cx)
{
    // The pending mutation must be set on entry, as it is read without a check. chat_message makes
    // sure of it and also that it belongs to this message.
    auto [confirm_label, sentence]
        = confirmation_texts(s.desk.pending_mutation->kind, s.desk.pending_mutation->removed_count);
    // Only deletion gets the destructive look; an edit or a regeneration also asks first, but with
    // an ordinary button.
    bool destructive = s.desk.pending_mutation->kind == app::NativeMessageMutation::DeleteHistory;
    gui::Div confirm = ui::chat::button(
        gui::ElementId("chat-message-confirm-" + id), row_text(confirm_label), false, destructive, busy);
    // Both buttons start at 140 px and grow evenly to fill the row. With the gap of 8 they need
    // 288 px side by side; in less than that the second wraps below the first.
    confirm.w(px(140)).min_w(px(140)).flex_grow().flex_shrink();
    // The handler carries no id, because the desk confirms whatever it holds as pending. That is
    // why the strip is shown under that one message alone.
    if (!busy)
        confirm.on_click(cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.confirm_native_message_mutation();
            vcx.notify();
        }));
    // Stays usable while a response is running, unlike the confirmation, so that the user can
    // always back out.
    gui::Div cancel
        = ui::chat::quiet_button(gui::ElementId("chat-message-confirm-cancel-" + id), "CANCEL", false);
    cancel.w(px(140)).min_w(px(140)).flex_grow().flex_shrink().on_click(
        cx.listener([](ChatView& view, const gui::ClickEvent&, gui::Window&, Cx& vcx) {
            view.state->desk.cancel_native_message_confirmation();
            vcx.notify();
        }));
    return std::move(
        gui::div()
            .id(gui::ElementId("chat-message-confirmation-" + id))
            .role(gui::Role::Alert)
            .w_full()
            .max_w(px(720))
            .p(px(8))
            .flex()
            .flex_col()
            .items_stretch()
            .gap(px(8))
            .border_1()
            .border_color(rgb(palette::WARNING))
            .rounded(px(2))
            .bg(rgb(palette::SURFACE))
            .child(gui::div().w_full().text_xs().text_color(rgb(palette::TEXT_SECONDARY)).child(sentence))
            .child(gui::div()
                       .flex()
                       .flex_row()
                       .flex_wrap()
                       .gap(px(8))
                       .child(std::move(confirm))
                       .child(std::move(cancel))));
}

} // namespace

// Puts one message together: timing above a reply, then the bubble, its actions, saved reactions
// and, last, a waiting confirmation. The pieces are built by the helpers above, and this function
// settles their order, width and side.
gui::AnyElement chat_message(ChatView::State& s, const chat::ChatMessage& message, size_t index, bool latest,
    bool busy, gui::Window& window, Cx& cx)
{
    bool assistant = message.role == chat::ChatRole::Assistant;
    bool zoz = s.presentation == Presentation::Zoz;
    const std::string& id = message.id;
    // Must be the same name that action_bar uses for its hover rule. If the two differ, the bar
    // stays clear on hover and its buttons can hardly be found.
    std::string group_name = "chat-message-actions-" + id;
    ActionFocus& focus = s.action_focus_for(id, cx);
    const app::NativeChatState* chat = s.desk.chat ? &*s.desk.chat : nullptr;
    gui::Div bar = action_bar(s, message, index, latest, busy, focus, cx);
    gui::Div bubble = message_bubble(s, message, index, cx);

    gui::Div column
        = gui::div().group(row_text(group_name)).max_w(px(zoz ? 760 : 720)).min_w_0().flex().flex_col();
    // A definite width, so that a reply's text is wrapped at the width it is drawn at when its row's
    // height is measured, not at its one-line width.
    column.w_full();
    if (assistant) {
        column.gap(px(6));
        // The left padding of 20 px makes room for the guide line added below, and relative makes
        // this column the frame in which that line is placed.
        if (zoz)
            column.relative().pl(px(20));
        // A message without a known timing gets no line at all. The key joins the conversation and
        // the message id, so a line opened here does not open one under another message.
        if (auto timing = app::native_message_timing(s.desk, message))
            column.child(timing_disclosure(s,
                app::native_timing_key(chat ? chat->store.active().id : "unknown-chat", id),
                { *timing, std::nullopt }, cx));
        column.child(std::move(bubble)).child(std::move(bar));
        if (!message.reactions.empty())
            column.child(reactions_row(s, message, busy, cx));
        // The line hangs between the column's top and bottom edges, 5 px short of both, so it
        // grows with the timing, the text and the reactions without taking up room among them.
        if (zoz)
            column.child(gui::div()
                             .id(gui::ElementId("chat-message-timeline-guide-" + id))
                             .absolute()
                             .left(px(7))
                             .top(px(5))
                             .bottom(px(5))
                             .w(px(1))
                             .bg(rgb(palette::RULE)));
    } else {
        // The bubble and the bar are set against the right edge of the column, so a short message
        // does not start at the left of the 720 px it may use.
        column.gap(px(4)).items_end().child(std::move(bubble)).child(std::move(bar));
    }
    // The desk holds one pending mutation, so comparing ids puts the strip under the message it
    // concerns and nowhere else.
    if (s.desk.pending_mutation && s.desk.pending_mutation->message_id == id)
        column.child(mutation_confirmation(s, id, busy, cx));
    (void)window;
    gui::Div row = gui::div()
                       .id(gui::ElementId("chat-message", index))
                       .role(gui::Role::Article)
                       .aria_label(shared_text(assistant ? "ORVILAN response" : "User message"))
                       .w_full()
                       .flex()
                       .flex_row();
    // Zoz centres both roles in one column. Otherwise replies stand at the left and the user's
    // messages at the right: in a row 1000 px wide the user's column of 720 begins at 280.
    if (zoz)
        row.justify_center();
    else if (assistant)
        row.justify_start();
    else
        row.justify_end();
    return row.child(std::move(column));
}

} // namespace chat_view
