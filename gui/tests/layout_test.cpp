/*
 * Builds small trees of nodes, has LayoutTree::compute lay them out and compares the resulting
 * bounds, content sizes and scroll ranges with numbers worked out by hand. Text is played by
 * FakeText, whose answers follow from fixed word widths, so an expected wrap can be checked by
 * arithmetic without fonts. A test sets up styles with the small helpers, adds nodes, calls
 * compute on the root and then reads layouts by node id; after clear the ids must be taken anew.
 * The later tests also count measure calls, first within one tree and then across clear and
 * rebuild, where results of the previous frame may be taken over if the layout ends as a fresh
 * tree's would.
 */
#include "gui/layout/tree.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace gui;
using namespace gui::layout;

/// A text stand-in: words of fixed widths joined by 5 px spaces, 20 px lines, wrapped greedily.
struct FakeText {
    std::vector<float> words;
    // When set, measure answers one line at full width whatever it is asked, so a narrower box in
    // a test comes from the layout and not from the text.
    bool nowrap = false;

    static constexpr float SPACE = 5;
    static constexpr float LINE = 20;

    // The space is counted between words, not after the last one: { 40, 60, 50 } gives 40 + 65 +
    // 55 = 160.
    float full_width() const
    {
        float width = 0;
        for (size_t index = 0; index < words.size(); ++index)
            width += words[index] + (index > 0 ? SPACE : 0);
        return width;
    }
    // The empty case is answered first because max_element returns the end iterator for an empty
    // range, which must not be dereferenced.
    float widest_word() const { return words.empty() ? 0 : *std::max_element(words.begin(), words.end()); }
    // The wrap limit comes from the known width if there is one, then from a definite available
    // width, then from the widest word for min-content. Heights in the input play no part. The
    // width returned is that of the widest line, which may be less than the limit: { 40, 60, 50 }
    // at 80 px breaks before 60 (105 > 80) and before 50 (115 > 80), giving 60 × 60.
    Size measure(const MeasureInput& input) const
    {
        if (nowrap)
            return { full_width(), LINE };
        // A max-content question matches none of the branches below and so keeps the full width,
        // which puts the words on one line.
        float limit = full_width();
        if (input.known_width)
            limit = *input.known_width;
        else if (input.available.width.is_definite())
            limit = input.available.width.value;
        else if (input.available.width.kind == AvailableSpace::Kind::MinContent)
            limit = widest_word();
        float widest = 0;
        float line = 0;
        // No words means no lines, so an empty text is 0 px high rather than one line high.
        int lines = words.empty() ? 0 : 1;
        for (float word : words) {
            // The test for a started line keeps a word wider than the limit on the line it opens;
            // without it, such a word would first leave an empty line behind.
            if (line > 0 && line + SPACE + word > limit) {
                ++lines;
                line = 0;
            }
            line += (line > 0 ? SPACE : 0) + word;
            // Taken after the word is added, so a single word that exceeds the limit is reported
            // at its real width and can overflow its box.
            widest = std::max(widest, line);
        }
        return { widest, static_cast<float>(lines) * LINE };
    }
};

// The closure holds its own copy of the text, because measuring happens later, during compute,
// when the caller's FakeText may be gone. No reuse key is passed here.
NodeId text_leaf(LayoutTree& tree, FakeText text, Style style = {})
{
    return tree.add_leaf(style, [text](const MeasureInput& input) { return text.measure(input); });
}

Style flex(FlexDirection direction = FlexDirection::Row)
{
    Style style;
    style.display = Display::Flex;
    style.direction = direction;
    return style;
}

// Replaces only the size, so a style built by flex or flex_1 can be passed in and keeps its other
// settings.
Style sized(Dimension width, Dimension height, Style style = {})
{
    style.size = { width, height };
    return style;
}

// A basis of 0% makes the item start from nothing and take its width from the free space by its
// factor, not from its content. The minimum size is left alone, so the automatic minimum still
// holds unless a test sets min_size or overflow.
Style flex_1(Style style = {})
{
    style.flex_grow = 1;
    style.flex_shrink = 1;
    style.flex_basis = percent(0);
    return style;
}

// Returns a copy, so a result can be kept and compared after the tree has been cleared and built
// again.
Bounds bounds_of(const LayoutTree& tree, NodeId node)
{
    return tree.layout(node).bounds;
}

AvailableSize definite(float width, float height)
{
    return { AvailableSpace::definite(width), AvailableSpace::definite(height) };
}

