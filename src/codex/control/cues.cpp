/*
 * Turns normalized protocol events into cues about a conversation and into chimes for the user.
 * conversation_cue_before judges an event by the active turn id it is given, while
 * conversation_cue_after looks the thread up in a map of thread states and covers status changes
 * and resolved requests. notification_cue works separately and adds a source and a key to each
 * chime. The functions keep no state and change none, so the result depends on the caller passing
 * a turn id and thread map that fit the event.
 */
#include "codex/control/cues.hpp"

#include <algorithm>
#include <cctype>
#include <variant>

namespace json = platform::json;

namespace codex::control {
namespace {

using WireEvent = protocol::NormalizedEvent;

constexpr std::string_view ACTIVITY_TYPES[] = { "commandExecution", "fileChange", "mcpToolCall", "webSearch",
    "imageView", "collabToolCall", "collabAgentToolCall", "collaborationToolCall" };

// Null means the member is missing or is not a string; callers treat the two alike.
const std::string* text_member(const json::Value& object, std::string_view key)
{
    const json::Value* member = object.find(key);
    return member ? member->as_string() : nullptr;
}

bool cue_is_blank(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes must be compared first, because this form of std::equal reads as many characters
    // from b as a has.
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(),
            [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool waiting_on_human(const json::Value& status)
{
    const json::Value* flags = status.find("activeFlags");
    const json::Array* list = flags ? flags->as_array() : nullptr;
    if (!list)
        return false;
    return std::any_of(list->begin(), list->end(), [](const json::Value& flag) {
        const std::string* text = flag.as_string();
        return text && (*text == "waitingOnUserInput" || *text == "waitingOnApproval");
    });
}

// A missing type becomes an empty string, which matches none of the types the callers compare
// with.
std::string status_type(const json::Value& status)
{
    const std::string* type = text_member(status, "type");
    return type ? *type : std::string();
}

ConversationCue make_cue(const server::CodexServerId& server, std::string thread_id, CueKind kind)
{
    return ConversationCue { server, std::move(thread_id), kind, {}, false };
}

std::string request_key(const protocol::RequestId& id)
{
    if (const int64_t* number = id.as_integer())
        return std::to_string(*number);
    return *id.as_string();
}

} // namespace

// Looks for text in order: a "text" string, a "content" string, then a "content" array. A "text"
// member wins even when it is empty, and items other than agent messages give an empty string.
std::string visible_agent_item_text(const json::Value& item)
{
    const std::string* type = text_member(item, "type");
    if (!type || *type != "agentMessage")
        return {};
    if (const std::string* text = text_member(item, "text"))
        return *text;
    const json::Value* content = item.find("content");
    if (!content)
        return {};
    if (const std::string* text = content->as_string())
        return *text;
    const json::Array* parts = content->as_array();
    if (!parts)
        return {};
    std::string out;
    bool first = true;
    for (const json::Value& part : *parts) {
        const std::string* text = part.as_string();
        if (!text)
            text = text_member(part, "text");
        if (!text)
            continue;
        // The newline goes in front of later parts, and parts without text are skipped before this
        // point, so they leave no blank line. "a", an object without text and { "text": "b" } give
        // "a" and "b" on two lines.
        if (!first)
            out.push_back('\n');
        out.append(*text);
        first = false;
    }
    return out;
}

// Approval requests keep the thread id inside the request, so they need their own branch. The
// reasoning delta's id is returned without conversion to a string, and events with no thread_id
// member give nullopt.
std::optional<std::string> event_thread(const WireEvent& event)
{
    return std::visit(
        [](const auto& value) -> std::optional<std::string> {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, WireEvent::ApprovalRequest>)
                return value.request.thread_id();
            else if constexpr (std::is_same_v<T, WireEvent::ReasoningTextDelta>)
                return value.thread_id;
            else if constexpr (requires { value.thread_id; })
                return std::string(value.thread_id);
            else
                return std::nullopt;
        },
        event.value);
}

std::optional<ConversationCue> conversation_cue_before(const server::CodexServerId& server,
    const WireEvent& event, bool analysis_allowed, const std::optional<std::string>& active_turn)
{
    // False when no turn is active, so item events outside a turn give no cue.
    auto of_active_turn = [&](std::string_view turn) { return active_turn && *active_turn == turn; };
    if (auto* started = std::get_if<WireEvent::TurnStarted>(&event.value))
        return make_cue(server, started->thread_id, CueKind::ResponseStarted);
    if (auto* item = std::get_if<WireEvent::ItemStarted>(&event.value)) {
        const std::string* type = text_member(item->item, "type");
        if (!of_active_turn(item->turn_id) || !type
            || std::find(std::begin(ACTIVITY_TYPES), std::end(ACTIVITY_TYPES), *type)
                == std::end(ACTIVITY_TYPES))
            return std::nullopt;
        return make_cue(server, item->thread_id, CueKind::ResponseActivity);
    }
    if (auto* item = std::get_if<WireEvent::ItemCompleted>(&event.value)) {
        const std::string* type = text_member(item->item, "type");
        if (!of_active_turn(item->turn_id) || !type || *type != "agentMessage")
            return std::nullopt;
        ConversationCue cue = make_cue(server, item->thread_id, CueKind::ResponseText);
        cue.text = visible_agent_item_text(item->item);
        // The cue is sent even without text, but there is then nothing to analyse.
        cue.analyse = analysis_allowed && !cue.text.empty();
        return cue;
    }
    if (auto* delta = std::get_if<WireEvent::ItemDelta>(&event.value)) {
        if (delta->kind != protocol::DeltaKind::AgentMessage || !of_active_turn(delta->turn_id))
            return std::nullopt;
        ConversationCue cue = make_cue(server, delta->thread_id, CueKind::ResponseText);
        cue.text = delta->delta;
        // A delta of pure whitespace still passes its text on, so spacing between words survives,
        // but it is not marked for analysis.
        cue.analyse = analysis_allowed && !cue_is_blank(cue.text);
        return cue;
    }
    if (auto* completed = std::get_if<WireEvent::TurnCompleted>(&event.value)) {
        const std::string* id = text_member(completed->turn, "id");
        // A completion that names a turn must match the active one: "t2" is ignored while "t1" is
        // active. One without an id is accepted when no turn is active, as it cannot be matched to
        // one.
        if (id ? !of_active_turn(*id) : active_turn.has_value())
            return std::nullopt;
        const std::string* status = text_member(completed->turn, "status");
        CueKind kind = CueKind::ResponseCompleted;
        if (status && (*status == "interrupted" || *status == "cancelled"))
            kind = CueKind::ResponseStopped;
        else if (status && *status == "failed")
            kind = CueKind::ResponseFailed;
        return make_cue(server, completed->thread_id, kind);
    }
    if (auto* request = std::get_if<WireEvent::ApprovalRequest>(&event.value)) {
        if (!active_turn)
            return std::nullopt;
        return make_cue(server, request->request.thread_id(), CueKind::AwaitingHuman);
    }
    return std::nullopt;
}

std::optional<NotificationCue> notification_cue(const server::CodexServerId& server, const WireEvent& event,
    const std::optional<std::string>& active_turn, bool has_pending_requests)
{
    std::string source = "codex:" + server.display();
    if (auto* completed = std::get_if<WireEvent::TurnCompleted>(&event.value)) {
        const std::string* status = text_member(completed->turn, "status");
        // These endings make no completion chime. The comparison ignores case, so "Failed" is
        // silent too, and a turn without a status counts as completed.
        for (std::string_view failed : { "error", "failed", "aborted", "canceled", "cancelled" })
            if (status && equals_ignoring_case(*status, failed))
                return std::nullopt;
        const std::string* id = text_member(completed->turn, "id");
        // Uses the turn's own id, then the active turn, then a fixed word, so the key is not empty
        // for lack of an id.
        std::string key = id ? *id : active_turn.value_or("completed-turn");
        return NotificationCue { ChimeKind::Completion, source, completed->thread_id, key };
    }
    if (auto* changed = std::get_if<WireEvent::ThreadStatusChanged>(&event.value)) {
        std::string type = status_type(changed->status);
        // For turn "t1" this gives the same key, "t1", as a TurnCompleted event naming that turn,
        // so both reports of one ending can be recognised as the same.
        if (type == "idle" && active_turn)
            return NotificationCue { ChimeKind::Completion, source, changed->thread_id, *active_turn };
        // Pending requests hold this chime back because the ApprovalRequest branch gives one for
        // each request. The suffix keeps the key apart from the completion of the same turn:
        // "t1:waiting-input" against "t1".
        if (type == "active" && !has_pending_requests && waiting_on_human(changed->status) && active_turn)
            return NotificationCue { ChimeKind::InputRequest, source, changed->thread_id,
                *active_turn + ":waiting-input" };
        return std::nullopt;
    }
    if (auto* request = std::get_if<WireEvent::ApprovalRequest>(&event.value))
        return NotificationCue { ChimeKind::InputRequest, source, request->request.thread_id(),
            request_key(request->request.id()) };
    return std::nullopt;
}

std::optional<ConversationCue> conversation_cue_after(const server::CodexServerId& server,
    const WireEvent& event, const std::map<std::string, state::CodexThreadState, std::less<>>& threads)
{
    // A thread missing from the map gives null, and both callers then produce no cue.
    auto find = [&](const std::string& id) -> const state::CodexThreadState* {
        auto found = threads.find(id);
        return found == threads.end() ? nullptr : &found->second;
    };
    if (auto* changed = std::get_if<WireEvent::ThreadStatusChanged>(&event.value)) {
        const state::CodexThreadState* thread = find(changed->thread_id);
        if (!thread)
            return std::nullopt;
        std::string type = status_type(changed->status);
        // Waiting for a person is tested before the status type, so an idle thread with a pending
        // request is reported as AwaitingHuman and not as completed.
        if (!thread->pending_requests.empty() || waiting_on_human(changed->status))
            return make_cue(server, changed->thread_id, CueKind::AwaitingHuman);
        if (type == "idle")
            return make_cue(server, changed->thread_id, CueKind::ResponseCompleted);
        if (type == "active" && thread->current_turn_id)
            return make_cue(server, changed->thread_id, CueKind::ResponseStarted);
        if (type == "systemError")
            return make_cue(server, changed->thread_id, CueKind::ResponseFailed);
        return std::nullopt;
    }
    if (auto* resolved = std::get_if<WireEvent::ServerRequestResolved>(&event.value)) {
        const state::CodexThreadState* thread = find(resolved->thread_id);
        // With two requests pending, resolving one gives no cue. After the last, the cue says
        // whether the thread still has a turn to go on with or is done.
        if (!thread || !thread->pending_requests.empty())
            return std::nullopt;
        return make_cue(server, resolved->thread_id,
            thread->current_turn_id ? CueKind::ResponseStarted : CueKind::ResponseCompleted);
    }
    return std::nullopt;
}

} // namespace codex::control
