/*
 * Draws the rows of a Codex transcript as GUI elements and keeps the small caches those rows need
 * between frames. row_element takes one projected row, looks up its task, item, timing or
 * submission in the current state by id, and passes it to the builder for that row kind. A row
 * whose target has gone becomes an empty element. Most click handlers go through row_act, which
 * changes the control's state or the key sets in RowMemory, marks the projection stale and
 * notifies the owner. next_row_frame and prune_timing_lines discard cached texts and timing lines
 * that are no longer shown.
 */
#include "codex/view/rows.hpp"

#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "platform/json/writer.hpp"
#include "transcript/ui/transcript.hpp"
#include "ui/activity.hpp"
#include "ui/chat.hpp"
#include "ui/codex.hpp"
#include "ui/timing_disclosure.hpp"

#include <algorithm>
#include <iterator>

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

using gui::px;
using gui::rgb;
using K = state::CodexItemKind;

// Limit handed to bounded_normalized_text for the one-line summary of a collapsed row.
constexpr size_t row_SUMMARY_CHARS = 160;
// Counted in bytes of the pretty-printed JSON, not in characters. The truncation note is added on
// top of this limit.
constexpr size_t row_DETAILS_BYTES = 32768;
// The older-history labels spell out the number 500 as text, so a change here needs the same
// change in those strings.
constexpr size_t row_ITEM_CAP = 500;

// How one item kind looks. The accent colours the label, the collapsed summary and the plain
// content of the row.
struct row_KindLook {
    std::string_view label;
    uint32_t accent;
    // True gives the row both a frame and a collapse toggle. row_framed and row_collapsible each
    // add one exception to this.
    bool activity;
};

// Indexed by the kind's number.
constexpr row_KindLook row_LOOKS[] = {
    { "USER", palette::TEXT, false },
    { "CODEX \u00b7 COMMENTARY", palette::TEXT_SECONDARY, false },
    { "CODEX", palette::TEXT, false },
    { "PLAN", palette::WARNING, true },
    { "REASONING SUMMARY", palette::TEXT_SECONDARY, false },
    { "COMMAND", palette::WARNING, true },
    { "FILE CHANGE", palette::WARNING, true },
    { "MCP", palette::WARNING, true },
    { "COLLABORATION", palette::WARNING, true },
    { "WEB SEARCH", palette::WARNING, true },
    { "IMAGE VIEW", palette::WARNING, true },
    { "REVIEW", palette::WARNING, true },
    { "CONTEXT COMPACTION", palette::WARNING, true },
    { "DEVELOPER ACTIVITY", palette::WARNING, true },
    { "WARNING", palette::DANGER, false },
};
// Fails the build when a kind is added before Error without a table entry. It checks only the
// length, so two swapped entries would go unnoticed: the order has to follow the enum by hand.
static_assert(std::size(row_LOOKS) == size_t(K::Error) + 1);

// A kind whose number lies outside the table gets the entry of Other. A negative number is covered
// too, since the cast to size_t makes it very large.
const row_KindLook& row_look(K kind)
{
    return row_LOOKS[size_t(kind) < std::size(row_LOOKS) ? size_t(kind) : size_t(K::Other)];
}
// An error has a frame although it is no activity. It still cannot be collapsed, so its text is
// always in view.
bool row_framed(K kind)
{
    return row_look(kind).activity || kind == K::Error;
}
// Reasoning is the opposite case of an error: it can be collapsed but has no frame.
bool row_collapsible(K kind)
{
    return row_look(kind).activity || kind == K::Reasoning;
}
gui::SharedString row_shared(std::string_view text)
{
    return gui::SharedString(std::string(text));
}
// An empty string counts as blank, because the search then finds nothing either. Only ASCII white
// space is skipped, so a non-breaking space counts as text.
bool row_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

gui::ElementId row_keyed(std::string_view name, const std::string& key)
{
    return gui::ElementId(std::string(name) + key);
}

// The pointer refers into view.threads and lasts no longer than that entry. Null means that no
// task is active or that the active id has no entry in the map.
const state::CodexThreadState* row_active_task(const state::CodexViewState& view)
{
    if (!view.active_thread_id)
        return nullptr;
    auto found = view.threads.find(*view.active_thread_id);
    return found == view.threads.end() ? nullptr : &found->second;
}

