/*
 * Builds the stage for the active task: a toolbar, optional status and read-only strips, the
 * transcript and the composer. Each `task_body` call takes the selected server's view from
 * control, remeasures the transcript if the response state changed, projects rows again if they
 * are stale, and then gives the transcript a callback that draws single rows. `StageMemory`
 * carries the transcript, composer, row projection and stale flag from one frame to the next.
 * `sync_transcript` turns control's state into rows; both the stale check and the activity toggle
 * go through it.
 */
#include "codex/view/stage.hpp"

#include "codex/view/approval_card.hpp"
#include "codex/view/composer.hpp"
#include "codex/view/projection.hpp"
#include "codex/view/rows.hpp"
#include "gui/element/elements.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/kit/palette.hpp"
#include "ui/chat.hpp"

#include <variant>

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

// Whether the replies' blocks or reaction chips may have changed size since the last frame.
size_t response_signature(const ResponseState& state)
{
    // An unset key is hashed as the empty string. Each later `mix` folds its value into the
    // running hash, so the result depends on order as well as content.
    size_t h = std::hash<std::string> {}(state.copied_key.value_or(std::string()));
    auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string> {}(state.speaking_key.value_or(std::string())));
    // The added 1 lets 0 stand for "no picker open".
    mix(state.picker_target ? std::hash<std::string> {}(state.picker_target->item_id) + 1 : 0);
    mix(state.in_room ? 1 : 0);
    // With no reaction store nothing is mixed in. Entries are taken in the order the store gives
    // them, so a mere reordering also changes the signature, at the cost of one extra remeasure.
    if (state.reactions)
        for (const emoji::CodexReactionEntry& entry : state.reactions->entries()) {
            mix(std::hash<std::string> {}(entry.key.item_id));
            for (const std::string& r : entry.reactions)
                mix(std::hash<std::string> {}(r));
        }
    return h;
}

using gui::px;
using gui::rgb;

constexpr uint32_t AMBER = 0xE8B04A;

// Copied by value into the row and focus callbacks, so those callbacks keep control and memory
// alive for as long as they exist themselves.
struct StageCtx {
    std::shared_ptr<control::TaskControl> control;
    std::shared_ptr<StageMemory> memory;
    gui::EntityId owner;
};

// Every action of the stage: act on control, then redraw the owner.
template <class F> auto act(const StageCtx& c, F f)
{
    return [control = std::weak_ptr(c.control), owner = c.owner, f = std::move(f)](
               const auto&, gui::Window&, gui::App& app) mutable {
        if (auto locked = control.lock()) {
            f(*locked);
            app.notify(owner);
        }
    };
}

// Wraps one row in its padded frame. Rows that `view::row_element` can draw end there; the rest
// are looked up as pending requests of the active task and drawn as approval cards. When a lookup
// fails, the result is the empty frame, still with its padding.
gui::AnyElement row_element(const StageCtx& c, const RowContext& rows, const state::CodexViewState& view,
    const TranscriptRow& row, size_t n, gui::App& app)
{
    gui::Div el
        = gui::div().id(gui::ElementId("codex-row", n)).flex().flex_col().gap(px(4)).p_x(px(18)).p_y(px(6));
    // The qualified name picks the function in `codex::view`, not this one. The parameter called
    // `view` does not get in the way, because lookup before `::` ignores variables.
    if (std::optional<gui::AnyElement> content = view::row_element(rows, row, app))
        return el.child(std::move(*content));
    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;
    if (!task)
        return el;
    if (!row.request_id)
        return el;
    auto request = task->pending_requests.find(*row.request_id);
    // Rows are projected earlier than they are drawn, so the request may have left the map in
    // between.
    if (request == task->pending_requests.end())
        return el;
    return el.child(approval_card(c.control, c.owner, request->second, row.position));
}

// The composer takes the focus after a jump to the newest row only where this peer may write.
bool focus_composer_after_jump(const StageCtx& c, gui::Window& window, gui::App& app)
{
    const state::CodexViewState& shown = *c.control->servers();
    if (!shown.active_thread_id)
        return false;
    // A mirrored thread is read-only here, so this check comes before write permission is even
    // asked for.
    if (shown.mirror && shown.mirror->thread_id == *shown.active_thread_id)
        return false;
    if (!c.control->write_authorized(c.control->servers().selected, *shown.active_thread_id))
        return false;
    if (!c.memory->composer)
        return false;
    const ComposerView& composer = c.memory->composer->read(app);
    if (!composer.text)
        return false;
    composer.text->read(app).focus_handle().focus(window);
    return true;
}

} // namespace

// Projects the selected server's state and reconciles the transcript with it, returning what
// `reconcile` reports. The options borrow pointers into `memory`, so `memory` must outlive the
// call.
bool sync_transcript(const control::TaskControl& control, StageMemory& memory, gui::App& app)
{
    ProjectionOptions options;
    options.show_developer_activity = control.settings().ui.show_developer_activity;
    options.presentation = control.settings().ui.chat_presentation;
    options.expanded = &memory.expanded;
    options.wrapped = &memory.wrapped;
    options.focused_request = control.focused_request();
    options.memo = &memory.projection;
    // Pruning comes first so that the revisions requested during projection are read from timing
    // lines already pruned.
    prune_timing_lines(memory, *control.servers(), control.servers().selected);
    options.disclosure_revision
        = [&memory](std::string_view key) { return timing_line_revision(memory, key); };
    Projection projection = project(*control.servers(), control.servers().selected, options);
    memory.stale = false;
    return memory.transcript->reconcile(app, std::move(projection.context_key), std::move(projection.rows),
        std::move(projection.checkpoints));
}