TEST(FlexLayout, FreezesItemsAtMinAndMax)
{
    // One row of three items per case; index i of every array belongs to item i, and the expected
    // widths also fix the expected x positions.
    struct Case {
        const char* name;
        float container;
        std::array<float, 3> basis;
        std::array<float, 3> grow;
        std::array<float, 3> min; // 0: none
        std::array<float, 3> max; // 0: none
        std::array<float, 3> expected;
    };
    // In the first case the 200 px to spare would make each item 166.7 wide; the first stops at
    // 120, and the other two share 500 − 120 = 380. In the second the first stops at 90 and leaves
    // 110 for two. Weighted shrinking splits the 100 px deficit 1:3, so 25 and 75 are lost. With
    // both maxima reached, 600 − 150 − 160 = 290 is left. Factors summing to 0.5 hand out half of
    // the 200 px, 50 to each.
    const Case cases[] = {
        { "grow, first capped by max", 500, { 100, 100, 100 }, { 1, 1, 1 }, {}, { 120, 0, 0 },
            { 120, 190, 190 } },
        { "shrink, first held by min", 200, { 100, 100, 100 }, { 0, 0, 0 }, { 90, 0, 0 }, {},
            { 90, 55, 55 } },
        { "shrink weighted by basis", 300, { 100, 300, 0 }, { 0, 0, 0 }, {}, {}, { 75, 225, 0 } },
        { "grow by factor", 400, { 0, 0, 100 }, { 1, 3, 0 }, {}, {}, { 75, 225, 100 } },
        { "two frozen in turn", 600, { 100, 100, 100 }, { 1, 1, 1 }, {}, { 150, 160, 0 }, { 150, 160, 290 } },
        { "factors below one leave space", 400, { 100, 100, 0 }, { 0.25f, 0.25f, 0 }, {}, {},
            { 150, 150, 0 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutTree tree;
        std::vector<NodeId> items;
        for (size_t index = 0; index < 3; ++index) {
            Style style = sized(auto_, px(20));
            style.flex_basis = px(c.basis[index]);
            // The shrink factor is not set, so the shrinking cases rely on the default one letting
            // items shrink.
            style.flex_grow = c.grow[index];
            // A 0 in the table becomes a default Dimension, not 0 px. For the maximum below this
            // matters most, since a limit of 0 px would collapse the item.
            style.min_size.width = c.min[index] > 0 ? Dimension(px(c.min[index])) : Dimension();
            style.max_size.width = c.max[index] > 0 ? Dimension(px(c.max[index])) : Dimension();
            items.push_back(tree.add_node(style));
        }
        NodeId root = tree.add_node(flex(), items);
        // The root has no width of its own; it fills the definite available width, which is how
        // the container size of the case reaches the row.
        tree.compute(root, definite(c.container, 100));
        // The running sum of expected widths checks that the items are packed from the left edge
        // without holes, even where space is left over.
        float x = 0;
        for (size_t index = 0; index < 3; ++index) {
            EXPECT_FLOAT_EQ(bounds_of(tree, items[index]).size.width, c.expected[index]) << index;
            EXPECT_FLOAT_EQ(bounds_of(tree, items[index]).origin.x, x) << index;
            x += c.expected[index];
        }
    }
}

// A truncated title in a 100 px row: it only shrinks (and so truncates) when its automatic minimum is 0.
TEST(FlexLayout, AutomaticMinimumWidthVersusMinW0)
{
    // The three flags are combined into the style of the cell around the text; the text itself is
    // the same in every case.
    struct Case {
        const char* name;
        bool flex_1;
        bool min_w_0;
        bool overflow_hidden;
        float expected;
    };
    const Case cases[] = {
        { "auto basis keeps its min-content", false, false, false, 300 },
        { "flex_1 keeps its min-content", true, false, false, 300 },
        { "min_w_0 shrinks", false, true, false, 100 },
        { "flex_1 min_w_0 shrinks", true, true, false, 100 },
        { "overflow hidden shrinks", true, false, true, 100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutTree tree;
        // 140 + 5 + 155 = 300 px on one line, and nowrap makes this the min-content width too, so
        // it is the floor that the cell cannot go below while its minimum is automatic.
        NodeId text = text_leaf(tree, { .words = { 140, 155 }, .nowrap = true });
        Style title = c.flex_1 ? flex_1() : Style {};
        if (c.min_w_0)
            title.min_size.width = px(0);
        // Hidden overflow turns the automatic minimum into 0 without a min_size, so the cell
        // shrinks to 100 just as with min_w_0.
        if (c.overflow_hidden)
            title.overflow_x = Overflow::Hidden;
        NodeId cell = tree.add_node(title, std::array { text });
        NodeId root = tree.add_node(sized(px(100), px(20), flex()), std::array { cell });
        tree.compute(root, definite(800, 600));
        EXPECT_FLOAT_EQ(bounds_of(tree, cell).size.width, c.expected);
        EXPECT_FLOAT_EQ(bounds_of(tree, text).size.width, c.expected); // paint truncates to this
        EXPECT_FLOAT_EQ(bounds_of(tree, text).size.height, 20);
    }
}

TEST(FlexLayout, WrappingTextShrinksToItsWidestWordAndGrowsTaller)
{
    LayoutTree tree;
    NodeId text = text_leaf(tree, { .words = { 40, 60, 50 } }); // 160 px on one line
    // The text starts from its 160 px and must shrink to the row's 80, which is still above its
    // widest word of 60. It gets the full 80 although its longest line needs 60, and the auto
    // height of the row follows the three lines.
    NodeId row = tree.add_node(sized(px(80), auto_, flex()), std::array { text });
    NodeId root = tree.add_node(Style {}, std::array { row });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, text), (Bounds { { 0, 0 }, { 80, 60 } })); // three lines
    EXPECT_FLOAT_EQ(bounds_of(tree, row).size.height, 60);

    tree.clear();
    text = text_leaf(tree, { .words = { 40, 60, 50 } });
    // At 30 px the row is narrower than the widest word, so shrinking stops at the automatic
    // minimum of 60.
    row = tree.add_node(sized(px(30), auto_, flex()), std::array { text });
    root = tree.add_node(Style {}, std::array { row });
    tree.compute(root, definite(800, 600));
    EXPECT_FLOAT_EQ(bounds_of(tree, text).size.width, 60); // the widest word overflows the row
}

TEST(FlexLayout, WrapsWithGapsAndAlignsLines)
{
    // The two y values are those of the first and second line of items; x positions do not depend
    // on the alignment and are checked as constants below.
    struct Case {
        const char* name;
        AlignContent align;
        float second_line_y;
        float first_line_y;
    };
    // Two lines of 20 px with a 5 px row gap in a 100 px tall container: 55 px to spare.
    const Case cases[] = {
        { "start", AlignContent::Start, 25, 0 },
        { "end", AlignContent::End, 80, 55 },
        { "center", AlignContent::Center, 52.5f, 27.5f },
        { "between", AlignContent::SpaceBetween, 80, 0 },
        { "around", AlignContent::SpaceAround, 66.25f, 13.75f },
        { "evenly", AlignContent::SpaceEvenly, 61.666668f, 18.333334f },
        { "stretch", AlignContent::Stretch, 52.5f, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutTree tree;
        std::vector<NodeId> items;
        // Three items take 70 + 80 + 80 = 230 of the 250 px and a fourth would need 310, so the
        // lines hold three and two items.
        for (int index = 0; index < 5; ++index)
            items.push_back(tree.add_node(sized(px(70), px(20))));
        Style wrap = sized(px(250), px(100), flex());
        wrap.wrap = FlexWrap::Wrap;
        // The first value separates items within a line, the second separates the lines.
        wrap.gap = { px(10), px(5) };
        // Items sit at the top of their line, so the y of an item can be read as the y of its
        // line, also when the lines are stretched.
        wrap.align_items = AlignItems::Start;
        wrap.align_content = c.align;
        NodeId root = tree.add_node(wrap, items);
        tree.compute(root, definite(800, 600));
        EXPECT_FLOAT_EQ(bounds_of(tree, items[2]).origin.x, 160); // 70 + 10 + 70 + 10
        EXPECT_FLOAT_EQ(bounds_of(tree, items[2]).origin.y, c.first_line_y);
        EXPECT_FLOAT_EQ(bounds_of(tree, items[3]).origin.x, 0);
        EXPECT_FLOAT_EQ(bounds_of(tree, items[3]).origin.y, c.second_line_y);
        EXPECT_FLOAT_EQ(bounds_of(tree, items[4]).origin.x, 80);
        EXPECT_FLOAT_EQ(bounds_of(tree, items[4]).origin.y, c.second_line_y);
    }

    LayoutTree tree; // an auto height takes both lines and the gap
    std::vector<NodeId> items;
    for (int index = 0; index < 5; ++index)
        items.push_back(tree.add_node(sized(px(70), px(20))));
    Style wrap = sized(px(250), auto_, flex());
    wrap.wrap = FlexWrap::Wrap;
    wrap.gap = { px(10), px(5) };
    NodeId root = tree.add_node(wrap, items);
    tree.compute(root, definite(800, 600));
    // 20 + 5 + 20: the gap counts once between the two lines and not at the outer edges.
    EXPECT_FLOAT_EQ(bounds_of(tree, root).size.height, 45);
}

TEST(FlexLayout, JustifiesContent)
{
    struct Case {
        JustifyContent justify;
        // Must equal the length of expected_x, because the check below indexes that vector by
        // item.
        int count;
        std::vector<float> expected_x;
    };
    // Items of 40 px in a 200 px row.
    const Case cases[] = {
        { JustifyContent::SpaceBetween, 1, { 0 } },
        { JustifyContent::SpaceBetween, 3, { 0, 80, 160 } },
        { JustifyContent::SpaceAround, 1, { 80 } },
        { JustifyContent::SpaceEvenly, 2, { 40, 120 } },
        { JustifyContent::SpaceAround, 2, { 30, 130 } },
        { JustifyContent::Center, 2, { 60, 100 } },
        { JustifyContent::End, 2, { 120, 160 } },
    };
    // Three items leave 80 px, so between puts 40 in each of two gaps: 0, 80, 160. Two items leave
    // 120: evenly makes three parts of 40, while around gives each item 60, half on either side,
    // hence 30 and 30 + 40 + 60 = 130. A single item has no gap to widen, so between leaves it at
    // the start, while around centres it at 80.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "justify " << int(c.justify) << " with " << c.count);
        LayoutTree tree;
        std::vector<NodeId> items;
        for (int index = 0; index < c.count; ++index)
            items.push_back(tree.add_node(sized(px(40), px(10))));
        Style row = sized(px(200), px(10), flex());
        row.justify_content = c.justify;
        NodeId root = tree.add_node(row, items);
        tree.compute(root, definite(800, 600));
        for (size_t index = 0; index < items.size(); ++index)
            EXPECT_FLOAT_EQ(bounds_of(tree, items[index]).origin.x, c.expected_x[index]) << index;
    }
}

TEST(FlexLayout, AutoMarginsAbsorbFreeSpaceFirst)
{
    LayoutTree tree;
    NodeId top = tree.add_node(sized(auto_, px(50)));
    Style bottom_style = sized(auto_, px(50));
    // The items need 100 of the 300 px, and the whole remaining 200 goes into this margin, which
    // puts the box at 50 + 200 = 250. Had centring applied, the top item would have started at 100
    // instead of 0.
    bottom_style.margin.top = auto_; // mt_auto()
    NodeId bottom = tree.add_node(bottom_style);
    Style column = sized(px(100), px(300), flex(FlexDirection::Column));
    column.justify_content = JustifyContent::Center; // ignored: the margin took the space
    NodeId root = tree.add_node(column, std::array { top, bottom });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, top), (Bounds { { 0, 0 }, { 100, 50 } }));
    EXPECT_EQ(bounds_of(tree, bottom), (Bounds { { 0, 250 }, { 100, 50 } }));

    tree.clear(); // both sides auto centre on either axis, and never stretch
    Style centred = sized(px(40), auto_);
    centred.margin = Edges<Dimension>::all(auto_);
    // The measured width of 0 does not matter because the style fixes 40; the height is the
    // measured 10. The margins split what is left: (200 − 40) / 2 = 80 and (100 − 10) / 2 = 45. A
    // stretched child would have been 100 high.
    NodeId child = tree.add_leaf(centred, [](const MeasureInput&) { return Size { 0, 10 }; });
    root = tree.add_node(sized(px(200), px(100), flex()), std::array { child });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, child), (Bounds { { 80, 45 }, { 40, 10 } }));
}

