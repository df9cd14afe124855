/*
 * Pins the strings and sizes that the chat view's presentation helpers return, by calling them
 * directly with no window or application. The cases sit on both sides of each switch-over, such as
 * 999 and 1000 tokens or widths of 419 and 420, so a moved limit shows up as one failing row.
 * Expected sentences are compared whole, which makes punctuation and singular or plural wording
 * part of the contract. The tests share no state and can run in any order.
 */
#include "chat/view/presentation.hpp"

#include <gtest/gtest.h>

namespace {

using namespace chat_view;

TEST(ChatPresentation, ContextWindowFigures)
{
    struct Case {
        std::optional<uint64_t> window;
        const char* label;
        const char* detail;
        uint8_t kind;
    };
    // The unit is picked from the raw count before rounding to one decimal: 999999 is still below
    // a million, so it reads 1000.0k and not 1.0m. 1048576 divides by 1000000, not by 1048576, and
    // rounds to 1.0m. A window of 0 counts as no window, with the same texts and kind as
    // `nullopt`.
    const Case cases[] = {
        { 999, "Context usage not measured", "999 token context window \u00b7 usage not measured yet", 1 },
        { 1000, "Context usage not measured", "1.0k token context window \u00b7 usage not measured yet", 1 },
        { 999999, "Context usage not measured", "1000.0k token context window \u00b7 usage not measured yet",
            1 },
        { 1000000, "Context usage not measured", "1.0m token context window \u00b7 usage not measured yet",
            1 },
        { 1048576, "Context usage not measured", "1.0m token context window \u00b7 usage not measured yet",
            1 },
        { 0, "Context unavailable", "Context tracing unavailable for this model", 2 },
        { std::nullopt, "Context unavailable", "Context tracing unavailable for this model", 2 },
    };
    for (const Case& c : cases) {
        ContextPresentation p = context_presentation(c.window);
        EXPECT_EQ(p.label, c.label);
        EXPECT_EQ(p.detail, c.detail);
        EXPECT_EQ(p.kind, c.kind);
    }
}

TEST(ChatPresentation, EmojiPickerMeasures)
{
    struct Case {
        float width, height;
        size_t columns;
        float popup_width, popup_height, bottom;
    };
    // Columns go from 6 to 8 at a width of 420, and the bottom offset from 12 to 78 at a height of
    // 470. The popup keeps 24 clear in each direction up to its 360 by 380 cap: 100 gives 76, and
    // a height of 30 gives 6. A width of 20 would give -4 and is held at 1.
    const Case cases[] = {
        { 419, 600, 6, 360, 380, 78 },
        { 420, 600, 8, 360, 380, 78 },
        { 100, 469, 6, 76, 380, 12 },
        { 1000, 470, 8, 360, 380, 78 },
        { 20, 30, 6, 1, 6, 12 },
    };
    for (const Case& c : cases) {
        EmojiPickerGeometry g = emoji_picker_geometry(c.width, c.height);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_EQ(g.width, c.popup_width) << c.width;
        EXPECT_EQ(g.height, c.popup_height) << c.height;
        EXPECT_EQ(g.bottom, c.bottom) << c.height;
    }
    // The hyphen of the group name becomes a space in the spoken label.
    EXPECT_EQ(emoji_category(std::string("smileys-emotion")).second, "Filter emoji by smileys emotion");
    EXPECT_EQ(emoji_category(std::string("flags")).first, "\U0001F3F3\uFE0F");
    // A group without an icon of its own falls back to a bullet, so a new catalog group still gets
    // a visible tab.
    EXPECT_EQ(emoji_category(std::string("made-up-group")).first, "\u2022");
    EXPECT_EQ(emoji_category(std::nullopt).second, "Show all emoji");
    // The selected index counts from zero and the spoken position from one, so index 0 reads "item
    // 1 of 3".
    EXPECT_EQ(emoji_grid_label(0, 3, "grinning face", "muka tersengih"),
        "Emoji results. Selected grinning face / muka tersengih, item 1 of 3");
    EXPECT_EQ(emoji_grid_label(20, 5, "", ""), "Emoji results. No matching emoji");
}

TEST(ChatPresentation, ConfirmationSentences)
{
    using app::NativeMessageMutation;
    using Texts = std::pair<std::string, std::string>;
    EXPECT_EQ(confirmation_texts(NativeMessageMutation::Regenerate, 0),
        Texts("REGENERATE", "No later messages will be removed."));
    EXPECT_EQ(confirmation_texts(NativeMessageMutation::EditAndResend, 1).second,
        "1 later message will be removed after the action succeeds.");
    EXPECT_EQ(confirmation_texts(NativeMessageMutation::EditResponse, 3).second,
        "3 later messages will be removed after the action succeeds.");
    // Here the count includes the selected message, so 1 is the smallest real deletion; for the
    // three mutations above it counts only the messages after the selected one.
    EXPECT_EQ(confirmation_texts(NativeMessageMutation::DeleteHistory, 1),
        Texts("DELETE HISTORY", "1 message including the selected message will be removed."));
    EXPECT_EQ(confirmation_texts(NativeMessageMutation::DeleteHistory, 3).second,
        "3 messages including the selected message will be removed.");
}

TEST(ChatPresentation, SavedPromptFilterAndPreview)
{
    // The first three fields are id, title and body. "re" finds `a` by its title and `b` by its
    // body, which shows that both are searched.
    std::vector<chat::SavedPrompt> library = {
        { "a", "Refactor", "x", "", "" },
        { "b", "Plan", "rewrite the tests", "", "" },
        { "c", "\u00c9t\u00e9", "summer notes", "", "" },
    };
    auto ids = [&](std::string_view query) {
        std::string out;
        for (const chat::SavedPrompt* p : filter_saved_prompts(library, query))
            out += p->id;
        return out;
    };
    EXPECT_EQ(ids("re"), "ab");
    EXPECT_EQ(ids("  PLAN  "), "b");
    EXPECT_EQ(ids("TESTS"), "b");
    // Trimming leaves nothing of this query, and an empty query lists the whole library in its own
    // order.
    EXPECT_EQ(ids("   "), "abc");
    EXPECT_EQ(ids("\u00c9T\u00c9"), "c"); // full Unicode case folding, not ASCII only
    EXPECT_EQ(ids("nothing"), "");

    std::string wide;
    for (int i = 0; i < 130; ++i)
        wide += "\U0001F600";
    // The preview is cut by character and not by byte: each emoji takes 4 bytes in UTF-8, so 120
    // of the 130 make 480 bytes and none is split.
    EXPECT_EQ(saved_prompt_preview(wide).size(), 120u * 4);
    EXPECT_EQ(saved_prompt_preview(std::string(300, 'a')).size(), 120u);
}

TEST(ChatPresentation, ResponseDetailsRowsAndWidth)
{
    auto rows = native_response_details("m-1", std::nullopt);
    ASSERT_EQ(rows.size(), 23u);
    EXPECT_EQ(rows[0], (std::pair<std::string, std::string>("MESSAGE", "m-1")));
    // Missing metadata keeps the rows and fills them with `UNREPORTED`, so the sheet has the same
    // 23 rows for a message that reported nothing.
    for (size_t i = 1; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].second, UNREPORTED) << rows[i].first;

