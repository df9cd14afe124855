/*
 * Feeds key presses to a chat desk with a fake host and checks what the desk does with them. A
 * test sets where the focus is, and where needed the caret or clipboard, then calls
 * handle_chat_key_down: true means that the key was taken, false that it is left to others. The
 * host's focus spot works both ways, since the desk reads it to route a key and writes it when
 * something opens or closes, so tests often set it again between presses. The later tests call the
 * composer's growth, text replacement and saved prompt methods directly.
 */
#include "chat/app/chat_desk.hpp"
#include "chat/emoji/catalog.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using app::ChatFocus;
using Key = app::ChatDesk::ChatKey;
using chat_testing::FakeHost;

Key key(std::string name)
{
    return Key { .key = std::move(name) };
}

// Each test starts with chat initialized and the composer focused; those about other controls move
// the focus themselves. As desk is constructed from host, host has to be declared first.
struct ComposerKeysTest : testing::Test {
    FakeHost host;
    app::ChatDesk desk { host };

    void SetUp() override
    {
        desk.initialize_chat();
        host.focus_spot = { ChatFocus::Composer };
    }

    // The oldest prompt comes first, so the first Up shows the last element.
    void with_history(std::vector<std::string> prompts) { desk.chat->prompt_history = std::move(prompts); }

    /// Up or Down with the caret where a history recall may take it.
    bool press_at_edge(std::string name)
    {
        // Measured afresh on each press, because a recall changes the length of the text. Both
        // ends of the caret are equal, so nothing is selected.
        size_t end = desk.composer->size();
        host.caret = { end, end };
        if (name == "up")
            host.caret = { 0, 0 };
        return desk.handle_chat_key_down(key(name));
    }
};

TEST_F(ComposerKeysTest, HistoryRecallWalksBackAndRestoresTheDraft)
{
    with_history({ "A", "B", "C" });
    *desk.composer = "typed";
    std::vector<std::string> shown;
    // Three presses reach A, the oldest; the fourth is still taken but stays on A.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(press_at_edge("up"));
        shown.push_back(*desk.composer);
    }
    // Two presses return to C. The third steps past the newest prompt, which brings back "typed"
    // and clears both the cursor and the kept draft.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(press_at_edge("down"));
        shown.push_back(*desk.composer);
    }
    EXPECT_EQ(shown, (std::vector<std::string> { "C", "B", "A", "A", "B", "C", "typed" }));
    EXPECT_FALSE(desk.chat->history_cursor);
    EXPECT_EQ(desk.chat->history_draft, "");

    EXPECT_TRUE(press_at_edge("down")) << "no cursor: nothing happens, the key is still taken";
    EXPECT_EQ(*desk.composer, "typed");
}

TEST_F(ComposerKeysTest, RecallNeedsTheCaretAtTheMatchingEdge)
{
    with_history({ "A" });
    *desk.composer = "hello";
    struct Case {
        const char* what;
        const char* name;
        app::ComposerCaret caret;
        Key modifiers;
    };
    // The text has five characters, so 4 is one short of the end. The selections touch the
    // matching edge and are refused all the same. In the last three rows the caret is right, so
    // the modifier or the text flag alone causes the refusal.
    const Case cases[] = {
        { "up after the first character", "up", { 1, 1 }, {} },
        { "down before the last character", "down", { 4, 4 }, {} },
        { "up with a selection", "up", { 0, 3 }, {} },
        { "down with a selection", "arrowdown", { 2, 5 }, {} },
        { "control+up", "up", { 0, 0 }, Key { .control = true } },
        { "alt+down", "down", { 5, 5 }, Key { .alt = true } },
        { "typed character", "up", { 0, 0 }, Key { .for_text = true } },
    };
    for (const Case& c : cases) {
        host.caret = c.caret;
        Key k = c.modifiers;
        k.key = c.name;
        EXPECT_FALSE(desk.handle_chat_key_down(k)) << c.what;
        EXPECT_EQ(*desk.composer, "hello") << c.what;
    }
    host.focus_spot = { ChatFocus::Other };
    host.caret = { 0, 0 };
    EXPECT_FALSE(desk.handle_chat_key_down(key("up"))) << "composer not focused";
}

