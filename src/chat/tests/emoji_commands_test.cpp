/*
 * Exercises how the chat desk opens, retargets and closes its emoji picker, and where a chosen
 * emoji ends up. A test sets the host's focus and caret, opens the picker on a target with
 * toggle_emoji_picker, then sends a choice through apply_emoji_selection. That choice goes to a
 * composer or becomes a reaction on a reply, and the outcome is read from the desk's state and
 * from what the FakeHost recorded. Opening has to come before any change to the query, because
 * opening clears it.
 */
#include "chat/app/chat_desk.hpp"
#include "chat/emoji/catalog.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>

namespace {

using app::ChatFocus;
using chat_testing::FakeHost;
namespace target = emoji::target;

const std::string PICKED_THUMBS = "\U0001F44D";
const std::string PICKED_WAVE = "\U0001F44B";

struct EmojiCommandsTest : testing::Test {
    FakeHost host;
    // Declared after host, so the host exists before the desk is built from it and outlives the
    // desk on destruction.
    app::ChatDesk desk { host };

    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without a
        // catalogue to check its emoji against.
        ASSERT_TRUE(emoji::usable_catalog());
        // Has to run before desk.chat is dereferenced below.
        desk.initialize_chat();
        chat::ChatMessage reply;
        // The native message tests name their target by this id.
        reply.id = "a1";
        reply.role = chat::ChatRole::Assistant;
        reply.text = "answer";
        desk.chat->messages.push_back(reply);
    }
};

TEST(InsertAtSelection, ReplacesTheSelectionWhicheverWayItRuns)
{
    struct Case {
        std::string text;
        app::ComposerCaret caret;
        std::string expected;
        size_t caret_after;
    };
    // The selection is taken as an unordered pair: { 1, 4 } and { 4, 1 } both replace "ell",
    // giving "h!o" with the caret at 1 + 1 = 2. Positions past the end are clamped, so { 9, 9 } in
    // "hi" inserts at 2 and returns 3.
    const Case cases[] = {
        { "hello", { 5, 5 }, "hello!", 6 },
        { "hello", { 0, 0 }, "!hello", 1 },
        { "hello", { 1, 4 }, "h!o", 2 },
        { "hello", { 4, 1 }, "h!o", 2 },
        { "hi", { 9, 9 }, "hi!", 3 },
    };
    // Copied on purpose: insert_at_selection edits the text in place and the table is const.
    for (Case c : cases) {
        size_t caret = app::insert_at_selection(c.text, c.caret, "!");
        EXPECT_EQ(c.text, c.expected);
        EXPECT_EQ(caret, c.caret_after);
    }
}

TEST_F(EmojiCommandsTest, TogglingRetargetsAndTheSameButtonCloses)
{
    // Group and tone are preferences that must survive opening; the query, the model picker and
    // the more menu set here must be cleared by it.
    desk.emoji_picker.group = "flags";
    desk.emoji_picker.skin_tone = 2;
    desk.emoji_picker.query = "old";
    desk.model_picker_open = true;
    desk.more_menu_message_id = "a1";
    host.focus_spot = { ChatFocus::Composer };

    desk.toggle_emoji_picker(target::NativeMessage { "a1" });
    EXPECT_TRUE(desk.emoji_picker.open);
    EXPECT_TRUE(desk.emoji_picker.query.empty());
    EXPECT_EQ(desk.emoji_picker.group, "flags");
    EXPECT_EQ(desk.emoji_picker.skin_tone, 2u);
    EXPECT_FALSE(desk.model_picker_open);
    EXPECT_FALSE(desk.more_menu_message_id);
    // The return spot must be taken before focus moves to the search field, otherwise it would
    // already read EmojiSearch.
    EXPECT_EQ(desk.emoji_return_focus, (app::FocusSpot { ChatFocus::Composer }));
    EXPECT_EQ(host.focus_spot.place, ChatFocus::EmojiSearch);
    EXPECT_EQ(host.emoji_rows.back(), 0u);

    emoji::EmojiPickerTarget other
        = target::CodexMessage { { .thread_id = "t", .turn_id = "u", .item_id = "i" } };
    // A different target while the picker is open retargets it instead of closing it. Focus is in
    // the search field by now, so that becomes the new return spot.
    desk.toggle_emoji_picker(other);
    EXPECT_TRUE(desk.emoji_picker.open);
    EXPECT_EQ(desk.emoji_picker.target, other);
    EXPECT_EQ(desk.emoji_return_focus, (app::FocusSpot { ChatFocus::EmojiSearch }));

    // Drops the recorded spot, so the last check depends on closing handing the focus back.
    host.focus_spot = {};
    desk.toggle_emoji_picker(other);
    EXPECT_FALSE(desk.emoji_picker.open);
    EXPECT_FALSE(desk.emoji_picker.target);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::EmojiSearch) << "back to where it opened";
}

