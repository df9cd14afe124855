/*
 * Exercises the text engine from shaping through wrapping, truncation and hit testing to painted
 * pixels. Most tests build a TextStyle with style_of or truncated, ask a TextSystem for a layout,
 * a measure or a width, and compare those answers with one another, so that a disagreement between
 * two paths shows up. Painting tests draw the TextLayout through render and then locate or count
 * coloured pixels. The caching tests depend on call order: finish_frame moves the caches on by a
 * frame, and reset_stats has to come just before the calls whose shaping is counted.
 */
#include "gui/text/fonts.hpp"
#include "gui/text/text_system.hpp"
#include "gui/text/utf.hpp"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <thread>

namespace {

using namespace gui;

// Names as a style asks for them, not necessarily the faces drawn: Inter resolves to UI_FAMILY and
// Menlo to MONO_FAMILY, which SubstitutesTheApplicationsFonts checks.
const Font INTER { "Inter" };
const Font MENLO { "Menlo" };
// Three bytes in UTF-8, so code that skips the mark has to step by ELLIPSIS.size(), not by one.
constexpr std::string_view ELLIPSIS = "…";

// Plain ASCII with single spaces, no line feed and no trailing blank. Tests rely on this: a byte
// offset is also a character offset, the byte before a wrap point is the space, and wrap_text
// finds one paragraph.
const SharedString PARAGRAPH("The quick brown fox jumps over the lazy dog while the agent edits seven files "
                             "and the reviewer reads every changed line twice before anyone merges it.");

TextStyle style_of(Font font, float size)
{
    TextStyle style;
    style.font = std::move(font);
    style.font_size = size;
    return style;
}

// Nowrap keeps the text on one line, so the given width can only be met by cutting. With wrapping
// on, the same text would break into more lines instead.
TextStyle truncated(TextOverflow overflow)
{
    TextStyle style = style_of(INTER, 14);
    style.white_space = WhiteSpace::Nowrap;
    style.overflow = overflow;
    return style;
}

// Gives what the line shows, an ellipsis included, which is not the same as the source bytes named
// by line.source. The result is a view, so keep the layout alive while using it.
std::string_view line_text(const LaidLine& line)
{
    return line.line.text().view();
}

// Works out the allowed cut positions with Qt's own finder, independently of the text system. The
// finder counts UTF-16 units, so each position goes through byte_offset. One flag is two
// characters of four bytes and two units each: the finder's 0 and 4 become bytes 0 and 8.
std::set<size_t> grapheme_boundaries(std::string_view text)
{
    QString qtext = QString::fromUtf8(text.data(), qsizetype(text.size()));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, qtext);
    std::set<size_t> bytes;
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary()) {
        bytes.insert(byte_offset(text, size_t(at)));
        // The end is inserted before the loop stops, so both ends of the text count as boundaries;
        // an empty text gives just 0.
        if (at >= qtext.size())
            break;
    }
    return bytes;
}

// Renders on white and returns the image; ink is anything darker than light grey.
QImage render(const TextLayout& layout, const TextStyle& style, float dpr, Size size)
{
    // The image is sized in device pixels and rounded up, so a fractional size loses nothing at
    // the right or bottom edge: 100.3 at a ratio of 2 needs 200.6 and gets 201.
    QImage image(int(std::ceil(size.width * dpr)), int(std::ceil(size.height * dpr)),
        QImage::Format_ARGB32_Premultiplied);
    // With the ratio set, the painter takes logical coordinates. The same paint call then works
    // for each dpr, and only the density of pixels changes.
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::white);
    QPainter painter(&image);
    layout.paint(painter, { 0, 0 }, style);
    return image;
}

// Both fields stay at -1 when no column has ink, so a caller can tell a blank image from ink in
// column 0.
struct Ink {
    int left = -1, right = -1; // device pixels, inclusive
};

// Walks the columns from left to right and leaves a column at its first dark pixel. The left edge
// is set once, while the right edge moves with each inked column: ink in columns 3, 4 and 9 gives
// 3 and 9. The threshold of 160 passes over the faint edges of antialiased glyphs.
Ink ink_columns(const QImage& image)
{
    Ink ink;
    for (int x = 0; x < image.width(); ++x)
        for (int y = 0; y < image.height(); ++y)
            if (qGray(image.pixel(x, y)) < 160) {
                ink.left = ink.left < 0 ? x : ink.left;
                ink.right = x;
                break;
            }
    return ink;
}

class TextSystemTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so caches and counters start empty.
    // EveryMeasureAndWidthOfAParagraphShapesItOnce reads the counters without a reset because of
    // this.
    TextSystem m_text;
};

