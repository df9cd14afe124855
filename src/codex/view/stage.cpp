#include "codex/view/stage.hpp"

#include "codex/view/composer.hpp"
#include "codex/view/projection.hpp"
#include "gui/element/elements.hpp"
#include "gui/input/keystroke.hpp"
#include "ui/chat.hpp"

#include <variant>

namespace codex::view {

namespace {

using gui::px;
using gui::rgb;

constexpr uint32_t STAGE_BG = 0x121214;
constexpr uint32_t RULE = 0x232327;
constexpr uint32_t MUTED = 0xA4A4AA;
constexpr uint32_t TEXT = 0xEBEBEE;
constexpr uint32_t DIM = 0x69696F;
constexpr uint32_t AMBER = 0xE8B04A;
// A row shows at most this much of a long text; the rest stays in the state.
constexpr size_t ROW_TEXT_LIMIT = 4096;

std::string_view kind_label(state::CodexItemKind kind)
{
    using K = state::CodexItemKind;
    switch (kind) {
    case K::UserMessage:
        return "YOU";
    case K::AgentCommentary:
    case K::AgentMessage:
        return "CODEX";
    case K::Plan:
        return "PLAN";
    case K::Reasoning:
        return "REASONING";
    case K::CommandExecution:
        return "COMMAND";
    case K::FileChange:
        return "FILE CHANGE";
    case K::McpToolCall:
        return "TOOL";
    case K::CollabToolCall:
        return "COLLABORATION";
    case K::WebSearch:
        return "WEB SEARCH";
    case K::ImageView:
        return "IMAGE";
    case K::Review:
        return "REVIEW";
    case K::Compaction:
        return "CONTEXT COMPACTED";
    case K::Other:
        return "ACTIVITY";
    case K::Error:
        return "WARNING";
    }
    return "ACTIVITY";
}

std::string shown_text(const std::string& text)
{
    if (text.size() <= ROW_TEXT_LIMIT)
        return text;
    size_t cut = ROW_TEXT_LIMIT;
    while (cut > 0 && (uint8_t(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "\u2026";
}

std::string request_summary(const protocol::CodexApprovalRequest& request)
{
    return std::visit(
        [](const auto& r) -> std::string {
            using R = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<R, protocol::CodexApprovalRequest::Command>)
                return "Run command: " + r.command.value_or("(command not given)");
            else if constexpr (std::is_same_v<R, protocol::CodexApprovalRequest::FileChange>)
                return "Apply file changes" + (r.reason ? ": " + *r.reason : std::string());
            else if constexpr (std::is_same_v<R, protocol::CodexApprovalRequest::Permissions>)
                return "Grant permissions in " + r.cwd;
            else if constexpr (std::is_same_v<R, protocol::CodexApprovalRequest::UserInput>)
                return "Codex asks " + std::to_string(r.questions.size()) + " question(s)";
            else
                return r.server_name + ": " + r.message;
        },
        request.value);
}

// The row's item: at its recorded index while the list is as projected, else found by its ids, since
// the state may move on before the next projection.
const state::CodexTimelineItem* timeline_item(
    const std::vector<state::CodexTimelineItem>& items, const TranscriptRow& row)
{
    if (row.index < items.size() && items[row.index].turn_id == row.turn_id
        && items[row.index].id == row.item_id)
        return &items[row.index];
    for (const state::CodexTimelineItem& item : items)
        if (item.turn_id == row.turn_id && item.id == row.item_id)
            return &item;
    return nullptr;
}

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

gui::AnyElement approval_card(
    const StageCtx& c, const state::CodexThreadState& task, const TranscriptRow& row)
{
    const protocol::RequestId id = *row.request_id;
    auto found = task.pending_requests.find(id);
    std::string summary
        = found != task.pending_requests.end() ? request_summary(found->second) : std::string();
    const bool in_flight = c.control->answer_in_flight(id);
    const std::string thread = task.thread_id;
    gui::Div card
        = gui::div()
              .id(gui::ElementId("codex-approval", row.position))
              .focusable()
              .role(gui::Role::Group)
              .aria_label("Approval request: " + summary)
              .flex()
              .flex_col()
              .gap(px(6))
              .p(px(10))
              .border_1()
              .border_color(rgb(AMBER))
              .child(gui::div().text_xs().text_color(rgb(AMBER)).child(std::string("APPROVAL NEEDED")))
              .child(gui::div().text_sm().text_color(rgb(TEXT)).child(summary));
    if (in_flight) {
        card.child(gui::div().text_xs().text_color(rgb(DIM)).child(std::string("Sending the answer\u2026")));
        return card;
    }
    card.child(gui::div().text_xs().text_color(rgb(DIM)).child(
        std::string("Y accept \u00b7 A accept for session \u00b7 N decline \u00b7 Esc cancel")));
    auto answer = [&](const char* name, float width, const char* label, protocol::ApprovalDecision decision) {
        gui::Div b = ui::chat::quiet_button(
            gui::ElementId(gui::SharedString(std::string(name)), row.position), std::string(label), false);
        b.on_click(act(
            c, [thread, id, decision](control::TaskControl& t) { t.answer_fixed(thread, id, decision); }));
        b.w(px(width)).flex_none();
        return b;
    };
    card.child(
        gui::div()
            .flex()
            .flex_row()
            .gap(px(8))
            .child(answer("codex-approval-accept", 96, "ACCEPT", protocol::ApprovalDecision::Accept))
            .child(answer("codex-approval-session", 180, "ACCEPT FOR SESSION",
                protocol::ApprovalDecision::AcceptForSession))
            .child(answer("codex-approval-decline", 96, "DECLINE", protocol::ApprovalDecision::Decline)));
    card.on_key_down([control = std::weak_ptr(c.control), owner = c.owner, thread, id](
                         const gui::KeyDownEvent& e, gui::Window&, gui::App& app) {
        auto locked = control.lock();
        if (!locked || e.is_held || e.keystroke.modifiers != gui::Modifiers {})
            return;
        std::optional<protocol::ApprovalDecision> decision;
        if (e.keystroke.key == "y")
            decision = protocol::ApprovalDecision::Accept;
        else if (e.keystroke.key == "a")
            decision = protocol::ApprovalDecision::AcceptForSession;
        else if (e.keystroke.key == "n")
            decision = protocol::ApprovalDecision::Decline;
        else if (e.keystroke.key == "escape")
            decision = protocol::ApprovalDecision::Cancel;
        if (!decision)
            return;
        locked->answer_fixed(thread, id, *decision);
        app.notify(owner);
    });
    return card;
}

gui::AnyElement row_element(const StageCtx& c, const state::CodexViewState& view, const TranscriptRow& row,
    size_t n, const std::vector<state::CodexTimelineItem>* items)
{
    gui::Div el
        = gui::div().id(gui::ElementId("codex-row", n)).flex().flex_col().gap(px(4)).p_x(px(18)).p_y(px(6));
    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;
    switch (row.kind) {
    case RowKind::NoActiveTask:
        return el.text_sm().text_color(rgb(DIM)).child(
            std::string("No active task. Start one with NEW TASK or open a stored task."));
    case RowKind::EmptyTask:
        return el.text_sm().text_color(rgb(DIM)).child(std::string("This task has no messages yet."));
    case RowKind::OlderHistory:
        return el.text_xs().text_color(rgb(DIM)).child(
            std::string(row.older_available ? "Older history is stored; scroll up to load it."
                                            : "Older history is not shown."));
    case RowKind::SearchFocus:
        return el.text_xs()
            .text_color(rgb(AMBER))
            .child(std::string("Showing a search match in stored history."));
    case RowKind::Timing: {
        std::string text = "Working";
        if (task)
            if (auto t = task->turn_timings.find(row.turn_id);
                t != task->turn_timings.end() && t->second.duration_ms)
                text = "Worked for " + std::to_string(*t->second.duration_ms / 1000) + " s";
        return el.text_xs().text_color(rgb(DIM)).child(text);
    }
    case RowKind::Timeline: {
        const state::CodexTimelineItem* found = items ? timeline_item(*items, row) : nullptr;
        if (!found)
            return el;
        const state::CodexTimelineItem& item = *found;
        const bool activity = !visible_without_activity(item.kind);
        const bool open = !activity || c.memory->expanded.contains(row.key);
        gui::Div head
            = gui::div()
                  .flex()
                  .flex_row()
                  .gap(px(8))
                  .text_xs()
                  .text_color(rgb(item.kind == state::CodexItemKind::UserMessage ? 0x9BD65A : MUTED))
                  .child(std::string(kind_label(item.kind)));
        if (item.status)
            head.child(gui::div().text_color(rgb(DIM)).child(*item.status));
        if (!item.completed)
            head.child(gui::div().text_color(rgb(AMBER)).child(std::string("\u2026")));
        if (activity) {
            head.id(gui::ElementId("codex-row-toggle", n))
                .cursor_pointer()
                .on_click(
                    [control = std::weak_ptr(c.control), memory = std::weak_ptr(c.memory), owner = c.owner,
                        key = row.key](const gui::ClickEvent&, gui::Window&, gui::App& a) {
                        auto t = control.lock();
                        auto m = memory.lock();
                        if (!t || !m)
                            return;
                        if (!m->expanded.erase(key))
                            m->expanded.insert(key);
                        sync_transcript(*t, *m, a);
                        a.notify(owner);
                    });
        }
        el.child(std::move(head));
        if (open)
            el.child(gui::div().text_sm().text_color(rgb(TEXT)).child(
                activity && !item.text.empty() ? shown_text(item.text) : shown_text(item.text)));
        return el;
    }
    case RowKind::Submission: {
        if (!task || !task->pending_submission)
            return el;
        const auto& s = *task->pending_submission;
        el.child(gui::div()
                     .text_xs()
                     .text_color(rgb(MUTED))
                     .child("YOU \u00b7 " + std::string(state::name(s.status))))
            .child(gui::div().text_sm().text_color(rgb(TEXT)).child(shown_text(s.visible_text)));
        if (s.failure)
            el.child(gui::div().text_xs().text_color(rgb(0xE5534B)).child(*s.failure));
        return el;
    }
    case RowKind::Approval:
        if (!task)
            return el;
        return el.child(approval_card(c, *task, row));
    }
    return el;
}

// The composer takes the focus after a jump to the newest row only where this peer may write.
bool focus_composer_after_jump(const StageCtx& c, gui::Window& window, gui::App& app)
{
    const state::CodexViewState& shown = *c.control->servers();
    if (!shown.active_thread_id)
        return false;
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

bool sync_transcript(const control::TaskControl& control, StageMemory& memory, gui::App& app)
{
    ProjectionOptions options;
    options.show_developer_activity = control.settings().ui.show_developer_activity;
    options.presentation = control.settings().ui.chat_presentation;
    options.expanded = &memory.expanded;
    options.focused_request = control.focused_request();
    Projection projection = project(*control.servers(), control.servers().selected, options);
    memory.projected = true;
    return memory.transcript->reconcile(app, std::move(projection.context_key), std::move(projection.rows),
        std::move(projection.checkpoints));
}

gui::AnyElement task_body(std::shared_ptr<control::TaskControl> control, std::shared_ptr<StageMemory> memory,
    gui::EntityId owner, gui::App& app)
{
    StageCtx c { control, memory, owner };
    const state::CodexViewState& view = *control->servers();
    const bool show_activity = control->settings().ui.show_developer_activity;

    const state::CodexThreadState* task = nullptr;
    if (view.active_thread_id)
        if (auto found = view.threads.find(*view.active_thread_id); found != view.threads.end())
            task = &found->second;

    gui::Div body = gui::div().id("codex-task-body").flex_1().min_h_0().flex().flex_col().bg(rgb(STAGE_BG));

    gui::Div toggle = ui::chat::button("codex-developer-activity-toggle",
        show_activity ? "HIDE ACTIVITY" : "SHOW ACTIVITY", show_activity, false, false);
    toggle.w(px(132)).flex_none().on_click(
        [control = std::weak_ptr(c.control), memory = std::weak_ptr(c.memory), owner](
            const gui::ClickEvent&, gui::Window&, gui::App& a) {
            auto t = control.lock();
            auto m = memory.lock();
            if (!t || !m)
                return;
            t->settings_mut().ui.show_developer_activity = !t->settings().ui.show_developer_activity;
            t->persist_settings();
            sync_transcript(*t, *m, a);
            a.notify(owner);
        });
    body.child(gui::div()
                   .id("codex-task-toolbar")
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(px(8))
                   .p_x(px(14))
                   .h(px(40))
                   .border_b_1()
                   .border_color(rgb(RULE))
                   .child(gui::div()
                              .id("codex-task-title")
                              .flex_1()
                              .min_w_0()
                              .truncate()
                              .text_sm()
                              .text_color(rgb(MUTED))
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

    // Rows are projected when something changes them (task control asks through its host); the list
    // draws only the rows in view from the state as it is now.
    if (!memory->projected)
        sync_transcript(*control, *memory, app);
    TranscriptSurroundings around;
    around.owner = owner;
    around.render_row = [c](const TranscriptRow& row, size_t n, gui::Window&, gui::App&) {
        const state::CodexViewState& shown = *c.control->servers();
        return row_element(c, shown, row, n, projected_items(shown));
    };
    around.focus_after_jump = [c](gui::Window& w, gui::App& a) { return focus_composer_after_jump(c, w, a); };
    body.child(transcript_area(memory->transcript, std::move(around), app));

    // The composer keeps its inputs in its own entity; control keeps the draft.
    if (!memory->composer)
        memory->composer = make_composer(control, owner, app);
    body.child(gui::AnyElement(*memory->composer));
    return body;
}

} // namespace codex::view