// A row action: act on control and the key sets, then redraw the owner, which projects again.
template <class F> auto row_act(const RowContext& c, F f)
{
    // The handler outlives the frame that made it, so it holds control and memory weakly and does
    // nothing once either is gone. The locked pointers keep both alive while f runs.
    return [control = std::weak_ptr(c.control), memory = std::weak_ptr(c.memory), owner = c.owner,
               f = std::move(f)](const gui::ClickEvent&, gui::Window&, gui::App& app) mutable {
        auto locked = control.lock();
        auto sets = memory.lock();
        if (!locked || !sets)
            return;
        // f runs before the stale mark and the notification, so the next projection sees its
        // changes. Both follow even when f returned early without changing anything.
        f(*locked, *sets);
        sets->stale = true;
        app.notify(owner);
    };
}

gui::Div row_empty_element()
{
    return gui::div();
}

gui::Div row_empty_state(std::string_view title, gui::AnyElement body)
{
    return gui::div().w_full().min_h(px(320)).flex().items_center().justify_center().child(
        ui::chat::card(gui::SharedString(std::string(title)), std::move(body)));
}

gui::Div row_small_text(std::string text, uint32_t colour)
{
    return gui::div().text_sm().text_color(rgb(colour)).child(std::move(text));
}

gui::Div row_tiny_text(std::string text, uint32_t colour)
{
    return gui::div().text_xs().text_color(rgb(colour)).child(std::move(text));
}

// The button has four states, tested in this order: loading, available, capped, unavailable.
// Loading wins over available, so while a page is pending the button reads LOADING OLDER and is
// disabled even if more history exists. The label of the whole row has no loading state.
gui::AnyElement row_older_history(const RowContext& c, const TranscriptRow& row)
{
    const state::CodexViewState& view = *c.control->servers();
    const bool loading = view.mirror && view.mirror->older_page_pending;
    const bool available = row.older_available;
    const state::CodexThreadState* task = row_active_task(view);
    // Matters only when no older page is available: it tells a full mirror, 500 items or more,
    // from a history that cannot be paged.
    const bool capped = task && task->items.size() >= row_ITEM_CAP;
    const char* label = available ? "Older Codex history is available through an explicit bounded page"
        : capped                  ? "Newest 500 Codex items shown; the bounded mirror cap is reached"
                 : "Older Codex history paging is unavailable; the current mirror remains healthy";
    const char* button_label = loading ? "LOADING OLDER\u2026"
        : available                    ? "LOAD OLDER HISTORY"
        : capped                       ? "NEWEST 500 SHOWN"
                                       : "OLDER HISTORY UNAVAILABLE";
    const char* button_aria = loading ? "Loading one older bounded Codex history page"
        : available                   ? "Load one older 50-item Codex history page"
        : capped                      ? "Newest 500 Codex items shown; older paging is capped"
                                      : "Older Codex history paging is unavailable";
    const bool enabled = available && !loading;
    gui::Div button
        = ui::chat::button("codex-load-older-history", row_shared(button_label), false, false, !enabled);
    button.aria_label(row_shared(button_aria)).w(px(280)).flex_none();
    if (enabled)
        button.on_click(row_act(c, [](control::TaskControl& control, RowMemory&) {
            // The state may have moved between drawing and click, so the mirror and its pending
            // flag are checked again. This also stops a second click from queuing a second page.
            state::CodexViewState& shown = *control.servers();
            if (!shown.mirror || shown.mirror->older_page_pending)
                return;
            // Carries the mirror's generation along with the thread id, so the request names the
            // exact mirror it was made for.
            runtime::CodexRuntimeCommand command { runtime::CodexRuntimeCommand::LoadOlderMirror {
                shown.mirror->generation, shown.mirror->thread_id } };
            // Set before the send, because send may replace the mirror and this reference must not
            // be relied on afterwards. A failed send takes the flag back below, or the button
            // would stay in its loading state.
            shown.mirror->older_page_pending = true;
            if (!control.send(std::move(command), "load older mirror history")) {
                // The send may have replaced the state's mirror; look it up again.
                if (control.servers()->mirror) {
                    control.servers()->mirror->older_page_pending = false;
                    control.servers()->mirror->message
                        = "Older-history request was not queued; retry is available";
                }
            }
        }));
    return gui::div()
        .id("codex-older-history-omitted")
        .aria_label(row_shared(label))
        .w_full()
        .flex()
        .flex_row()
        .justify_center()
        .p_y(px(6))
        .child(std::move(button));
}