// Cuts the same path at its end and at its start. In both cases the shown text without its mark
// has to be exactly the bytes that source names.
TEST_F(TextSystemTest, EllipsisKeepsTheEndOrTheStartWithinTheWidth)
{
    const SharedString path("/home/user/projects/orvilan/src/live_diff/window/diff_row_builder.cpp");
    for (float width : { 60.0f, 120.0f, 240.0f }) {
        SCOPED_TRACE(width);
        TextLayout end = m_text.layout(path, truncated(TextOverflow::Ellipsis), {}, width);
        // An assertion, since the lines below index the first line and would read past the end of
        // an empty list.
        ASSERT_EQ(end.lines().size(), 1u);
        EXPECT_TRUE(end.is_truncated());
        EXPECT_LE(end.lines()[0].line.width(), width);
        EXPECT_TRUE(line_text(end.lines()[0]).ends_with(ELLIPSIS));
        // The source range covers the kept bytes and leaves the mark out. If ten bytes are kept,
        // source is 0 to 10 and the shown text is those ten bytes followed by the ellipsis, so its
        // first source.end bytes must be a prefix of the path.
        EXPECT_EQ(end.lines()[0].source.start, 0u);
        EXPECT_TRUE(path.view().starts_with(line_text(end.lines()[0]).substr(0, end.lines()[0].source.end)));

        TextLayout start = m_text.layout(path, truncated(TextOverflow::EllipsisStart), {}, width);
        ASSERT_EQ(start.lines().size(), 1u);
        const LaidLine& line = start.lines()[0];
        EXPECT_LE(line.line.width(), width);
        EXPECT_TRUE(line_text(line).starts_with(ELLIPSIS));
        EXPECT_EQ(line.source.end, path.size());
        // The mark comes first here, so its bytes are skipped before the rest is compared with the
        // tail of the path.
        EXPECT_EQ(line_text(line).substr(ELLIPSIS.size()), path.view().substr(line.source.start));
        // The whole width is used: one more character would not have fitted.
        EXPECT_GT(line.line.width(), width - 12);
    }
    // An overflow style alone must not mark a text that fits.
    TextLayout fits = m_text.layout(path, truncated(TextOverflow::Ellipsis), {}, 2000);
    EXPECT_FALSE(fits.is_truncated());
    EXPECT_EQ(line_text(fits.lines()[0]), path.view());
}

TEST_F(TextSystemTest, ATextCutToItsOwnMeasureKeepsItsTrailingBlanksHanging)
{
    // A flex row gives a text the width it measured, trailing blanks left out; laid out at that width it
    // must not be cut for them.
    for (auto overflow : { TextOverflow::Ellipsis, TextOverflow::EllipsisStart }) {
        // One space, a tab and two spaces: each kind of ending has to hang past the width instead
        // of causing a cut.
        for (const char* text : { "ACTIVITY / ", "tab\t", "two  " }) {
            SCOPED_TRACE(text);
            Size measured = m_text.measure(
                SharedString(std::string(text)), truncated(overflow), {}, AvailableWidth::max_content());
            TextLayout layout
                = m_text.layout(SharedString(std::string(text)), truncated(overflow), {}, measured.width);
            EXPECT_FALSE(layout.is_truncated());
            EXPECT_FALSE(line_text(layout.lines()[0]).find(ELLIPSIS) != std::string::npos);
        }
    }
}

TEST_F(TextSystemTest, LineClampKeepsNLinesTheLastEndingInAnEllipsis)
{
    TextStyle style = style_of(INTER, 14);
    const float width = 160;
    // Counts the lines without a clamp first. There must be more than four, or the largest clamp
    // tried below would have nothing to cut.
    size_t all_lines = m_text.layout(PARAGRAPH, style, {}, width).lines().size();
    ASSERT_GT(all_lines, 4u);
    for (uint32_t clamp : { 2u, 3u, 4u }) {
        SCOPED_TRACE(clamp);
        style.line_clamp = clamp;
        TextLayout layout = m_text.layout(PARAGRAPH, style, {}, width);
        ASSERT_EQ(layout.lines().size(), clamp);
        EXPECT_TRUE(layout.is_truncated());
        // The height follows the lines that are kept, not those the paragraph would need: a clamp
        // of 3 gives three line heights.
        EXPECT_FLOAT_EQ(layout.size().height, float(clamp) * style.line_height_px());
        EXPECT_TRUE(line_text(layout.lines().back()).ends_with(ELLIPSIS));
        for (const LaidLine& line : layout.lines())
            EXPECT_LE(line.line.width(), width + 4); // a wrapped line's trailing space may hang over
        // The last line gets no allowance for a hanging space, because it ends in the ellipsis,
        // which has to fit as well.
        EXPECT_LE(layout.lines().back().line.width(), width);
        // The measure must apply the clamp too; otherwise a box would be sized for lines that the
        // layout then drops.
        EXPECT_EQ(m_text.measure(PARAGRAPH, style, {}, AvailableWidth::definite(width)).height,
            float(clamp) * style.line_height_px());
    }
    // Fewer lines than the clamp: nothing is cut.
    style.line_clamp = 4;
    TextLayout short_text = m_text.layout(SharedString("two words"), style, {}, width);
    EXPECT_EQ(short_text.lines().size(), 1u);
    EXPECT_FALSE(short_text.is_truncated());
    // Hard lines count too: the clamp cuts before the third paragraph and marks the cut.
    style.line_clamp = 2;
    // The second line would fit easily at this width. It still gets the mark, since the mark says
    // that text follows and not that the line was too long.
    TextLayout hard = m_text.layout(SharedString("one\ntwo\nthree"), style, {}, width);
    ASSERT_EQ(hard.lines().size(), 2u);
    EXPECT_EQ(line_text(hard.lines()[1]), "two…");
}

