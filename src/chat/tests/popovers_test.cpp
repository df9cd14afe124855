/*
 * Checks how ChatDesk opens, moves and closes the popovers around the composer: the model picker,
 * the tools menu, a message's more menu, saved prompts, recent chats and the emoji picker. The
 * tests write state straight into the desk's fields, call its handlers, and then read the fields
 * back or look at what FakeHost recorded, such as the focus spot, scrolled rows and calls. The
 * chat has to be initialised before its models or attachments are filled in. Much of what is
 * checked concerns where the keyboard focus ends up and which open popover gives way to another.
 */
#include "chat/app/chat_desk.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <tuple>

namespace {

using app::ChatFocus;
using chat_testing::FakeHost;

struct PopoverTest : testing::Test {
    // Declared before the desk, which is built on it and calls it; members are destroyed in
    // reverse order, so the host outlives the desk.
    FakeHost host;
    app::ChatDesk desk { host };

    // Needs at least one model, because the first one becomes the selected model. The id doubles
    // as the name, so a search text in a test can be read against the ids. The status is set to
    // Ready since a model cannot be activated while the list is loading.
    void ready_with_models(std::vector<std::pair<std::string, std::string>> id_and_provider)
    {
        desk.initialize_chat();
        desk.chat->ui_status = app::ChatUiStatus::Ready;
        for (auto& [id, provider] : id_and_provider)
            desk.chat->models.push_back(chat::ChatModel { .id = id, .name = id, .provider = provider });
        desk.chat->selected_model_id = desk.chat->models.front().id;
    }

    // The chat must be initialised first. The two id ranges start at 100 and 200, which keeps
    // ready and processing drafts apart for the small counts used here.
    void add_drafts(size_t ready, size_t processing)
    {
        for (size_t i = 0; i < ready; ++i)
            desk.chat->attachments.push_back(app::AttachmentReady { .id = 100 + i });
        for (size_t i = 0; i < processing; ++i)
            desk.chat->attachments.push_back(app::AttachmentProcessing { .id = 200 + i });
    }
};

TEST_F(PopoverTest, PickerMovesWithinTheVisibleModelsWithoutWrapping)
{
    ready_with_models({ { "a", "p" }, { "b", "p" }, { "c", "p" }, { "d", "p" }, { "e", "p" } });
    desk.open_model_picker();
    struct Step {
        const char* what;
        std::function<void()> act;
        size_t highlight;
    };
    // The steps share one desk and each starts from the highlight the last one left, so their
    // order matters. From row 4, adding INT64_MAX must stay at 4 without overflowing, and -10
    // leads to 3 rather than 0.
    const Step steps[] = {
        { "up at the top", [&] { desk.move_model_picker(-1); }, 0 },
        { "end", [&] { desk.move_model_picker_to_edge(true); }, 4 },
        { "down at the bottom", [&] { desk.move_model_picker(1); }, 4 },
        { "a huge step saturates", [&] { desk.move_model_picker(INT64_MAX); }, 4 },
        { "a large negative step moves one row", [&] { desk.move_model_picker(-10); }, 3 },
        { "home", [&] { desk.move_model_picker_to_edge(false); }, 0 },
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(desk.model_highlight, step.highlight) << step.what;
    }
}

TEST_F(PopoverTest, PickerScrollsToTheHighlightCountingProviderHeaders)
{
    ready_with_models({ { "a1", "A" }, { "a2", "A" }, { "b1", "B" }, { "b2", "B" }, { "b3", "B" } });
    desk.open_model_picker();
    // Rows: header A, a1, a2, header B, b1, b2, b3.
    const std::pair<size_t, size_t> cases[] = { { 0, 1 }, { 1, 2 }, { 2, 4 }, { 4, 6 } };
    for (auto [highlight, row] : cases) {
        // Cleared for each case so that the size check proves one scroll request per call.
        host.model_rows.clear();
        desk.model_highlight = highlight;
        desk.scroll_model_picker_to_selection();
        ASSERT_EQ(host.model_rows.size(), 1u);
        EXPECT_EQ(host.model_rows.back(), row) << highlight;
    }
    // Nine is past the five models, so the last one is used: model 4 plus two headers gives row 6.
    desk.model_highlight = 9;
    desk.scroll_model_picker_to_selection();
    EXPECT_EQ(host.model_rows.back(), 6u) << "beyond the list: the last row";
}

TEST_F(PopoverTest, PickerOpensOnTheSelectedModelUnlessTheKeptSearchHidesIt)
{
    ready_with_models({ { "alpha", "p" }, { "beta", "p" }, { "gamma", "p" } });
    desk.chat->selected_model_id = "gamma";
    // Two other popovers are marked open to show that opening the picker closes them.
    desk.saved_prompts_open = true;
    desk.emoji_picker.open = true;
    desk.open_model_picker();
    EXPECT_EQ(desk.model_highlight, 2u);
    EXPECT_TRUE(desk.model_picker_open);
    EXPECT_FALSE(desk.saved_prompts_open);
    EXPECT_FALSE(desk.emoji_picker.open);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::ModelSearch);