gui::AnyElement row_search_focus(const RowContext& c)
{
    gui::Div back
        = ui::chat::button("codex-mirror-search-back-to-latest", "BACK TO LATEST", false, false, false);
    back.aria_label("Return to the live latest Codex mirror bookmark").w(px(150)).flex_none();
    // Without a context nothing changes and nothing is projected again.
    back.on_click([control = std::weak_ptr(c.control), memory = std::weak_ptr(c.memory), owner = c.owner](
                      const gui::ClickEvent&, gui::Window&, gui::App& app) {
        auto locked = control.lock();
        auto sets = memory.lock();
        // back_to_latest is the last operand, so it runs only when both pointers are alive. This
        // handler is written out rather than built with row_act because row_act would mark the
        // projection stale even on a false result.
        if (!locked || !sets || !locked->back_to_latest())
            return;
        sets->stale = true;
        app.notify(owner);
    });
    return gui::div()
        .id("codex-mirror-search-focus")
        .aria_label("Focused Codex search result; latest mirror continues in background")
        .w_full()
        .flex()
        .flex_row()
        .items_center()
        .justify_between()
        .gap(px(8))
        .p_y(px(6))
        .child(
            row_tiny_text("FOCUSED SEARCH CONTEXT \u00b7 LATEST MIRROR STILL LIVE", palette::TEXT_SECONDARY))
        .child(std::move(back));
}

// Draws the timing line of one turn. The row carries only the turn id, and the measurement is read
// from the active task on each call, so a row whose turn has no timing left turns into an empty
// element.
gui::AnyElement row_timing_row(const RowContext& c, const TranscriptRow& row, bool zoz, gui::App& app)
{
    const state::CodexServerStates& servers = c.control->servers();
    const state::CodexThreadState* task = row_active_task(*servers);
    if (!task)
        return row_empty_element();
    auto found = task->turn_timings.find(row.turn_id);
    if (found == task->turn_timings.end())
        return row_empty_element();
    // Works on a copy of the measurement. The server detail added below therefore stays out of the
    // stored timing and does not pile up from frame to frame.
    response_timing::ResponseTiming timing { found->second, std::nullopt };
    if (auto server = response_timing::TimingDetail::make("Server", servers.selected.display()))
        timing.worked.details.push_back(*server);

    // The line snaps open and shut: a Codex row is measured again only when its revision moves.
    const platform::time::Instant now = platform::time::Instant::now();
    ui::timing::Hooks hooks;
    // Captures c and app by reference, so it may be called only while this function runs. The
    // toggle hook below runs on a later click and for that reason holds weak pointers and a copy
    // of the owner.
    hooks.line = [&c, &app](const std::string& key) {
        auto focus = c.memory->timing_focus.find(key);
        // The focus handle is made once per key and kept in memory. A new handle on each frame
        // would lose the keyboard focus.
        if (focus == c.memory->timing_focus.end())
            focus = c.memory->timing_focus.emplace(key, app.focus_handle()).first;
        ui::timing::LineState line { focus->second };
        if (auto state = c.memory->timings.find(key); state != c.memory->timings.end()) {
            // A target of 0.5 or more counts as open, and progress jumps straight to 1 or 0. A key
            // without an entry keeps the defaults of LineState.
            line.open = state->second.target >= 0.5f;
            line.progress = line.open ? 1.0f : 0.0f;
        }
        return line;
    };
    hooks.toggle = [memory = std::weak_ptr(c.memory), owner = c.owner](
                       const std::string& key, gui::Window&, gui::App& a) {
        auto sets = memory.lock();
        if (!sets)
            return;
        // The index operator creates the entry on the first click, so a line that was never
        // toggled takes no room in the map.
        sets->timings[key].toggle(platform::time::Instant::now(), true);
        sets->stale = true;
        a.notify(owner);
    };
    gui::Div column = gui::div().w_full().flex().flex_col().child(ui::timing::disclosure(
        timing_key(servers.selected, task->thread_id, row.turn_id), timing, now, hooks));
    gui::Div outer
        = gui::div().id(gui::ElementId("codex-turn-timing-" + row.turn_id)).w_full().flex().flex_row();
    // Same width limit and left padding as the wrapper in timeline_row, so that the timing line
    // stands flush with the replies in this presentation.
    if (zoz) {
        outer.justify_center();
        column.max_w(px(760)).pl(px(20));
    } else {
        outer.justify_start();
        column.max_w(px(720));
    }
    return outer.child(std::move(column));
}