TEST(FlexLayout, NegativeMarginsOverlapNeighbours)
{
    LayoutTree tree;
    NodeId first = tree.add_node(sized(px(50), px(10)));
    Style second_style = sized(px(50), px(10));
    // Pulls the second box back over the last 10 px of the first, to 50 − 10 = 40. The top margin
    // lifts it above its parent in the same way, so an origin may be negative.
    second_style.margin.left = px(-10);
    second_style.margin.top = px(-4);
    NodeId second = tree.add_node(second_style);
    Style row = flex();
    row.align_items = AlignItems::Start;
    NodeId root = tree.add_node(row, std::array { first, second });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, second).origin, (Point { 40, -4 }));
}

TEST(FlexLayout, AlignsItemsAcrossTheLine)
{
    struct Case {
        AlignItems align;
        float y;
        float height;
    };
    // The leaf is 10 px high in a 40 px row, so End leaves 30 above it and Center 15.
    const Case cases[] = {
        { AlignItems::Start, 0, 10 },
        { AlignItems::End, 30, 10 },
        { AlignItems::Center, 15, 10 },
        { AlignItems::Stretch, 0, 40 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.align));
        LayoutTree tree;
        // The auto height is what lets Stretch replace the measured 10 px with the full 40; the
        // other alignments keep the measured height.
        NodeId leaf = tree.add_leaf(sized(px(20), auto_), [](const MeasureInput&) {
            return Size { 20, 10 };
        });
        Style row = sized(px(100), px(40), flex());
        row.align_items = c.align;
        NodeId root = tree.add_node(row, std::array { leaf });
        tree.compute(root, definite(800, 600));
        EXPECT_FLOAT_EQ(bounds_of(tree, leaf).origin.y, c.y);
        EXPECT_FLOAT_EQ(bounds_of(tree, leaf).size.height, c.height);
    }
}

TEST(BlockLayout, StacksStretchesAndNeverShrinks)
{
    LayoutTree tree;
    NodeId bar = tree.add_node(sized(auto_, px(30)));
    NodeId text = text_leaf(tree, { .words = { 100, 70, 50 } }); // 230 px: two lines at 180
    NodeId narrow = tree.add_node(sized(px(50), px(40)));
    // The content box is 180 × 30 after the padding. The text fits 100 + 5 + 70 = 175 on its first
    // line and needs a second for the last word, so it is 40 high.
    Style block = sized(px(200), px(50));
    block.padding = Edges<Dimension>::all(px(10));
    NodeId root = tree.add_node(block, std::array { bar, text, narrow });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, bar), (Bounds { { 10, 10 }, { 180, 30 } }));
    EXPECT_EQ(bounds_of(tree, text), (Bounds { { 10, 40 }, { 180, 40 } }));
    // A set width is kept where the two auto widths were stretched to 180. This box ends at 120,
    // and the bottom padding brings the content size up to 130.
    EXPECT_EQ(bounds_of(tree, narrow), (Bounds { { 10, 80 }, { 50, 40 } }));
    // 110 px of content in a 30 px content box: nothing shrank, the overflow is content.
    EXPECT_FLOAT_EQ(tree.layout(root).content_size.height, 130);
}

