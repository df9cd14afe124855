/*
 * Tests how one row of the diff is measured, clipped, coloured and drawn, and which mark a file
 * badge gets. Sizes, clipping, backgrounds and badges are checked by calling the functions
 * directly. Text and caret need a real window: RowHarness opens one around a view that calls the
 * harness's current builder, and its draw() swaps that builder, redraws and returns the row's
 * element for inspection. Pixel checks render an image after each draw, before the next replaces
 * the row.
 */
#include "gui/kit/theme.hpp"
#include "gui/test/test_app.hpp"
#include "live_diff/file_icons_table.hpp"
#include "live_diff/window/diff_row.hpp"
#include "live_diff/window/file_badge.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace live_diff::window {
namespace {

using animator::Row;
using animator::RowKind;
using animator::VisibleRow;

// Draws one row built by the test.
struct RowTestView : gui::Render<RowTestView> {
    // Must be set before the first render, as calling an empty std::function throws.
    std::function<gui::AnyElement()> build;
    gui::AnyElement render(gui::Window&, gui::Context<RowTestView>&) override
    {
        return gui::div().size_full().child(build());
    }
};

// The window's callbacks keep a pointer to the harness, so it must stay where it was built. The
// window is declared after the app and is therefore destroyed before it.
struct RowHarness {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    std::function<gui::AnyElement()> build;