// Draws the message that is on its way to Codex or failed to get there, and adds RETRY and DISCARD
// once it has failed. The local id must match the row's, so a row projected for an earlier
// submission does not show a newer one.
gui::AnyElement row_submission_row(const RowContext& c, const TranscriptRow& row, bool zoz)
{
    const state::CodexViewState& view = *c.control->servers();
    const state::CodexThreadState* task = row_active_task(view);
    if (!task || !task->pending_submission || task->pending_submission->local_id != row.submission_id)
        return row_empty_element();
    const state::CodexPendingSubmission& s = *task->pending_submission;
    const bool failed = s.status == state::SubmissionStatus::Failed;
    const std::string id = std::to_string(s.local_id);
    // A copy, since the click handlers outlive this frame and the reference to the task.
    const std::string thread = task->thread_id;

    gui::Div column = ui::codex::timeline_user_column().flex_col().items_end().gap(px(4));
    column.child(ui::codex::timeline_user_bubble(zoz)
                     .border_1()
                     .border_color(rgb(failed ? palette::DANGER : palette::RULE))
                     .bg(rgb(palette::RAISED))
                     .child(row_small_text(s.visible_text, palette::TEXT)));
    column.child(row_tiny_text(
        s.failure.value_or("Sending to Codex\u2026"), failed ? palette::DANGER : palette::TEXT_SECONDARY)
                     .id(gui::ElementId("codex-pending-submission-status-" + id)));
    if (failed) {
        // Decides only how the button is drawn. The handler tests the conditions again at the time
        // of the click.
        const bool retry_enabled = view.runtime_state == state::RuntimeState::Ready
            && c.control->write_authorized(c.control->servers().selected, thread);
        gui::Div retry = ui::chat::button(
            gui::ElementId("codex-submission-retry-" + id), "RETRY", false, true, !retry_enabled);
        retry.w(px(88)).flex_none();
        if (retry_enabled)
            retry.on_click(
                row_act(c, [thread, local = s.local_id](control::TaskControl& control, RowMemory&) {
                    state::CodexViewState& v = *control.servers();
                    auto found = v.threads.find(thread);
                    // Retry needs a ready runtime, a thread that is still under control and a
                    // submission that is still pending. If one is missing, the click sends
                    // nothing.
                    if (v.runtime_state != state::RuntimeState::Ready
                        || std::find(v.controlled_thread_ids.begin(), v.controlled_thread_ids.end(), thread)
                            == v.controlled_thread_ids.end()
                        || found == v.threads.end() || !found->second.pending_submission)
                        return;
                    const state::CodexPendingSubmission& p = *found->second.pending_submission;
                    // Rejects a click meant for an earlier submission, and a second click after
                    // the first has already moved the status to Sending.
                    if (p.local_id != local || p.status != state::SubmissionStatus::Failed)
                        return;
                    // A submission with an expected turn id was meant to steer that turn and is
                    // sent as a steer again. Without one it starts a new turn with the model and
                    // effort it was first given.
                    runtime::CodexRuntimeCommand command = p.expected_turn_id
                        ? runtime::CodexRuntimeCommand { runtime::CodexRuntimeCommand::SteerTurn {
                            thread, *p.expected_turn_id, p.input } }
                        : runtime::CodexRuntimeCommand { runtime::CodexRuntimeCommand::StartTurn {
                            thread, p.input, p.model, p.effort } };
                    if (!control.send(std::move(command), "retry turn submission"))
                        return;
                    // The send may have changed the state, so the thread is looked up anew instead
                    // of using found or p. Only after a successful send does the status go back to
                    // Sending and the old failure text disappear.
                    auto again = control.servers()->threads.find(thread);
                    if (again != control.servers()->threads.end() && again->second.pending_submission) {
                        again->second.pending_submission->status = state::SubmissionStatus::Sending;
                        again->second.pending_submission->failure.reset();
                    }
                }));
        gui::Div discard = ui::chat::button(
            gui::ElementId("codex-submission-discard-" + id), "DISCARD", false, false, false);
        // Clears the pending submission in the local state and sends no command to the runtime.
        discard.w(px(88)).flex_none().on_click(
            row_act(c, [thread](control::TaskControl& control, RowMemory&) {
                auto found = control.servers()->threads.find(thread);
                if (found != control.servers()->threads.end())
                    found->second.pending_submission.reset();
            }));
        column.child(gui::div()
                         .flex()
                         .flex_row()
                         .flex_wrap()
                         .justify_end()
                         .gap(px(6))
                         .child(std::move(retry))
                         .child(std::move(discard)));
    }
    return ui::codex::timeline_user_row(zoz)
        .id(gui::ElementId("codex-pending-submission-" + id))
        .aria_label(row_shared(failed ? "Failed Codex user submission" : "Codex user submission sending"))
        .child(std::move(column));
}