TEST(FlexLayout, SizesAreBorderBoxAndPercentagesUseTheContentBox)
{
    LayoutTree tree;
    MeasureInput seen;
    // Each call overwrites seen, so the checks below look at the last question asked. The variable
    // is captured by reference and must live until compute returns.
    NodeId leaf = tree.add_leaf(Style {}, [&seen](const MeasureInput& input) {
        seen = input;
        return Size { 10, 10 };
    });
    NodeId half = tree.add_node(sized(percent(50), percent(50)));
    // The set size includes border and padding. With 12 px taken on each side, the content box is
    // 76 × 36 and starts at 12, 12.
    Style box = sized(px(100), px(60), flex(FlexDirection::Column));
    box.padding = Edges<Dimension>::all(px(10));
    box.border = Edges<float>::all(2);
    NodeId root = tree.add_node(box, std::array { leaf, half });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, root).size, (Size { 100, 60 }));
    EXPECT_EQ(bounds_of(tree, leaf), (Bounds { { 12, 12 }, { 76, 10 } }));
    // Ends the test here if the width was not given, since the next check dereferences the
    // optional.
    ASSERT_TRUE(seen.known_width);
    EXPECT_FLOAT_EQ(*seen.known_width, 76); // the measure sees the content box
    // Half of the content box is 38 × 18, not half of the 100 × 60 border box; the y of 22 is the
    // content start at 12 plus the 10 px leaf.
    EXPECT_EQ(bounds_of(tree, half), (Bounds { { 12, 22 }, { 38, 18 } }));
    EXPECT_EQ(tree.layout(root).padding_box(), (Bounds { { 2, 2 }, { 96, 56 } }));

    tree.clear(); // a percentage of an indefinite height is auto; padding may not be squeezed
    NodeId child = tree.add_node(sized(px(30), percent(50)));
    // The 10 px asked for cannot hold 8 px of padding on both sides, so the box becomes 16 wide.
    // The same padding makes it 16 high, which sets the height of the line for both children.
    Style tiny = sized(px(10), auto_);
    tiny.padding = Edges<Dimension>::all(px(8));
    NodeId padded = tree.add_node(tiny);
    root = tree.add_node(flex(), std::array { child, padded });
    tree.compute(root, definite(800, 600));
    EXPECT_FLOAT_EQ(bounds_of(tree, child).size.height, 16); // stretched to the line: the padded box
    EXPECT_FLOAT_EQ(bounds_of(tree, padded).size.width, 16);
}

TEST(FlexLayout, AbsoluteChildrenUseInsetsAgainstThePaddingBox)
{
    struct Case {
        const char* name;
        // The values are listed top, right, bottom, left, as the first case shows: top 5 gives y =
        // 2 + 5 and left 10 gives x = 2 + 10.
        Edges<Dimension> inset;
        DimensionSize size;
        Bounds expected;
    };
    // The parent is 400 × 300 with a 2 px border and 20 px padding: its padding box is 396 × 296.
    const Case cases[] = {
        { "left and right set the width", { px(5), px(30), auto_, px(10) }, { auto_, percent(50) },
            { { 12, 7 }, { 356, 148 } } },
        { "right alone", { px(0), px(10), auto_, auto_ }, { px(100), px(20) }, { { 288, 2 }, { 100, 20 } } },
        { "bottom alone", { auto_, auto_, px(6), px(0) }, { percent(50), px(20) },
            { { 2, 272 }, { 198, 20 } } },
        { "negative insets", { px(-8), auto_, auto_, px(-10) }, { px(30), px(30) },
            { { -8, -6 }, { 30, 30 } } },
        { "inset 0 fills", Edges<Dimension>::all(px(0)), {}, { { 2, 2 }, { 396, 296 } } },
        { "no insets: the content start", {}, { px(10), px(10) }, { { 22, 22 }, { 10, 10 } } },
    };
    // Insets count from the padding box, which starts at 2, 2. Left 10 and right 30 leave 396 − 40
    // = 356. Right 10 alone puts a 100 px box at 2 + 396 − 10 − 100 = 288, and bottom 6 puts a 20
    // px box at 2 + 296 − 6 − 20 = 272. Percentages use the padding box as well: half of 296 is
    // 148. Without insets the box starts where the content does, at 2 + 20 = 22.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutTree tree;
        NodeId flowing = tree.add_node(sized(auto_, px(40)));
        Style absolute;
        absolute.position = Position::Absolute;
        absolute.inset = c.inset;
        absolute.size = c.size;
        NodeId placed = tree.add_node(absolute);
        Style parent = sized(px(400), px(300), flex(FlexDirection::Column));
        parent.padding = Edges<Dimension>::all(px(20));
        parent.border = Edges<float>::all(2);
        // The absolute child comes first on purpose for the check below: if it took room in the
        // column, the flowing child would start lower than 22.
        NodeId root = tree.add_node(parent, std::array { placed, flowing });
        tree.compute(root, definite(800, 600));
        EXPECT_EQ(bounds_of(tree, placed), c.expected);
        EXPECT_EQ(bounds_of(tree, flowing).origin, (Point { 22, 22 })); // out of the flow
    }

    LayoutTree tree; // without a width, an absolute text fits its content to the room left
    Style absolute;
    absolute.position = Position::Absolute;
    // The parent has 200 − 150 = 50 px left. Two words need 30 + 5 + 30 = 65, so each of the three
    // gets its own line, and the box is as wide as a word instead of filling the 50.
    absolute.inset.left = px(150);
    NodeId text = text_leaf(tree, { .words = { 30, 30, 30 } }, absolute);
    NodeId root = tree.add_node(sized(px(200), px(100)), std::array { text });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, text), (Bounds { { 150, 0 }, { 30, 60 } }));
}

TEST(FlexLayout, ScrollAxisKeepsContentAndReportsMaxOffset)
{
    struct Case {
        const char* name;
        int rows;
        float expected_content;
        float expected_max;
    };
    // 40 px rows in a 100 px column with 10 px padding: the viewport is the 100 px padding box.
    const Case cases[] = {
        { "overflowing", 5, 220, 120 },
        { "fits", 1, 100, 0 },
        { "empty", 0, 100, 0 },
    };
    // Five rows give 200 + 20 px of padding = 220, which is 120 more than the viewport. One row
    // needs just 60, and none needs 20, yet the content size does not fall below the viewport's
    // 100, which keeps the maximum offset at 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutTree tree;
        std::vector<NodeId> rows;
        for (int index = 0; index < c.rows; ++index)
            rows.push_back(tree.add_node(sized(auto_, px(40))));
        Style scroller = sized(px(200), px(100), flex(FlexDirection::Column));
        // Overflow on the main axis keeps the rows at 40; in a column that may not overflow they
        // could be shrunk to fit the 100 px.
        scroller.overflow_y = Overflow::Scroll;
        scroller.padding = Edges<Dimension>::all(px(10));
        NodeId root = tree.add_node(scroller, rows);
        tree.compute(root, definite(800, 600));
        for (NodeId row : rows)
            EXPECT_FLOAT_EQ(bounds_of(tree, row).size.height, 40); // not shrunk to fit
        EXPECT_FLOAT_EQ(tree.layout(root).content_size.height, c.expected_content);
        EXPECT_FLOAT_EQ(tree.layout(root).max_scroll().y, c.expected_max);
        EXPECT_FLOAT_EQ(tree.layout(root).max_scroll().x, 0);
    }
}

