// The native transcript's projection runs on every render of the chat: a conversation of 400 messages
// projected again with nothing changed (the common frame), and the checkpoints a changed one adds.
#include "chat/app/native_transcript.hpp"
#include "chat/tests/fake_host.hpp"

#include <benchmark/benchmark.h>

namespace {

constexpr size_t MESSAGES = 400;

struct Conversation {
    chat_testing::FakeHost host;
    app::ChatDesk desk { host };

    Conversation()
    {
        desk.initialize_chat();
        desk.chat->ui_status = app::ChatUiStatus::Ready;
        desk.chat->last_error.reset();
        for (size_t i = 0; i < MESSAGES; ++i) {
            chat::ChatMessage message;
            message.id = "msg-" + std::to_string(i);
            message.role = i % 2 == 0 ? chat::ChatRole::User : chat::ChatRole::Assistant;
            // Replies of a few paragraphs, prompts of a line.
            message.text = std::string(i % 2 == 0 ? 120 : 1'800, char('a' + i % 26));
            desk.chat->messages.push_back(std::move(message));
        }
    }
};

void BM_ProjectUnchangedConversation(benchmark::State& state)
{
    Conversation conversation;
    conversation.desk.sync_native_chat_transcript();
    for (auto _ : state) {
        conversation.desk.sync_native_chat_transcript();
        benchmark::DoNotOptimize(conversation.host.reconciles);
    }
    if (conversation.host.reconciles != 1)
        state.SkipWithError("an unchanged conversation was handed over again");
}
BENCHMARK(BM_ProjectUnchangedConversation);

void BM_Checkpoints(benchmark::State& state)
{
    Conversation conversation;
    for (auto _ : state)
        benchmark::DoNotOptimize(app::native_transcript_checkpoints(conversation.desk.chat->messages));
}
BENCHMARK(BM_Checkpoints);

} // namespace