TEST_F(EmojiCommandsTest, AComposerTargetTakesTheEmojiAtItsSelection)
{
    *desk.composer = "hi there";
    // An empty selection between "hi" and the space.
    host.caret = { 2, 2 };
    host.focus_spot = { ChatFocus::ToolsTrigger };
    desk.toggle_emoji_picker(target::NativeComposer {});
    desk.apply_emoji_selection(PICKED_WAVE);
    EXPECT_EQ(*desk.composer, "hi" + PICKED_WAVE + " there");
    // Caret positions count UTF-8 bytes: the wave takes 4, so the caret lands at 2 + 4 = 6.
    EXPECT_EQ(host.placed_caret, 2 + PICKED_WAVE.size());
    // The picker was opened from ToolsTrigger, yet a composer target does not return there.
    EXPECT_EQ(host.focus_spot.place, ChatFocus::Composer) << "the composer keeps it";
    EXPECT_FALSE(desk.emoji_picker.open);
    EXPECT_FALSE(desk.emoji_return_focus);
    EXPECT_EQ(desk.emoji_picker.recent, std::vector<std::string> { PICKED_WAVE });
    EXPECT_FALSE(desk.last_reaction) << "only replies animate a chip";

    desk.toggle_emoji_picker(target::CodexComposer { .thread_id = "t" });
    desk.apply_emoji_selection(PICKED_THUMBS);
    EXPECT_EQ(host.codex_composer_text, PICKED_THUMBS);
}

TEST_F(EmojiCommandsTest, AReplyTargetTogglesAReactionAndReturnsTheFocus)
{
    // The second value is part of the spot, so the whole FocusSpot is compared after the choice,
    // not just its place.
    host.focus_spot = { ChatFocus::Other, 7 };
    desk.toggle_emoji_picker(target::NativeMessage { "a1" });
    desk.apply_emoji_selection(PICKED_THUMBS);
    EXPECT_EQ(desk.chat->messages.back().reactions, std::vector<std::string> { PICKED_THUMBS });
    ASSERT_TRUE(desk.last_reaction);
    EXPECT_EQ(desk.last_reaction->emoji, PICKED_THUMBS);
    EXPECT_EQ(host.focus_spot, (app::FocusSpot { ChatFocus::Other, 7 }));
    EXPECT_FALSE(desk.emoji_picker.open);
}

TEST_F(EmojiCommandsTest, ARefusedReactionKeepsThePickerOpen)
{
    // Six different emoji fill the reply, so thumbs up would be a seventh and is refused. A
    // refusal keeps the target and adds nothing to the recent list.
    desk.chat->messages.back().reactions
        = { "\U0001F600", "\U0001F601", "\U0001F602", "\U0001F603", "\U0001F604", "\U0001F605" };
    desk.toggle_emoji_picker(target::NativeMessage { "a1" });
    desk.apply_emoji_selection(PICKED_THUMBS);
    EXPECT_TRUE(desk.emoji_picker.open);
    EXPECT_EQ(desk.emoji_picker.target, (emoji::EmojiPickerTarget { target::NativeMessage { "a1" } }));
    EXPECT_EQ(desk.chat->status, "A response can have up to 6 unique emoji reactions.");
    EXPECT_TRUE(desk.emoji_picker.recent.empty());

    desk.apply_emoji_selection(std::string(65, 'a'));
    desk.apply_emoji_selection("");
    EXPECT_TRUE(desk.emoji_picker.open) << "empty and over-long choices are ignored";
}