// A sideways-scrolling code view: lines are laid out at their own width (at least the viewport's), so
// stretched rows span the widest line and the scroll range covers it.
TEST(FlexLayout, ScrollingCrossAxisStretchesToTheWidestContent)
{
    struct Case {
        const char* name;
        Display display;
        float line_width;
        float expected_width;
    };
    const Case cases[] = {
        { "block, long line", Display::Block, 500, 500 },
        { "flex column, long line", Display::Flex, 500, 500 },
        { "short line: the viewport", Display::Flex, 120, 200 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutTree tree;
        NodeId line = text_leaf(tree, { .words = { c.line_width }, .nowrap = true });
        // Has no content of its own, so its width shows purely how far rows are stretched: to 500
        // with the long line and to the 200 px viewport with the short one.
        NodeId rule = tree.add_node(sized(auto_, px(1)));
        Style view = sized(px(200), px(100), flex(FlexDirection::Column));
        view.display = c.display;
        view.overflow_x = Overflow::Scroll;
        NodeId root = tree.add_node(view, std::array { line, rule });
        tree.compute(root, definite(800, 600));
        EXPECT_FLOAT_EQ(bounds_of(tree, line).size.width, c.expected_width);
        EXPECT_FLOAT_EQ(bounds_of(tree, rule).size.width, c.expected_width);
        // The range is what the content has beyond the viewport, 500 − 200 = 300 for the long line
        // and 0 for the short one; the view itself stays at 200.
        EXPECT_FLOAT_EQ(tree.layout(root).max_scroll().x, c.expected_width - 200);
        EXPECT_FLOAT_EQ(bounds_of(tree, root).size.width, 200);
    }
}

TEST(FlexLayout, ContentSizeIncludesVisibleOverflowOfChildren)
{
    LayoutTree tree;
    NodeId line = text_leaf(tree, { .words = { 500 }, .nowrap = true });
    NodeId wide = tree.add_node(sized(px(500), px(20)));
    Style clipped_style = sized(px(100), px(20));
    clipped_style.overflow_x = Overflow::Hidden;
    NodeId clipped = tree.add_node(clipped_style, std::array { wide });
    Style scroller = sized(px(200), px(100), flex(FlexDirection::Column));
    scroller.overflow_x = Overflow::Scroll;
    // Without stretching, the children keep their own widths of 500 and 100.
    scroller.align_items = AlignItems::Start;
    NodeId root = tree.add_node(scroller, std::array { line, clipped });
    tree.compute(root, definite(800, 600));
    EXPECT_FLOAT_EQ(tree.layout(root).content_size.width, 500);
    EXPECT_FLOAT_EQ(tree.layout(root).max_scroll().x, 300);
    // Hidden overflow still has a scroll range of its own: the 500 px child in the 100 px box
    // leaves 400.
    EXPECT_FLOAT_EQ(tree.layout(clipped).max_scroll().x, 400);
}

TEST(FlexLayout, DisplayNoneTakesNoSpace)
{
    LayoutTree tree;
    NodeId first = tree.add_node(sized(px(30), px(10)));
    NodeId inner = tree.add_node(sized(px(50), px(50)));
    Style hidden_style = sized(px(40), px(10));
    hidden_style.display = Display::None;
    // The child is given a real size so that the check below shows the whole hidden subtree ending
    // with empty bounds, not just its top node.
    NodeId hidden = tree.add_node(hidden_style, std::array { inner });
    NodeId last = tree.add_node(sized(px(30), px(10)));
    Style row = flex();
    row.gap.width = px(8);
    NodeId root = tree.add_node(row, std::array { first, hidden, last });
    tree.compute(root, definite(800, 600));
    EXPECT_FLOAT_EQ(bounds_of(tree, last).origin.x, 38); // one gap, not two
    EXPECT_EQ(bounds_of(tree, hidden), Bounds {});
    EXPECT_EQ(bounds_of(tree, inner), Bounds {});
}

TEST(FlexLayout, AspectRatioFillsTheAutoSide)
{
    LayoutTree tree;
    Style fixed = sized(px(100), auto_);
    // The ratio is width over height: 100 / 2 = 50 high. The second child has no size at all, so
    // its width first comes from stretching to 200 and its height then from 200 / 4 = 50.
    fixed.aspect_ratio = 2;
    NodeId by_width = tree.add_node(fixed);
    Style stretched;
    stretched.aspect_ratio = 4;
    NodeId by_stretch = tree.add_node(stretched);
    NodeId root = tree.add_node(
        sized(px(200), auto_, flex(FlexDirection::Column)), std::array { by_width, by_stretch });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, by_width).size, (Size { 100, 50 }));
    EXPECT_EQ(bounds_of(tree, by_stretch).size, (Size { 200, 50 }));
    EXPECT_FLOAT_EQ(bounds_of(tree, root).size.height, 100);
}

TEST(FlexLayout, RelativeInsetsShiftWithoutMovingNeighbours)
{
    LayoutTree tree;
    Style shifted_style = sized(px(20), px(20));
    // Left moves the box right by 5 and bottom moves it up by 3, giving an origin of 5, −3. The
    // neighbour stays at 20, where the unshifted box ends.
    shifted_style.inset.left = px(5);
    shifted_style.inset.bottom = px(3);
    NodeId shifted = tree.add_node(shifted_style);
    NodeId next = tree.add_node(sized(px(20), px(20)));
    NodeId root = tree.add_node(flex(), std::array { shifted, next });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, shifted).origin, (Point { 5, -3 }));
    EXPECT_EQ(bounds_of(tree, next).origin, (Point { 20, 0 }));
}

// Anchored overlays are laid out at max-content: a flex_1 label must still get its whole text.
TEST(FlexLayout, MaxContentRootFitsFlexibleItems)
{
    LayoutTree tree;
    Style label_style = flex_1();
    // With a basis of 0% and no automatic minimum, nothing in the label's own style holds it open.
    // Its 105 px (60 + 5 + 40) must come from sizing the row by its content.
    label_style.min_size.width = px(0);
    NodeId label = text_leaf(tree, { .words = { 60, 40 }, .nowrap = true }, label_style);
    NodeId icon = tree.add_node(sized(px(16), px(16)));
    Style row = flex();
    row.gap.width = px(4);
    NodeId item = tree.add_node(row, std::array { icon, label });
    Style menu;
    menu.padding = Edges<Dimension>::all(px(6));
    NodeId root = tree.add_node(menu, std::array { item });
    // No definite size is offered, so the root is sized from the inside out. Its height is the 20
    // px text line plus 6 + 6 of padding, as the 16 px icon is lower than the text.
    tree.compute(root, { AvailableSpace::max_content(), AvailableSpace::max_content() });
    EXPECT_EQ(bounds_of(tree, root).size, (Size { 137, 32 })); // 6 + 16 + 4 + 105 + 6
    EXPECT_FLOAT_EQ(bounds_of(tree, label).size.width, 105);
}