    desk.close_model_picker();
    EXPECT_EQ(host.focus_spot.place, ChatFocus::ModelTrigger);
    // The search text outlives closing the picker. With "bet" just beta is listed and the selected
    // gamma is hidden, so the highlight falls back to 0; gamma's old index 2 would lie outside the
    // one-row list.
    desk.chat->model_query = "bet";
    desk.open_model_picker();
    EXPECT_EQ(desk.model_highlight, 0u);
}

TEST_F(PopoverTest, ASearchMatchingNothingSelectsNothing)
{
    ready_with_models({ { "alpha", "p" }, { "beta", "p" } });
    desk.open_model_picker();
    desk.chat->model_query = "zzz";
    desk.model_highlight = 0;
    desk.move_model_picker(1);
    EXPECT_EQ(desk.model_highlight, 0u);
    // With no match even highlight 0 stands for no row. Activation has to notice the empty list
    // before it looks up a model, and it leaves both the selection and the open picker as they
    // were.
    desk.activate_model_picker();
    EXPECT_TRUE(desk.model_picker_open);
    EXPECT_EQ(desk.chat->selected_model_id, "alpha");
}

TEST_F(PopoverTest, SelectionWaitsForTheModelsThenClosesAndFocusesTheComposer)
{
    ready_with_models({ { "alpha", "p" }, { "beta", "p" } });
    desk.open_model_picker();
    desk.chat->ui_status = app::ChatUiStatus::LoadingModels;
    // Moving still works while the models load; it is the activation that is ignored. The
    // highlight stays on row 1, which is why the later activation picks beta without another move.
    desk.move_model_picker(1);
    desk.activate_model_picker();
    EXPECT_EQ(desk.chat->selected_model_id, "alpha");
    EXPECT_TRUE(desk.model_picker_open);

    desk.chat->ui_status = app::ChatUiStatus::Ready;
    desk.activate_model_picker();
    EXPECT_EQ(desk.chat->selected_model_id, "beta");
    EXPECT_EQ(desk.chat->status, "Model selected");
    EXPECT_FALSE(desk.model_picker_open);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::Composer);
}

TEST_F(PopoverTest, PressesInsideTheAnchorAreLeftToTheTrigger)
{
    ready_with_models({ { "alpha", "p" } });
    // The bounds are x, y, width and height, and the right and bottom edges lie outside: x runs
    // from 100 up to but not including 150, y from 200 up to but not including 220. So 149.5,
    // 219.5 is inside, while x = 150 or y = 220 is not.
    desk.model_anchor_bounds = { 100, 200, 50, 20 };
    desk.open_model_picker();
    // A focus spot that no picker code would choose, so any change of focus shows in the last
    // check.
    host.focus_spot = { ChatFocus::Other, 7 };
    const std::tuple<double, double, bool> presses[] = { { 100, 200, true }, { 149.5, 219.5, true },
        { 150, 210, false }, { 99, 210, false }, { 120, 220, false } };
    for (auto [x, y, stays] : presses) {
        // Set again for each press, because a press outside closes the picker.
        desk.model_picker_open = true;
        desk.dismiss_model_picker_pointer(x, y);
        EXPECT_EQ(desk.model_picker_open, stays) << x << "," << y;
    }
    EXPECT_EQ(host.focus_spot, (app::FocusSpot { ChatFocus::Other, 7 })) << "a press outside moves no focus";
}