TEST_F(EmojiCommandsTest, AVanishedTargetSaysSoAndFocusesTheFallback)
{
    desk.toggle_emoji_picker(target::NativeMessage { "a1" });
    // The target was valid when the picker opened; it has to be looked up again when the emoji is
    // applied.
    desk.chat->messages.clear();
    desk.apply_emoji_selection(PICKED_THUMBS);
    EXPECT_EQ(desk.chat->status, "That message or composer is no longer available.");
    EXPECT_FALSE(desk.emoji_picker.open);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::Composer);

    struct Case {
        bool writable;
        ChatFocus expected;
    };
    // The fallback for a lost Codex target depends on whether its composer can be written to: the
    // composer if so, else the transcript.
    for (Case c : { Case { true, ChatFocus::CodexComposer }, Case { false, ChatFocus::CodexTranscript } }) {
        // The previous pass left this false. That pass also closed the picker, so toggling the
        // same target opens it again.
        host.codex_targets_available = true;
        desk.toggle_emoji_picker(
            target::CodexMessage { { .thread_id = "t", .turn_id = "u", .item_id = "i" } });
        host.codex_targets_available = false;
        host.codex_writable = c.writable;
        desk.apply_emoji_selection(PICKED_THUMBS);
        EXPECT_EQ(host.codex_notice, "That Codex task or response is no longer available.");
        EXPECT_FALSE(desk.emoji_picker.open);
        EXPECT_EQ(host.focus_spot.place, c.expected);
    }
}

TEST_F(EmojiCommandsTest, CodexReactionsAreLocalAndBounded)
{
    emoji::CodexReactionKey reply { .thread_id = "t", .turn_id = "u", .item_id = "i" };
    desk.toggle_emoji_picker(target::CodexMessage { reply });
    desk.apply_emoji_selection(PICKED_THUMBS);
    EXPECT_EQ(host.codex_notice, "Codex reaction is local for this app run");
    EXPECT_EQ(desk.codex_reactions.reactions(reply), std::vector<std::string> { PICKED_THUMBS });

    // The reply holds one reaction, far from the limit, but an unknown emoji is refused with the
    // same notice as a full list.
    EXPECT_FALSE(desk.toggle_codex_reaction(reply, "not an emoji"));
    EXPECT_EQ(host.codex_notice, "A response can have up to 6 unique local emoji reactions.");
}

TEST_F(EmojiCommandsTest, ActivatingTheFocusedCellUsesThePreferredTone)
{
    desk.toggle_emoji_picker(target::NativeComposer {});
    // Set after opening, which would have cleared it. The focused index is left as opening set it.
    desk.emoji_picker.query = "waving hand";
    // The tone is a zero-based index into the variants, so 2 gives the wave followed by U+1F3FD.
    desk.emoji_picker.skin_tone = 2;
    desk.activate_focused_emoji();
    EXPECT_EQ(*desk.composer, PICKED_WAVE + "\U0001F3FD");

    desk.toggle_emoji_picker(target::NativeComposer {});
    desk.emoji_picker.query = "waving hand";
    // An index beyond the results must be ignored, leaving the picker open and nothing applied.
    desk.emoji_picker.focused = 10'000;
    desk.activate_focused_emoji();
    EXPECT_TRUE(desk.emoji_picker.open) << "no such cell";
}

} // namespace
