/*
 * Pins down the value types a scene node is built from: colours as hex text, sizes per node kind,
 * ink strokes, equality and the ends of line shapes. The tests build plain values and compare the
 * result with literal expectations, so none of them needs a scene. Where a test walks a table, a
 * trace names the failing row.
 */
#include "orvilan_canvas_core/node.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::scene {
namespace {

TEST(Color, ParsesTheThreeForms)
{
    struct Case {
        std::string_view text;
        uint32_t rgba;
    };
    // Three digits are doubled one by one and six are taken as they are, both with alpha ff added;
    // eight digits carry their own alpha. So "ABC" becomes aa bb cc ff. The leading # is optional
    // and case does not matter.
    const Case cases[] = {
        { "#fff", 0xffffffff },
        { "ABC", 0xaabbccff },
        { "#12345678", 0x12345678 },
        { "#000000FF", 0x000000ff },
        { "8a93a6", 0x8a93a6ff },
        { "#0F0", 0x00ff00ff },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto color = Color::parse(c.text);
        // An assertion rather than an expectation, because the next line dereferences the
        // optional.
        ASSERT_TRUE(color);
        EXPECT_EQ(color->rgba, c.rgba);
    }
}

TEST(Color, RefusesEverythingElse)
{
    // Only 3, 6 or 8 digits count, so the four of "#1234" are refused. Signs, spaces and a second
    // # are not skipped.
    for (std::string_view text : { "", "#", "##fff", "1", "12", "#1234", "12345", "1234567", "123456789",
             "#12345g", "-123", "+fff", " #fff", "#fff ", "none" }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Color::parse(text));
    }
}

TEST(Color, TextForm)
{
    // An alpha of ff is left out of the text; another alpha is written, which gives eight digits.
    EXPECT_EQ(Color { 0x000000ff }.hex(), "#000000");
    EXPECT_EQ(Color { 0x12345678 }.hex(), "#12345678");
    EXPECT_EQ(Color { 0xffffff00 }.hex(), "#ffffff00");
    EXPECT_EQ(Color::parse("#ABCDEF")->hex(), "#abcdef");
    EXPECT_EQ(Color { 0x0000000f }.hex(), "#0000000f");
    // Dropping ff loses nothing, since parse adds it back.
    for (uint32_t rgba : { 0x01020304u, 0xa0b0c0ffu, 0u })
        EXPECT_EQ(Color::parse(Color { rgba }.hex())->rgba, rgba);
}

TEST(NodeKind, DefaultAndMinimumSizes)
{
    struct Case {
        NodeKind kind;
        V2 default_size, min_size;
    };
    // Lines and arrows have a minimum of zero, because a level line has no height.
    const Case cases[] = {
        { NodeKind::Panel { PanelKind::Ide }, { 760, 560 }, { 480, 320 } },
        { NodeKind::Panel { PanelKind::Chat }, { 440, 600 }, { 320, 360 } },
        { NodeKind::Browser {}, { 960, 640 }, { 320, 240 } },
        { NodeKind::Terminal {}, { 720, 440 }, { 260, 160 } },
        { NodeKind::Note {}, { 220, 160 }, { 120, 80 } },
        { NodeKind::Frame {}, { 800, 600 }, { 80, 60 } },
        { NodeKind::Shape { ShapeKind::Rect }, { 160, 120 }, { 8, 8 } },
        { NodeKind::Shape { ShapeKind::Diamond }, { 160, 120 }, { 8, 8 } },
        { NodeKind::Shape { ShapeKind::Line }, { 160, 0 }, { 0, 0 } },
        { NodeKind::Shape { ShapeKind::Arrow }, { 160, 0 }, { 0, 0 } },
        { NodeKind::Text {}, { 200, 28 }, { 24, 16 } },
        { NodeKind::Connector {}, { 0, 0 }, { 0, 0 } },
        { NodeKind::Ink {}, { 1, 1 }, { 1, 1 } },
        { NodeKind::Image {}, { 320, 240 }, { 24, 24 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.word());
        EXPECT_EQ(c.kind.default_size(), c.default_size);
        EXPECT_EQ(c.kind.min_size(), c.min_size);
    }
}

TEST(Node, InkPointsInWorldCoordinates)
{
    Node ink;
    // Points are stored relative to the corner of the box: (10, -5) plus (100, 50) gives (110,
    // 45).
    ink.kind = NodeKind::Ink { { { 0, 0 }, { 10, -5 } }, {} };
    ink.rect = { 100, 50, 10, 5 };
    EXPECT_EQ(ink.ink_points(), (std::vector<V2> { { 100, 50 }, { 110, 45 } }));
    Node empty;
    empty.kind = NodeKind::Ink {};
    // An ink node without points gives an empty list, while a node of another kind gives no list.
    EXPECT_EQ(empty.ink_points(), std::vector<V2> {});
    Node note;
    note.kind = NodeKind::Note { "hi" };
    EXPECT_EQ(note.ink_points(), std::nullopt);
}

TEST(Node, EqualityIsFieldByField)
{
    Node base;
    base.id = NodeId { 3 };
    base.kind = NodeKind::Shape { ShapeKind::Ellipse };
    base.rect = { 1, 2, 3, 4 };
    EXPECT_EQ(base, base);

    Node labelled = base;
    labelled.label = "x";
    Node rekeyed = base;
    rekeyed.z = ZKey().after();
    Node restyled = base;
    restyled.kind.as<NodeKind::Shape>()->style.opacity = 0.5;
    Node zero = base;
    zero.rect.x = 0.0;
    Node negative_zero = base;
    negative_zero.rect.x = -0.0;
    EXPECT_NE(labelled, base);
    EXPECT_NE(rekeyed, base);
    EXPECT_NE(restyled, base);
    // The comparison is by number, not by bit pattern, so the two zeros are equal.
    EXPECT_EQ(zero, negative_zero);

    Node nan = base;
    nan.kind.as<NodeKind::Shape>()->style.stroke_width = std::numeric_limits<double>::quiet_NaN();
    Node copy = nan;
    // NaN differs from itself, so a node holding one is unequal even to its own copy.
    EXPECT_NE(nan, copy);
}

TEST(Node, LineSegmentFollowsFlips)
{
    NodeKind::Shape line { ShapeKind::Line };
    // Flipping x alone swaps the left and right ends; y still runs from 0 to 40.
    line.flip_x = true;
    auto [from, to] = segment_of({ 0, 0, 100, 40 }, line);
    EXPECT_EQ(from, (V2 { 100, 0 }));
    EXPECT_EQ(to, (V2 { 0, 40 }));
}

} // namespace
} // namespace orvilan_canvas_core::scene