// Builds the panel with an item's raw details, a wrap toggle and a copy button. ui_key makes the
// element ids unique, while row_key is the key under which RowMemory remembers the wrapping.
gui::AnyElement row_details_panel(const RowContext& c, const std::string& ui_key, const std::string& row_key,
    const platform::json::Value& details)
{
    const bool wrapping = c.memory->wrapped.contains(row_key);
    // Written once and used for both the display and the copy button. Details over the size limit
    // are therefore copied in their shortened form, with the note at the end.
    std::string text = structured_details_text(details);
    gui::Div wrap = ui::chat::quiet_icon_button_with_hover(
        row_keyed("codex-structured-details-wrap-", ui_key), "activity/chat-wrap.svg",
        row_shared(wrapping ? "Disable structured-details wrapping" : "Wrap structured details"), false,
        palette::RAISED, palette::ACCENT_BRIGHT);
    wrap.on_click(row_act(c, [row_key](control::TaskControl&, RowMemory& m) {
        // erase returns the number of keys removed, so 0 means the key was absent and has to be
        // inserted. One lookup thus serves both directions of the toggle.
        if (!m.wrapped.erase(row_key))
            m.wrapped.insert(row_key);
    }));
    gui::Div copy = ui::chat::quiet_icon_button_with_hover(
        row_keyed("codex-structured-details-copy-", ui_key), "activity/chat-copy.svg",
        "Copy structured details", false, palette::RAISED, palette::ACCENT_BRIGHT);
    // The lambda takes its own copy of text, so this must come before the text is moved into the
    // JSON element below. The owner is notified without a stale mark, because copying leaves the
    // rows as they are.
    copy.on_click([services = c.response.services, key = "codex-structured-details:" + ui_key, text,
                      owner = c.owner](const gui::ClickEvent&, gui::Window&, gui::App& app) {
        if (auto locked = services.lock()) {
            locked->copy_message(key, text);
            app.notify(owner);
        }
    });
    gui::Div json = gui::div()
                        .id(row_keyed("codex-structured-details-json-", ui_key))
                        .w_full()
                        .max_h(px(240))
                        .font_family("Menlo")
                        .text_xs()
                        .text_color(rgb(palette::TEXT_SECONDARY))
                        .child(std::move(text));
    // Wrapped text fits the width and scrolls only up and down. Unwrapped lines can be wider than
    // the panel, so it scrolls both ways.
    if (wrapping)
        json.overflow_y_scroll().whitespace_normal();
    else
        json.overflow_scroll().whitespace_nowrap();
    return gui::div()
        .id(row_keyed("codex-structured-details-", ui_key))
        .w_full()
        .flex()
        .flex_col()
        .gap(px(6))
        .p(px(8))
        .border_l_1()
        .border_color(rgb(palette::BORDER))
        .bg(rgb(palette::BACKGROUND))
        .child(gui::div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(px(4))
                   .child(row_tiny_text("Structured details", palette::TEXT_MUTED).flex_1().min_w_0())
                   .child(std::move(wrap))
                   .child(std::move(copy)))
        .child(std::move(json));
}

} // namespace

std::string_view timeline_label(state::CodexItemKind kind, bool zoz)
{
    if (zoz && kind == K::Reasoning)
        return "Thinking";
    return row_look(kind).label;
}

// Takes the first that exists of the item's text, its status and a fixed phrase. Blank text is
// passed over, but a status is returned as it stands, even if it is empty.
std::string timeline_body_text(const state::CodexTimelineItem& item)
{
    if (!row_blank(item.text))
        return item.text;
    if (item.status)
        return *item.status;
    return "Activity recorded";
}

// Details that cannot be written as JSON give a fixed sentence, so callers have no error to
// handle.
std::string structured_details_text(const platform::json::Value& details)
{
    Result<std::string> written = platform::json::write(details, platform::json::Layout::Pretty);
    if (!written)
        return "Structured details unavailable";
    std::string text = std::move(*written);
    if (text.size() <= row_DETAILS_BYTES)
        return text;
    size_t cut = row_DETAILS_BYTES;
    // Steps back while the first byte to be dropped is a UTF-8 continuation byte, so that no
    // character is split. For a three-byte character starting at 32767, the byte at 32768 is a
    // continuation; the cut moves to 32767, finds the lead byte there and drops the whole
    // character.
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
        --cut;
    text.resize(cut);
    return text + "\n\u2026 details truncated by ORVILAN";
}