// `memory->transcript` is used unchecked and must exist before the first call, whereas the
// composer is created on demand. `task` stays null when no thread is active or its id is not in
// the map, and the stage is still built, titled "No active task".
gui::AnyElement task_body(std::shared_ptr<control::TaskControl> control, std::shared_ptr<StageMemory> memory,
    gui::EntityId owner, gui::App& app, ResponseContext response)
{
    StageCtx c { control, memory, owner };
    next_row_frame(*memory);
    const state::CodexViewState& view = *control->servers();
    const bool show_activity = control->settings().ui.show_developer_activity;

    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;

    gui::Div body
        = gui::div().id("codex-task-body").flex_1().min_h_0().flex().flex_col().bg(rgb(palette::STAGE));
    body.capture_key_down([control = std::weak_ptr(control), owner](
                              const gui::KeyDownEvent& event, gui::Window& window, gui::App& a) {
        auto locked = control.lock();
        // Only a key that the handler takes is stopped. Any other key returns here untouched and
        // can still reach the focused input.
        if (!locked || !handle_codex_key_down(*locked, event.keystroke))
            return;
        window.prevent_default();
        a.stop_propagation();
        a.notify(owner);
    });

    gui::Div toggle = ui::chat::button("codex-developer-activity-toggle",
        show_activity ? "HIDE ACTIVITY" : "SHOW ACTIVITY", show_activity, false, false);
    toggle.w(px(132)).flex_none().on_click(
        [control = std::weak_ptr(c.control), memory = std::weak_ptr(c.memory), owner](
            const gui::ClickEvent&, gui::Window&, gui::App& a) {
            auto t = control.lock();
            auto m = memory.lock();
            if (!t || !m)
                return;
            // Flips the setting as it is at click time, not the `show_activity` value used for the
            // label. This must precede `sync_transcript`, which reads the setting to choose the
            // rows.
            t->settings_mut().ui.show_developer_activity = !t->settings().ui.show_developer_activity;
            t->persist_settings();
            sync_transcript(*t, *m, a);
            a.notify(owner);
        });
    // `min_w_0` lets the title shrink below its text width so that it truncates, while the toggle
    // keeps its 132 px.
    body.child(gui::div()
                   .id("codex-task-toolbar")
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .p_x(px(14))
                   .h(px(40))
                   .border_b_1()
                   .border_color(rgb(palette::RULE))
                   .child(gui::div()
                              .id("codex-task-title")
                              .flex_1()
                              .min_w_0()
                              .truncate()
                              .text_sm()
                              .text_color(rgb(palette::TEXT_SECONDARY))
                              .child(task ? task->title : std::string("No active task")))
                   .child(std::move(toggle)));

    if (view.runtime_state != state::RuntimeState::Ready)
        body.child(gui::div()
                       .id("codex-runtime-status")
                       .role(gui::Role::Status)
                       .p_x(px(14))
                       .p_y(px(6))
                       .text_xs()
                       .text_color(rgb(AMBER))
                       .child(std::string(state::label(view.runtime_state)) + ": " + view.status_text));

    // The thread ids are compared so that a mirror of another thread does not mark this one
    // read-only. An empty message also drops its separator, leaving "READ-ONLY status · fidelity".
    if (task && view.mirror && view.mirror->thread_id == task->thread_id)
        body.child(
            gui::div()
                .id("codex-mirror-strip")
                .p_x(px(14))
                .p_y(px(6))
                .text_xs()
                .text_color(rgb(AMBER))
                .child("READ-ONLY " + std::string(state::label(view.mirror->status)) + " \u00b7 "
                    + std::string(state::text(view.mirror->fidelity))
                    + (view.mirror->message.empty() ? std::string() : " \u00b7 " + view.mirror->message)));

    // Rows are projected when something changes them (task control asks through its host, row actions
    // mark them stale); the list draws only the rows in view from the state as it is now.
    const size_t signature = response_signature(response.state);
    // The signature has to be taken before `response` is moved into the row callback below. A
    // change here alters row heights only, so measuring again is enough and no projection is
    // needed.
    if (signature != memory->response_signature) {
        memory->response_signature = signature;
        memory->transcript->remeasure_all();
    }
    if (memory->stale)
        sync_transcript(*control, *memory, app);
    TranscriptSurroundings around;
    around.owner = owner;
    // State is fetched from control again for each row drawn, so a row shows current content even
    // if it was projected earlier. `decorate_row` is optional and receives the finished element
    // with the row's key.
    around.render_row = [c, memory, rows = RowContext { control, memory, owner, std::move(response) }](
                            const TranscriptRow& row, size_t n, gui::Window&, gui::App& a) {
        gui::AnyElement element = row_element(c, rows, *c.control->servers(), row, n, a);
        if (memory->decorate_row)
            return memory->decorate_row(row.key, std::move(element), a);
        return element;
    };
    around.focus_after_jump = [c](gui::Window& w, gui::App& a) { return focus_composer_after_jump(c, w, a); };
    body.child(transcript_area(memory->transcript, std::move(around), app));

    // The composer keeps its inputs in its own entity; control keeps the draft.
    if (!memory->composer)
        memory->composer = make_composer(control, owner, memory->emoji, app, memory->room_width);
    // Copies the entity handle, not the composer, so each frame shows the same composer with its
    // inputs intact.
    body.child(gui::AnyElement(*memory->composer));
    return body;
}

} // namespace codex::view