TEST_F(ComposerKeysTest, EscapeClosesOneThingAtATimeInOrder)
{
    *desk.composer = "edited text";
    // The second value is the draft set aside while a reply is edited; cancelling puts it back in
    // place of "edited text".
    desk.composer_edit = app::NativeComposerEdit { "reply", "my draft" };
    // With the recent chats and an edit both open, the first Escape closes only the list and moves
    // the focus to its selector. The edit waits for the second press.
    desk.recent_chats_open = true;
    EXPECT_TRUE(desk.handle_chat_key_down(key("Escape")));
    EXPECT_FALSE(desk.recent_chats_open);
    EXPECT_TRUE(desk.composer_edit);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::RecentSelector);

    EXPECT_TRUE(desk.handle_chat_key_down(key("esc")));
    EXPECT_FALSE(desk.composer_edit);
    EXPECT_EQ(*desk.composer, "my draft");
    EXPECT_EQ(desk.chat->status, "Response edit cancelled.");
    EXPECT_EQ(host.focus_spot.place, ChatFocus::Composer);
    // The restored draft is also handed to the host, not just shown in the composer.
    EXPECT_EQ(host.drafts.back().second, "my draft");

    desk.set_chat_tools_open(true, desk.composer_tools_availability());
    EXPECT_TRUE(desk.handle_chat_key_down(key("escape")));
    EXPECT_FALSE(desk.chat_tools_open());
    EXPECT_EQ(host.focus_spot.place, ChatFocus::ToolsTrigger);

    desk.saved_prompts_open = true;
    host.focus_spot = { ChatFocus::SavedPromptSearch };
    EXPECT_TRUE(desk.handle_chat_key_down(key("escape")));
    EXPECT_FALSE(desk.saved_prompts_open);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::ToolsTrigger);

    desk.recent_chats_open = true;
    // The list is open and would close on a plain Escape, so the shift key alone makes the
    // difference.
    EXPECT_FALSE(desk.handle_chat_key_down(Key { .key = "escape", .shift = true }));
    EXPECT_TRUE(desk.recent_chats_open) << "shift+escape is never taken";
}

TEST_F(ComposerKeysTest, TriggersOpenTheirPopoversOnlyWhenTheyMay)
{
    host.focus_spot = { ChatFocus::ToolsTrigger };
    EXPECT_TRUE(desk.handle_chat_key_down(key(" ")));
    EXPECT_TRUE(desk.chat_tools_open());
    // The focus is put back on the trigger, so that the second press tests closing by the trigger
    // and not a key inside the popover.
    host.focus_spot = { ChatFocus::ToolsTrigger };
    EXPECT_TRUE(desk.handle_chat_key_down(key("Return")));
    EXPECT_FALSE(desk.chat_tools_open());

    // A pending turn makes both tools unavailable. The key still counts as taken, so true does not
    // mean that something opened.
    desk.chat->in_flight_turn_id = "turn";
    EXPECT_TRUE(desk.handle_chat_key_down(key("enter")));
    EXPECT_FALSE(desk.chat_tools_open()) << "both tools unavailable";

    // The model trigger needs a Ready phase and no pending turn. The steps below break one
    // condition at a time, and the picker opens once both hold.
    desk.chat->models = { chat::ChatModel { .id = "m" } };
    desk.chat->ui_status = app::ChatUiStatus::Ready;
    host.focus_spot = { ChatFocus::ModelTrigger };
    EXPECT_TRUE(desk.handle_chat_key_down(key("enter")));
    EXPECT_FALSE(desk.model_picker_open) << "a turn is pending";
    desk.chat->in_flight_turn_id.reset();
    desk.chat->ui_status = app::ChatUiStatus::LoadingModels;
    EXPECT_TRUE(desk.handle_chat_key_down(key("space")));
    EXPECT_FALSE(desk.model_picker_open) << "models still loading";
    desk.chat->ui_status = app::ChatUiStatus::Ready;
    EXPECT_TRUE(desk.handle_chat_key_down(key("space")));
    EXPECT_TRUE(desk.model_picker_open);
}

