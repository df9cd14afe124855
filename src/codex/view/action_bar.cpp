/*
 * Builds the row of buttons shown under an agent reply, together with the plain data behind them:
 * detail rows, share plan, reply keys and the fork check. The block is rebuilt from current state
 * on each call, and its click handlers capture what they need by value, because they run after the
 * call has returned. Six of the buttons reach the response services through a weak pointer; the
 * fork button reaches the task control the same way. Whether a reply should have the row at all is
 * a separate test, which response_action_block does not repeat.
 */
#include "codex/view/action_bar.hpp"

#include "wire/compact_id.hpp"

#include "codex/view/reactions.hpp"
#include "collaboration/protocol.hpp"
#include "gui/element/elements.hpp"
#include "gui/kit/palette.hpp"
#include "platform/json/writer.hpp"
#include "ui/chat.hpp"

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

constexpr std::string_view bar_UNKNOWN_TASK = "unknown-task";

bool bar_blank(std::string_view text)
{
    // Empty text counts as blank too, since the search then finds nothing. The set is ASCII white
    // space, so a non-breaking space counts as text.
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

gui::Div bar_action_button(const char* name, size_t index, const char* icon, const char* label)
{
    // The name and the row index together form the element id, which keeps the same button
    // distinct across replies.
    return ui::chat::quiet_icon_button_with_hover(gui::ElementId(gui::SharedString(std::string(name)), index),
        gui::SharedString(std::string(icon)), gui::SharedString(std::string(label)), false, palette::RAISED,
        palette::ACCENT_BRIGHT);
}

// A click that reaches the services while they live, then redraws the owner.
template <class F> auto bar_with_services(const ResponseContext& response, gui::EntityId owner, F f)
{
    // Once the services are gone a click does nothing, not even a redraw. The closure is not
    // mutable, so f must be callable as const. The redraw follows the call so that it shows the
    // changed state.
    return [services = response.services, owner, f = std::move(f)](
               const gui::ClickEvent&, gui::Window&, gui::App& app) {
        if (auto locked = services.lock()) {
            f(*locked);
            app.notify(owner);
        }
    };
}

} // namespace

std::vector<std::pair<std::string, std::string>> response_detail_rows(const ResponseDetails& details)
{
    constexpr std::string_view unreported = "Unavailable (not reported)";
    auto or_unreported
        = [&](const std::optional<std::string>& value) { return value ? *value : std::string(unreported); };
    // Stays at the fallback both when no usage was reported and when it cannot be written as JSON.
    // Written usage is cut to a bound of 2048 to keep the row short.
    std::string usage(unreported);
    if (details.token_usage)
        if (auto written = platform::json::write(*details.token_usage))
            usage = state::bounded_head_tail(*written, 2048);
    return {
        { "SERVER", details.server },
        { "THREAD", details.thread_id },
        { "TURN", details.turn_id },
        { "ITEM", details.item_id },
        { "CURRENT TASK MODEL", or_unreported(details.model) },
        { "CURRENT TASK EFFORT", or_unreported(details.effort) },
        { "STATUS", or_unreported(details.status) },
        { "AUTHORITATIVE", details.authoritative ? "true" : "false" },
        { "TASK TOKEN USAGE", usage },
    };
}

// Has three outcomes: outside a room, a notice and the popup; text that fails validation, a notice
// without asking for the popup; otherwise a preview and the popup.
SharePlan plan_share(
    std::string_view text, collaboration::protocol::SharedCodexAttribution attribution, bool in_room)
{
    SharePlan plan;
    if (!in_room) {
        plan.notice = std::string(SHARE_JOIN_ROOM_TEXT);
        plan.open_popup = true;
        return plan;
    }
    // Trimming comes first so that surrounding white space does not use up the byte limit.
    // Validation then judges the shortened text, the very text that goes into the preview.
    std::string bounded
        = state::bounded_head_tail(collaboration::protocol::trim_white_space(text), SHARE_BYTE_LIMIT);
    if (!collaboration::protocol::validate_message_text(bounded)) {
        plan.notice = std::string(SHARE_TOO_LARGE_TEXT);
        return plan;
    }
    plan.preview = control::SharePreview { std::move(bounded), std::move(attribution) };
    plan.open_popup = true;
    return plan;
}