TEST(FlexLayout, AutoHeightTakesTheContentEvenBeyondTheSpace)
{
    // Both displays must give the same answer: ten rows of 40 make 400, twice the height of the
    // parent, and the rows keep their 40 because an auto height follows the content and leaves no
    // deficit to shrink by.
    for (Display display : { Display::Flex, Display::Block }) {
        SCOPED_TRACE(display == Display::Flex ? "flex column" : "block");
        LayoutTree tree;
        std::vector<NodeId> items;
        for (int index = 0; index < 10; ++index)
            items.push_back(tree.add_node(sized(auto_, px(40))));
        Style column = flex(FlexDirection::Column);
        column.display = display;
        column.position = Position::Absolute; // an overlay: not stretched by its parent
        NodeId menu = tree.add_node(column, items);
        NodeId root = tree.add_node(sized(px(300), px(200)), std::array { menu });
        tree.compute(root, definite(300, 200));
        EXPECT_FLOAT_EQ(bounds_of(tree, menu).size.height, 400);
        EXPECT_FLOAT_EQ(bounds_of(tree, items[9]).size.height, 40);
    }
}

TEST(FlexLayout, RootFillsDefiniteWidthAndTakesContentHeight)
{
    LayoutTree tree;
    NodeId child = tree.add_node(sized(auto_, px(30)));
    NodeId root = tree.add_node(Style {}, std::array { child });
    tree.compute(root, definite(640, 480));
    // Width and height are treated differently at the root: an auto width takes the 640 offered,
    // while an auto height takes the child's 30 and not the 480.
    EXPECT_EQ(bounds_of(tree, root), (Bounds { { 0, 0 }, { 640, 30 } }));
    tree.clear();
    // A percentage at the root is taken of the definite space passed to compute, so 100% fills the
    // height that an auto root leaves free.
    root = tree.add_node(sized(percent(100), percent(100)));
    tree.compute(root, definite(640, 480));
    EXPECT_EQ(bounds_of(tree, root).size, (Size { 640, 480 }));
}

TEST(FlexLayout, BadMeasuresAndNegativeEdgesTakeNoRoom)
{
    // Each of these must count as a size of 0; a NaN or infinity let through would spread into the
    // position of the next item.
    const float answers[]
        = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -50 };
    for (float answer : answers) {
        SCOPED_TRACE(answer);
        LayoutTree tree;
        NodeId bad = tree.add_leaf(Style {}, [answer](const MeasureInput&) {
            return Size { answer, answer };
        });
        Style negative = sized(px(30), px(10));
        // Negative padding and borders count as 0, so the padding box checked below equals the
        // whole 30 × 10 box.
        negative.padding.left = px(-20);
        negative.border.top = -5;
        NodeId next = tree.add_node(negative);
        Style row = flex();
        // Keeps the bad leaf from being stretched to the 10 px of its neighbour, which would make
        // its bounds differ from the empty ones expected.
        row.align_items = AlignItems::Start;
        NodeId root = tree.add_node(row, std::array { bad, next });
        tree.compute(root, definite(800, 600));
        EXPECT_EQ(bounds_of(tree, bad), Bounds {});
        EXPECT_EQ(bounds_of(tree, next), (Bounds { { 0, 0 }, { 30, 10 } }));
        EXPECT_EQ(tree.layout(next).padding_box(), (Bounds { { 0, 0 }, { 30, 10 } }));
    }
}

using MeasureKey = std::tuple<float, float, int, float, int, float>;

// Flattens a question into an ordered tuple so that a set can tell distinct ones apart; −1 stands
// for a width or height that is not known.
MeasureKey key_of(const MeasureInput& input)
{
    return { input.known_width.value_or(-1), input.known_height.value_or(-1), int(input.available.width.kind),
        input.available.width.value, int(input.available.height.kind), input.available.height.value };
}

// Measures are the expensive part (shaping): each distinct question is asked once per frame.
TEST(FlexLayout, MeasuresEachQuestionOncePerFrame)
{
    // For each title, one set of the distinct questions and one count of the calls. If the two
    // sizes agree, no question was put twice.
    std::vector<std::set<MeasureKey>> seen(3);
    std::vector<int> calls(3, 0);
    // Nests the rows in a column inside another row, so a title is reached through several levels
    // of sizing, any of which could ask it again. The third row wraps, which covers that path too.
    auto build = [&](LayoutTree& tree) {
        std::vector<NodeId> rows;
        for (size_t index = 0; index < 3; ++index) {
            FakeText text { .words = { 50, 80, 30 } };
            Style title_style = flex_1();
            // The text and index belong to the loop and are copied, while the counters are reached
            // by reference, since the closure runs in compute after the loop has ended.
            NodeId title = tree.add_leaf(title_style, [&, text, index](const MeasureInput& input) {
                ++calls[index];
                seen[index].insert(key_of(input));
                return text.measure(input);
            });
            NodeId detail = text_leaf(tree, { .words = { 20, 20 } });
            Style row = flex();
            row.wrap = index == 2 ? FlexWrap::Wrap : FlexWrap::NoWrap;
            rows.push_back(tree.add_node(row, std::array { title, detail }));
        }
        Style column = sized(px(150), auto_, flex(FlexDirection::Column));
        column.align_items = AlignItems::Start;
        Style outer = flex();
        NodeId middle = tree.add_node(column, rows);
        return tree.add_node(outer, std::array { middle });
    };
    LayoutTree tree;
    NodeId root = build(tree);
    tree.compute(root, definite(400, 300));
    for (size_t index = 0; index < 3; ++index) {
        EXPECT_EQ(size_t(calls[index]), seen[index].size()) << index;
        EXPECT_GT(calls[index], 0);
    }
    const size_t first_frame = tree.measure_calls();
    // Node 0 is the first title, because it is the first node added to the empty tree.
    const Bounds first_title = bounds_of(tree, 0);
    tree.compute(root, definite(400, 300)); // the same frame again: all answered from the cache
    // The count carries on over a second compute of the same tree and begins again after clear.
    // That is why the same number is expected here, where nothing new is measured, and after the
    // rebuild, where everything is.
    EXPECT_EQ(tree.measure_calls(), first_frame);

    tree.clear(); // the next frame rebuilds: same answers, measured afresh
    for (auto& count : calls)
        count = 0;
    root = build(tree);
    tree.compute(root, definite(400, 300));
    EXPECT_EQ(tree.measure_calls(), first_frame);
    EXPECT_EQ(bounds_of(tree, 0), first_title);
}

