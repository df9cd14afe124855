/*
 * Tests the file behind the Conversation Brain switches: the exact bytes written, what is read
 * back, and the sentence given for a file or value that is refused. A load has three outcomes: an
 * error, success with no settings because there is no file, or success with settings. Each test
 * works in its own temporary folder.
 */
#include "chat/conversation_brain/settings.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace cb = conversation_brain;

// Binary mode keeps line ends as they are on disk, so the layout can be compared byte for byte. A
// file that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConversationBrainSettings, SavesInTheFixedLayoutAndLoadsItBack)
{
    platform::TempFolder folder;
    // The "nested" folder does not exist yet; saving has to create it.
    cb::ConversationBrainSettingsStore store(folder.path() / "nested" / "conversation-brain-settings.json");
    auto missing = store.load();
    ASSERT_TRUE(missing);
    // A file that is not there is no error: the load succeeds and holds an empty optional.
    EXPECT_FALSE(*missing);

    cb::ConversationBrainSettingsV1 settings { 1, true, true, true };
    ASSERT_TRUE(store.save(settings));
    EXPECT_EQ(read_file(store.path()),
        "{\n  \"version\": 1,\n  \"semantic_inference_enabled\": true,\n  \"empathy_mode_enabled\": true,\n"
        "  \"card_collapsed\": true\n}");
    auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(**loaded, settings);

    // The second save goes over an existing file, which must be replaced.
    settings.card_collapsed = false;
    ASSERT_TRUE(store.save(settings));
    EXPECT_EQ((*store.load())->card_collapsed, false);
}

TEST(ConversationBrainSettings, RefusedFilesAndTheirSentences)
{
    platform::TempFolder folder;
    cb::ConversationBrainSettingsStore store(folder.path() / "conversation-brain-settings.json");
    // An object must hold exactly the four keys, once each and with the right types. The last row
    // is 5002 bytes long and gets the size sentence, not the one for invalid content.
    const std::pair<std::string, std::string> cases[] = {
        { R"({"version": 2, "semantic_inference_enabled": true, "empathy_mode_enabled": false, "card_collapsed": false})",
            "unsupported Conversation Brain settings version" },
        { R"({"version": 1, "semantic_inference_enabled": false, "empathy_mode_enabled": true, "card_collapsed": false})",
            "empathy mode requires semantic inference" },
        { R"({"version": 1, "semantic_inference_enabled": true, "empathy_mode_enabled": false})",
            "Conversation Brain preferences are invalid" },
        { R"({"version": 1, "semantic_inference_enabled": true, "empathy_mode_enabled": false, "card_collapsed": false, "x": 1})",
            "Conversation Brain preferences are invalid" },
        { R"({"version": 1, "version": 1, "semantic_inference_enabled": true, "empathy_mode_enabled": false, "card_collapsed": false})",
            "Conversation Brain preferences are invalid" },
        { R"({"version": "1", "semantic_inference_enabled": true, "empathy_mode_enabled": false, "card_collapsed": false})",
            "Conversation Brain preferences are invalid" },
        { R"([1, true])", "Conversation Brain preferences are invalid" },
        { std::string(5000, ' ') + "{}", "Conversation Brain preferences exceed the safety limit" },
    };
    for (const auto& [text, sentence] : cases) {
        std::ofstream(store.path(), std::ios::binary | std::ios::trunc) << text;
        auto loaded = store.load();
        ASSERT_FALSE(loaded) << text;
        EXPECT_EQ(loaded.error().text(), sentence) << text;
    }

    // An array with the four values in field order is accepted as well; the two-element array
    // above was too short.
    std::ofstream(store.path(), std::ios::binary | std::ios::trunc) << "[1, true, true, false]";
    auto array = store.load();
    ASSERT_TRUE(array);
    EXPECT_EQ(**array, (cb::ConversationBrainSettingsV1 { 1, true, true, false }));

    auto refused = store.save({ 1, false, true, false });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "empathy mode requires semantic inference");
    EXPECT_EQ(read_file(store.path()), "[1, true, true, false]") << "a refused save writes nothing";

    // The parent of this path is a regular file. The default settings pass validation, so the save
    // gets as far as creating the directory and fails there.
    cb::ConversationBrainSettingsStore blocked(store.path() / "inside.json");
    EXPECT_EQ(blocked.save({}).error().text(), "could not create Conversation Brain preferences directory");
}

} // namespace