TEST_F(ComposerKeysTest, PickerKeysDriveTheOpenModelPicker)
{
    desk.chat->ui_status = app::ChatUiStatus::Ready;
    desk.chat->models
        = { chat::ChatModel { .id = "a" }, chat::ChatModel { .id = "b" }, chat::ChatModel { .id = "c" } };
    desk.chat->selected_model_id = "a";
    desk.open_model_picker();
    // Each highlight follows from the one before, starting at the selected a, index 0. Down stops
    // at 2 instead of wrapping, and the final Up leaves 1, so Enter picks b.
    const std::pair<const char*, size_t> moves[]
        = { { "down", 1 }, { "arrowdown", 2 }, { "down", 2 }, { "home", 0 }, { "end", 2 }, { "up", 1 } };
    for (auto [name, highlight] : moves) {
        EXPECT_TRUE(desk.handle_chat_key_down(key(name))) << name;
        EXPECT_EQ(desk.model_highlight, highlight) << name;
    }
    EXPECT_TRUE(desk.handle_chat_key_down(key("enter")));
    EXPECT_EQ(desk.chat->selected_model_id, "b");
    EXPECT_FALSE(desk.model_picker_open);
}

TEST_F(ComposerKeysTest, PasteAttachesFilesOrAnImageAndLeavesTextToTheInput)
{
    Key paste { .key = "v", .control = true };
    // Only text is on offer, so the key is left for the input to paste itself.
    host.clipboard_offer = { .text = true };
    EXPECT_FALSE(desk.handle_chat_key_down(paste));

    // Files win over the text offered beside them, and both paths go to the host as one batch.
    host.clipboard_offer = { .files = { "/tmp/a.png", "/tmp/b.jpg" }, .text = true };
    EXPECT_TRUE(desk.handle_chat_key_down(paste));
    EXPECT_EQ(desk.chat->attachments.size(), 2u);
    ASSERT_EQ(host.batches.size(), 1u);

    desk.chat->attachments.clear();
    // An image also wins over text. The key is an upper-case V with command, which has to work
    // like control+v, whereas adding shift, as below, must not.
    host.clipboard_offer = { .image = app::ClipboardImage { "bytes", "png" }, .text = true };
    EXPECT_TRUE(desk.handle_chat_key_down(Key { .key = "V", .command = true }));
    EXPECT_EQ(desk.chat->attachments.size(), 1u);

    EXPECT_FALSE(desk.handle_chat_key_down(Key { .key = "v", .control = true, .shift = true }));
    host.focus_spot = { ChatFocus::Other };
    EXPECT_FALSE(desk.handle_chat_key_down(paste)) << "composer not focused";
}

TEST_F(ComposerKeysTest, CodexAndVelkKeys)
{
    desk.set_chat_source(app::ChatSource::Codex);
    EXPECT_FALSE(desk.handle_chat_key_down(key("escape"))) << "no marks set";
    // Escape is taken in the Codex view only while the host has marks to clear; the press before
    // this one found none.
    host.codex_marks = true;
    EXPECT_TRUE(desk.handle_chat_key_down(key("escape")));

    host.focus_spot = { ChatFocus::CodexComposer };
    host.clipboard_offer = { .files = { "/tmp/shot.png" } };
    EXPECT_TRUE(desk.handle_chat_key_down(Key { .key = "v", .control = true }));
    // Files pasted into this composer go to the host as paths. With only text on offer the key is
    // refused, as in the chat composer.
    EXPECT_EQ(host.codex_paths, std::vector<std::filesystem::path> { "/tmp/shot.png" });
    host.clipboard_offer = { .text = true };
    EXPECT_FALSE(desk.handle_chat_key_down(Key { .key = "v", .control = true }));

    desk.set_chat_source(app::ChatSource::Velk);
    EXPECT_FALSE(desk.handle_chat_key_down(key("escape")));
    desk.velk_full_access_open = true;
    // The panel is open, so it is the alt key that blocks this press; the plain Escape after it
    // closes the panel and focuses the composer.
    EXPECT_FALSE(desk.handle_chat_key_down(Key { .key = "escape", .alt = true }));
    EXPECT_TRUE(desk.handle_chat_key_down(key("escape")));
    EXPECT_FALSE(desk.velk_full_access_open);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::VelkComposer);
}

