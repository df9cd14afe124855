// The transcript's rows: the runtime card, the empty notice, the older-history pager and the card of
// one recorded record with its fold, approval and session controls. Built afresh for each frame.
#include "velk/view/state.hpp"

#include "gui/kit/palette.hpp"
#include "ui/chat.hpp"
#include "velk/actions.hpp"

#include <algorithm>

namespace palette = gui::kit::palette;

namespace velk::view {

using gui::px;
using gui::rgb;

namespace {

// Turns one projected transcript row into an element tree chosen by its kind, reading the panel
// state without changing it. Changes happen later, in click handlers that hold a weak panel handle
// and copy plain values such as a cursor, because the references used while building do not last
// until the click. A handler changes the product state and has the transcript rebuilt, and the
// next frame shows the result. Controls that need the runtime, namely paging, opening related
// sessions and answering approvals, share one handler that reports on the product and rebuilds.
// Buttons inside a record card use the inner click wrapper, because the card has a click action of
// its own.
void row_report(VelkPanel::State& s, gui::Window&)
{
    actions::report(s.product);
    s.sync_transcript();
}

// The status line is present in every state, while the error is a separate element that exists
// only as long as `error_text` is set. Both repeat their visible text as the accessible label.
gui::AnyElement runtime_card(const VelkPanel::State& s, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    gui::Div body
        = gui::div().flex().flex_col().gap(px(8)).child(gui::div()
                                                            .id("velk-runtime-state-message")
                                                            .role(gui::Role::Status)
                                                            .aria_label(text_of(p.status_text))
                                                            .text_sm()
                                                            .text_color(rgb(palette::TEXT_SECONDARY))
                                                            .child(p.status_text));
    if (p.error_text)
        body.child(gui::div()
                       .id("velk-runtime-error-message")
                       .role(gui::Role::Alert)
                       .aria_label(text_of(*p.error_text))
                       .text_color(rgb(palette::DANGER))
                       .child(*p.error_text));
    // The last argument is recomputed for each frame and is true only while the runtime is
    // Starting, so the button follows that state without being updated by hand.
    gui::Div restart = ui::chat::button("velk-runtime-restart", "RESTART VELK", false, false,
        p.runtime_state == state::VelkRuntimeState::Starting);
    restart.w(px(140)).on_click(on_click(weak, [](VelkPanel::State& st, gui::Window&) { st.restart(); }));
    body.child(std::move(restart));
    return ui::chat::card("VELK RUNTIME", std::move(body)).id("velk-runtime-card");
}

// An active session id decides the wording: with one, the session simply has nothing in view;
// without one, the user is asked to choose or create a session.
gui::AnyElement empty_card(const product::VelkProductState& p)
{
    return ui::chat::card("RECORDED AGENT ACTIVITY",
        gui::div()
            .flex()
            .flex_col()
            .gap(px(6))
            .child(small_line(p.active_session_id
                    ? "This VELK session has no activity in the current bounded view."
                    : "Choose or create a VELK session to begin.",
                palette::TEXT_SECONDARY))
            .child(small_line("VELK is independent from ORVILAN Chat and Codex tasks.", palette::TEXT_MUTED)))
        .id("velk-empty-card");
}

// The record's cursor ties everything together: selection, folding, the matching approval and the
// element ids. Cursor 42 gives "velk-record-42" and "velk-fold-42", so cursors must be unique
// among the rows shown, or two cards would share ids and fold together.
gui::AnyElement record_card(
    const VelkPanel::State& s, const state::VelkTrajectoryRecord& r, const gui::WeakEntity<VelkPanel>& weak)
{
    const product::VelkProductState& p = s.product;
    bool selected = p.selected_record == r.cursor;
    // Only folded cursors are stored, so a record nobody has touched is shown expanded.
    bool folded = p.folded_records.contains(r.cursor);
    const product::VelkApprovalCard* approval = nullptr;
    // Approvals are keyed by their own id, so the one for this record is found by a scan, and the
    // first match wins. The pointer leads into the product state and is good only during this
    // build; a click handler must not capture it.
    for (const auto& [id, card] : p.approvals)
        if (card.record_cursor == r.cursor) {
            approval = &card;
            break;
        }
    bool error = r.record_class == state::VelkRecordClass::Error;
    std::string cursor = std::to_string(r.cursor);
    std::string type(state::label(r.record_class));
    std::string unavailable(product::UNAVAILABLE);
    // The child session is derived from the payload, whereas the parent is a field of the record.
    // Either can be absent, independently of the other.
    std::optional<std::string> child = projection::child_session_id(r.payload);
    // Used twice: cut to one line in the header, and in full in the body when the card is
    // expanded.
    std::string words(projection::record_text(r));

    // The label names what a click will do, not the present state: a folded card offers EXPAND.
    gui::Div fold
        = ui::chat::quiet_button(id_of("velk-fold-" + cursor), text_of(folded ? "EXPAND" : "FOLD"), false);
    // The kit's quiet button fills its row; in the header it takes only its label's room.
    fold.w(px(72)).flex_none().on_click(
        on_inner_click(weak, [c = r.cursor](VelkPanel::State& st, gui::Window&) {
            // Toggles with one lookup result: erase returns how many entries it removed. If 42 was
            // folded, it returns 1 and the card expands; if not, it returns 0 and 42 is inserted.
            if (!st.product.folded_records.erase(c))
                st.product.folded_records.insert(c);
            st.sync_transcript();
        }));
    // Selection outranks error for the border, so a selected error record has the accent border.
    // Its error state still shows in the red type label and the Alert role.
    gui::Div card
        = gui::div()
              .id(id_of("velk-record-" + cursor))
              .role(error ? gui::Role::Alert : gui::Role::Status)
              .aria_label(text_of("Recorded agent activity " + type + ", source kind " + r.source_kind
                  + ", cursor " + cursor))
              .p(px(10))
              .flex()
              .flex_col()
              .gap(px(7))
              .border_1()
              .border_color(rgb(selected ? palette::ACCENT_DIM
                      : error            ? palette::DANGER
                                         : palette::RULE))
              .rounded(px(2))
              .bg(rgb(r.record_class == state::VelkRecordClass::User ? palette::RAISED : palette::SURFACE))
              .on_click(on_click(weak,
                  [c = r.cursor](VelkPanel::State& st, gui::Window&) {
                      // Selecting a record also opens the inspector. Both fields are set before
                      // the settings are persisted, so the saved settings include the opened
                      // inspector.
                      st.product.selected_record = c;
                      st.product.settings.show_inspector = true;
                      actions::persist_settings(st.product, st.options.have_settings_location);
                      st.sync_transcript();
                  }))
              .child(
                  gui::div()
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(px(8))
                      .text_xs()
                      .child(
                          gui::div().text_color(rgb(error ? palette::DANGER : palette::ACCENT)).child(type))
                      .child(gui::div()
                                 .flex_none()
                                 .max_w(px(180))
                                 .truncate()
                                 .text_color(rgb(palette::TEXT_MUTED))
                                 .child(r.source_kind))
                      .child(gui::div()
                                 .flex_1()
                                 .min_w_0()
                                 .text_color(rgb(palette::TEXT_SECONDARY))
                                 .truncate()
                                 .child("#" + cursor + " \u00b7 " + words))
                      .child(std::move(fold)));
    // Folding drops the full text, the details and the session buttons; the header with its
    // one-line text remains.
    if (!folded) {
        // Separates a missing number from zero: an empty value prints the unavailable text, while
        // a turn of 0 prints "0".
        auto opt = [&](const std::optional<uint64_t>& v) { return v ? std::to_string(*v) : unavailable; };
        card.child(gui::div().text_sm().text_color(rgb(palette::TEXT)).child(words));
        card.child(gui::div()
                       .flex()
                       .flex_row()
                       .flex_wrap()
                       .gap(px(8))
                       .text_xs()
                       .text_color(rgb(palette::TEXT_MUTED))
                       .child("SOURCE TIME / " + std::to_string(r.source_time))
                       .child("TURN / " + opt(r.turn))
                       .child("STEP / " + opt(r.step))
                       .child("PARENT / " + r.parent_session_id.value_or(unavailable))
                       .child("CHILD / " + child.value_or(unavailable)));
        // The details line above names an absent parent as unavailable, but a button appears only
        // when there is an id to open. The child follows the same rule.
        if (r.parent_session_id)
            card.child(
                ui::chat::quiet_button(id_of("velk-open-parent-" + cursor), "OPEN PARENT SESSION", false)
                    .on_click(on_inner_click(weak, row_report)));
        if (child)
            card.child(ui::chat::quiet_button(id_of("velk-open-child-" + cursor), "OPEN CHILD SESSION", false)
                           .on_click(on_inner_click(weak, row_report)));
    }
    // Kept outside the fold test on purpose of visibility: a record that waits for a decision
    // shows its ALLOW and DENY buttons even when it is folded.
    if (approval) {
        const std::string& id = approval->id;
        // Ids here come from the approval's id, not from the cursor. A base width of zero with
        // flex_grow makes the two buttons share the row equally, whatever the length of their
        // labels.
        card.child(gui::div()
                       .id(id_of("velk-approval-" + id))
                       .role(gui::Role::Alert)
                       .aria_label(text_of(
                           "VELK approval required for " + approval->operation + " in " + approval->scope))
                       .p(px(8))
                       .flex()
                       .flex_col()
                       .gap(px(6))
                       .border_1()
                       .border_color(rgb(palette::WARNING))
                       .child(small_line("APPROVAL \u00b7 " + approval->operation, palette::WARNING))
                       .child(small_line("Scope: " + approval->scope + " \u00b7 Risk: " + approval->risk,
                           palette::TEXT_SECONDARY))
                       .child(gui::div()
                                  .flex()
                                  .flex_row()
                                  .gap(px(6))
                                  .child(ui::chat::button(
                                      id_of("velk-approval-allow-" + id), "ALLOW", false, false, false)
                                             .w(px(0))
                                             .flex_grow()
                                             .on_click(on_inner_click(weak, row_report)))
                                  .child(ui::chat::button(
                                      id_of("velk-approval-deny-" + id), "DENY", false, false, false)
                                             .w(px(0))
                                             .flex_grow()
                                             .on_click(on_inner_click(weak, row_report)))));
    }
    return card;
}

} // namespace

// Each kind returns some element, if need be an empty div, so every row the list asks for gets one
// and rows and elements stay matched one to one.
gui::AnyElement transcript_row(const VelkPanel::State& s, const projection::VelkTranscriptRow& row,
    const gui::WeakEntity<VelkPanel>& weak)
{
    switch (row.kind) {
    case projection::RowKind::Runtime:
        return runtime_card(s, weak);
    case projection::RowKind::Empty:
        return empty_card(s.product);
    // The braces give `page` a scope of its own; without them the later case labels would jump
    // over its initialization, which C++ does not allow.
    case projection::RowKind::OlderHistory: {
        gui::Div page = ui::chat::button(
            "velk-page-older-history", "LOAD OLDER RECORDED ACTIVITY", false, false, false);
        page.aria_label("Load an older bounded page of recorded VELK activity")
            .on_click(on_click(weak, row_report));
        return gui::div().id("velk-older-history").child(std::move(page));
    }
    case projection::RowKind::TurnTiming:
        // No turn timing is measured in this build; a row whose turn has no timing draws nothing.
        return gui::div();
    case projection::RowKind::Record:
        // The row carries only a cursor, so the record is searched for in the current projection,
        // at a cost that grows with the number of records. The card is built while the loop's
        // reference is still valid.
        if (s.product.projection)
            for (const state::VelkTrajectoryRecord& r : s.product.projection->records)
                if (r.cursor == row.cursor)
                    return record_card(s, r, weak);
        // Reached when there is no projection or none of its records has the cursor; the row then
        // draws nothing.
        return gui::div();
    }
    // Covers a kind value outside the listed cases, so the function returns an element on every
    // path.
    return gui::div();
}

} // namespace velk::view