// The next frame's tree takes the last one's results for subtrees of equal styles, shape and leaf keys asked
// the same space, and must end exactly where laying the new tree out in a fresh tree ends, whatever changed.
TEST(FlexLayout, ANextFrameReusesWhatIsUnchangedAndEndsAsAFreshLayout)
{
    // The defaults describe the frame laid out first; a case names the field it changes, and the
    // rest stays equal.
    struct Frame {
        float width = 400;
        std::vector<float> first_words { 50, 80, 30 };
        float card_padding = 6;
        bool extra_chip = false; // a node more ahead of the rest, so every later node is numbered anew
        bool keyless_detail = false;
        bool appended_later = false;
        float side_width = 90;
        bool spacer_auto = false; // else 0 px high, which a row does not stretch
        float card_margin = 4;
    };
    // Folds the number of words and then each width, in order, into one key. { 20, 30 } starts at
    // 2, becomes 2 × 1000003 + 20 = 2000026, and then 2000032000108. Widths are cut to whole
    // pixels, and the nowrap flag is not part of the key, so texts used here must differ in more
    // than those.
    auto key_of_words = [](const std::vector<float>& words) {
        uint64_t key = words.size();
        for (float word : words)
            key = key * 1'000'003 + uint64_t(word);
        return key;
    };
    // Shared by the leaves of every tree built in this test, so it must be set to 0 before the
    // stretch being counted and read before another tree is computed.
    int calls = 0;
    auto leaf = [&](LayoutTree& tree, FakeText text, bool keyed, Style style = {}) {
        // Without a key the tree cannot tell that a leaf's content is the same as in the last
        // frame, so it has to be measured again.
        const auto key = keyed ? std::optional<uint64_t>(key_of_words(text.words)) : std::nullopt;
        return tree.add_leaf(
            style,
            [&calls, text](const MeasureInput& input) {
                ++calls;
                return text.measure(input);
            },
            key);
    };
    // Adds nodes in an order that depends only on the frame, so two trees built from equal frames
    // number their nodes alike. The comparison by id below needs this.
    auto build = [&](LayoutTree& tree, const Frame& frame) {
        std::vector<NodeId> chips;
        if (frame.extra_chip)
            chips.push_back(tree.add_node(sized(px(12), px(12))));
        for (int index = 0; index < 3; ++index) {
            Style chip = flex();
            chip.padding = Edges<Dimension>::all(px(3));
            chips.push_back(tree.add_node(chip, std::array { leaf(tree, { .words = { 20, 30 } }, true) }));
        }
        Style strip = flex();
        strip.wrap = FlexWrap::Wrap;
        strip.gap = { px(4), px(4) };
        NodeId chip_strip = tree.add_node(strip, chips);

        Style card = flex(FlexDirection::Column);
        card.padding = Edges<Dimension>::all(px(frame.card_padding));
        card.margin.left = px(frame.card_margin);
        NodeId title = leaf(tree, { .words = frame.first_words }, true, flex_1());
        NodeId detail = leaf(tree, { .words = { 40, 40, 40 } }, !frame.keyless_detail);
        // Depends on the final width of the card, so a result taken over at the wrong width would
        // show here.
        NodeId half = tree.add_node(sized(percent(50), px(10)));
        Style pinned = sized(px(16), px(16));
        pinned.position = Position::Absolute;
        pinned.inset.right = px(2);
        pinned.inset.top = px(2);
        NodeId badge = tree.add_node(pinned);
        Style gone;
        gone.display = Display::None;
        // A keyed leaf under a node that is not displayed, so the comparison also covers subtrees
        // without any room.
        NodeId hidden = tree.add_node(gone, std::array { leaf(tree, { .words = { 99 } }, true) });
        NodeId card_node = tree.add_node(card, std::array { title, detail, half, badge, hidden });
        // This child gets a higher id than its parent, whereas the others are added before theirs.
        if (frame.appended_later)
            tree.append_child(card_node, tree.add_node(sized(px(30), px(7))));

        NodeId side = tree.add_node(sized(px(frame.side_width), auto_, flex(FlexDirection::Column)),
            std::array { leaf(tree, { .words = { 60, 70 } }, true) });
        Style body = flex_1(flex(FlexDirection::Column));
        NodeId main = tree.add_node(body, std::array { chip_strip, card_node });
        // Both forms hold the number 0 but lay out differently: 0 px stays flat, while auto is
        // stretched to the height of the row.
        NodeId spacer = tree.add_node(sized(px(4), frame.spacer_auto ? Dimension(auto_) : Dimension(px(0))));
        NodeId row = tree.add_node(flex(), std::array { side, spacer, main });
        return tree.add_node(flex(FlexDirection::Column), std::array { row });
    };
    auto expect_same_layouts = [](const LayoutTree& reused, const LayoutTree& fresh, const char* name) {
        // On failure this returns from the lambda and not from the test, which keeps the loop from
        // reading nodes that the reused tree does not have.
        ASSERT_EQ(reused.node_count(), fresh.node_count()) << name;
        for (NodeId node = 0; node < fresh.node_count(); ++node) {
            const NodeLayout& a = reused.layout(node);
            const NodeLayout& b = fresh.layout(node);
            EXPECT_EQ(a.bounds, b.bounds) << name << ", node " << node;
            EXPECT_EQ(a.content_size, b.content_size) << name << ", node " << node;
            EXPECT_EQ(a.padding, b.padding) << name << ", node " << node;
            EXPECT_EQ(a.border, b.border) << name << ", node " << node;
        }
    };

    struct Case {
        const char* name;
        Frame next;
        // When set, the new frame must measure nothing and take over exactly one subtree, the one
        // at the root.
        bool whole_tree_reused;
        bool measures_again; // else the reused parts may answer every question
    };
    const Case cases[] = {
        { "the same frame", {}, true, false },
        { "a text changed", { .first_words = { 50, 80, 30, 90 } }, false, true },
        { "a nested padding changed", { .card_padding = 9 }, false, true },
        { "a node added ahead", { .extra_chip = true }, false, false },
        { "a narrower window", { .width = 260 }, false, true },
        { "a leaf without a key", { .keyless_detail = true }, false, true },
        { "a child appended after its parent", { .appended_later = true }, false, false },
        { "a sibling's width changed", { .side_width = 120 }, false, true },
        // Equal values of other units or signs, which a hash that drops those bits would take as equal.
        { "a height of 0 px became auto", { .spacer_auto = true }, false, false },
        { "a margin's sign flipped", { .card_margin = -4 }, false, true },
    };
    for (const Case& test : cases) {
        LayoutTree tree;
        tree.compute(build(tree, Frame {}), definite(400, 300));
        // Drops the nodes but keeps the results of the last compute available to the next one; the
        // counter is zeroed after the first frame so that it covers only the second.
        tree.clear();
        calls = 0;
        const NodeId root = build(tree, test.next);
        tree.compute(root, definite(test.next.width, 300));
        // Saved now because laying out the fresh tree below raises the same counter.
        const int reused_calls = calls;

        LayoutTree fresh;
        fresh.compute(build(fresh, test.next), definite(test.next.width, 300));
        expect_same_layouts(tree, fresh, test.name);
        if (test.whole_tree_reused) {
            EXPECT_EQ(reused_calls, 0) << test.name;
            EXPECT_EQ(tree.reused_subtrees(), 1u) << test.name;
        }
        // A false flag leaves the number of calls unchecked; it does not demand that there were
        // none.
        if (test.measures_again) {
            EXPECT_GT(reused_calls, 0) << test.name;
        }
        // What a frame reused, the one after it can reuse again: nothing is measured a third time.
        tree.clear();
        calls = 0;
        tree.compute(build(tree, test.next), definite(test.next.width, 300));
        expect_same_layouts(tree, fresh, test.name);
        // The layouts are compared for every case, but the count of 0 is not asked of two: a leaf
        // without a key is measured anew in each frame, and the frame with the appended child is
        // left out as well.
        if (!test.next.keyless_detail && !test.next.appended_later) {
            EXPECT_EQ(calls, 0) << test.name << ", the frame after";
        }
    }

    // A frame that took everything from the last one leaves as much for the next as one laid out afresh.
    auto measured_after = [&](std::vector<Frame> frames) {
        LayoutTree tree;
        for (const Frame& frame : frames) {
            tree.clear();
            // Zeroed for each frame, so the value returned is that of the last frame alone. The
            // list must not be empty, or an older count would be returned.
            calls = 0;
            tree.compute(build(tree, frame), definite(frame.width, 300));
        }
        return calls;
    };
    const Frame changed { .first_words = { 50, 80, 30, 90 } };
    // The left side has a wholly reused frame in the middle. If that frame passed on less than it
    // had received, the changed frame after it would measure more than on the right.
    EXPECT_EQ(measured_after({ Frame {}, Frame {}, changed }), measured_after({ Frame {}, changed }));
}