    chat::ChatResponseMetadata m;
    m.total_latency_ms = 999;
    m.context_usage = chat::ContextUsage {};
    m.context_usage->input_tokens = 5000;
    m.context_usage->measurement = chat::ContextMeasurement::ServerEstimate;
    rows = native_response_details("m-2", m);
    // `rows` is captured by reference and the lookup reads the list just assigned. An unknown
    // label gives an empty string, which fails the comparisons below.
    auto value = [&](std::string_view label) {
        for (auto& [l, v] : rows)
            if (l == label)
                return v;
        return std::string();
    };
    // 999 ms is 0.999 s, which two decimals round up to 1.00.
    EXPECT_EQ(value("TOTAL LATENCY"), "1.00s");
    EXPECT_EQ(value("CONTEXT MEASUREMENT"), "server estimate");
    EXPECT_EQ(value("CONTEXT INPUT"), "5000 (server estimate)");
    EXPECT_EQ(value("FIRST TOKEN"), UNREPORTED);

    EXPECT_EQ(response_details_width(1000), 420);
    EXPECT_EQ(response_details_width(1400), 480);
    // On a narrow stage the sheet leaves 24 free: 400 - 24 = 376, and 380 - 24 = 356 below.
    EXPECT_EQ(response_details_width(400), 376);
    EXPECT_EQ(response_details_width(380), 356);

    // 240 is the floor even where the stage is narrower than that. A width of 0 gets the full 520
    // and not the floor.
    EXPECT_EQ(setup_notice_width(200), 240);
    EXPECT_EQ(setup_notice_width(1000), 520);
    EXPECT_EQ(setup_notice_width(0), 520);
    EXPECT_EQ(attachment_kind("image/jpeg"), "JPEG");
    // The type is matched exactly, including its case; whatever does not match is called IMAGE.
    EXPECT_EQ(attachment_kind("image/jpg"), "IMAGE");
    EXPECT_EQ(attachment_kind("IMAGE/PNG"), "IMAGE");
}

} // namespace
