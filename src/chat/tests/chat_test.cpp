/*
 * Exercises the plain chat records directly, with no desk, host or event channel. Messages go into
 * a conversation, which derives its title from them, and a store copies part of a conversation
 * into a new active one. The other tests cover local ids, the display text of a structured reply,
 * the refusals given by a build without a client, and text hashing. Each test builds its own
 * records, and the id test compares neighbouring values rather than fixed ones, so it does not
 * depend on ids drawn elsewhere.
 */
#include "chat/chat.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

chat::ChatMessage message(std::string id, chat::ChatRole role, std::string text)
{
    chat::ChatMessage made;
    made.id = std::move(id);
    made.role = role;
    made.text = std::move(text);
    return made;
}

TEST(ChatRecords, TitleFollowsTheFirstUserPromptOnly)
{
    struct Case {
        std::vector<std::pair<chat::ChatRole, std::string>> messages;
        std::string title;
    };
    using enum chat::ChatRole;
    std::string sixty(60, 'x');
    // Each é takes two bytes in UTF-8, so this is 100 bytes long. The expected title is its first
    // 96 bytes, which are 48 characters: the limit counts characters and does not split one.
    std::string accented;
    for (int i = 0; i < 50; ++i)
        accented += "é";
    // Outer white space is trimmed but an inner line break stays. Assistant messages are passed
    // over. A blank first user prompt gives "New chat" rather than letting "later" supply the
    // title.
    const Case cases[] = {
        { { { User, "  Hello \n" } }, "Hello" },
        { { { User, sixty } }, std::string(48, 'x') },
        { { { User, accented } }, accented.substr(0, 96) },
        { { { User, "   " }, { User, "later" } }, "New chat" },
        { { { Assistant, "reply" }, { User, "line one\nline two" } }, "line one\nline two" },
        { { { Assistant, "only replies" } }, "New chat" },
        { {}, "New chat" },
    };
    for (const Case& test : cases) {
        chat::NativeChatConversation conversation = chat::NativeChatConversation::create();
        for (const auto& [role, text] : test.messages)
            conversation.messages.push_back(message("m", role, text));
        conversation.refresh_title();
        EXPECT_EQ(conversation.title, test.title);
    }
}

TEST(ChatRecords, LocalIdsCountUpInHexWithinOneMillisecond)
{
    std::set<std::string> counters;
    std::vector<uint64_t> values;
    // Of eleven consecutive numbers at least one ends in a hex digit from a to f. A counter
    // printed in decimal would therefore break the run when read back in base 16: 9 followed by 10
    // would read as 9 and 16.
    for (int i = 0; i < 11; ++i) {
        std::string id = chat::new_local_id("chat");
        ASSERT_TRUE(id.starts_with("chat-"));
        std::string counter = id.substr(id.rfind('-') + 1);
        EXPECT_EQ(counter.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
        counters.insert(counter);
        values.push_back(std::stoull(counter, nullptr, 16));
    }
    EXPECT_EQ(counters.size(), 11u);
    for (size_t i = 1; i < values.size(); ++i)
        EXPECT_EQ(values[i], values[i - 1] + 1);

    chat::NativeChatConversation conversation = chat::NativeChatConversation::create();
    EXPECT_TRUE(conversation.session_id.starts_with("session-"));
    EXPECT_EQ(conversation.created_at_ms, conversation.updated_at_ms);
    EXPECT_EQ(conversation.title, "New chat");
}

TEST(ChatRecords, ForkCopiesUpToTheMessageAndBecomesActive)
{
    chat::NativeChatStoreV2 store = chat::NativeChatStoreV2::create();
    auto& source = store.active();
    auto bytes = std::make_shared<const std::string>("png");
    for (int i = 0; i < 4; ++i) {
        auto made = message("m" + std::to_string(i), i % 2 ? chat::ChatRole::Assistant : chat::ChatRole::User,
            "text " + std::to_string(i));
        made.images.push_back({ "a.png", "image/png", bytes, 1, 1 });
        source.messages.push_back(made);
    }
    // The id is copied before the fork, because adding a conversation may move the one that source
    // refers to. Later checks go through the store instead.
    std::string source_id = source.id;

    // The named message is included: forking at m1 copies m0 and m1, and the source keeps all
    // four.
    auto outcome = store.fork_from("m1");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->pruned_chat_ids.empty());
    ASSERT_EQ(store.conversations.size(), 2u);
    EXPECT_EQ(store.active().id, outcome->chat_id);
    EXPECT_EQ(&store.active(), &store.conversations.back());
    ASSERT_EQ(store.active().messages.size(), 2u);
    EXPECT_EQ(store.active().messages[1].id, "m1");
    // This compares shared pointers, so it passes only if both messages point at the same string,
    // not merely at equal bytes.
    EXPECT_EQ(store.active().messages[0].images[0].bytes, bytes) << "copies share the image bytes";
    EXPECT_EQ(store.active().title, "text 0");
    EXPECT_EQ(store.conversations.front().messages.size(), 4u);

    // The search covers the active conversation only. The source still holds m3, but the fork is
    // active now, and a refused fork must not add a conversation.
    EXPECT_FALSE(store.fork_from("m3")) << "the fork holds only m0 and m1";
    EXPECT_EQ(store.fork_from("m3").error().text(), "That message is not in this chat.");
    EXPECT_EQ(store.conversations.size(), 2u);

    // An active id that names nothing means the first conversation.
    store.active_id = "chat-gone";
    // The fallback makes the source active again, so m3 is found and all four messages are copied.
    ASSERT_TRUE(store.fork_from("m3"));
    EXPECT_EQ(store.active().messages.size(), 4u);
    EXPECT_FALSE(store.select("chat-gone"));
    EXPECT_TRUE(store.select(source_id));
    EXPECT_EQ(store.active().id, source_id);
}

