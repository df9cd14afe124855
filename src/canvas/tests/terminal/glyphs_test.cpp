// Text on the terminal grid from per-character glyphs: where the glyphs land, that a changed screen
// of characters seen before shapes nothing, and that a screen drawn from the rows kept of the last frame
// shows what one drawn whole shows.
#include "canvas/terminal/card/cell_glyphs.hpp"
#include "canvas/terminal/card/screen_paint.hpp"

#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"
#include "gui/text/text_system.hpp"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace canvas::terminal::paint {
namespace {

// The red channel is full and the other two are low, so GridText::inked() can find text by its red
// alone.
constexpr uint32_t INK = 0xFF2020;
constexpr int COLUMNS = 12;

// Paints whatever shot is in the shared slot at that moment. A test changes the screen by putting
// another shot in the slot, and the view, its window and its glyphs live on from frame to frame.
struct ShotCanvas : gui::Render<ShotCanvas> {
    // The outer pointer is the slot shared with the fixture, the inner one the current shot. The
    // paint callback captures the slot rather than the shot, so it reads the latest one. Rendering
    // copes with an empty slot by using ground 0, but painting dereferences it, so a shot must be
    // in place before the first frame.
    std::shared_ptr<std::shared_ptr<const Shot>> shown;
    std::shared_ptr<CellGlyphs> glyphs;
    CellSize cell;

    gui::AnyElement render(gui::Window&, gui::Context<ShotCanvas>&) override
    {
        return gui::div()
            .size_full()
            .bg(gui::rgb(*shown ? (*shown)->background : 0)) // as the card grounds its screen
            .child(gui::canvas([](gui::Bounds, gui::Window&, gui::App&) { return true; },
                [shown = shown, glyphs = glyphs, cell = cell](
                    gui::Bounds bounds, bool&, gui::Window& window, gui::App& app) {
                    paint(**shown, "", bounds.origin, cell, *glyphs, window, app);
                }).size_full());
    }
};

// `column` is the cell where the text starts, `text` is UTF-8, and `flags` are style bits joined
// with |.
Span span_at(int column, std::string text, uint32_t flags = 0, bool wide = false)
{
    return Span { .column = column, .text = std::move(text), .color = INK, .style = flags, .wide = wide };
}

// Rows run from the top down and carry only spans. The ground stays at the default of Shot, unlike
// in screen() below, which sets one.
std::shared_ptr<const Shot> shot_of(std::vector<std::vector<Span>> rows)
{
    auto shot = std::make_shared<Shot>();
    shot->columns = COLUMNS;
    for (auto& spans : rows)
        shot->rows.push_back(Row { .spans = std::move(spans) });
    return shot;
}

class GridText : public ::testing::Test {
protected:
    // The cell size must be known before the first draw, since both the window size and the pixel
    // ranges read by inked() are worked out from it.
    void SetUp() override { m_cell = Face::measure(m_app.app()); }

    // The first call opens the window and later calls reuse it along with m_glyphs, so glyphs
    // cached by one draw are there for the next draw of the same test.
    QImage draw(std::shared_ptr<const Shot> shot)
    {
        *m_shown = std::move(shot);
        if (!m_window) {
            // The window holds 12 columns by 4 rows, so a shot for this fixture should have no
            // more than four rows.
            m_window = m_app.open_window(
                { float(COLUMNS) * m_cell.width, 4 * m_cell.height }, [&](gui::Window&, gui::App& cx) {
                    return cx.new_entity<ShotCanvas>([&](gui::Context<ShotCanvas>&) {
                        ShotCanvas made;
                        made.shown = m_shown;
                        made.glyphs = m_glyphs;
                        made.cell = m_cell;
                        return made;
                    });
                });
        }
        // Swapping the shot in the slot tells the window nothing, so a new frame is asked for
        // explicitly.
        m_window->window().refresh();
        m_window->draw();
        // At scale 1 a pixel of the image is one unit of the cell size, which inked() relies on.
        return m_window->render_image(1);
    }