TEST_F(TextSystemTest, NowrapKeepsOneLineAtItsFullWidth)
{
    TextStyle style = style_of(INTER, 14);
    style.white_space = WhiteSpace::Nowrap;
    float full = m_text.width(PARAGRAPH, INTER, 14);
    // The paragraph is far wider than 100, yet with the default overflow the line runs past the
    // box and does not count as truncated.
    TextLayout layout = m_text.layout(PARAGRAPH, style, {}, 100);
    ASSERT_EQ(layout.lines().size(), 1u);
    EXPECT_FALSE(layout.is_truncated());
    EXPECT_NEAR(layout.size().width, full, 0.01);
    // Measures ask for the whole line, truncated or not; the flex engine shrinks it.
    for (auto overflow : { TextOverflow::Clip, TextOverflow::Ellipsis })
        for (auto available :
            { AvailableWidth::min_content(), AvailableWidth::max_content(), AvailableWidth::definite(50) }) {
            style.overflow = overflow;
            EXPECT_NEAR(m_text.measure(PARAGRAPH, style, {}, available).width, full, 0.01);
        }
    // The loop above leaves the style at Ellipsis, so it is set back before the wrapping checks.
    style.overflow = TextOverflow::Clip;
    // Wrapping text: max-content is the whole line, min-content the widest word.
    style.white_space = WhiteSpace::Normal;
    EXPECT_NEAR(m_text.measure(PARAGRAPH, style, {}, AvailableWidth::max_content()).width, full, 0.01);
    // Finds the widest word by hand to check min-content against. After the last space find
    // returns npos, which min turns into the text's size, so the last word is measured too and the
    // next start lies beyond the end. For "The quick" the slices are bytes 0 to 3 and 4 to 9.
    float widest_word = 0;
    for (size_t start = 0; start < PARAGRAPH.size();) {
        size_t end = std::min(PARAGRAPH.view().find(' ', start), PARAGRAPH.size());
        widest_word
            = std::max(widest_word, m_text.width(PARAGRAPH.view().substr(start, end - start), INTER, 14));
        start = end + 1;
    }
    EXPECT_NEAR(m_text.measure(PARAGRAPH, style, {}, AvailableWidth::min_content()).width, widest_word, 0.01);
}

// Layout depends on widths growing in proportion to the font size, fractions included, so each
// size is compared with the width at 7 times the ratio of the sizes.
TEST_F(TextSystemTest, FractionalSizesScaleExactly)
{
    for (const Font& font : { INTER, MENLO }) {
        SCOPED_TRACE(std::string(font.family));
        // All expectations scale from this one width: 10.5 is 1.5 times 7. At 11 the factor is
        // about 1.571, which is 0.071 away from 1.5 and so well past the 0.03 that the check for
        // rounding asks for.
        float at7 = m_text.width(PARAGRAPH, font, 7);
        EXPECT_NEAR(m_text.width(PARAGRAPH, font, 10.5f), 1.5f * at7, 0.0002f * at7);
        EXPECT_NEAR(m_text.width(PARAGRAPH, font, 9.5f), 9.5f / 7 * at7, 0.0002f * at7);
        // Rounded to whole pixels, 10.5 would measure as 11 (or 10): five per cent off.
        EXPECT_GT(std::abs(m_text.width(PARAGRAPH, font, 11) - 1.5f * at7), 0.03f * at7);
        EXPECT_NEAR(m_text.metrics(font, 10.5f).ascent, 1.5f * m_text.metrics(font, 7).ascent, 0.01f);
    }
}

TEST_F(TextSystemTest, WidthsDoNotDependOnTheDevicePixelRatio)
{
    TextStyle style = style_of(INTER, 10.5f);
    style.white_space = WhiteSpace::Nowrap;
    const SharedString text("Widths never depend on the screen: 0123456789");
    TextLayout layout = m_text.layout(text, style, {}, std::nullopt);
    // The extra 20 pixels leave room for ink past the measured width. Without them such ink would
    // be clipped and the comparison would miss it.
    Size size { layout.size().width + 20, layout.size().height };
    Ink at1 = ink_columns(render(layout, style, 1, size));
    Ink at2 = ink_columns(render(layout, style, 2, size));
    ASSERT_GE(at1.right, 0);
    ASSERT_GE(at2.right, 0);
    // The right edge is inclusive, so one is added to get the edge after the last pixel, and the
    // image at ratio 2 is halved back to logical units: a last column of 399 there and of 199 at
    // ratio 1 both give 200.
    EXPECT_NEAR(float(at2.right + 1) / 2, float(at1.right + 1), 1.0f);
    EXPECT_NEAR(float(at2.right + 1) / 2, layout.size().width, 1.5f);
}