TEST(ChatRecords, DisplayTextOfAStructuredReply)
{
    chat::ResearchResponse response { "1", "Done", { "a", "b" }, {}, {} };
    EXPECT_EQ(response.to_display_text(), "Done\n\nKey points\n- a\n- b");
    // A section with no entries loses its heading as well, as the first reply shows. An empty
    // reply keeps its separator, so this text starts with two line breaks.
    response = { "1", "", { "k" }, { "l" }, { "n" } };
    EXPECT_EQ(response.to_display_text(), "\n\nKey points\n- k\n\nLimitations\n- l\n\nNext steps\n- n");
    EXPECT_EQ(chat::ResearchResponse { .reply = "plain" }.to_display_text(), "plain");
}

TEST(ChatRecords, ThisBuildHasNoClientAndRefusesImages)
{
    auto client = chat::ChatClient::from_sources();
    // get_if gives null when the variant holds a client, so the assertion has to stop the test
    // before error is read.
    const auto* error = std::get_if<chat::ChatError>(&client);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->title, "Not in this build");
    EXPECT_EQ(error->message, "Chat is not in this build.");
    EXPECT_EQ(error->code, chat::ChatErrorCode::Configuration);

    // An empty result means no objection: a message without images passes even in this build,
    // while a single image is refused.
    EXPECT_FALSE(chat::validate_chat_image_attachments({}));
    auto refused = chat::validate_chat_image_attachments({ chat::ChatImageAttachment {} });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Chat is not in this build.");
    EXPECT_EQ(refused->code, chat::ChatErrorCode::ServiceUnavailable);

    // The name and the bytes hold recognisable words, so the searches below show that the
    // diagnostic text leaves out both and still gives the image type.
    chat::ChatImageAttachment secret { "private-name.png", "image/png",
        std::make_shared<const std::string>("secret bytes"), 3, 4 };
    std::string shown = secret.diagnostic_text();
    EXPECT_EQ(shown.find("private-name"), std::string::npos);
    EXPECT_EQ(shown.find("secret"), std::string::npos);
    EXPECT_NE(shown.find("image/png"), std::string::npos);
}

// The comparison is exact, so upper-case digits or a shortened digest would fail.
TEST(ChatRecords, TextHashIsLowerHexSha256)
{
    EXPECT_EQ(chat::text_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(chat::text_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