    // The columns of cells in `row` with any ink.
    std::vector<int> inked(const QImage& image, int row) const
    {
        std::vector<int> out;
        for (int column = 0; column < COLUMNS; ++column) {
            bool ink = false;
            // Both edges of a cell are cut down to whole pixels in the same way, so neighbouring
            // cells neither overlap nor leave a gap. With a cell 8.4 wide, column 1 covers x from
            // 8 to 15 and column 2 starts at 16.
            for (int y = int(float(row) * m_cell.height); y < int(float(row + 1) * m_cell.height); ++y)
                for (int x = int(float(column) * m_cell.width); x < int(float(column + 1) * m_cell.width);
                     ++x)
                    ink |= QColor(image.pixel(x, y)).red() > 60;
            if (ink)
                out.push_back(column);
        }
        return out;
    }

    gui::test::TestApp m_app;
    CellSize m_cell;
    std::shared_ptr<std::shared_ptr<const Shot>> m_shown = std::make_shared<std::shared_ptr<const Shot>>();
    std::shared_ptr<CellGlyphs> m_glyphs = std::make_shared<CellGlyphs>();
    std::optional<gui::test::TestWindow> m_window;
};

TEST_F(GridText, EveryCharacterKeepsToItsCell)
{
    const QImage image = draw(shot_of({
        { span_at(1, "a b"), span_at(7, "||", style::BOLD | style::ITALIC) },
        { span_at(2, "\xE4\xB8\xAD", 0, true), span_at(4, "x") }, // a wide character, then the next cell
        { span_at(3, "  ", style::UNDERLINE) }, // blanks that carry only their underline
    }));
    // "a b" from column 1 inks 1 and 3 and leaves the blank at 2 clean. The two slanted bars must
    // stay in 7 and 8, with no ink leaning into 6 or 9.
    EXPECT_EQ(inked(image, 0), (std::vector<int> { 1, 3, 7, 8 }));
    // The wide character owns columns 2 and 3, but how much of column 3 it inks depends on the
    // font. Only the first and last inked columns are therefore fixed: 2 for the character and 4
    // for the "x".
    const std::vector<int> wide_row = inked(image, 1);
    EXPECT_TRUE(!wide_row.empty() && wide_row.front() == 2 && wide_row.back() == 4)
        << testing::PrintToString(wide_row);
    EXPECT_EQ(inked(image, 2), (std::vector<int> { 3, 4 }));
}

TEST_F(GridText, ACharacterSeenBeforeIsNeverShapedAgain)
{
    (void)draw(shot_of({ { span_at(0, "seq 1 2"), span_at(8, "42", style::BOLD) } }));
    // The first draw has shaped all it needed. This count and the cleared statistics are the
    // baseline for the second draw, which uses the same characters in the same faces at other
    // places.
    const size_t cached = m_glyphs->cached();
    m_app.app().text_system().reset_stats();
    // Every span new as a string: the old way shaped each of them again.
    (void)draw(
        shot_of({ { span_at(1, "2 1 qes"), span_at(9, "24", style::BOLD) }, { span_at(0, "s 2 e") } }));
    EXPECT_EQ(m_app.app().text_system().stats().shaped, 0u);
    EXPECT_EQ(m_glyphs->cached(), cached);
    // A new character in a new face is shaped once, then kept.
    (void)draw(shot_of({ { span_at(0, "Z", style::ITALIC) } }));
    // Exactly one more, because the earlier draws had no italic "Z". The next draw shows it twice
    // in other columns and must still shape nothing.
    EXPECT_EQ(m_glyphs->cached(), cached + 1);
    m_app.app().text_system().reset_stats();
    (void)draw(shot_of({ { span_at(5, "ZZ", style::ITALIC) } }));
    EXPECT_EQ(m_app.app().text_system().stats().shaped, 0u);
}

// A card's screen, drawn on two windows: one keeping its rows between frames, one drawing them whole.
class KeptScreen : public ::testing::Test {
protected:
    // Each side has its own slot, glyphs and window, so nothing kept by one can leak into the
    // picture of the other.
    struct Side {
        std::shared_ptr<std::shared_ptr<const Shot>> shown = std::make_shared<std::shared_ptr<const Shot>>();
        std::shared_ptr<CellGlyphs> glyphs = std::make_shared<CellGlyphs>();
        std::optional<gui::test::TestWindow> window;
    };

    void SetUp() override
    {
        m_cell = Face::measure(m_app.app());
        // Switched off before the first frame, so this side never builds on an earlier one and can
        // serve as the reference.
        m_whole.glyphs->keep_screen(false);
    }