std::string collapsed_summary(const state::CodexTimelineItem& item, bool zoz)
{
    std::string summary
        = ui::transcript::bounded_normalized_text(timeline_body_text(item), row_SUMMARY_CHARS);
    // The body can come out empty, for instance when the status is an empty string. The kind's
    // label then fills the line, so a collapsed row is not left without text.
    if (summary.empty())
        summary = ui::transcript::bounded_normalized_text(timeline_label(item.kind, zoz), row_SUMMARY_CHARS);
    return summary;
}

// Builds one item from the header, the content and, where the item has them, the response actions,
// then places the result for the presentation in use. A collapsed row shows its summary line in
// place of the content and details.
gui::AnyElement timeline_row(
    const RowContext& c, size_t index, const state::CodexTimelineItem& item, gui::App& app)
{
    const state::CodexServerStates& servers = c.control->servers();
    const state::CodexViewState& view = *servers;
    const bool zoz = c.control->settings().ui.chat_presentation == settings::ChatPresentationMode::Zoz;
    const std::string thread = view.active_thread_id.value_or("unknown-task");
    // Built from server, thread, turn and item, so that the same item id on another server or in
    // another task does not share expansion, wrapping or cached text.
    const std::string ui_key = control::item_ui_key(servers.selected, thread, item.turn_id, item.id);
    const std::string row_key = "timeline:" + ui_key;
    const row_KindLook& kind_look = row_look(item.kind);
    const uint32_t accent = kind_look.accent;
    const bool can_collapse = row_collapsible(item.kind);
    // A collapsible row starts out collapsed, since its key enters the set only by a click. A row
    // of another kind is always expanded and never needs a key.
    const bool expanded = !can_collapse || c.memory->expanded.contains(row_key);
    const std::string label(timeline_label(item.kind, zoz));
    const bool user = item.kind == K::UserMessage;
    const bool reply = item.kind == K::AgentCommentary || item.kind == K::AgentMessage;
    // A reply's own text is shared across frames and with its actions; others are short.
    const bool shares_text = reply && !row_blank(item.text);
    // Stays empty for user messages, activities and replies with blank text. Those show
    // timeline_body_text instead, and the action block receives the empty string.
    gui::SharedString shared = shares_text ? shown_text(*c.memory, row_key, item) : gui::SharedString();

    gui::Div body = user ? ui::codex::timeline_user_bubble(zoz)
                               .border_1()
                               .border_color(rgb(palette::RULE))
                               .bg(rgb(palette::RAISED))
                         : ui::codex::timeline_body(true);
    // Activities and errors get a bordered card here. In the Zoz presentation they get only
    // vertical padding, as the guide line at their left marks them instead.
    if (row_framed(item.kind)) {
        if (zoz)
            body.p_y(px(4));
        else
            body.p(px(10))
                .rounded(px(8))
                .border_1()
                .border_color(rgb(item.kind == K::Error ? palette::DANGER : palette::BORDER))
                .bg(rgb(palette::SURFACE));
    }

    // The header.
    if (can_collapse) {
        gui::Div toggle = zoz
            ? ui::chat::quiet_icon_button_with_hover(row_keyed("codex-activity-toggle-", ui_key),
                row_shared(expanded ? "activity/chat-chevron-down.svg" : "activity/chat-chevron-right.svg"),
                gui::SharedString((expanded ? "Collapse " : "Expand ") + label), false, palette::RAISED,
                palette::ACCENT_BRIGHT)
            : ui::chat::button(row_keyed("codex-activity-toggle-", ui_key),
                row_shared(expanded ? "COLLAPSE" : "EXPAND"), expanded, false, false)
                  .h(px(24))
                  .w(px(96));
        toggle.flex_none().on_click(row_act(c, [row_key](control::TaskControl&, RowMemory& m) {
            if (!m.expanded.erase(row_key))
                m.expanded.insert(row_key);
        }));
        gui::Div header = gui::div().flex().flex_row().items_center().gap(px(8)).child(std::move(toggle));
        if (zoz)
            header.child(
                ui::activity::icon(row_shared(item.kind == K::Reasoning ? "activity/chat-thinking.svg"
                                                                        : "activity/chat-tool-activity.svg"),
                    accent));
        header.child(row_tiny_text(label, accent).flex_1().min_w_0());
        body.child(std::move(header));
    } else if (!user && (!zoz || item.kind == K::Error)) {
        // Header for rows without a toggle. User messages have none, and in the Zoz presentation
        // only an error gets one, so replies there begin directly with their text.
        gui::Div header = gui::div().flex().flex_row().items_center().gap(px(6));
        if (zoz)
            header.child(ui::activity::icon("activity/chat-tool-activity.svg", palette::DANGER));
        body.child(std::move(header.child(row_tiny_text(label, accent))));
    }

    // The content.
    if (!expanded) {
        body.child(ui::codex::timeline_content(true)
                       .id(row_keyed("codex-activity-summary-", ui_key))
                       .max_h(px(22))
                       .overflow_hidden()
                       .whitespace_nowrap()
                       .text_ellipsis()
                       .text_sm()
                       .text_color(rgb(accent))
                       .child(collapsed_summary(item, zoz)));
    } else {
        gui::Div content = ui::codex::timeline_content(!user)
                               .id(row_keyed("codex-timeline-copy-", ui_key))
                               .text_sm()
                               .text_color(rgb(accent));
        if (reply)
            content.text_color(rgb(item.kind == K::AgentMessage ? palette::TEXT : palette::TEXT_SECONDARY))
                .child(ui::codex::timeline_markdown(item.turn_id, item.id,
                    shares_text ? shared : gui::SharedString(timeline_body_text(item)), app));
        else
            content.child(timeline_body_text(item));
        if (can_collapse)
            body.child(gui::div()
                           .id(row_keyed("codex-activity-body-", ui_key))
                           .w_full()
                           .min_w_0()
                           .child(std::move(content)));
        else
            body.child(std::move(content));
        // Details appear only in the Zoz presentation and only for framed kinds. As this is the
        // expanded branch, a collapsed activity hides them as well.
        if (zoz && row_framed(item.kind) && item.details)
            body.child(row_details_panel(c, ui_key, row_key, *item.details));
    }

    if (has_response_actions(item))
        body.child(response_action_block(c.control, c.response, thread, item, index, c.owner, shared));

    const char* aria = user     ? "User message"
        : row_framed(item.kind) ? "Codex developer activity"
                                : "Codex response";
    gui::Div outer = gui::div();
    if (user) {
        outer = ui::codex::timeline_user_row(zoz).child(
            ui::codex::timeline_user_column().child(std::move(body)));
    } else if (!zoz) {
        outer = gui::div().w_full().flex().flex_row().justify_start().child(std::move(body));
    } else {
        const uint32_t guide = item.kind == K::Error ? palette::DANGER
            : item.kind == K::Reasoning              ? palette::ACCENT_DIM
                                                     : palette::RULE;
        // The wrapper is positioned relative so that the absolute guide line stretches with the
        // body's height. The guide covers pixel 7 to 8 from the left, inside the 20 pixels of
        // padding, and so does not touch the text.
        gui::Div wrapper = gui::div()
                               .w_full()
                               .max_w(px(760))
                               .relative()
                               .pl(px(20))
                               .flex()
                               .flex_col()
                               .items_start()
                               .child(std::move(body))
                               .child(gui::div()
                                          .id(gui::ElementId("codex-timeline-guide", index))
                                          .absolute()
                                          .left(px(7))
                                          .top(px(4))
                                          .bottom(px(4))
                                          .w(px(1))
                                          .bg(rgb(guide)));
        outer = gui::div().w_full().flex().flex_row().justify_center().child(std::move(wrapper));
    }
    return outer.id(gui::ElementId("codex-message", index)).aria_label(row_shared(aria));
}