TEST_F(ComposerKeysTest, EmojiGridMovesWithoutWrapping)
{
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    ASSERT_TRUE(catalog);
    // Counted, not fixed, so a catalogue update keeps the moves meaningful.
    desk.emoji_picker.open = true;
    desk.emoji_picker.query = "cat";
    size_t results = catalog->search("cat", std::nullopt, SIZE_MAX).size();
    ASSERT_GT(results, 9u);
    size_t last = results - 1;
    host.focus_spot = { ChatFocus::EmojiGrid };
    struct Move {
        const char* name;
        size_t from;
        size_t to;
    };
    // A row holds eight cells here, so Up from 10 gives 2. A move that would leave the grid stops
    // at its first or last cell: Up from 3 gives 0, and Down from three before the end gives the
    // end.
    const Move moves[] = { { "down", last - 3, last }, { "down", last, last }, { "up", 3, 0 },
        { "up", 10, 2 }, { "right", last, last }, { "left", 0, 0 }, { "end", 0, last }, { "home", 5, 0 } };
    for (const Move& move : moves) {
        desk.emoji_picker.focused = move.from;
        EXPECT_TRUE(desk.handle_chat_key_down(key(move.name))) << move.name << " from " << move.from;
        EXPECT_EQ(desk.emoji_picker.focused, move.to) << move.name << " from " << move.from;
    }
    // The last move was Home, so the row reported to the host is the first.
    EXPECT_EQ(host.emoji_rows.back(), 0u);

    host.width = 400; // six columns
    desk.emoji_picker.focused = 6;
    desk.handle_chat_key_down(key("up"));
    EXPECT_EQ(desk.emoji_picker.focused, 0u);

    // Up in the search box enters the grid at its last result. With no results there is no cell to
    // enter, so the key is not taken.
    host.focus_spot = { ChatFocus::EmojiSearch };
    EXPECT_TRUE(desk.handle_chat_key_down(key("up")));
    EXPECT_EQ(desk.emoji_picker.focused, last);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::EmojiGrid);
    host.focus_spot = { ChatFocus::EmojiSearch };
    desk.emoji_picker.query = "no emoji is called this";
    EXPECT_FALSE(desk.handle_chat_key_down(key("up")));
}

TEST_F(ComposerKeysTest, CategoryTabsWrapAndHomeOnTheFirstFallsThrough)
{
    const emoji::EmojiCatalog* catalog = emoji::usable_catalog();
    ASSERT_TRUE(catalog);
    size_t groups = catalog->groups.size();
    desk.emoji_picker.open = true;
    host.focus_spot = { ChatFocus::EmojiTab, 0 };
    EXPECT_TRUE(desk.handle_chat_key_down(key("left")));
    // Tab 0 stands for no group and group n sits at tab n + 1. The last tab's index therefore
    // equals the number of groups, and Left from tab 0 wraps to it.
    EXPECT_EQ(host.focus_spot, (app::FocusSpot { ChatFocus::EmojiTab, groups }));
    EXPECT_EQ(desk.emoji_picker.group, catalog->groups.back());

    // Set away from zero to show that changing the tab returns the grid to its first cell, since
    // the old position belonged to another list.
    desk.emoji_picker.focused = 4;
    EXPECT_TRUE(desk.handle_chat_key_down(key("right")));
    EXPECT_EQ(host.focus_spot.index, 0u);
    EXPECT_FALSE(desk.emoji_picker.group);
    EXPECT_EQ(desk.emoji_picker.focused, 0u);
    EXPECT_TRUE(desk.handle_chat_key_down(key("right")));
    EXPECT_EQ(desk.emoji_picker.group, catalog->groups.front());

    host.focus_spot = { ChatFocus::EmojiTab, 0 };
    // Home on the first tab has nowhere to go, so the key is passed on instead of being taken.
    EXPECT_FALSE(desk.handle_chat_key_down(key("home")));

    EXPECT_TRUE(desk.handle_chat_key_down(key("escape")));
    EXPECT_FALSE(desk.emoji_picker.open);
}