TEST_F(TextSystemTest, WrapsAtWordBoundariesAndHardLineFeeds)
{
    const float width = 150;
    auto paragraphs = m_text.wrap_text(PARAGRAPH, INTER, 14, width);
    ASSERT_TRUE(paragraphs) << paragraphs.error().text();
    ASSERT_EQ(paragraphs->size(), 1u);
    const auto& points = paragraphs->front().wrap_points;
    ASSERT_GE(points.size(), 3u);
    // Each wrap point is the first byte of the next line, so start follows one point behind.
    size_t start = 0;
    for (size_t point : points) {
        EXPECT_EQ(PARAGRAPH.view()[point - 1], ' ') << point; // a line ends after a space
        EXPECT_NE(PARAGRAPH.view()[point], ' ');
        // Leaves out the space that ends the line, as it may hang past the width. With start 0 and
        // a point of 10, "The quick " is measured as the nine bytes of "The quick".
        std::string_view line = PARAGRAPH.view().substr(start, point - 1 - start);
        EXPECT_LE(m_text.width(line, INTER, 14), width) << line;
        start = point;
    }
    // The call that returns bare points must break a single paragraph just as wrap_text does.
    EXPECT_EQ(m_text.wrap_points(PARAGRAPH, INTER, 14, width), points);

    auto hard = m_text.wrap_text("first\n\nthird line\n", INTER, 14, 1000);
    ASSERT_TRUE(hard);
    // Ranges leave out the line feed itself. The feeds are bytes 5, 6 and 17 of 18, which gives
    // "first" at 0 to 5, an empty paragraph at 6, "third line" at 7 to 17 and one more empty
    // paragraph at 18, after the final feed.
    std::vector<WrappedParagraph> expected
        = { { { 0, 5 }, {} }, { { 6, 6 }, {} }, { { 7, 17 }, {} }, { { 18, 18 }, {} } };
    EXPECT_EQ(*hard, expected);
    TextLayout layout = m_text.layout(SharedString("first\n\nthird line\n"), style_of(INTER, 14), {}, 1000);
    EXPECT_EQ(layout.lines().size(), 4u);
    // The third line starts two line heights down, at 2 * 14 * 1.4 = 39.2, so an empty paragraph
    // takes up a full line and the default line height is 1.4 times the font size.
    EXPECT_FLOAT_EQ(layout.lines()[2].origin.y, 2 * 14 * 1.4f);
}

// Bad numbers come back as an error value with a message that names the cause, not as an empty
// result, which a caller could take for a text without lines.
TEST_F(TextSystemTest, WrapTextRefusesSizesThatAreNotNumbers)
{
    EXPECT_EQ(
        m_text.wrap_text("a", INTER, 0, 10).error().text(), "font size 0.000000 is not a positive number");
    EXPECT_FALSE(m_text.wrap_text("a", INTER, NAN, 10));
    EXPECT_EQ(m_text.wrap_text("a", INTER, 12, NAN).error().text(), "wrap width is not a number");
    // A negative width is still a number, so it is not refused; here there is no text to break
    // either.
    EXPECT_TRUE(m_text.wrap_text("", INTER, 12, -5));
}

TEST_F(TextSystemTest, TabsAdvanceToMultiplesOfFourSpaces)
{
    for (const Font& font : { MENLO, INTER }) {
        SCOPED_TRACE(std::string(font.family));
        // Tab stops follow from the font's own space, so the expected positions are worked out for
        // each font instead of being fixed in pixels.
        float space = m_text.width(" ", font, 13);
        EXPECT_NEAR(m_text.width("\t", font, 13), 4 * space, 0.02f);
        EXPECT_NEAR(m_text.width("\tx", font, 13), 4 * space + m_text.width("x", font, 13), 0.02f);
        // Four spaces already end on a stop, so the tab goes on to the next one, eight spaces in,
        // instead of having no width.
        EXPECT_NEAR(m_text.width("    \tx", font, 13), 8 * space + m_text.width("x", font, 13), 0.02f);
    }
    // In a monospaced font the tab after two characters runs from column 2 to column 4, as two
    // spaces would.
    EXPECT_NEAR(m_text.width("ab\tc", MENLO, 13), m_text.width("ab  c", MENLO, 13), 0.02f);
}

TEST_F(TextSystemTest, CutsFallOnGraphemeBoundaries)
{
    // The unit has to be exactly one grapheme: the test takes any multiple of its byte length as
    // an allowed cut.
    struct Case {
        const char* name;
        std::string unit; // one grapheme
    };
    // The units are 18, 8 and 5 bytes long, and each holds several code points. A cut that
    // respected only characters could therefore land inside one, for instance after the plain "e"
    // at byte 1.
    const Case cases[] = {
        { "family emoji", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7" },
        { "flag", "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7" },
        { "e with two combining marks", "e\xCC\x81\xCC\xA3" },
    };
    for (const Case& c : cases) {
        std::string repeated;
        for (int i = 0; i < 12; ++i)
            repeated += c.unit;
        SharedString text(repeated);
        // Gives a second opinion from Qt, besides the check on multiples of the unit's length.
        auto boundaries = grapheme_boundaries(repeated);
        for (float width : { 25.0f, 47.0f, 80.0f }) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
            for (auto overflow : { TextOverflow::Ellipsis, TextOverflow::EllipsisStart }) {
                TextLayout layout = m_text.layout(text, truncated(overflow), {}, width);
                ByteRange shown = layout.lines()[0].source;
                EXPECT_TRUE(boundaries.contains(shown.start));
                EXPECT_TRUE(boundaries.contains(shown.end));
                EXPECT_EQ(shown.start % c.unit.size(), 0u);
                EXPECT_EQ(shown.end % c.unit.size(), 0u);
            }
            // Wrapping anywhere inside a long "word" keeps graphemes whole too.
            auto wrapped = m_text.wrap_text(repeated, MENLO, 14, width);
            ASSERT_TRUE(wrapped);
            for (size_t point : wrapped->front().wrap_points)
                EXPECT_EQ(point % c.unit.size(), 0u);
        }
    }
}