    RowHarness()
    {
        gui::kit::init(app.app(), gui::kit::Theme {});
        window.emplace(app.open_window({ 900, 200 }, [this](gui::Window&, gui::App& cx) {
            return cx.new_entity<RowTestView>([this](auto&) {
                RowTestView view;
                // Calls through to the harness's builder instead of copying it, so a later draw()
                // changes the row without a new view.
                view.build = [this] { return build(); };
                return view;
            });
        }));
    }
    gui::test::ElementProbe draw(
        const Row& row, const VisibleRow& shown, std::vector<gui::HighlightRun> runs, DiffRowContext context)
    {
        // Captures by value, because the builder stays in place after the arguments of this call
        // are gone. The window does not see the assignment, hence the explicit refresh.
        build = [=] { return gui::AnyElement(diff_row(row, shown, runs, context)); };
        window->window().refresh();
        window->draw();
        auto probe = window->find("live-diff-row-" + std::to_string(context.index));
        EXPECT_TRUE(probe);
        return *probe;
    }
};

// Counts characters by skipping UTF-8 continuation bytes, whose top two bits are 10: "é€x" is 2 +
// 3 + 1 bytes but 3 characters. The count must come before the text is moved into the row.
Row test_row(
    RowKind kind, std::string text, std::optional<uint32_t> old_line, std::optional<uint32_t> new_line)
{
    size_t chars = 0;
    for (unsigned char c : text)
        chars += (c & 0xc0) != 0x80;
    return { old_line, new_line, std::move(text), chars, kind };
}

TEST(DiffRow, SizesFollowTheFontSize)
{
    // A factor of 1.55 fits all three heights: 21.7, 18.6 and 15.5 before rounding.
    EXPECT_EQ(row_height(14), 22);
    EXPECT_EQ(row_height(12), 19);
    EXPECT_EQ(row_height(10), 16); // 15.5 rounds away from zero
    std::vector<Row> rows
        = { test_row(RowKind::Context, "a", 1233, 1234), test_row(RowKind::Gap, "⋯ line 9", {}, {}) };
    // 1234 gives the four digits; the gap row has no line numbers, and the 9 in its text does not
    // count.
    EXPECT_EQ(line_digits(rows), 4u);
    // Both widths fit digits × size × 0.62 + 14: 4 × 14 × 0.62 + 14 = 48.72, and 1 × 12 × 0.62 +
    // 14 = 21.44 when no rows count as one digit.
    EXPECT_FLOAT_EQ(gutter_width(14, line_digits(rows)), 48.72f);
    EXPECT_FLOAT_EQ(gutter_width(12, line_digits(std::span<const Row>())), 21.44f);
}

TEST(DiffRow, ClippingKeepsOnlyWhatIsTyped)
{
    gui::HighlightStyle style;
    style.color = gui::rgb(0x569cd6);
    // Ranges exclude their end, so 6..8 has nothing inside a prefix of 6. The first two overlap
    // and both stay: clipping does not merge runs.
    std::vector<gui::HighlightRun> runs = { { { 0, 5 }, style }, { { 3, 9 }, style }, { { 6, 8 }, style } };
    std::vector<gui::HighlightRun> kept = clip_runs(runs, 6);
    ASSERT_EQ(kept.size(), 2u) << "a run starting at the end of the prefix goes";
    EXPECT_EQ(kept[0].range.end, 5u);
    EXPECT_EQ(kept[1].range.end, 6u) << "a run reaching past it is cut there";
}

TEST(DiffRow, TextShownIsTheTypedPrefixAndThePendingKey)
{
    RowHarness h;
    struct Case {
        const char* name;
        std::string text;
        size_t shown;
        std::optional<char> typo;
        std::string expected;
    };
    // The shown count is in characters and may exceed the text; the pending key follows the
    // prefix. In the last case 2 characters are 5 bytes, where a cut at 2 bytes would leave "é"
    // alone.
    const Case cases[] = {
        { "nothing typed", "return x;", 0, std::nullopt, "" },
        { "only the pending key", "return x;", 0, 'r', "r" },
        { "a prefix", "return x;", 3, std::nullopt, "ret" },
        { "more than the text", "return x;", 99, std::nullopt, "return x;" },
        { "characters, never bytes", "é€x", 2, std::nullopt, "é€" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Row row = test_row(RowKind::Added, c.text, {}, {});
        gui::test::ElementProbe probe
            = h.draw(row, { .row = 0, .shown = c.shown, .typo = c.typo }, {}, { 0, 14, 20 });
        // These rows have no line numbers, so the marker comes first even when nothing is typed;
        // the huge row below has number 1 and reads "1 + ".
        EXPECT_EQ(probe.text(), c.expected.empty() ? std::string("+ ") : "+ " + c.expected);
    }

    // A megabyte-long line shapes only what a row can show.
    Row huge = test_row(RowKind::Added, std::string(1 << 20, 'x'), {}, 1);
    gui::test::ElementProbe probe = h.draw(huge, { .row = 0, .shown = huge.chars }, {}, { 0, 14, 20 });
    EXPECT_EQ(probe.text(), "1 + " + std::string(ROW_TEXT_LIMIT, 'x'));
    EXPECT_FLOAT_EQ(probe.bounds().size.height, 22);
}

TEST(DiffRow, BackgroundsByKind)
{
    struct Case {
        const char* name;
        RowKind kind;
        float flash;
        uint32_t background;
    };
    // The tint raises the alpha of a removed row from 0x33 (51) to 0x80 (128) and is capped at 1.
    // Half way is 89.5, rounded to 0x5a (90).
    const Case cases[] = {
        { "context", RowKind::Context, 0, 0x1f1f1fff },
        { "added", RowKind::Added, 0, 0x9bb95533 },
        { "removed, no tint", RowKind::Removed, 0, 0xff000033 },
        { "removed, half tint", RowKind::Removed, 0.5f, 0xff00005a },
        { "removed, tint past one", RowKind::Removed, 2.0f, 0xff000080 },
        { "gap", RowKind::Gap, 0, 0x2a2a2aff },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<uint32_t> old_line
            = c.kind == RowKind::Added || c.kind == RowKind::Gap ? std::nullopt : std::optional(12u);
        std::optional<uint32_t> new_line
            = c.kind == RowKind::Removed || c.kind == RowKind::Gap ? std::nullopt : std::optional(12u);
        Row row = test_row(c.kind, "ctx", old_line, new_line);
        EXPECT_EQ(row_background(row, { .flash = c.flash }).to_rgba8(), c.background);
    }
}

TEST(DiffRow, CaretRowLightsItsNumbersAndDrawsTheCaretOnlyWhenLit)
{
    RowHarness h;
    Row row = test_row(RowKind::Added, "let a = 1;", {}, 7);
    // The last two context values are the caret row and the lit caret. Comparing lit with dark
    // isolates the caret, and dark with plain isolates the border lines.
    h.draw(row, { .row = 0, .shown = 4 }, {}, { 0, 14, 20, true, true });
    QImage lit = h.window->render_image(1);
    h.draw(row, { .row = 0, .shown = 4 }, {}, { 0, 14, 20, true, false });
    QImage dark = h.window->render_image(1);
    h.draw(row, { .row = 0, .shown = 4 }, {}, { 0, 14, 20, false, false });
    QImage plain = h.window->render_image(1);
    // The caret sits right after the typed text; the border lines above and below mark the caret row.
    auto probe = h.window->find("live-diff-row-0");
    ASSERT_TRUE(probe);
    auto text = h.window->find_text("let ");
    ASSERT_TRUE(text);
    // Positions come from the last draw but serve all three images, so the caret and its row
    // marking must not shift the text.
    gui::Point caret { text->bounds.origin.x + text->bounds.size.width + 1, probe->center().y };
    EXPECT_EQ(gui::test::sample(lit, caret).rgb() & 0xffffff, 0xaeafadu) << "the caret's own grey";
    EXPECT_NE(gui::test::sample(dark, caret), gui::test::sample(lit, caret)) << "no caret while it is dark";
    gui::Point rule { probe->center().x, probe->bounds().origin.y + 0.5f };
    EXPECT_NE(gui::test::sample(dark, rule), gui::test::sample(plain, rule));
}

TEST(FileBadge, EveryIconIdHasItsOwnLook)
{
    // An id added to the table without a look of its own fails here, because badge_look answers
    // unknown ids with the file look.
    for (std::string_view id : file_icons::ICON_IDS) {
        if (id != "file") {
            EXPECT_NE(badge_look(id).mark, "·") << id << " falls back to the file look";
        }
    }
    EXPECT_EQ(badge_look("file").mark, "·");
    EXPECT_EQ(badge_look("no such id").colour, badge_look("file").colour);
}

} // namespace
} // namespace live_diff::window