// Gives one reply two keys. With server display "srv", thread "t1", turn "u2" and item "i3", the
// message key is "codex:srv:t1:u2:i3", used to match copy and speech state; the reaction key keeps
// the same parts as separate fields.
ReplyKeys reply_keys(
    const server::CodexServerId& server, std::string_view thread, const state::CodexTimelineItem& item)
{
    std::string shown = server.display();
    return { "codex:" + shown + ":" + std::string(thread) + ":" + item.turn_id + ":" + item.id,
        { server, std::string(thread), item.turn_id, item.id } };
}

// A reply still being streamed is not completed and so gets no buttons. The text scan comes last,
// after the cheap tests.
bool has_response_actions(const state::CodexTimelineItem& item)
{
    return item.kind == state::CodexItemKind::AgentMessage && item.completed && !bar_blank(item.text);
}

bool fork_allowed(const control::TaskControl& control, bool in_room)
{
    const state::CodexViewState& view = *control.servers();
    if (view.runtime_state != state::RuntimeState::Ready)
        return false;
    // Creations and a takeover still in progress count as tasks, so that requests not yet finished
    // cannot push the total past the limit.
    uint64_t used = view.controlled_thread_ids.size();
    const uint64_t creations = control.pending_creations();
    // Unsigned addition wraps, and a sum smaller than one operand reveals it: UINT64_MAX - 1 plus
    // 3 gives 1, so the total is pinned to UINT64_MAX instead. The takeover step skips that value,
    // as adding one would wrap to 0 and pass the limit test.
    used = used + creations < used ? UINT64_MAX : used + creations;
    if (control.pending_takeover() && used != UINT64_MAX)
        ++used;
    // The fork needs a slot of its own, so a total equal to the limit is already too many, while
    // one below it still passes.
    if (used >= control::TASK_LIMIT)
        return false;
    return control.servers().selected.is_local() || in_room;
}