TEST_F(ComposerKeysTest, GrowthFollowsTheHeightOnlyWhileTheComposerIsEmpty)
{
    // The steps differ at their edges: 720 still gives 8 rows and anything above it 10, while 900
    // itself already gives 12.
    const std::pair<double, uint64_t> heights[] = { { 720, 8 }, { 720.5, 10 }, { 899, 10 }, { 900, 12 } };
    for (auto [height, rows] : heights) {
        host.height = height;
        desk.update_chat_composer_growth();
        EXPECT_EQ(desk.composer_max_rows, rows) << height;
    }
    *desk.composer = "text";
    host.height = 700;
    desk.update_chat_composer_growth();
    // The target follows the new height at once, but the limit in use stays at the 12 left by the
    // last row of the table. It drops to 8 only when the text is cleared and growth is updated
    // again.
    EXPECT_EQ(desk.composer_target_rows, 8u);
    EXPECT_EQ(desk.composer_max_rows, 12u) << "kept while the composer holds text";
    desk.composer->clear();
    desk.update_chat_composer_growth();
    EXPECT_EQ(desk.composer_max_rows, 8u);

    host.on_canvas = true;
    // The window height is still 700, which would give 8 rows, so the 12 expected below can only
    // come from the stage's 950.
    desk.chat_stage_bounds.height = 950;
    desk.update_chat_composer_growth();
    EXPECT_EQ(desk.composer_max_rows, 12u) << "the stage's height beside the canvas";
}

TEST_F(ComposerKeysTest, ReplacingTheTextFollowsTheTailOnlyFromTheBottom)
{
    // Offsets grow more negative towards the end, so this view is 200 - 100 = 100 pixels above it,
    // too far to follow the tail.
    host.transcript = { .rows = 5, .offset = -100, .max_offset = 200 };
    desk.replace_chat_composer_value("one");
    EXPECT_EQ(*desk.composer, "one");
    EXPECT_EQ(host.tail_jumps, 0);
    // Now 200 - 152 = 48 pixels remain, which still counts as the bottom, so replacing the text
    // jumps once.
    host.transcript.offset = -152;
    desk.replace_chat_composer_value("two");
    EXPECT_EQ(host.tail_jumps, 1);
    host.visible = false;
    desk.replace_chat_composer_value("three");
    EXPECT_EQ(host.tail_jumps, 1) << "the chat is hidden";
}

TEST(NearBottom, FortyEightPixelsCount)
{
    // An empty transcript, one that follows its tail and one with nothing to scroll count as near
    // whatever the distance. Otherwise the distance decides: 500 - 452 = 48 passes and 500 - 451.5
    // = 48.5 does not.
    const std::pair<app::TranscriptScroll, bool> cases[] = {
        { { .rows = 0, .offset = -10, .max_offset = 500 }, true },
        { { .rows = 3, .following_tail = true, .max_offset = 500 }, true },
        { { .rows = 3, .max_offset = 0 }, true },
        { { .rows = 3, .offset = -452, .max_offset = 500 }, true },
        { { .rows = 3, .offset = -451.5, .max_offset = 500 }, false },
    };
    for (auto [scroll, near] : cases)
        EXPECT_EQ(app::chat_is_near_bottom(scroll), near) << scroll.offset;
}

TEST_F(ComposerKeysTest, SavedPromptsNeedASignedInSession)
{
    // Without a signed-in session the call raises the sign-in request instead of opening the
    // picker.
    desk.open_saved_prompt_picker();
    EXPECT_FALSE(desk.saved_prompts_open);
    EXPECT_TRUE(desk.saved_prompt_sign_in);

    desk.chat->auth_mode = chat::AuthMode::Authenticated;
    // Opened first to show that the saved prompt picker closes it, so the two are not open
    // together.
    desk.model_picker_open = true;
    desk.open_saved_prompt_picker();
    EXPECT_TRUE(desk.saved_prompts_open);
    EXPECT_FALSE(desk.model_picker_open);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::SavedPromptSearch);
    // The same call on an open picker closes it and returns the focus to the composer.
    desk.open_saved_prompt_picker();
    EXPECT_EQ(host.focus_spot.place, ChatFocus::Composer);

    chat::SavedPrompt prompt { .id = "p1", .title = "Title" };
    desk.chat->saved_prompts = { prompt };
    desk.start_saved_prompt_rename(prompt);
    EXPECT_EQ(desk.saved_prompt_rename_text, "Title");
    EXPECT_EQ(host.focus_spot.place, ChatFocus::RenameInput);
    // A title of spaces only is not accepted: the commit leaves the rename open and the old title
    // in place.
    desk.saved_prompt_rename_text = "   ";
    desk.commit_saved_prompt_rename("p1");
    EXPECT_EQ(desk.renaming_saved_prompt_id, "p1");
    EXPECT_EQ(desk.chat->saved_prompts.front().title, "Title");
}

} // namespace