// Returns the item's text from the cache while its revision is unchanged, which saves copying a
// long reply on each frame. The text is taken anew only when the revision differs, so a change of
// text has to come with a new revision.
gui::SharedString shown_text(
    RowMemory& memory, const std::string& row_key, const state::CodexTimelineItem& item)
{
    auto found = memory.shown_texts.find(row_key);
    // A new entry skips the revision test and is filled below. Otherwise its default revision
    // could match the item's and an empty text would be returned.
    if (found == memory.shown_texts.end())
        found = memory.shown_texts.emplace(row_key, RowMemory::ShownText {}).first;
    else if (found->second.revision == item.revision) {
        // Marks the entry as used in this frame, which keeps next_row_frame from dropping it.
        found->second.drawn = memory.frames;
        return found->second.text;
    }
    found->second = { item.revision, gui::SharedString(item.text), memory.frames };
    return found->second.text;
}

// Advances the frame count by which cached texts age, so it belongs once in each frame. More calls
// would drop texts early, and without any the cache would only grow.
void next_row_frame(RowMemory& memory)
{
    ++memory.frames;
    // A text drawn in frame 10 survives frames 11 and 12 and is dropped in frame 13, where 10 + 2
    // is less than 13. A row that is skipped for a frame or two thus keeps its text.
    std::erase_if(
        memory.shown_texts, [&memory](const auto& entry) { return entry.second.drawn + 2 < memory.frames; });
}