TEST_F(TextSystemTest, StyledRunsColourTheirBytes)
{
    // "naïve " then "café" coloured: byte ranges around two-byte characters.
    const SharedString text("na\xC3\xAFve caf\xC3\xA9");
    // "naïve " takes seven bytes, not six, because "ï" takes two. The assertion below guards the
    // number against edits to the text.
    const size_t cafe = 7;
    ASSERT_EQ(text.view().substr(cafe), "caf\xC3\xA9");
    std::vector<HighlightRun> runs = { { { cafe, text.size() }, { .color = Color { 1, 0, 0, 1 } } } };
    TextStyle style = style_of(INTER, 32);
    TextLayout layout = m_text.layout(text, style, runs, std::nullopt);
    // The x where colour should change. Comparing it with the separately measured "naïve " shows
    // that a colour run does not shift the glyphs.
    float split = layout.lines()[0].line.x_for_index(cafe);
    EXPECT_NEAR(split, m_text.width("na\xC3\xAFve ", INTER, 32), 0.05f);
    QImage image = render(layout, style, 1, { layout.size().width + 4, layout.size().height });
    int red = 0, black_after = 0, red_before = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor pixel = image.pixelColor(x, y);
            // The limits pick out nearly pure colours, so blended pixels at glyph edges count as
            // neither red nor black.
            bool is_red = pixel.red() > 200 && pixel.green() < 80;
            bool is_black = pixel.red() < 60 && pixel.green() < 60;
            red += is_red;
            // One pixel on each side of the split is left out, since antialiased edges of the
            // neighbouring letters can reach across it.
            red_before += is_red && x < split - 1;
            black_after += is_black && x > split + 1;
        }
    EXPECT_GT(red, 50);
    EXPECT_EQ(red_before, 0);
    EXPECT_EQ(black_after, 0);

    // A weight run changes the shape; a range ending inside a character stops at its start.
    std::vector<HighlightRun> bold = { { { 0, 3 }, { .weight = FontWeight::BOLD } } };
    // "ï" takes bytes 2 and 3, so a range of 0 to 3 ends inside it and only "na" turns bold. That
    // is enough to make the line wider than the plain one.
    EXPECT_GT(m_text.shape_line(text, INTER, 14, bold).width(), m_text.shape_line(text, INTER, 14).width());
    // The uncoloured pending character: a run covering all but the last character.
    const SharedString typed("let x = \xE2\x86\x92");
    std::vector<HighlightRun> syntax = { { { 0, 3 }, { .color = Color { 0, 0, 1, 1 } } } };
    // The text has 9 characters in 11 bytes, as the arrow takes three. The run covers only "let",
    // yet the line must still hold and measure all nine.
    ShapedLine line = m_text.shape_line(typed, MENLO, 14, syntax);
    EXPECT_NEAR(line.width(), 9 * m_text.width("m", MENLO, 14), 0.05f);
}

TEST_F(TextSystemTest, RunBackgroundsAndDecorationsCoverOnlyTheirBytes)
{
    const SharedString text("stone underlined marked stone");
    // "underlined" is bytes 6 to 16 and "marked" is bytes 17 to 23, with the ends exclusive.
    // Changing the text means counting these again.
    const ByteRange underlined { 6, 16 };
    const ByteRange marked { 17, 23 };
    std::vector<HighlightRun> runs
        = { { underlined, { .underline = true } }, { marked, { .background = Color { 0, 0, 1, 1 } } } };
    TextStyle style = style_of(INTER, 20);
    TextLayout layout = m_text.layout(text, style, runs, std::nullopt);
    const ShapedLine& line = layout.lines()[0].line;
    QImage image = render(layout, style, 1, { layout.size().width + 4, layout.size().height });
    // Both tests keep a pixel away from the range's edges, so a column right at an edge is neither
    // inside nor outside and blended pixels there cannot fail the test.
    auto inside = [&](int x, ByteRange range) {
        return x > line.x_for_index(range.start) + 1 && x < line.x_for_index(range.end) - 1;
    };
    auto outside = [&](int x, ByteRange range) {
        return x < line.x_for_index(range.start) - 1 || x > line.x_for_index(range.end) + 1;
    };
    // The underline: a dark row below the baseline (under the descenders' reach) across its run only.
    int underline_row = -1;
    // Searches from the bottom row upwards and stops at the first row that is dark over more than
    // nine tenths of the run, which the separate tails of descending letters do not fill.
    for (int y = image.height() - 1; y > image.height() / 2 && underline_row < 0; --y) {
        int dark = 0;
        for (int x = 0; x < image.width(); ++x)
            dark += inside(x, underlined) && qGray(image.pixel(x, y)) < 100;
        if (dark > (line.x_for_index(underlined.end) - line.x_for_index(underlined.start)) * 0.9f)
            underline_row = y;
    }
    ASSERT_GE(underline_row, 0);
    for (int x = 0; x < image.width(); ++x) {
        // Columns of the marked run are skipped because its blue background has a grey value of 39
        // and would count as dark.
        if (outside(x, underlined) && outside(x, marked)) {
            EXPECT_GT(qGray(image.pixel(x, underline_row)), 100) << x;
        }
    }
    int blue_inside = 0, blue_outside = 0;
    for (int x = 0; x < image.width(); ++x) {
        // Looks near the top of the line box, so the blue found there shows that the background
        // reaches above the middle of the letters.
        QColor pixel = image.pixelColor(x, 1);
        bool blue = pixel.blue() > 200 && pixel.red() < 60;
        blue_inside += blue && inside(x, marked);
        blue_outside += blue && outside(x, marked);
    }
    EXPECT_GT(blue_inside, 20);
    EXPECT_EQ(blue_outside, 0);
}

