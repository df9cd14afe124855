/*
 * Feeds byte strings to an emulator and checks what is read back from its grid. The Shot tests
 * compare text spans, background runs, drawn characters and the cursor with exact values, most of
 * them through one helper that builds a three-row screen and takes its shot in one call. The
 * scrollback test keeps its emulator alive instead, because it scrolls, feeds more output and
 * selects on one grid. The View tests need no shot: they begin and extend a selection and compare
 * the text it copies.
 */
#include "canvas/terminal/emulator.hpp"
#include "canvas/terminal/shot.hpp"
#include "canvas/terminal/view.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace canvas::terminal::paint {
namespace {

// Drops whatever the emulator reports back, since these tests look only at the grid; the text area
// it gives is value-initialised.
class ShotListener final : public emulator::Listener {
public:
    void reply(std::string) override { }
    void title(std::string) override { }
    void title_reset() override { }
    void bell() override { }
    emulator::TextArea text_area() const override { return {}; }
};

// Feeds all the bytes in a single call, so no sequence is split between feeds.
emulator::Emulator written_screen(uint16_t columns, uint16_t rows, std::string_view bytes)
{
    emulator::Emulator emulator(columns, rows, std::make_unique<ShotListener>());
    emulator.feed(bytes, emulator::Clock::now());
    return emulator;
}

// The emulator dies when this returns, so a Shot must own whatever the tests read from it. The
// default View is neither scrolled nor selecting.
Shot shot_of(std::string_view bytes, bool focused = true, bool blink_on = true, uint16_t columns = 20)
{
    emulator::Emulator emulator = written_screen(columns, 3, bytes);
    return shot(emulator.grid(), view::View {}, focused, blink_on);
}

TEST(Shot, SpansFollowStylesAndGaps)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
        // Each expected Span gives its first column, text, colour and style bits, then two flags:
        // one set for a wide character, one for a character with marks. Columns count cells, not
        // bytes: after "a" the wide character fills cells 1 and 2, so "b" starts at 3.
        std::vector<Span> spans;
    };
    const uint32_t fg = default_color(FOREGROUND);
    const uint32_t red = default_color(1);
    // In the bold case "bold" fills columns 0 to 3 and the blank at 4 belongs to neither span, so
    // "red" starts at 5. With marks and wide hidden, z, blank, e with its mark, blank and the
    // two-cell character fill 1 to 6, which puts "b" at 7. The dim colour is a fixed number, so it
    // must change along with the default foreground. Some literals are split before "b" because a
    // hex escape would take that letter as one more digit.
    const Case cases[] = {
        { "inner blanks kept, trailing ones dropped", "ab  cd   ", { { 0, "ab  cd", fg, 0 } } },
        { "underlined blanks run on to the end", "\x1b[4mab  cd   ",
            { { 0, "ab  cd   ", fg, style::UNDERLINE } } },
        { "bold red then plain red are two spans", "\x1b[1;31mbold\x1b[22m red",
            { { 0, "bold", red, style::BOLD }, { 5, "red", red, 0 } } },
        { "a wide character stands alone",
            "a\xe4\xb8\xad"
            "b",
            { { 0, "a", fg, 0 }, { 1, "\xe4\xb8\xad", fg, 0, true }, { 3, "b", fg, 0 } } },
        { "a character with marks keeps its advances", "e\xcc\x81x",
            { { 0, "e\xcc\x81", fg, 0, false, true }, { 1, "x", fg, 0 } } },
        { "hidden text is blank",
            "a\x1b[8mzz\x1b[28m"
            "b",
            { { 0, "a  b", fg, 0 } } },
        { "hidden text is blank with marks and wide too",
            "a\x1b[8mz e\xcc\x81 \xe4\xb8\xad\x1b[28m"
            "b",
            { { 0, "a", fg, 0 }, { 7, "b", fg, 0 } } },
        { "dim text is two thirds of its colour", "\x1b[2mx", { { 0, "x", 0x8F9399, 0 } } },
        { "box lines are drawn, double lines and diagonals are text", "a\xe2\x94\x80\xe2\x95\x90\xe2\x95\xb1",
            { { 0, "a", fg, 0 }, { 2, "\xe2\x95\x90\xe2\x95\xb1", fg, 0 } } },
        { "a colour the program set is painted", "\x1b]4;1;rgb:00/ff/00\x1b\\\x1b[31mg",
            { { 0, "g", 0x00FF00, 0 } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken unfocused, so the cursor is hollow and puts no block under the text.
        const Shot taken = shot_of(c.bytes, false);
        EXPECT_EQ(taken.rows[0].spans, c.spans);
    }
}

TEST(Shot, BackgroundsAndDrawnCharacters)
{
    // The row is laid out as "ab" in 0 and 1, the wide character in 2 and 3, a plain blank in 4,
    // inverse "v" in 5, and the line and the full block in 6 and 7.
    const Shot taken = shot_of(
        "\x1b[44mab\x1b[0m\x1b[41m\xe4\xb8\xad\x1b[0m \x1b[7mv\x1b[0m\xe2\x94\x80\xe2\x96\x88", false);
    // A Run is first column, number of cells and colour. The wide character is one character but
    // covers two cells, and the ground of the inverse "v" is the default foreground. Cells on the
    // default ground have no run.
    const std::vector<paint::Run> runs
        = { { 0, 2, default_color(4) }, { 2, 2, default_color(1) }, { 5, 1, default_color(FOREGROUND) } };
    EXPECT_EQ(taken.rows[0].backgrounds, runs);
    // These two characters show up here and not among the spans, which leaves three spans: "ab",
    // the wide character and "v".
    const std::vector<Drawn> drawn
        = { { 6, default_color(FOREGROUND), U'\u2500' }, { 7, default_color(FOREGROUND), U'\u2588' } };
    EXPECT_EQ(taken.rows[0].drawn, drawn);
    // Inverse text takes the background colour.
    ASSERT_EQ(taken.rows[0].spans.size(), 3u);
    EXPECT_EQ(taken.rows[0].spans[2].color, default_color(BACKGROUND));
}

// Reverse video (DECSCNM) swaps the default colours, as in xterm: the screen is filled with the default
// foreground, default text takes the default background, inverse text shows as normal text does, and
// colours the program chose stay.
TEST(Shot, ReverseVideoSwapsTheDefaultColours)
{
    const uint32_t fg = default_color(FOREGROUND);
    const uint32_t bg = default_color(BACKGROUND);
    // Columns: "ab" in 0 and 1, inverse "v" in 3, red "r" in 5, red "x" on blue in 6.
    const std::string_view text = "ab \x1b[7mv\x1b[0m \x1b[31mr\x1b[44mx";
    const Shot normal = shot_of(text, false);
    EXPECT_EQ(normal.background, bg);
    const Shot reversed = shot_of("\x1b[?5h" + std::string(text), false);
    EXPECT_EQ(reversed.background, fg);
    // "r" and "x" share one span although their grounds differ: a change of background alone
    // doesn't split text.
    EXPECT_EQ(reversed.rows[0].spans,
        (std::vector<Span> { { 0, "ab", bg, 0 }, { 3, "v", fg, 0 }, { 5, "rx", default_color(1), 0 } }));
    EXPECT_EQ(
        reversed.rows[0].backgrounds, (std::vector<paint::Run> { { 3, 1, bg }, { 6, 1, default_color(4) } }));
    // Switching the mode on and off again before the text must leave no trace.
    const Shot back = shot_of("\x1b[?5h\x1b[?5l" + std::string(text), false);
    EXPECT_EQ(back.background, bg);
    EXPECT_EQ(back.rows[0].spans, normal.rows[0].spans);
    EXPECT_EQ(back.rows[0].backgrounds, normal.rows[0].backgrounds);
}

TEST(Shot, CursorByFocusBlinkAndShape)
{
    struct Case {
        std::string_view name;
        std::string_view bytes;
        bool focused;
        bool blink_on;
        // Compared only when a cursor is expected; in the NO_CURSOR cases the value is just a
        // filler.
        CursorLook look;
        uint8_t state;
    };
    // After "ab" the cursor stands on the empty cell at column 2. In the last case CSI 1 G takes
    // it back to column 0, onto the first half of the wide character.
    const Case cases[] = {
        { "focused block inverts its cell", "ab", true, true, CursorLook::Block, CURSOR_NARROW },
        { "focused block vanishes in the dark phase", "ab", true, false, CursorLook::Block, NO_CURSOR },
        { "unfocused block is hollow and steady", "ab", false, false, CursorLook::Hollow, CURSOR_NARROW },
        { "beam", "ab\x1b[6 q", true, true, CursorLook::Beam, CURSOR_NARROW },
        { "underline hides in the dark phase", "ab\x1b[4 q", true, false, CursorLook::Block, NO_CURSOR },
        { "hidden cursor", "ab\x1b[?25l", false, true, CursorLook::Block, NO_CURSOR },
        { "on a wide character", "\xe4\xb8\xad\x1b[1G", false, true, CursorLook::Hollow, CURSOR_WIDE },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shot taken = shot_of(c.bytes, c.focused, c.blink_on);
        EXPECT_EQ(taken.cursor_state, c.state);
        if (c.state != NO_CURSOR) {
            EXPECT_EQ(taken.cursor_look, c.look);
        }
    }
    const Shot inverted = shot_of("ab", true, true);
    ASSERT_EQ(inverted.rows[0].backgrounds.size(), 1u);
    EXPECT_EQ(inverted.rows[0].backgrounds[0], (paint::Run { 2, 1, CURSOR_RGB }));
}

TEST(Shot, SelectionAndScrollback)
{
    std::string lines;
    for (int line = 1; line <= 10; ++line)
        lines += "line " + std::to_string(line) + "\r\n";
    emulator::Emulator emulator = written_screen(10, 3, lines + "end");
    // A reference into the emulator, so it also shows the output fed further down.
    const grid::Grid& grid = emulator.grid();
    view::View view;
    // Ten numbered lines and "end" make eleven; three fit on the screen, so eight are saved.
    ASSERT_EQ(grid.scrollback().size(), 8u);

    // Scrolled back two lines: the cursor's line is off screen, so no cursor.
    EXPECT_TRUE(view.scroll(grid, view::Scroll::Up, 2));
    Shot taken = shot(grid, view, true, true);
    EXPECT_EQ(taken.display_offset, 2);
    EXPECT_EQ(taken.scrollback, 8);
    EXPECT_EQ(taken.cursor_state, NO_CURSOR);
    EXPECT_EQ(taken.rows[0].spans[0].text, "line 7");

    // More output keeps the view on the same lines.
    emulator.feed("\r\nmore\r\nmore", emulator::Clock::now());
    taken = shot(grid, view, true, true);
    EXPECT_EQ(taken.display_offset, 4);
    EXPECT_EQ(taken.rows[0].spans[0].text, "line 7");

    // A selection from the middle of one line to the next, under the block cursor too.
    EXPECT_TRUE(view.scroll(grid, view::Scroll::Bottom));
    // The screen now shows "end", "more", "more". Starting at the left side of column 2 takes that
    // cell and the rest of the ten-column row, a run of 8, while ending at the right side of
    // column 0 takes that one cell. The copied text leaves out the blanks after "re".
    view.begin(view::Kind::Simple, { view.line_at(grid, 1), 2, view::Side::Left });
    view.extend({ view.line_at(grid, 2), 0, view::Side::Right });
    taken = shot(grid, view, true, true);
    EXPECT_EQ(taken.rows[1].backgrounds, (std::vector<paint::Run> { { 2, 8, SELECTION_RGB } }));
    EXPECT_EQ(taken.rows[2].backgrounds,
        (std::vector<paint::Run> { { 0, 1, SELECTION_RGB }, { 4, 1, CURSOR_RGB } }));
    EXPECT_EQ(view.text(grid), "re\nm");
}

TEST(View, SelectionKindsAndText)
{
    emulator::Emulator emulator = written_screen(20, 3, "one two:three  \r\nnext line");
    const grid::Grid& grid = emulator.grid();
    struct Case {
        std::string_view name;
        view::Kind kind;
        view::Spot start;
        view::Spot end;
        std::string_view text;
    };
    // Spots name lines by number, not by screen row, so the cases count from the number of the top
    // row.
    const int64_t top = view::number(grid, 0);
    // In the first line "two" is in columns 4 to 6 and the colon in 7. A Right side leaves its
    // cell out at the start and a Left side does so at the end: from 0 Right to 2 Left only "n"
    // remains, and from 3 Right to 4 Left nothing. The backwards case begins on the trailing blank
    // at 14, which isn't copied, so its text opens with the line feed.
    const Case cases[] = {
        { "a word stops at the colon", view::Kind::Word, { top, 5, view::Side::Left },
            { top, 5, view::Side::Left }, "two" },
        { "a click on the colon takes it alone", view::Kind::Word, { top, 7, view::Side::Left },
            { top, 7, view::Side::Left }, ":" },
        { "lines end in a line feed", view::Kind::Lines, { top, 4, view::Side::Left },
            { top + 1, 0, view::Side::Left }, "one two:three\nnext line\n" },
        { "simple selections are cut at the sides", view::Kind::Simple, { top, 0, view::Side::Right },
            { top, 2, view::Side::Left }, "n" },
        { "an empty simple selection", view::Kind::Simple, { top, 3, view::Side::Right },
            { top, 4, view::Side::Left }, "" },
        { "backwards is the same", view::Kind::Simple, { top + 1, 3, view::Side::Right },
            { top, 14, view::Side::Left }, "\nnext" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view::View view;
        view.begin(c.kind, c.start);
        view.extend(c.end);
        EXPECT_EQ(view.text(grid), c.text);
        // Must remove a selection that covers no text and leave the others in place.
        view.drop_empty(grid);
        EXPECT_EQ(view.selecting(), !c.text.empty());
    }
}

// A line the screen wrapped is one line of text: copied without line feeds inside it, the blanks the
// program wrote at a row's end kept where the line goes on.
TEST(View, AWrappedLineCopiesAsOneLine)
{
    // At ten columns the rows are "abcdefghi ", "wrapped te", "xt" and "next", so all four fit and
    // nothing scrolls off.
    emulator::Emulator emulator = written_screen(10, 4, "abcdefghi wrapped text\r\nnext");
    const grid::Grid& grid = emulator.grid();
    const int64_t top = view::number(grid, 0);
    struct Case {
        std::string_view name;
        view::Kind kind;
        view::Spot start;
        view::Spot end;
        std::string_view text;
    };
    // The second case starts on the middle row of the wrapped line and still copies it from its
    // first row. "ghi wrap" keeps the blank in the last column of the top row, because the line
    // goes on after it.
    const Case cases[] = {
        { "its rows as lines", view::Kind::Lines, { top, 0, view::Side::Left },
            { top + 2, 0, view::Side::Left }, "abcdefghi wrapped text\n" },
        { "and the line after it", view::Kind::Lines, { top + 1, 3, view::Side::Left },
            { top + 3, 0, view::Side::Left }, "abcdefghi wrapped text\nnext\n" },
        { "across the wrap", view::Kind::Simple, { top, 6, view::Side::Left },
            { top + 1, 3, view::Side::Right }, "ghi wrap" },
        { "out of it", view::Kind::Simple, { top + 1, 8, view::Side::Left },
            { top + 3, 1, view::Side::Right }, "text\nne" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view::View view;
        view.begin(c.kind, c.start);
        view.extend(c.end);
        EXPECT_EQ(view.text(grid), c.text);
    }
}

} // namespace
} // namespace canvas::terminal::paint