// Removes the open state and focus handle of timing lines that do not belong to the active task on
// this server. Returns true if a removed line was still animating.
bool prune_timing_lines(
    RowMemory& memory, const state::CodexViewState& view, const server::CodexServerId& server)
{
    // Stays empty when there is no active task, and then each line with the codex- prefix is
    // removed.
    std::set<std::string, std::less<>> live;
    if (view.active_thread_id)
        if (auto task = view.threads.find(*view.active_thread_id); task != view.threads.end())
            for (const auto& [turn, measurement] : task->second.turn_timings)
                live.insert(timing_key(server, task->first, turn) + ":"
                    + std::string(response_timing::slug(measurement.metric)));
    bool animating = false;
    for (auto it = memory.timings.begin(); it != memory.timings.end();)
        if (it->first.starts_with("codex-") && !live.contains(it->first)) {
            animating = animating || it->second.animating;
            it = memory.timings.erase(it);
        } else {
            ++it;
        }
    // Focus handles are pruned separately, because a line gets one as soon as it is drawn but a
    // timings entry only when it is toggled.
    std::erase_if(memory.timing_focus,
        [&](const auto& entry) { return entry.first.starts_with("codex-") && !live.contains(entry.first); });
    return animating;
}

// Packs the revision and the open state into one number, so a change of either gives a new value.
// Revision 3 gives 7 when open and 6 when closed. A line without an entry gives 0, the same as a
// closed one at revision 0.
uint64_t timing_line_revision(const RowMemory& memory, std::string_view key)
{
    auto it = memory.timings.find(key);
    return it == memory.timings.end() ? 0 : it->second.revision * 2 + (it->second.target >= 0.5f ? 1 : 0);
}

// Returns nullopt only for an approval row, which is not drawn here. A row that has lost its
// target gives an empty element instead, so the caller can tell the two cases apart.
std::optional<gui::AnyElement> row_element(const RowContext& c, const TranscriptRow& row, gui::App& app)
{
    const state::CodexViewState& view = *c.control->servers();
    const bool zoz = c.control->settings().ui.chat_presentation == settings::ChatPresentationMode::Zoz;
    switch (row.kind) {
    case RowKind::NoActiveTask:
        return gui::AnyElement(row_empty_state("NO ACTIVE CODEX TASK",
            gui::AnyElement(
                gui::div()
                    .flex()
                    .flex_col()
                    .gap(px(6))
                    .child(row_small_text("Choose New Task, mirror a stored task read-only, take one "
                                          "over, or fork one into an independent task.",
                        palette::TEXT_SECONDARY))
                    .child(row_tiny_text(
                        "Take over only when another Codex client is not controlling the same task.",
                        palette::WARNING)))));
    case RowKind::EmptyTask:
        return gui::AnyElement(row_empty_state("READY FOR A LOCAL CODING TASK",
            gui::AnyElement(
                row_small_text("Codex task history is isolated from the ORVILAN research transcript.",
                    palette::TEXT_SECONDARY))));
    case RowKind::OlderHistory:
        return row_older_history(c, row);
    case RowKind::SearchFocus:
        return row_search_focus(c);
    case RowKind::Timing:
        return row_timing_row(c, row, zoz, app);
    case RowKind::Timeline: {
        const std::vector<state::CodexTimelineItem>* items = projected_items(view);
        if (!items)
            return gui::AnyElement(row_empty_element());
        const state::CodexTimelineItem* item = nullptr;
        // The index is only a first guess, as items may have been added or removed since the
        // projection. It counts only if turn id and item id both match; otherwise the list is
        // searched for the pair.
        if (row.index < items->size() && (*items)[row.index].turn_id == row.turn_id
            && (*items)[row.index].id == row.item_id)
            item = &(*items)[row.index];
        else
            for (const state::CodexTimelineItem& candidate : *items)
                if (candidate.turn_id == row.turn_id && candidate.id == row.item_id) {
                    item = &candidate;
                    break;
                }
        if (!item)
            return gui::AnyElement(row_empty_element());
        return timeline_row(c, row.index, *item, app);
    }
    case RowKind::Submission:
        return row_submission_row(c, row, zoz);
    case RowKind::Approval:
        return std::nullopt;
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return gui::AnyElement(row_empty_element());
}

} // namespace codex::view
