/*
 * Checks where the transcript list stands after scrolling, rebuilds, scope changes and jumps, and
 * how text is shortened to a bounded length. The scroll tests show rows of known height through
 * the Transcript fixture, move the list, show an edited set of rows and compare the top row with
 * the offset into it. That pair is the reader's place, and it has to hold while absolute pixel
 * offsets shift. Following the tail is the other state, left by scrolling up or jumping and
 * regained near the bottom.
 */
#include "transcript_fixture.hpp"

#include <gtest/gtest.h>

namespace {

using namespace transcript_test;
using ui::transcript::AutoScrollPhase;
using ui::transcript::bounded_normalized_text;
using ui::transcript::TranscriptScrollbarHandle;

/// Scrolls by a pixel wheel delta towards the end (positive) or the start (negative), then draws.
void wheel_px(Transcript& t, float towards_end)
{
    // The sign is flipped because a negative wheel delta moves towards the end.
    t.model.handle_wheel(pixels(0, -towards_end), t.rows(), false);
    t.draw();
}

/// Detached at row `key`, `into` px into it.
void detach_at(Transcript& t, const std::string& key, float into)
{
    // The jump puts the row's top edge at the viewport's top and ends following, and the wheel
    // then adds the rest: with 30 px rows, m50 and 7 give 50 * 30 + 7 = 1,507 px.
    ASSERT_TRUE(t.model.jump_to_key(t.rows(), key));
    t.draw();
    wheel_px(t, into);
}

TEST(TranscriptScroll, FollowsTheTailUntilTheReaderScrollsUp)
{
    Transcript t;
    std::vector<Row> rows = numbered(20, 50); // 1,000 px in a 300 px viewport
    t.show(rows);
    EXPECT_TRUE(t.following());
    EXPECT_FLOAT_EQ(t.offset(), 700);

    wheel_px(t, -5); // y = 5: towards the start, at once
    EXPECT_FALSE(t.following());
    EXPECT_FLOAT_EQ(t.offset(), 695);

    // A streaming reply grows while the reader is away: the reader's row stays put on screen.
    rows.back().height = 120;
    rows.back().revision = 1;
    t.show(rows);
    EXPECT_FALSE(t.following());
    // 695 px is 13 rows of 50 and 45 px more; growth of the last row does not touch either number.
    EXPECT_EQ(t.top(), (ListOffset { 13, 45 }));
    EXPECT_FLOAT_EQ(*t.row_top(13), -45);

    struct Case {
        const char* name;
        float left_above_bottom;
        bool follows;
    };
    // Following resumes within 48 px of the bottom, with the limit itself included.
    const Case cases[] = {
        { "exactly 48 px above the bottom resumes", 48, true },
        { "48.01 px stays detached", 48.01f, false },
        { "at the bottom resumes", 0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wheel_px(t, -200);
        ASSERT_FALSE(t.following());
        // The step is worked out from the present offset, so a case does not depend on where the
        // one before ended. In the first, the range ends at 770 and the list stands at 495, so 770
        // - 495 - 48 = 227 px are scrolled.
        wheel_px(t, t.max_offset() - t.offset() - c.left_above_bottom);
        EXPECT_EQ(t.following(), c.follows);
    }

    // Following again, the growing last row stays at the bottom of the viewport.
    rows.back().height = 200;
    rows.back().revision = 2;
    t.show(rows);
    ASSERT_TRUE(t.row_top(19));
    // The 200 px row fills the lower part of the 300 px viewport, so its top sits at 100.
    EXPECT_FLOAT_EQ(*t.row_top(19) + 200, VIEWPORT);
    rows.push_back({ "m20", 30 });
    t.show(rows);
    EXPECT_TRUE(t.following());
    EXPECT_FLOAT_EQ(*t.row_top(20) + 30, VIEWPORT);
    // While the list follows, new rows are in view at once, so the notice of new content stays
    // off.
    EXPECT_FALSE(t.model.new_content_below());
}

TEST(TranscriptScroll, WheelOverAnEmptyList)
{
    Transcript t;
    t.show({});
    wheel_px(t, 40);
    // Scrolling down in an empty list keeps following. Scrolling up detaches although there is
    // nothing to move, so the wheel's direction alone decides.
    EXPECT_TRUE(t.following());
    EXPECT_FLOAT_EQ(t.offset(), 0);
    wheel_px(t, -40);
    EXPECT_FALSE(t.following());
    EXPECT_FLOAT_EQ(t.offset(), 0);
}

TEST(TranscriptScroll, RebuildsKeepTheReadersRow)
{
    struct Case {
        const char* name;
        std::function<std::vector<Row>(std::vector<Row>)> edit;
        std::string top_key; // the row expected at the top, 7 px into it
        bool new_content_below;
    };
    // Every case starts 7 px into m50, at 1,507 px. What changes above must shift the absolute
    // offset by the same amount: growing row 40 from 30 to 300 px has to move it to 1,777.
    const Case cases[] = {
        { "rows inserted above",
            [](std::vector<Row> rows) {
                auto extra = numbered(10, 25, 1000);
                // Ten rows of 25 px push m50 to index 60.
                rows.insert(rows.begin() + 5, extra.begin(), extra.end());
                return rows;
            },
            "m50", false },
        { "rows removed above",
            [](std::vector<Row> rows) {
                rows.erase(rows.begin() + 10, rows.begin() + 20);
                return rows;
            },
            "m50", false },
        { "a row above grows",
            [](std::vector<Row> rows) {
                rows[40].height = 300;
                rows[40].revision = 1;
                return rows;
            },
            "m50", false },
        { "the anchor row removed: its old index holds",
            [](std::vector<Row> rows) {
                // With m50 gone, index 50 now holds m51, and the 7 px into the row are kept.
                rows.erase(rows.begin() + 50);
                return rows;
            },
            "m51", false },
        { "a row appended below",
            [](std::vector<Row> rows) {
                rows.push_back({ "m100", 30 });
                return rows;
            },
            "m50", true },
        { "a row below gains content",
            [](std::vector<Row> rows) {
                // Row 80 lies below the viewport, so its content raises the notice; the same edit
                // to row 10, above the reader, does not.
                rows[80].content = 1;
                rows[80].revision = 1;
                return rows;
            },
            "m50", true },
        { "a row above gains content",
            [](std::vector<Row> rows) {
                rows[10].content = 1;
                rows[10].revision = 1;
                return rows;
            },
            "m50", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transcript t;
        std::vector<Row> rows = numbered(100, 30);
        t.show(rows);
        detach_at(t, "m50", 7);
        std::vector<Row> next = c.edit(rows);
        // A true result says that the rebuild changed the list.
        EXPECT_TRUE(t.show(next));
        // The index is taken from the list and then turned into a key, since the edits above the
        // reader move the row to another index.
        size_t index = t.top().item_ix;
        ASSERT_LT(index, next.size());
        EXPECT_EQ(next[index].key, c.top_key);
        EXPECT_FLOAT_EQ(t.top().offset_in_item, 7);
        ASSERT_TRUE(t.row_top(index));
        EXPECT_FLOAT_EQ(*t.row_top(index), -7);
        EXPECT_FALSE(t.following());
        EXPECT_EQ(t.model.new_content_below(), c.new_content_below);
    }
}

TEST(TranscriptScroll, AnUnchangedRebuildTouchesNothing)
{
    Transcript t;
    std::vector<Row> rows = numbered(30, 30);
    t.show(rows);
    detach_at(t, "m10", 3);
    uint64_t generation = t.model.animation_generation();
    EXPECT_FALSE(t.show(rows));
    EXPECT_EQ(t.top(), (ListOffset { 10, 3 }));
    // The generation must stand still too, because a new one would make a frame already asked for
    // stale.
    EXPECT_EQ(t.model.animation_generation(), generation);
    // The revision is left as it was.
    rows[29].content = 5; // new content alone, with no new size, is no change of the list
    EXPECT_FALSE(t.show(rows));
}

TEST(TranscriptScroll, EveryScopeKeepsItsPlace)
{
    Transcript t;
    std::vector<Row> a = numbered(100, 30);
    t.show(a);
    detach_at(t, "m50", 7);

    t.scope = "conversation-b"; // never seen: opens at the bottom
    t.show(numbered(40, 30, 500));
    EXPECT_TRUE(t.following());
    EXPECT_FLOAT_EQ(t.offset(), t.max_offset());

    t.scope = "conversation-a";
    t.show(a);
    // The place is kept per scope, so the visit to another conversation leaves this one at the
    // same row and pixel.
    EXPECT_EQ(t.top(), (ListOffset { 50, 7 }));
    EXPECT_FALSE(t.following());

    t.scope = "conversation-b"; // left while following: back at the bottom
    // Five more rows move the bottom from 900 to 1,050 px. A scope left while following returns to
    // the new bottom, not to its old offset.
    t.show(numbered(45, 30, 500));
    EXPECT_TRUE(t.following());

    t.model.set_follow_enabled(false);
    t.scope = "conversation-c"; // never seen, not following: opens at the top
    t.show(numbered(40, 30, 900));
    EXPECT_FALSE(t.following());
    EXPECT_EQ(t.top(), (ListOffset { 0, 0 }));
    // One bookmark for each of the three scopes shown.
    EXPECT_EQ(t.model.bookmarks().size(), 3u);
}

TEST(TranscriptScroll, JumpToKey)
{
    Transcript t;
    t.show(numbered(100, 30));
    // Auto scroll is started first to show that a failed jump has no side effects, while a
    // successful one switches it off.
    EXPECT_TRUE(t.model.toggle_auto_scroll(t.rows(), 10, 10));
    EXPECT_FALSE(t.model.jump_to_key(t.rows(), "missing"));
    EXPECT_EQ(t.model.auto_scroll().phase, AutoScrollPhase::Scrolling); // left running

    EXPECT_TRUE(t.model.jump_to_key(t.rows(), "m30"));
    t.draw();
    EXPECT_EQ(t.model.auto_scroll().phase, AutoScrollPhase::Off);
    EXPECT_EQ(t.top(), (ListOffset { 30, 0 }));
    EXPECT_FALSE(t.following());
    EXPECT_FLOAT_EQ(*t.row_top(30), 0);
    // The jump also updates the scope's bookmark, which names the row by key so that it survives
    // index changes.
    EXPECT_EQ(t.model.bookmarks().at("conversation-a").anchor_key, "m30");
}

TEST(TranscriptScroll, LayoutBookmarkSurvivesTheApplicationsOwnChange)
{
    Transcript t;
    // Before anything has been shown there is no place to capture.
    EXPECT_FALSE(t.model.capture_layout_bookmark(t.rows()));
    std::vector<Row> rows = numbered(100, 30);
    t.show(rows);
    detach_at(t, "m50", 7);

    // A disclosure above opens: the rebuild and the restore keep the reader where they were.
    auto bookmark = t.model.capture_layout_bookmark(t.rows());
    ASSERT_TRUE(bookmark);
    EXPECT_EQ(bookmark->bookmark.anchor_key, "m50");
    // Capturing pins the width at which the list was laid out, and restoring releases it, whether
    // the bookmark is accepted or refused.
    EXPECT_EQ(t.model.pinned_width(), 400.0f);
    // The row grows by 170 px above the reader, so the absolute offset goes from 1,507 to 1,677
    // while the place stays the same.
    rows[45].height = 200;
    rows[45].revision = 1;
    t.show(rows);
    EXPECT_TRUE(t.model.restore_layout_bookmark(t.rows(), *bookmark));
    t.draw();
    EXPECT_EQ(t.top(), (ListOffset { 50, 7 }));
    EXPECT_FALSE(t.model.pinned_width());

    struct Case {
        const char* name;
        std::function<void(Transcript&)> between;
    };
    // A bookmark is refused once something else has moved the reader since it was taken. The cases
    // share one transcript, and the last leaves it in another scope.
    const Case refused[] = {
        { "the reader scrolled", [](Transcript& other) { wheel_px(other, -10); } },
        { "the scrollbar moved",
            [](Transcript& other) {
                TranscriptScrollbarHandle(other.model).set_offset({ 0, 100 });
            } },
        { "another scope",
            [](Transcript& other) {
                other.scope = "conversation-z";
                other.show(numbered(5, 30, 700));
            } },
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        auto taken = t.model.capture_layout_bookmark(t.rows());
        ASSERT_TRUE(taken);
        c.between(t);
        // Read after the intervening change, since that is the position a refused restore must
        // leave alone.
        ListOffset before = t.top();
        EXPECT_FALSE(t.model.restore_layout_bookmark(t.rows(), *taken));
        EXPECT_EQ(t.top(), before);
        EXPECT_FALSE(t.model.pinned_width());
    }
}

TEST(TranscriptScroll, ScrollbarHandleDrivesTheList)
{
    Transcript t;
    t.show(numbered(20, 50));
    TranscriptScrollbarHandle handle(t.model);
    // Twenty rows of 50 px make the 1,000 px of height.
    EXPECT_EQ(handle.content_size(), (Size { 400, 1000 }));
    handle.drag_started();
    handle.set_offset({ 0, 250 });
    handle.drag_ended();
    t.draw();
    EXPECT_FALSE(t.following());
    EXPECT_FLOAT_EQ(handle.offset().y, 250);
    // The handle's offset counts down from the top, so 250 px is the top edge of the sixth row,
    // index 5.
    EXPECT_EQ(t.top(), (ListOffset { 5, 0 }));
}

TEST(BoundedNormalizedText, CollapsesAndCutsWholeClusters)
{
    struct Case {
        const char* name;
        std::string text;
        size_t max;
        std::string expected;
    };
    // The limit counts code points and includes the ellipsis: a limit of 3 leaves 2 for text. A
    // cluster that does not fit whole is dropped, so the joined emoji, three code points after one
    // letter, leaves just the letter.
    const Case cases[] = {
        { "white space collapsed and trimmed", "  alpha \n\tbeta  ", 160, "alpha beta" },
        { "unicode white space", "\u00a0a\u2003\u3000b\u2029", 10, "a b" },
        { "cut inside a word", "abcdef", 3, "ab\u2026" },
        { "cut after a word drops the space", "ab cd", 3, "ab\u2026" },
        { "the space before the cut stays", "ab cd", 4, "ab \u2026" },
        { "exactly max", "abc", 3, "abc" },
        { "empty", "", 5, "" },
        { "only white space", " \t\n ", 5, "" },
        { "emoji with a skin tone dropped whole", "ab\U0001F44D\U0001F3FD", 3, "ab\u2026" },
        { "joined emoji dropped whole", "a\U0001F468\u200D\U0001F469x", 3, "a\u2026" },
        { "a flag is one cluster", "a\U0001F1EB\U0001F1F7b", 3, "a\u2026" },
        { "combining mark stays with its letter", "ae\u0301x", 3, "a\u2026" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bounded_normalized_text(c.text, c.max), c.expected);
    }
    // 500 letters with a limit of 160 give 159 letters and the ellipsis.
    std::string long_text(500, 'x');
    std::string expected(159, 'x');
    expected.append("\u2026");
    EXPECT_EQ(bounded_normalized_text(long_text, 160), expected);
}

} // namespace