// A row sized by its content (here: fit into 150 px) is measured once and laid out again at the measured
// width; a flex_1 title must wrap the same way both times, or its row is too short for its lines.
TEST(FlexLayout, ContentSizedRowFlexesAsItsFinalLayout)
{
    for (bool wrap : { false, true }) {
        SCOPED_TRACE(wrap ? "wrapping row" : "single-line row");
        LayoutTree tree;
        const FakeText title_text { .words = { 50, 80, 30 } };
        NodeId title = text_leaf(tree, title_text, flex_1());
        NodeId detail = text_leaf(tree, { .words = { 20, 20 } });
        Style row = flex();
        row.wrap = wrap ? FlexWrap::Wrap : FlexWrap::NoWrap;
        NodeId line = tree.add_node(row, std::array { title, detail });
        Style column = sized(px(150), auto_, flex(FlexDirection::Column));
        // Keeps the row from being stretched to the column, so its width really is found from its
        // content: 170 + 45 = 215 px, fitted into 150.
        column.align_items = AlignItems::Start;
        NodeId root = tree.add_node(column, std::array { line });
        tree.compute(root, definite(400, 300));
        const Bounds title_bounds = bounds_of(tree, title);
        EXPECT_EQ(title_bounds.size, (Size { 105, 60 })); // 150 − 45: "50" / "80" / "30"
        EXPECT_FLOAT_EQ(bounds_of(tree, line).size.height, 60);
        // Asks the text once more at the width it ended with; a different height would mean the
        // row was sized for another number of lines than it shows.
        EXPECT_EQ(
            title_bounds.size.height, title_text.measure({ .known_width = title_bounds.size.width }).height);
    }
}

// Elements may add their node before or after their children's; the layout must not care.
TEST(FlexLayout, ParentsFirstOrChildrenFirstGiveOneLayout)
{
    // Made once and used for both trees, so a difference in the layouts can only come from the
    // order in which nodes were added.
    auto row_style = [] {
        Style row = flex();
        row.gap.width = px(4);
        row.padding = Edges<Dimension>::all(px(3));
        return row;
    }();
    LayoutTree children_first;
    std::vector<NodeId> rows;
    for (int index = 0; index < 3; ++index) {
        NodeId a = children_first.add_node(sized(px(10 + index), px(5)));
        NodeId b = text_leaf(children_first, { .words = { 30, 20 } });
        rows.push_back(children_first.add_node(row_style, std::array { a, b }));
    }
    NodeId root = children_first.add_node(flex(FlexDirection::Column), rows);
    children_first.compute(root, definite(300, 200));

    LayoutTree parents_first;
    // Added without children; the rows and their leaves are attached one by one with append_child,
    // so here parents have lower ids than their children.
    NodeId other_root = parents_first.add_node(flex(FlexDirection::Column));
    std::vector<std::pair<NodeId, NodeId>> pairs; // (children_first node, parents_first node)
    pairs.emplace_back(root, other_root);
    for (int index = 0; index < 3; ++index) {
        NodeId row = parents_first.add_node(row_style);
        parents_first.append_child(other_root, row);
        NodeId a = parents_first.add_node(sized(px(10 + index), px(5)));
        parents_first.append_child(row, a);
        NodeId b = text_leaf(parents_first, { .words = { 30, 20 } });
        parents_first.append_child(row, b);
        const NodeId original = rows[static_cast<size_t>(index)];
        pairs.emplace_back(original, row);
        // In the first tree each pass adds a, b and then the row, so the ids are consecutive and
        // the leaves are found two and one before the row. Another node added in that loop would
        // break this.
        pairs.emplace_back(original - 2, a);
        pairs.emplace_back(original - 1, b);
    }
    parents_first.compute(other_root, definite(300, 200));
    for (auto [first, second] : pairs) {
        EXPECT_EQ(bounds_of(children_first, first), bounds_of(parents_first, second)) << first;
        // Of the paired nodes, the root alone may be without a parent; the rows and leaves must
        // have been linked by append_child.
        EXPECT_EQ(parents_first.parent(second) == NO_NODE, second == other_root);
    }
}

TEST(FlexLayout, ColumnTextWrapsAtTheStretchedWidth)
{
    LayoutTree tree;
    // Two words take 60 + 5 + 60 = 125 of the 130 px and a third would need 190, so there are two
    // lines. The box is stretched to 130 all the same.
    NodeId text = text_leaf(tree, { .words = { 60, 60, 60 } });
    NodeId other = tree.add_node(sized(auto_, px(10)));
    Style column = sized(px(130), auto_, flex(FlexDirection::Column));
    column.gap.height = px(4);
    NodeId root = tree.add_node(column, std::array { text, other });
    tree.compute(root, definite(800, 600));
    EXPECT_EQ(bounds_of(tree, text), (Bounds { { 0, 0 }, { 130, 40 } }));
    EXPECT_EQ(bounds_of(tree, other), (Bounds { { 0, 44 }, { 130, 10 } }));
    // 40 for the text, 4 for the gap and 10 for the other box; a height measured at another width
    // would have a different number of lines in it.
    EXPECT_FLOAT_EQ(bounds_of(tree, root).size.height, 54);
}

} // namespace