TEST_F(TextSystemTest, SubstitutesTheApplicationsFonts)
{
    EXPECT_EQ(resolved_family(Font { "Menlo" }), MONO_FAMILY);
    EXPECT_EQ(resolved_family(Font { "SF Mono" }), MONO_FAMILY);
    EXPECT_EQ(resolved_family(Font { "Inter" }), UI_FAMILY);
    EXPECT_EQ(resolved_family(Font { "Helvetica Neue" }), UI_FAMILY);
    EXPECT_EQ(resolved_family(Font { ".SystemUIFont" }), UI_FAMILY);
    // A family that is neither known nor mapped gets the fallback name instead of an error.
    EXPECT_EQ(resolved_family(Font { "No Such Family" }), FALLBACK_FAMILY);
    // DejaVu Sans Mono's 0.602 em advance stands in for Menlo's.
    FontMetrics mono = m_text.metrics(MENLO, 13);
    // The metric is in pixels at the asked size, so dividing by 13 gives the share of an em: about
    // 7.83 pixels for 0.602.
    EXPECT_NEAR(mono.em_advance / 13, 0.602f, 0.003f);
    // The export host's font box: "Ag" at 1000 px.
    ShapedLine ag = m_text.shape_line(SharedString("Ag"), INTER, 1000);
    EXPECT_NEAR(ag.ascent() / 1000, 0.96875f, 0.002f);
    EXPECT_NEAR(ag.descent() / 1000, 0.2412f, 0.002f);
}

TEST_F(TextSystemTest, ColourEmojiDrawInColour)
{
    const SharedString text("\xF0\x9F\x8D\x8E"); // red apple
    TextStyle style = style_of(INTER, 32);
    TextLayout layout = m_text.layout(text, style, {}, std::nullopt);
    EXPECT_GT(layout.size().width, 20);
    QImage image = render(layout, style, 1, { layout.size().width + 4, layout.size().height });
    // The style sets no colour, so red can only come from the glyph's own picture; an emoji drawn
    // as a plain outline would leave the count at zero.
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y).red() > 180 && image.pixelColor(x, y).green() < 90;
    EXPECT_GT(red, 30);
}

TEST_F(TextSystemTest, WarmShapingShapesNothing)
{
    TextStyle row = style_of(INTER, 13);
    TextStyle path = truncated(TextOverflow::EllipsisStart);
    // One frame makes 900 calls on 600 different texts: each title is measured and then laid out,
    // and each path is cut to 90 pixels.
    auto frame = [&] {
        for (int i = 0; i < 300; ++i) {
            SharedString title(std::string("row title ") + std::to_string(i));
            SharedString detail(
                std::string("/very/long/path/to/a/file/number/") + std::to_string(i) + ".cpp");
            m_text.measure(title, row, {}, AvailableWidth::max_content());
            m_text.layout(title, row, {}, 200);
            m_text.layout(detail, path, {}, 90);
        }
        m_text.finish_frame();
    };
    frame();
    // A single shaping for each of the 300 titles and 300 paths already makes 600, and the cold
    // frame has to go beyond that.
    EXPECT_GT(m_text.stats().shaped, 600u);
    // Drops the counts of the cold frame, so that the figures below belong to the two warm frames
    // alone.
    m_text.reset_stats();
    frame();
    frame();
    EXPECT_EQ(m_text.stats().shaped, 0u);
    // Two frames of 900 calls, each answered from the cache at least once.
    EXPECT_GE(m_text.stats().hits, 1800u);
    // Colour and decorations are applied at paint: a hover colour reshapes nothing either.
    row.color = Color { 1, 0, 0, 1 };
    row.underline = true;
    // The same title, size and width as in the frames, so only the paint settings differ from what
    // is cached.
    m_text.layout(SharedString("row title 7"), row, {}, 200);
    EXPECT_EQ(m_text.stats().shaped, 0u);
}

TEST_F(TextSystemTest, EveryMeasureAndWidthOfAParagraphShapesItOnce)
{
    TextStyle style = style_of(INTER, 14);
    // Asks for the narrowest width first: even this has to shape the paragraph as a whole, not
    // word by word, or the count would be far above one.
    m_text.measure(PARAGRAPH, style, {}, AvailableWidth::min_content());
    EXPECT_EQ(m_text.stats().shaped, 1u);
    m_text.measure(PARAGRAPH, style, {}, AvailableWidth::max_content());
    m_text.measure(PARAGRAPH, style, {}, AvailableWidth::definite(300));
    m_text.layout(PARAGRAPH, style, {}, 300);
    m_text.finish_frame();
    // A window being resized: new widths break the same shaped paragraph again.
    for (float width = 150; width < 400; width += 7.5f) {
        Size size = m_text.measure(PARAGRAPH, style, {}, AvailableWidth::definite(width));
        EXPECT_LE(size.width, width);
        // Ends a frame after each of the 34 widths from 150 to 397.5, so the shaped paragraph also
        // has to survive from one frame to the next.
        m_text.finish_frame();
    }
    EXPECT_EQ(m_text.stats().shaped, 1u);
    // Breaking without Qt's own line breaker gives the same lines as measuring them one by one.
    TextLayout layout = m_text.layout(PARAGRAPH, style, {}, 200);
    for (const LaidLine& line : layout.lines()) {
        std::string_view shown = PARAGRAPH.view().substr(line.source.start, line.source.length());
        // A wrapped line keeps its trailing space in both its text and its source range, which is
        // why the blanks are taken off before the width is checked.
        EXPECT_EQ(line_text(line), shown);
        while (shown.ends_with(' '))
            shown.remove_suffix(1);
        EXPECT_LE(m_text.width(shown, INTER, 14), 200.01f) << shown;
    }
}

