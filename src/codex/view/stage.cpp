#include "codex/view/stage.hpp"

#include "codex/view/approval_card.hpp"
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
        if (!items || row.index >= items->size())
            return el;
        const state::CodexTimelineItem& item = (*items)[row.index];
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
                .on_click(act(c, [memory = c.memory, key = row.key](control::TaskControl&) {
                    if (!memory->expanded.erase(key))
                        memory->expanded.insert(key);
                }));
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
    case RowKind::Approval: {
        if (!task || !row.request_id)
            return el;
        auto request = task->pending_requests.find(*row.request_id);
        if (request == task->pending_requests.end())
            return el;
        return el.child(approval_card(c.control, c.owner, request->second, row.position));
    }
    }
    return el;
}

} // namespace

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
    body.capture_key_down([control = std::weak_ptr(control), owner](
                              const gui::KeyDownEvent& event, gui::Window& window, gui::App& a) {
        auto locked = control.lock();
        if (!locked || !handle_codex_key_down(*locked, event.keystroke))
            return;
        window.prevent_default();
        a.stop_propagation();
        a.notify(owner);
    });

    gui::Div toggle = ui::chat::button("codex-developer-activity-toggle",
        show_activity ? "HIDE ACTIVITY" : "SHOW ACTIVITY", show_activity, false, false);
    toggle.w(px(132)).flex_none().on_click(act(c, [](control::TaskControl& t) {
        t.settings_mut().ui.show_developer_activity = !t.settings().ui.show_developer_activity;
        t.persist_settings();
    }));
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

    ProjectionOptions options;
    options.show_developer_activity = show_activity;
    options.presentation = control->settings().ui.chat_presentation;
    options.expanded = &memory->expanded;
    options.focused_request = control->focused_request();
    Projection projection = project(view, control->servers().selected, options);
    const std::vector<state::CodexTimelineItem>* items = projected_items(view);

    gui::Div transcript = gui::div()
                              .id("codex-transcript")
                              .flex_1()
                              .min_h_0()
                              .overflow_y_scroll()
                              .flex()
                              .flex_col()
                              .p_y(px(8));
    for (size_t n = 0; n < projection.rows.size(); ++n)
        transcript.child(row_element(c, view, projection.rows[n], n, items));
    body.child(std::move(transcript));

    // The composer keeps its inputs in its own entity; control keeps the draft.
    if (!memory->composer)
        memory->composer = make_composer(control, owner, memory->emoji, app);
    body.child(gui::AnyElement(*memory->composer));
    return body;
}

} // namespace codex::view
