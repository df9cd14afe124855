// The native chat's two side panels of the main window: the sidebar (context budget note, model
// catalogue, session) and the context panel (the brain state the chat adds to its prompts). The window
// frames them; both read the chat view and keep nothing.
#pragma once

#include "chat/app/brain_desk.hpp"
#include "chat/view/view.hpp"

#include <string>

namespace chat_view {

gui::AnyElement native_sidebar(const gui::Entity<ChatView>& view, const gui::App& app);
/// `card` heads the column: the Conversation Brain card of the shown conversation.
gui::AnyElement native_context(const gui::Entity<ChatView>& view, const gui::App& app, gui::AnyElement card,
    const chat::BrainChatContext& context);

/// "HIGH / FOCUSED" above 0.65, "MEDIUM / ACTIVE" above 0.3, else "LOW / RESTING".
std::string field_classification(float level);

} // namespace chat_view