// Qt breaks a paragraph's lines when the first request wraps it; other widths are broken over the shaped
// glyphs. Either way the lines and glyphs must come out the same.
TEST_F(TextSystemTest, LinesDoNotDependOnWhichWidthCameFirst)
{
    TextStyle style = style_of(INTER, 14);
    // A second system with caches of its own, so that each of the two can be given a different
    // first request.
    TextSystem other;
    other.measure(PARAGRAPH, style, {}, AvailableWidth::min_content()); // shaped unwrapped first
    m_text.layout(PARAGRAPH, style, {}, 170); // shaped and broken by Qt at 170
    // Collects the x of each glyph over all runs and sorts them, so the comparison does not depend
    // on how a line is divided into runs.
    auto xs = [](const ShapedLine& line) {
        std::vector<float> positions;
        for (const QGlyphRun& run : line.glyph_runs())
            for (QPointF point : run.positions())
                positions.push_back(float(point.x()));
        std::sort(positions.begin(), positions.end());
        return positions;
    };
    // The empty width asks for a layout without wrapping and appears as -1 in the trace.
    for (std::optional<float> width :
        { std::optional<float>(170), std::optional<float>(260), std::optional<float>() }) {
        SCOPED_TRACE(width.value_or(-1));
        TextLayout a = m_text.layout(PARAGRAPH, style, {}, width);
        TextLayout b = other.layout(PARAGRAPH, style, {}, width);
        ASSERT_EQ(a.lines().size(), b.lines().size());
        for (size_t i = 0; i < a.lines().size(); ++i) {
            EXPECT_EQ(a.lines()[i].source, b.lines()[i].source);
            EXPECT_NEAR(a.lines()[i].line.width(), b.lines()[i].line.width(), 0.05f);
            auto ax = xs(a.lines()[i].line);
            auto bx = xs(b.lines()[i].line);
            // Qt leaves out the glyph of a wrapped line's trailing space; it draws nothing anyway.
            ASSERT_LE(std::max(ax.size(), bx.size()) - std::min(ax.size(), bx.size()), 1u);
            // Compares as many glyphs as both lines have. A trailing space that only one of them
            // holds has the largest x, so after sorting it is last and falls outside the loop.
            for (size_t g = 0; g < std::min(ax.size(), bx.size()); ++g)
                EXPECT_NEAR(ax[g], bx[g], 0.05f);
        }
    }
}

// Lines build their glyphs when first painted. One that outlives the shaping it was cut from (shaped
// again unwrapped for another width, evicted, or its text system gone) paints as one painted at once.
TEST_F(TextSystemTest, LinesPaintTheSameAfterTheirParagraphsShapingIsGone)
{
    TextStyle style = style_of(INTER, 14);
    // Bytes 4 to 25 are "quick brown fox jumps". The run changes both colour and weight, so glyphs
    // built late need the right runs as well as the right text.
    const std::vector<HighlightRun> runs
        = { { { 4, 25 }, { .color = Color { 1, 0, 0, 1 }, .weight = FontWeight::BOLD } } };
    TextSystem other;
    // Lays the same text out in the other system, whose shaping is still there, and compares the
    // two images pixel by pixel at both ratios.
    auto paints_as_fresh = [&](const TextLayout& laid, float width) {
        TextLayout reference = other.layout(PARAGRAPH, style, runs, width);
        Size size { width, reference.size().height };
        for (float dpr : { 1.0f, 2.0f })
            EXPECT_EQ(render(laid, style, dpr, size), render(reference, style, dpr, size))
                << width << " " << dpr;
    };
    // The optional allows the system to be destroyed while the layout made from it lives on.
    std::optional<TextSystem> gone(std::in_place);
    TextLayout orphan = gone->layout(PARAGRAPH, style, runs, 170);
    gone.reset();
    paints_as_fresh(orphan, 170);

    TextLayout qt_broken = m_text.layout(PARAGRAPH, style, runs, 170); // Qt broke it at 170
    ASSERT_GT(qt_broken.lines().size(), 2u);
    m_text.measure(PARAGRAPH, style, runs, AvailableWidth::min_content()); // shaped again, unwrapped
    TextLayout self_broken = m_text.layout(PARAGRAPH, style, runs, 260);
    // From here on m_text shapes only to paint lines whose shaping is gone: once for qt_broken and
    // once for self_broken, however many lines they have and although each is painted at two
    // ratios. That makes the 2 expected at the end.
    m_text.reset_stats();
    paints_as_fresh(qt_broken, 170);
    // Drops the unwrapped shaping that self_broken was cut from, which until now was still cached.
    m_text.clear_caches();
    paints_as_fresh(self_broken, 260);
    // All the lines of a paragraph are built from one more shaping.
    EXPECT_EQ(m_text.stats().shaped, 2u);
}