TEST_F(PopoverTest, ToolsAvailabilityTakesTheFirstReasonThatApplies)
{
    // `image` is the expected label of the image tool, which also carries the reason when it is
    // unavailable; the last two fields are the expected unavailable flags.
    struct Case {
        const char* what;
        bool chat;
        bool edit;
        bool pending;
        size_t ready;
        size_t processing;
        const char* image;
        bool image_off;
        bool prompts_off;
    };
    // The rows with two causes fix the order of the reasons: no chat, a history edit, a full set
    // of drafts, a batch in processing, then a pending turn. Ready and processing drafts count
    // together, so 3 + 1 reaches the limit of four just as 4 + 0 does. Saved prompts follow their
    // own rule: a missing chat or a pending turn blocks them, but an edit or a full set of drafts
    // does not.
    const Case cases[] = {
        { "no chat", false, false, false, 0, 0, "Complete Chat setup before attaching an image", true, true },
        { "free", true, false, false, 0, 0, "Attach PNG, JPEG, or WebP images", false, false },
        { "an edit wins over four drafts", true, true, false, 4, 0,
            "Finish or cancel the history edit before attaching images", true, false },
        { "pending and full", true, false, true, 4, 0, "Remove an image before attaching another", true,
            true },
        { "pending and processing", true, false, true, 1, 1,
            "Wait for the current image batch to finish processing", true, true },
        { "pending", true, false, true, 0, 0, "Wait for cancellation before attaching an image", true, true },
        { "processing and full", true, false, false, 3, 1, "Remove an image before attaching another", true,
            false },
        { "processing", true, false, false, 0, 1, "Wait for the current image batch to finish processing",
            true, false },
        { "four drafts", true, false, false, 4, 0, "Remove an image before attaching another", true, false },
        { "three drafts", true, false, false, 3, 0, "Attach PNG, JPEG, or WebP images", false, false },
    };
    for (const Case& c : cases) {
        // A new host and desk for each row, so drafts, a pending turn or an edit cannot carry over
        // to the next.
        FakeHost fresh_host;
        app::ChatDesk fresh { fresh_host };
        // In the "no chat" row nothing is initialised, so there is no chat to put drafts or a turn
        // into.
        if (c.chat) {
            fresh.initialize_chat();
            for (size_t i = 0; i < c.ready; ++i)
                fresh.chat->attachments.push_back(app::AttachmentReady { .id = i });
            for (size_t i = 0; i < c.processing; ++i)
                fresh.chat->attachments.push_back(app::AttachmentProcessing { .id = 50 + i });
            if (c.pending)
                fresh.chat->in_flight_turn_id = "turn";
            if (c.edit)
                fresh.composer_edit = app::NativeComposerEdit { "m", "before" };
        }
        app::ComposerToolsAvailability availability = fresh.composer_tools_availability();
        EXPECT_EQ(availability.image_label, c.image) << c.what;
        EXPECT_EQ(availability.image_unavailable, c.image_off) << c.what;
        EXPECT_EQ(availability.saved_prompts_unavailable, c.prompts_off) << c.what;
    }
    FakeHost none_host;
    app::ChatDesk none { none_host };
    EXPECT_EQ(none.composer_tools_availability().saved_prompts_label,
        "Complete Chat setup before opening Saved prompts");
}

TEST_F(PopoverTest, AnUnavailableImageToolPutsSavedPromptsFirstAndSaysWhy)
{
    desk.initialize_chat();
    add_drafts(4, 0);
    // The more menu and the model picker are marked open so that the checks below can see the
    // tools menu replace them.
    desk.more_menu_message_id = "reply";
    desk.model_picker_open = true;
    desk.set_chat_tools_open(true, desk.composer_tools_availability());
    ASSERT_TRUE(desk.tools_menu);
    // Refers into the desk's own menu, so it must not be used once that menu is closed or rebuilt.
    const app::ToolsMenu& menu = *desk.tools_menu;
    // Both tools stay listed. The disabled one moves behind the available one, and its reason goes
    // into the trailing label.
    ASSERT_EQ(menu.items.size(), 2u);
    EXPECT_EQ(menu.items[0].label, "Saved prompts");
    EXPECT_FALSE(menu.items[0].disabled);
    EXPECT_EQ(menu.items[1].label, "Add photos & files");
    EXPECT_EQ(menu.items[1].icon, "activity/chat-new.svg");
    EXPECT_TRUE(menu.items[1].disabled);
    EXPECT_EQ(menu.trailing_label, "Unavailable: Remove an image before attaching another");
    EXPECT_FALSE(desk.more_menu_message_id);
    EXPECT_FALSE(desk.model_picker_open);
    EXPECT_EQ(host.focus_spot.place, ChatFocus::ToolsMenu);

    desk.activate_tool(app::ComposerTool::AttachImages);
    EXPECT_TRUE(desk.chat_tools_open()) << "a disabled item does nothing";
    EXPECT_TRUE(std::ranges::find(host.calls, "choose-images") == host.calls.end());
}

TEST_F(PopoverTest, BothToolsAvailableShowNoTrailingLabelAndImagesChooseFiles)
{
    desk.initialize_chat();
    desk.set_chat_tools_open(true, desk.composer_tools_availability());
    EXPECT_EQ(desk.tools_menu->items[0].tool, app::ComposerTool::AttachImages);
    EXPECT_FALSE(desk.tools_menu->trailing_label);
    // An enabled tool closes the menu and has the host ask for files, unlike the disabled item in
    // the test above.
    desk.activate_tool(app::ComposerTool::AttachImages);
    EXPECT_FALSE(desk.chat_tools_open());
    EXPECT_EQ(host.calls.back(), "choose-images");
}