    QImage draw(Side& side, std::shared_ptr<const Shot> shot, float scale)
    {
        *side.shown = std::move(shot);
        if (!side.window) {
            // The extra 8 by 6 leaves bare ground to the right of and below the grid, so stray
            // pixels there count as differences too.
            side.window = m_app.open_window({ float(COLUMNS) * m_cell.width + 8, ROWS * m_cell.height + 6 },
                [&](gui::Window&, gui::App& cx) {
                    return cx.new_entity<ShotCanvas>([&](gui::Context<ShotCanvas>&) {
                        ShotCanvas made;
                        made.shown = side.shown;
                        made.glyphs = side.glyphs;
                        made.cell = m_cell;
                        return made;
                    });
                });
        }
        side.window->window().refresh();
        return side.window->render_image(scale);
    }

    static constexpr int ROWS = 6;
    gui::test::TestApp m_app;
    CellSize m_cell;
    Side m_kept;
    Side m_whole;
};

Row row_of(std::vector<Span> spans, std::vector<Run> backgrounds = {}, std::vector<Drawn> drawn = {})
{
    return Row {
        .backgrounds = std::move(backgrounds), .spans = std::move(spans), .drawn = std::move(drawn)
    };
}

std::shared_ptr<const Shot> screen(std::vector<Row> rows, uint32_t background = 0x0B0D11)
{
    auto shot = std::make_shared<Shot>();
    shot->columns = COLUMNS;
    shot->rows = std::move(rows);
    shot->background = background;
    return shot;
}

// Counts exact mismatches with no tolerance. It walks the size of `a` and reads `b` at the same
// places, so callers first assert that the sizes are equal.
int differing(const QImage& a, const QImage& b)
{
    int differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differ += a.pixel(x, y) != b.pixel(x, y);
    return differ;
}

TEST_F(KeptScreen, AScreenFromKeptRowsShowsWhatAWholeOneShows)
{
    const Row plain = row_of({ span_at(0, "seq 1 20") });
    // The selection covers columns 2 to 6: the gap before "w22", the word itself and the blank
    // after it, so the ground changes both under text and beside it.
    const Row coloured = row_of(
        { Span { .column = 0, .text = "w1", .color = 0x31C48D, .style = style::BOLD },
            Span { .column = 3, .text = "w22", .color = 0xE5534B, .style = style::UNDERLINE },
            Span { .column = 7, .text = "it", .color = 0x6CB6FF, .style = style::ITALIC | style::STRIKE } },
        { paint::Run { .column = 2, .width = 5, .color = SELECTION_RGB } });
    // The cursor ground lies on a cell without text, and the drawn characters are a line, a cross,
    // a shade and a full block, which reach the edges of their cells.
    const Row boxes
        = row_of({ span_at(3, "ok") }, { paint::Run { .column = 0, .width = 1, .color = CURSOR_RGB } },
            { Drawn { .column = 6, .color = INK, .character = U'\u2500' },
                Drawn { .column = 7, .color = INK, .character = U'\u253C' },
                Drawn { .column = 8, .color = INK, .character = U'\u2592' },
                Drawn { .column = 9, .color = INK, .character = U'\u2588' } });
    const Row wide = row_of({ span_at(1, "\xE4\xB8\xAD", 0, true), span_at(4, "gjy_|") });
    const Row fresh = row_of({ span_at(2, "new") });
    const Row other
        = row_of({ span_at(0, "another") }, { paint::Run { .column = 0, .width = 12, .color = 0x202020 } });
    const Row rounded = row_of({}, {}, { Drawn { .column = 0, .color = INK, .character = U'\u256D' } });
    // An "e" followed by the combining acute accent U+0301: two code points that make one visible
    // character.
    const Row combining
        = row_of({ Span { .column = 0, .text = "e\xCC\x81", .color = INK, .natural = true } });
    const Row blank = row_of({});
    struct Frame {
        const char* what;
        std::shared_ptr<const Shot> shot;
        // Rows drawn rather than copied (a row under `wide` shows the tail of its underscore, so it is
        // drawn again under a new neighbour); none: drawn on the window.
        std::optional<size_t> rows_drawn;
    };
    // The order matters, since each count depends on the frame before. Scrolling up by two brings
    // `plain` back at the bottom, copied from the old top row, so only `fresh` is drawn. A changed
    // ground redraws all 6. In the last frame all three rows were on the screen before, yet 3 are
    // drawn, because the number of rows changed.
    const std::vector<Frame> frames {
        { "a first screen", screen({ plain, coloured, boxes, wide, blank, other }), 6 },
        { "the same again", screen({ plain, coloured, boxes, wide, blank, other }), 0 },
        { "scrolled up by two", screen({ boxes, wide, blank, other, fresh, plain }), 1 },
        { "one row changed", screen({ boxes, wide, fresh, other, fresh, plain }), 1 },
        { "scrolled down by one", screen({ coloured, boxes, wide, fresh, other, fresh }), 1 },
        { "rows swapped", screen({ boxes, coloured, wide, other, fresh, fresh }), 1 },
        { "a sparse screen", screen({ fresh, blank, blank, blank, blank, blank }), std::nullopt },
        { "reverse video", screen({ boxes, coloured, wide, other, fresh, fresh }, 0xD2D6DE), 6 },
        { "a rounded corner", screen({ rounded, coloured, wide, other, fresh, plain }), std::nullopt },
        { "a combining mark", screen({ combining, coloured, wide, other, fresh, plain }), std::nullopt },
        { "back to the first ground", screen({ plain, coloured, wide, other, fresh, blank }), 6 },
        { "fewer rows", screen({ plain, coloured, wide }), 3 },
    };
    // Both windows and their glyphs carry over to the second pass, so it also covers going from
    // one scale to another.
    for (float scale : { 1.0f, 2.0f }) {
        for (const Frame& frame : frames) {
            SCOPED_TRACE(std::string(frame.what) + " at scale " + std::to_string(scale));
            const QImage whole = draw(m_whole, frame.shot, scale);
            const QImage kept = draw(m_kept, frame.shot, scale);
            ASSERT_EQ(kept.size(), whole.size());
            EXPECT_EQ(differing(whole, kept), 0);
            if (frame.rows_drawn && scale == 1) {
                EXPECT_EQ(m_kept.glyphs->rows_drawn(), *frame.rows_drawn);
            }
        }
    }
}

// A few characters and colours on ever new grounds, frame after frame, until the cells kept as pixels
// are many more than the first frames held; then the first screen again, from those kept pixels.
TEST_F(KeptScreen, CellsOnEverNewGroundsShowWhatAWholeScreenShows)
{
    // `n` numbers the cells through all frames, 72 to a frame. Frame 1, row 0, column 1 gives n =
    // 73: the letter 'D' (73 % 5 = 3), colour 0x90A0B0 (73 % 4 = 1), underlined (73 % 3 = 1), on
    // ground 0x1AD189. Letters, colours and styles repeat after 60 cells, while the grounds of the
    // 1152 cells in frames 0 to 15 all differ.
    auto coloured = [](int frame) {
        std::vector<Row> rows;
        for (int row = 0; row < ROWS; ++row) {
            Row made;
            for (int column = 0; column < COLUMNS; ++column) {
                const auto n = uint32_t((frame * ROWS + row) * COLUMNS + column);
                made.spans.push_back(Span { .column = column,
                    .text = std::string(1, char('A' + n % 5)),
                    .color = 0x808080u + (n % 4) * 0x102030u,
                    .style = n % 3 == 0 ? style::BOLD
                        : n % 3 == 1    ? style::UNDERLINE
                                        : 0u });
                made.backgrounds.push_back(
                    paint::Run { .column = column, .width = 1, .color = (n * 0x030201u) % 0x404040u });
            }
            rows.push_back(std::move(made));
        }
        return screen(std::move(rows));
    };
    // Ends on frame 0 again, whose cells were first seen fifteen other frames ago.
    for (int frame : { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0 }) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const QImage whole = draw(m_whole, coloured(frame), 1);
        const QImage kept = draw(m_kept, coloured(frame), 1);
        ASSERT_EQ(kept.size(), whole.size());
        EXPECT_EQ(differing(whole, kept), 0);
        // No row equals one of the frame before, so all are drawn each time and the match rests on
        // the single cells, not on copied rows.
        EXPECT_EQ(m_kept.glyphs->rows_drawn(), size_t(ROWS));
    }
}

} // namespace
} // namespace canvas::terminal::paint
