/*
 * Builds the card that asks the user to answer a pending request, and turns clicks and keys on it
 * into calls on task control. `approval_card` reads the control's state once per build, picks the
 * buttons by the kind of request and adds the notices that apply. Buttons and card keys go through
 * `run`, which performs the answer and then notifies the owner, so that the card is built again
 * from the new state. Nothing about an answer is kept here: the armed session grant, the answer in
 * flight and the chosen options are all read back from control. The keys in `key_answer` and the
 * buttons in `approval_card` describe the same answers twice and have to be changed together.
 */
#include "codex/view/approval_card.hpp"

#include "wire/compact_id.hpp"

#include "codex/view/summaries.hpp"
#include "gui/element/elements.hpp"
#include "gui/input/keystroke.hpp"
#include "gui/kit/palette.hpp"
#include "ui/chat.hpp"
#include "ui/codex.hpp"

#include <functional>
#include <variant>

namespace palette = gui::kit::palette;

namespace codex::view {

namespace {

namespace json = platform::json;
using gui::px;
using gui::rgb;
using Request = protocol::CodexApprovalRequest;
using Decision = protocol::ApprovalDecision;

// Bounds the whole joined text, the request's own body and the "Proposed changes" heading
// included, not the diff alone.
constexpr size_t PROPOSED_CHANGES_LIMIT = 4096;

using Action = std::function<void(control::TaskControl&)>;

// What a handler needs once the build is over; each handler holds its own copy.
struct Card {
    // Weak, so that handlers left in a drawn frame don't keep the control alive.
    std::weak_ptr<control::TaskControl> control;
    gui::EntityId owner = 0;
    // A snapshot from the build: the card has to be built again before a change of lease or of the
    // answer in flight shows in it.
    bool locked = false;
};

// Does nothing when the control is already gone. The notification comes after the action, so that
// the rebuild it asks for sees the action's result.
void run(const Card& card, const Action& action, gui::App& app)
{
    if (auto held = card.control.lock()) {
        action(*held);
        app.notify(card.owner);
    }
}

// A held key is refused because its repeats would count as further activations: holding A would
// arm a session grant and then confirm it. Modifiers are refused so that combinations such as
// Ctrl+A or Ctrl+N keep their own meaning and don't answer the request.
bool plain(const gui::KeyDownEvent& event)
{
    return !event.is_held && event.keystroke.modifiers == gui::Modifiers {};
}

// A card button: a click or, while it has the focus, Enter or Space. A disabled one has no handlers.
gui::Div card_button(const Card& card, std::string id, std::string label, float width, bool active,
    bool disabled, Action action, std::string_view key = {})
{
    gui::Div button
        = ui::chat::button(gui::ElementId(std::move(id)), std::move(label), active, false, disabled);
    // At least the card's width for its kind, wider when the label needs it: a label is never cut.
    button.w(gui::auto_).min_w(px(width)).flex_none().whitespace_nowrap();
    // Returning here also leaves out the key shortcut, so a disabled button doesn't announce a key
    // that would do nothing.
    if (disabled)
        return button;
    // The card's own key for this answer (see `key_answer`), for assistive technology.
    if (!key.empty())
        button.aria_keyshortcuts(gui::SharedString(std::string(key)));
    // Both handlers capture by value, since they run long after this call's arguments are gone.
    button.on_click(
        [card, action](const gui::ClickEvent&, gui::Window&, gui::App& app) { run(card, action, app); });
    // Keys other than Enter and Space return before the event is stopped, which leaves Y, A, N and
    // Escape to the card's own handler while a button has the focus.
    button.on_key_down([card, action](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
        if (!plain(event) || (event.keystroke.key != "enter" && event.keystroke.key != "space"))
            return;
        // Consumes the key, so that one press isn't also acted on by default handling or by an
        // element further out.
        window.prevent_default();
        app.stop_propagation();
        run(card, action, app);
    });
    return button;
}

gui::Div notice(std::string id, std::string text, uint32_t color)
{
    return gui::div()
        .id(gui::ElementId(std::move(id)))
        .text_xs()
        .text_color(rgb(color))
        .child(std::move(text));
}

// A file change's body shows the proposed diff when the item is loaded in its task.
std::string with_proposed_changes(
    const control::TaskControl& control, const Request::FileChange& request, std::string body)
{
    // Falls back to the unchanged body when the task isn't loaded, the item isn't in it, or the
    // item has no text to show. The request is still answerable then, just without its diff.
    const state::CodexViewState& view = *control.servers();
    auto task = view.threads.find(request.thread_id);
    if (task == view.threads.end())
        return body;
    for (const state::CodexTimelineItem& item : task->second.items) {
        if (item.id != request.item_id)
            continue;
        // The first item with the requested id decides: if it is of another kind or empty, the
        // search doesn't go on to later items.
        if (item.kind != state::CodexItemKind::FileChange || item.text.empty())
            return body;
        // The cut is made after joining, so for a long diff the body stays at the kept head and
        // the middle is what goes missing.
        return state::bounded_head_tail(body + "\nProposed changes:\n" + item.text, PROPOSED_CHANGES_LIMIT);
    }
    return body;
}

// Expects answers shaped as question id, then "answers", then a list, and compares the list's
// first entry. With {"q1": {"answers": ["Yes"]}}, question "q1" and label "Yes" give true, "No"
// gives false. A missing or differently typed step counts as not chosen, so null `answers` is
// fine.
bool chosen(const json::Value* answers, const std::string& question, const std::string& label)
{
    const json::Value* entry = answers ? answers->find(question) : nullptr;
    const json::Value* list = entry ? entry->find("answers") : nullptr;
    const json::Array* array = list ? list->as_array() : nullptr;
    return array && !array->empty() && array->front().as_string() && *array->front().as_string() == label;
}

// The key answer of a focused card, when the key means one for this kind of request.
std::optional<Action> key_answer(const Request& request, const std::string& thread, std::string_view key)
{
    // Copied into the returned action together with the thread, so the action doesn't depend on
    // the request's lifetime.
    const protocol::RequestId id = request.id();
    auto fixed = [thread, id](Decision decision) -> Action {
        return [thread, id, decision](control::TaskControl& t) { t.answer_fixed(thread, id, decision); };
    };
    if (std::holds_alternative<Request::Command>(request.value)
        || std::holds_alternative<Request::FileChange>(request.value)) {
        if (key == "y")
            return fixed(Decision::Accept);
        if (key == "a")
            return fixed(Decision::AcceptForSession);
        if (key == "n")
            return fixed(Decision::Decline);
        if (key == "escape")
            return fixed(Decision::Cancel);
    } else if (std::holds_alternative<Request::Permissions>(request.value)) {
        // No Escape for this kind: its buttons offer two grants and a decline, and no cancel.
        auto permission = [thread, id](bool grant, protocol::PermissionScope scope) -> Action {
            return [thread, id, grant, scope](
                       control::TaskControl& t) { t.answer_permission(thread, id, grant, scope); };
        };
        if (key == "y")
            return permission(true, protocol::PermissionScope::Turn);
        if (key == "a")
            return permission(true, protocol::PermissionScope::Session);
        // The call takes a scope even for a refusal; Turn is passed here and by the DECLINE button
        // alike.
        if (key == "n")
            return permission(false, protocol::PermissionScope::Turn);
    } else if (const auto* mcp = std::get_if<Request::McpElicitation>(&request.value)) {
        // A form gets no Y, just as its card has no ACCEPT button; otherwise the key would accept
        // fields nobody filled in.
        if (key == "y" && mcp->mode != "form")
            return fixed(Decision::Accept);
        if (key == "n")
            return fixed(Decision::Decline);
        if (key == "escape")
            return fixed(Decision::Cancel);
    }
    // Reached for unmapped keys and for user-input requests, which are answered through their
    // buttons alone. The caller then leaves the event untouched.
    return std::nullopt;
}

} // namespace

// The prefix keeps the two kinds of id apart: integer 7 gives "i-7", while the text "7" gives a
// key that starts with "s-". An id that is not an integer must be text, because the pointer is
// dereferenced unchecked.
std::string request_element_key(const protocol::RequestId& id)
{
    if (const int64_t* number = id.as_integer())
        return "i-" + std::to_string(*number);
    return "s-" + app::compact_codex_id(*id.as_string());
}

// `approval_card` relies on this check: it dereferences each question's "id" and "options" without
// testing them again. An absent or non-boolean "isSecret" or "isOther" counts as false. One
// question that fails makes the whole request unanswerable, since the answers are submitted
// together.
bool user_input_answerable(const Request::UserInput& request)
{
    if (request.questions.empty())
        return false;
    for (const json::Value& question : request.questions) {
        const json::Value* id = question.find("id");
        const json::Value* secret = question.find("isSecret");
        const json::Value* other = question.find("isOther");
        const json::Value* options = question.find("options");
        const json::Array* list = options ? options->as_array() : nullptr;
        if (!id || !id->as_string() || (secret && secret->as_bool() == true)
            || (other && other->as_bool() == true) || !list || list->empty())
            return false;
    }
    return true;
}

gui::AnyElement approval_card(const std::shared_ptr<control::TaskControl>& control, gui::EntityId owner,
    const protocol::CodexApprovalRequest& request, size_t ordinal)
{
    const protocol::RequestId id = request.id();
    const std::string thread = request.thread_id();
    const std::string key = request_element_key(id);
    ApprovalCopy copy = approval_copy(request);
    if (const auto* file = std::get_if<Request::FileChange>(&request.value))
        copy.body = with_proposed_changes(*control, *file, std::move(copy.body));
    // The card doesn't count presses. The session button sends the same call both times, and
    // control's focused request tells whether the first has happened; when it is this one, the
    // label changes to CONFIRM SESSION and the notice appears.
    const bool armed = control->focused_request() == id;
    const bool in_flight = control->answer_in_flight(id);
    // Authority is asked for the selected server and the request's thread.
    const bool writable = control->write_authorized(control->servers().selected, thread);
    const Card card { control, owner, in_flight || !writable };
    const auto* mcp = std::get_if<Request::McpElicitation>(&request.value);
    const bool form_mode = mcp && mcp->mode == "form";
    const auto* input = std::get_if<Request::UserInput>(&request.value);
    const bool unsupported_input = input && !user_input_answerable(*input);

    // The outer lambda may capture by reference because it is used within this call; the inner one
    // runs later and so copies what it needs.
    auto fixed = [&](Decision decision) -> Action {
        return [thread, id, decision](control::TaskControl& t) { t.answer_fixed(thread, id, decision); };
    };
    // The final `true` means declining; SUBMIT ANSWERS makes the same call with `false`.
    auto decline_input = [&] {
        return card_button(card, "codex-user-input-decline-" + key, "DECLINE / NO ANSWER", 154, false,
            card.locked, [thread, id](control::TaskControl& t) { t.submit_user_input(thread, id, true); });
    };

    std::vector<gui::Div> buttons;
    if (std::holds_alternative<Request::Command>(request.value)
        || std::holds_alternative<Request::FileChange>(request.value)) {
        const std::string prefix = "codex-approval-choice-" + key + "-";
        buttons.push_back(card_button(
            card, prefix + "0", "ACCEPT ONCE", 112, false, card.locked, fixed(Decision::Accept), "y"));
        buttons.push_back(card_button(card, prefix + "1", armed ? "CONFIRM SESSION" : "ACCEPT SESSION", 112,
            armed, card.locked, fixed(Decision::AcceptForSession), "a"));
        buttons.push_back(card_button(
            card, prefix + "2", "DECLINE", 112, false, card.locked, fixed(Decision::Decline), "n"));
        buttons.push_back(card_button(
            card, prefix + "3", "CANCEL", 112, false, card.locked, fixed(Decision::Cancel), "escape"));
    } else if (std::holds_alternative<Request::Permissions>(request.value)) {
        const std::string prefix = "codex-permission-choice-" + key + "-";
        auto permission = [&](bool grant, protocol::PermissionScope scope) -> Action {
            return [thread, id, grant, scope](
                       control::TaskControl& t) { t.answer_permission(thread, id, grant, scope); };
        };
        buttons.push_back(card_button(card, prefix + "0", "GRANT TURN", 118, false, card.locked,
            permission(true, protocol::PermissionScope::Turn), "y"));
        buttons.push_back(card_button(card, prefix + "1", armed ? "CONFIRM SESSION" : "GRANT SESSION", 118,
            armed, card.locked, permission(true, protocol::PermissionScope::Session), "a"));
        buttons.push_back(card_button(card, prefix + "2", "DECLINE", 118, false, card.locked,
            permission(false, protocol::PermissionScope::Turn), "n"));
    } else if (mcp) {
        // Each answer keeps its number whether or not ACCEPT is there, so a form's ids start at 1.
        const std::string prefix = "codex-mcp-choice-" + key + "-";
        // A form's typed fields cannot be filled here, so accepting one is never offered.
        if (!form_mode)
            buttons.push_back(card_button(
                card, prefix + "0", "ACCEPT", 96, false, card.locked, fixed(Decision::Accept), "y"));
        buttons.push_back(card_button(
            card, prefix + "1", "DECLINE", 96, false, card.locked, fixed(Decision::Decline), "n"));
        buttons.push_back(card_button(
            card, prefix + "2", "CANCEL", 96, false, card.locked, fixed(Decision::Cancel), "escape"));
    } else if (input && !unsupported_input) {
        // Null `answers` makes `complete` false from the start, and the short circuit below then
        // keeps it from being dereferenced. With two questions and an answer for the first alone,
        // `complete` stays true after the first pass and turns false on the second, so SUBMIT
        // stays disabled.
        const json::Value* answers = control->user_input_answers(id);
        bool complete = answers != nullptr;
        for (size_t i = 0; i < input->questions.size(); ++i) {
            const json::Value& question = input->questions[i];
            // Both this and the options below are dereferenced on the strength of
            // `user_input_answerable`, which this branch requires.
            const std::string question_id = *question.find("id")->as_string();
            complete = complete && answers->find(question_id) != nullptr;
            const json::Array& options = *question.find("options")->as_array();
            for (size_t j = 0; j < options.size(); ++j) {
                const json::Value* label = options[j].find("label");
                // An option without a text label gets no button but still uses up its index: with
                // the middle of three options unlabelled, the ids end in 0 and 2.
                if (!label || !label->as_string())
                    continue;
                const std::string text = *label->as_string();
                buttons.push_back(card_button(card,
                    "codex-user-input-choice-" + key + "-" + std::to_string(i) + "-" + std::to_string(j),
                    text, 140, chosen(answers, question_id, text), card.locked,
                    [thread, id, question_id, text](control::TaskControl& t) {
                        t.choose_user_input_option(thread, id, question_id, text);
                    }));
            }
        }
        buttons.push_back(card_button(card, "codex-user-input-submit-" + key, "SUBMIT ANSWERS", 132, false,
            card.locked || !complete,
            [thread, id](control::TaskControl& t) { t.submit_user_input(thread, id, false); }));
        buttons.push_back(decline_input());
    } else if (input) {
        // The request can't be answered by picking options, so declining is the one way out that
        // the card offers.
        buttons.push_back(decline_input());
    }

    gui::Div body = ui::codex::timeline_body(true)
                        .id(gui::ElementId("codex-approval", ordinal))
                        .role(gui::Role::Group)
                        .aria_label("Codex approval required: " + copy.heading)
                        .focusable()
                        // The keys act on the focused card, so the focus shows however it came.
                        .focus([](gui::Style& st) { st.border_color(rgb(palette::ACCENT)); })
                        .gap(px(8))
                        .p(px(12))
                        .border_1()
                        .border_color(rgb(palette::WARNING))
                        .rounded(px(8))
                        .bg(rgb(palette::SURFACE))
                        .child(gui::div().text_xs().text_color(rgb(palette::WARNING)).child(copy.heading))
                        .child(gui::div().text_sm().text_color(rgb(palette::TEXT)).child(copy.body));
    // The notices are independent of each other and can appear together, for instance when an
    // answer is in flight and the lease is held elsewhere.
    if (in_flight)
        body.child(notice("codex-request-pending-resolution-" + key,
            "Response queued. Awaiting App Server confirmation.", palette::TEXT_SECONDARY));
    if (!writable)
        body.child(notice("codex-request-controller-required-" + key,
            "Only the current cooperative controller lease holder may answer this request.",
            palette::WARNING));
    if (form_mode)
        body.child(notice("codex-mcp-form-unsupported-" + key,
            "Form-mode MCP input is shown for scope review but cannot be accepted until its typed fields are "
            "represented. Decline or cancel safely.",
            palette::DANGER));
    if (unsupported_input)
        body.child(notice("codex-user-input-unsupported-" + key,
            "This secret, free-form, or custom-answer prompt cannot be represented safely in the compact "
            "client. "
            "Decline without supplying an answer.",
            palette::DANGER));
    if (armed)
        body.child(notice("codex-session-confirmation-" + key,
            "Session-wide permission requires a second explicit activation.", palette::WARNING));
    gui::Div row = gui::div().flex().flex_row().flex_wrap().gap(px(6));
    for (gui::Div& button : buttons)
        row.child(std::move(button));
    body.child(std::move(row));

    // A locked card gets no key handler, matching its disabled buttons; without this test the keys
    // would get round the lock. The request is captured by value because the handler outlives the
    // caller's reference.
    if (!card.locked)
        body.on_key_down([card, request](const gui::KeyDownEvent& event, gui::Window& window, gui::App& app) {
            if (!plain(event))
                return;
            // Looked up before the event is consumed, so that a key with no meaning here, such as
            // Tab, goes on to its usual handling.
            auto action = key_answer(request, request.thread_id(), event.keystroke.key);
            if (!action)
                return;
            window.prevent_default();
            app.stop_propagation();
            run(card, *action, app);
        });
    return body;
}

} // namespace codex::view
