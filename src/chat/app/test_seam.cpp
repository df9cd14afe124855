/*
 * Generates a conversation, writes it over the active one in the desk's store and has the chat
 * state load it. Each text follows from its index alone, so equal counts give equal transcripts.
 * Message ids restart at "seed-0" on each call, while the conversation keeps its own id and
 * session id.
 */
#include "chat/app/test_seam.hpp"

#include "chat/app/chat_desk.hpp"

#include <string>

namespace app {

namespace {

constexpr const char* SEED_TOPICS[] = { "the visual cortex load", "why attention spikes after a stimulus",
    "a short plan for the next experiment", "how the auditory region settles", "the language signal field" };

// Topics repeat after five messages. For a reply, index % 3 gives 0, 2 or 4 extra sentences: reply
// 1 gets two, reply 3 none and reply 5 four.
std::string seed_text(size_t index, bool reply)
{
    std::string topic = SEED_TOPICS[index % std::size(SEED_TOPICS)];
    if (!reply)
        return "Message " + std::to_string(index) + ": tell me about " + topic + ".";
    std::string text
        = "Reply " + std::to_string(index) + ": " + topic + " rises and falls with the stimulus.";
    // Every third reply runs to several lines, so rows differ in height as real ones do.
    for (size_t line = 0; line < (index % 3) * 2; ++line)
        text += " The field keeps its shape while the region cools, and the next signal starts from there.";
    return text;
}

} // namespace

void seed_native_chat(ChatDesk& desk, const ChatSeed& seed)
{
    if (!desk.chat)
        desk.initialize_chat();
    NativeChatState& chat = *desk.chat;
    std::vector<chat::ChatMessage> messages;
    messages.reserve(seed.messages);
    for (size_t i = 0; i < seed.messages; ++i) {
        chat::ChatMessage message;
        message.id = "seed-" + std::to_string(i);
        message.role = i % 2 == 0 ? chat::ChatRole::User : chat::ChatRole::Assistant;
        message.text = seed_text(i, message.role == chat::ChatRole::Assistant);
        messages.push_back(std::move(message));
    }
    // The messages go in before refresh_title, which reads the first prompt from them. With zero
    // messages the title falls back to NEW_CHAT_TITLE.
    chat.store.active().messages = messages;
    chat.store.active().refresh_title();
    chat.load_active_conversation();
    chat.rebuild_prompt_history();
    // Without this flag the models, the selection and the status stay as they were. The selected
    // id has to name an entry of the list set here.
    if (seed.ready_session) {
        chat.models = {
            { "orvilan-large", "ORVILAN Large", "ORVILAN", "orvilan", true, 200000, "",
                { "reasoning", "code" } },
            { "orvilan-small", "ORVILAN Small", "ORVILAN", "orvilan", false, 32000, "", {} },
            { "open-mixer", "Open Mixer", "Open Models", "open", false, std::nullopt, "", { "fast" } },
        };
        chat.selected_model_id = "orvilan-large";
        chat.ui_status = ChatUiStatus::Ready;
        chat.auth_mode = chat::AuthMode::Authenticated;
        chat.status = "Ready";
    }
    if (seed.saved_prompts)
        chat.saved_prompts = {
            { "p-1", "Refactor", "Refactor the region loader so that it reads once.", "", "" },
            { "p-2", "Plan", "Write a plan that rewrites the tests around the signal field.", "", "" },
            { "p-3", "Summary", "Summarize the current signal field in three lines.", "", "" },
        };
}

} // namespace app
