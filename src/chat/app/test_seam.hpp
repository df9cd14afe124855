// The chat state's test seam: fills the native chat with a generated conversation, a ready session, a
// model catalogue and a saved-prompt library, as a chat client would, so that the views, their tests,
// benchmarks and window checks can show a long transcript in a build that has no client.
#pragma once

#include <cstddef>

namespace app {

class ChatDesk;

struct ChatSeed {
    /// Messages of the active conversation, alternating prompt and reply, prompt first.
    size_t messages = 400;
    bool ready_session = true;
    bool saved_prompts = true;
};

/// Initialises the chat when needed, then replaces the active conversation with the seed's.
void seed_native_chat(ChatDesk& desk, const ChatSeed& seed);

} // namespace app