gui::AnyElement response_action_block(const std::shared_ptr<control::TaskControl>& control,
    const ResponseContext& response, const std::string& thread, const state::CodexTimelineItem& item,
    size_t index, gui::EntityId owner, gui::SharedString text)
{
    const server::CodexServerId& server = control->servers().selected;
    // The placeholder stands in for an empty thread in the keys, the share attribution, the
    // details and the fork request alike, so they all agree.
    const std::string task = thread.empty() ? std::string(bar_UNKNOWN_TASK) : thread;
    const ReplyKeys keys = reply_keys(server, task, item);
    const ResponseState& st = response.state;
    // The state holds a single key for each of these, so marking another reply as copied or
    // speaking returns this one to its normal icon and label.
    const bool copied = st.copied_key == keys.message;
    const bool speaking = st.speaking_key == keys.message;
    // One copy for the four actions that take the reply, at most: a long reply is megabytes, built every
    // frame.
    if (text.empty())
        text = gui::SharedString(item.text);

    gui::Div copy = bar_action_button("codex-copy-agent-message", index,
        copied ? "activity/chat-check.svg" : "activity/chat-copy.svg",
        copied ? "Copied" : "Copy Codex response");
    copy.on_click(bar_with_services(response, owner,
        [key = keys.message, text](ResponseServices& s) { s.copy_message(key, text.str()); }));

    gui::Div speech = bar_action_button("codex-speech-agent-message", index,
        speaking ? "activity/chat-volume-stop.svg" : "activity/chat-volume.svg",
        speaking ? "Stop reading" : "Read Codex response aloud");
    speech.on_click(bar_with_services(response, owner,
        [key = keys.message, text](ResponseServices& s) { s.toggle_speech(key, text.str()); }));

    gui::Div react = bar_action_button(
        "codex-react-agent-message", index, "activity/chat-reaction.svg", "React locally with emoji");
    react.aria_expanded(st.picker_target == keys.reaction);
    react.on_click(bar_with_services(
        response, owner, [key = keys.reaction](ResponseServices& s) { s.toggle_reaction_picker(key); }));

    gui::Div share = bar_action_button(
        "codex-share-agent-message", index, "activity/collaboration-share.svg", "Share to human chat");
    // The attribution and room membership are those of the moment the block was built, but
    // trimming and validation wait for the click, which keeps that work out of each frame.
    share.on_click(bar_with_services(response, owner,
        [text, attribution = collaboration::protocol::SharedCodexAttribution { server, task, item.id },
            in_room = st.in_room](
            ResponseServices& s) { s.share(plan_share(text.str(), attribution, in_room)); }));

    gui::Div export_button = bar_action_button("codex-export-agent-message", index,
        "activity/chat-download.svg", "Export Codex response as Markdown");
    export_button.on_click(bar_with_services(response, owner,
        [title = "Codex response " + app::compact_codex_id(item.turn_id), text](
            ResponseServices& s) { s.export_markdown(title, text.str()); }));

    // Model, effort and token usage start empty and are filled from the thread if it is found;
    // otherwise their rows say they were not reported.
    ResponseDetails details { server.display(), task, item.turn_id, item.id, std::nullopt, std::nullopt,
        item.status, true, std::nullopt };
    if (auto found = control->servers()->threads.find(task); found != control->servers()->threads.end()) {
        // These are the thread's present values, not those in force when the reply was written,
        // hence the "CURRENT" in the row labels.
        details.model = found->second.model;
        details.effort = found->second.reasoning_effort;
        details.token_usage = found->second.token_usage;
    }
    gui::Div details_button = bar_action_button(
        "codex-details-agent-message", index, "activity/chat-details.svg", "See Codex response details");
    details_button.on_click(bar_with_services(
        response, owner, [details = std::move(details)](ResponseServices& s) { s.show_details(details); }));

    // A fork that may not be asked looks the same and does nothing.
    gui::Div fork = bar_action_button(
        "codex-fork-agent-message", index, "activity/chat-fork.svg", "Fork Codex task from this response");
    // Decided while building, so a change in the limit, runtime state or room takes effect at the
    // next rebuild. The weak pointer keeps an old handler from holding the task control alive.
    if (fork_allowed(*control, st.in_room))
        fork.on_click([control = std::weak_ptr(control), task, turn = item.turn_id, owner](
                          const gui::ClickEvent&, gui::Window&, gui::App& app) {
            if (auto locked = control.lock()) {
                locked->fork_task(task, turn);
                app.notify(owner);
            }
        });

    gui::Div actions = gui::div()
                           .id(gui::ElementId("codex-agent-message-actions", index))
                           .role(gui::Role::Group)
                           .aria_label("Codex response actions")
                           .flex()
                           .flex_row()
                           .flex_wrap()
                           .justify_start()
                           .gap(gui::px(2));
    // The order of these calls is the order of the buttons in the row, which wraps when space is
    // short.
    actions.child(std::move(copy))
        .child(std::move(speech))
        .child(std::move(react))
        .child(std::move(share))
        .child(std::move(export_button))
        .child(std::move(details_button))
        .child(std::move(fork));

    gui::Div block = gui::div()
                         .id(gui::ElementId("codex-agent-message-action-block", index))
                         .flex()
                         .flex_col()
                         .items_start()
                         .gap(gui::px(4))
                         .child(std::move(actions));
    // With no chips to show, no child is added, so the column gap leaves no empty space below the
    // buttons.
    if (std::optional<gui::AnyElement> chips = reaction_row(response, keys.reaction, index, owner))
        block.child(std::move(*chips));
    return gui::AnyElement(std::move(block));
}

} // namespace codex::view