TEST_F(PopoverTest, TheOpenMenuFollowsTheAvailability)
{
    desk.initialize_chat();
    // One ready and one processing draft are below the limit of four, so the label gives the
    // running batch as the reason.
    add_drafts(1, 1);
    desk.set_chat_tools_open(true, desk.composer_tools_availability());
    // The generation tells one built menu from the next. A dismissal carries the number of the
    // menu it belongs to, so a late one from a replaced menu cannot close its successor.
    uint64_t first = desk.tools_menu->generation;
    EXPECT_EQ(
        desk.tools_menu->availability.image_label, "Wait for the current image batch to finish processing");

    // The batch finished: the menu is rebuilt with the new labels.
    desk.chat->attachments = { app::AttachmentReady { .id = 1 }, app::AttachmentReady { .id = 2 } };
    desk.refresh_chat_tools_menu();
    ASSERT_TRUE(desk.tools_menu);
    EXPECT_NE(desk.tools_menu->generation, first);
    EXPECT_EQ(desk.tools_menu->availability.image_label, "Attach PNG, JPEG, or WebP images");

    // The replaced menu's dismissal is no longer heard.
    desk.on_tools_menu_dismissed(first);
    EXPECT_TRUE(desk.chat_tools_open());

    // A pending turn blocks images and saved prompts alike, so the refresh closes the menu instead
    // of rebuilding it.
    desk.chat->in_flight_turn_id = "turn";
    desk.refresh_chat_tools_menu();
    EXPECT_FALSE(desk.chat_tools_open()) << "both tools gone: closed";
}

TEST_F(PopoverTest, MoreMenuPressesAndTheReturnFocus)
{
    desk.initialize_chat();
    // Bounds are kept per message id. This button spans 10 up to but not including 30 both ways,
    // so 15, 15 is on it and x = 30 is just outside.
    desk.more_button_bounds["reply"] = { 10, 10, 20, 20 };
    auto open = [&] {
        desk.more_menu_message_id = "reply";
        desk.more_menu_return_focus = app::FocusSpot { ChatFocus::Other, 3 };
    };
    open();
    // The result says whether this press closed the menu: false on the button and when nothing is
    // open, true once the menu has been closed.
    EXPECT_FALSE(desk.dismiss_chat_more_menu_pointer(15, 15)) << "the button decides";
    EXPECT_TRUE(desk.more_menu_message_id);
    EXPECT_TRUE(desk.dismiss_chat_more_menu_pointer(30, 15));
    EXPECT_FALSE(desk.more_menu_message_id);
    EXPECT_EQ(host.focus_spot, (app::FocusSpot { ChatFocus::Other, 3 }));
    EXPECT_FALSE(desk.dismiss_chat_more_menu_pointer(30, 15)) << "nothing open";

    open();
    desk.more_button_bounds.clear();
    EXPECT_TRUE(desk.dismiss_chat_more_menu_pointer(15, 15)) << "no recorded bounds: any press closes";
}

TEST_F(PopoverTest, ClosingEveryPopoverKeepsTheDetailsOverlaysFocus)
{
    desk.initialize_chat();
    desk.set_chat_tools_open(true, desk.composer_tools_availability());
    desk.model_picker_open = desk.saved_prompts_open = desk.recent_chats_open = true;
    desk.emoji_picker.open = true;
    desk.emoji_picker.query = "cat";
    desk.emoji_picker.focused = 5;
    desk.more_menu_message_id = "reply";
    desk.more_menu_return_focus = app::FocusSpot { ChatFocus::Other, 1 };
    // While the response details are open they still need the return focus for their own closing,
    // so it has to survive the call below.
    desk.response_details_message_id = "reply";
    // A marker value: closing the popovers together must not move the focus, although closing the
    // model picker or the more menu alone does.
    host.focus_spot = { ChatFocus::Other, 9 };

    desk.close_chat_composer_popovers();
    EXPECT_FALSE(desk.chat_tools_open());
    EXPECT_FALSE(desk.model_picker_open || desk.saved_prompts_open || desk.recent_chats_open);
    EXPECT_FALSE(desk.emoji_picker.open);
    EXPECT_EQ(desk.emoji_picker.query, "");
    EXPECT_EQ(desk.emoji_picker.focused, 0u);
    EXPECT_FALSE(desk.more_menu_message_id);
    EXPECT_TRUE(desk.more_menu_return_focus) << "reserved for the details overlay";
    EXPECT_EQ(host.focus_spot, (app::FocusSpot { ChatFocus::Other, 9 }));

    // The return focus still holds the value kept above. With no details overlay left to use it,
    // the next call drops it.
    desk.response_details_message_id.reset();
    desk.more_menu_message_id = "reply";
    desk.close_chat_composer_popovers();
    EXPECT_FALSE(desk.more_menu_return_focus);
}

} // namespace
