// What a Codex event means to the people watching: a chime when a turn ends or a task needs them, and an
// observation for the Conversation Brain. Pure functions of an event and the task's facts around it.
#pragma once

#include "codex/protocol/events.hpp"
#include "codex/state.hpp"
#include "wire/server.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace codex::control {

enum class CueKind : uint8_t {
    ResponseStarted,
    ResponseText,
    ResponseActivity,
    AwaitingHuman,
    ResponseCompleted,
    ResponseStopped,
    ResponseFailed,
};

struct ConversationCue {
    server::CodexServerId server_id = server::CodexServerId::local();
    std::string thread_id;
    CueKind kind = CueKind::ResponseStarted;
    /// `ResponseText` only.
    std::string text;
    /// The text may be read for meaning (the Brain's semantic setting was on and the text is not blank).
    bool analyse = false;

    bool operator==(const ConversationCue&) const = default;
};

enum class ChimeKind : uint8_t { Completion, InputRequest };

struct NotificationCue {
    ChimeKind kind = ChimeKind::Completion;
    /// "codex:LOCAL" or "codex:REMOTE:{profile}".
    std::string source;
    std::string thread_id;
    /// The same key chimes once.
    std::string key;

    bool operator==(const NotificationCue&) const = default;
};

/// Before the event is applied; `active_turn` is the thread's turn before it.
std::optional<ConversationCue> conversation_cue_before(const server::CodexServerId& server,
    const protocol::NormalizedEvent& event, bool analysis_allowed,
    const std::optional<std::string>& active_turn);
std::optional<NotificationCue> notification_cue(const server::CodexServerId& server,
    const protocol::NormalizedEvent& event, const std::optional<std::string>& active_turn,
    bool has_pending_requests);
/// After the event is applied, from the server's threads as they are now.
std::optional<ConversationCue> conversation_cue_after(const server::CodexServerId& server,
    const protocol::NormalizedEvent& event,
    const std::map<std::string, state::CodexThreadState, std::less<>>& threads);

/// What a reader sees of an agent message item as the App Server sends it: its "text" string, else its
/// "content" string, else the strings of its "content" array (an element's own, or an object's "text")
/// joined by line feeds; empty for any other item. Not trimmed or bounded.
std::string visible_agent_item_text(const platform::json::Value& item);

/// The thread an event concerns, when it names one.
std::optional<std::string> event_thread(const protocol::NormalizedEvent& event);

} // namespace codex::control