TEST_F(TextSystemTest, LinesUnusedForAFrameWaitInABoundedLru)
{
    auto text = [](int i) { return SharedString("line " + std::to_string(i)); };
    // All 9000 lines belong to one frame, more than the LRU can hold.
    for (int i = 0; i < 9000; ++i)
        m_text.shape_line(text(i), INTER, 12);
    m_text.finish_frame();
    m_text.shape_line(text(0), INTER, 12); // used again in the next frame
    m_text.finish_frame();
    m_text.finish_frame();
    m_text.reset_stats();
    // 8,999 lines went to the LRU of 8,192: the oldest 807 were dropped, line 0 stayed.
    m_text.shape_line(text(0), INTER, 12);
    m_text.shape_line(text(8999), INTER, 12);
    EXPECT_EQ(m_text.stats().shaped, 0u);
    m_text.shape_line(text(1), INTER, 12);
    EXPECT_EQ(m_text.stats().shaped, 1u);
}

TEST_F(TextSystemTest, BackgroundThreadsUseTheirOwnCaches)
{
    const SharedString text("measured on a capture job");
    // Puts the text into this thread's cache before the reset, which is why the last check of the
    // test can expect no shaping.
    float ui_width = m_text.width(text, INTER, 12);
    m_text.reset_stats();
    std::vector<std::thread> workers;
    // Sized before the threads start, so each worker writes only to its own element and needs no
    // lock. The results are read after the joins.
    std::vector<float> widths(4);
    std::vector<TextCacheStats> stats(4);
    for (size_t w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 50; ++i) {
                widths[w] = m_text.width(text, INTER, 12);
                auto wrapped = m_text.wrap_text(PARAGRAPH, INTER, 12, 100 + float(i));
                EXPECT_TRUE(wrapped);
            }
            // Called on a worker, this returns the counters of that thread's caches, so it has to
            // run inside the thread.
            stats[w] = m_text.stats();
        });
    for (auto& worker : workers)
        worker.join();
    for (float width : widths)
        EXPECT_FLOAT_EQ(width, ui_width);
    EXPECT_GT(stats[0].shaped, 0u); // the background caches started empty
    EXPECT_EQ(m_text.stats().shaped, 0u); // and the UI side saw none of it
    m_text.width(text, INTER, 12);
    EXPECT_EQ(m_text.stats().shaped, 0u);
}

TEST_F(TextSystemTest, AlignsLinesInTheBox)
{
    TextStyle style = style_of(INTER, 14);
    const SharedString text("short");
    float width = m_text.width(text, INTER, 14);
    struct Case {
        TextAlign align;
        float x;
    };
    // The free space goes to the right, to both sides or to the left. In a box of 200 a text 40
    // wide would start at 0, 80 or 160.
    for (const Case& c : { Case { TextAlign::Left, 0 }, Case { TextAlign::Center, (200 - width) / 2 },
             Case { TextAlign::Right, 200 - width } }) {
        style.align = c.align;
        EXPECT_NEAR(m_text.layout(text, style, {}, 200).lines()[0].origin.x, c.x, 0.01f);
    }
}

TEST_F(TextSystemTest, HitTestingAndCaretsUseByteOffsets)
{
    // The characters start at bytes 0, 1, 3 and 7, and the text ends at 8; these are the offsets
    // used in the checks below.
    const SharedString text("a\xC3\xA9\xF0\x9F\x98\x80z"); // a é 😀 z
    ShapedLine line = m_text.shape_line(text, INTER, 20);
    EXPECT_FLOAT_EQ(line.x_for_index(0), 0);
    EXPECT_NEAR(line.x_for_index(1), m_text.width("a", INTER, 20), 0.05f);
    EXPECT_FLOAT_EQ(line.x_for_index(2), line.x_for_index(1)); // inside "é"
    EXPECT_NEAR(line.x_for_index(text.size()), line.width(), 0.05f);
    // On character boundaries the two lookups undo each other. Offset 2 is left out because it
    // shares its x with offset 1.
    for (size_t boundary : { 0u, 1u, 3u, 7u, 8u })
        EXPECT_EQ(line.index_for_x(line.x_for_index(boundary)), boundary);
    // A point beyond either end gives that end, never an offset outside the text.
    EXPECT_EQ(line.index_for_x(-50), 0u);
    EXPECT_EQ(line.index_for_x(1000), text.size());

    TextLayout start
        = m_text.layout(SharedString("0123456789abcdef"), truncated(TextOverflow::EllipsisStart), {}, 60);
    const LaidLine& shown = start.lines()[0];
    // Offsets refer to the source text and not to the shown one: the far right gives 16, the end
    // of the whole string, and a point on the leading ellipsis, which has no source byte, gives
    // the first byte still shown.
    EXPECT_EQ(start.index_for_point({ 1000, 1 }), 16u);
    EXPECT_EQ(start.index_for_point({ 0, 1 }), shown.source.start);
}

TEST_F(TextSystemTest, ForcedAdvancesPlaceEveryGlyphOnTheGrid)
{
    const SharedString text("|||");
    ShapedLine line = m_text.shape_line(text, MENLO, 13);
    auto runs = line.glyph_runs();
    ASSERT_FALSE(runs.empty());
    QImage image(200, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        // The inner block ends the painter before the image is read.
        QPainter painter(&image);
        line.paint(painter, { 0, 0 }, { .line_height = 20.0f, .forced_advance = 40.0f });
    }
    Ink ink = ink_columns(image);
    // The bar stands in the middle of its own advance, about 7.83 pixels wide here, so the first
    // ink is near 3.9. The third cell starts at 2 * 40 = 80, which puts the last ink near 84.
    float bar = m_text.width("|", MENLO, 13) / 2;
    EXPECT_NEAR(float(ink.left), bar, 2.0f);
    EXPECT_NEAR(float(ink.right), 80 + bar, 2.0f);
}

} // namespace
