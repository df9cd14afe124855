/*
 * Checks how a canvas Node is read from JSON and written back: which fields may be missing, which
 * values are refused, and what the written text looks like. Text goes through parsed and read into
 * Node::deserialize, while written goes the other way through serialize; most cases build their
 * text with with_kind. A node may arrive as an object or as a positional array, and both must give
 * equal nodes. The last test sends random nodes of many shapes through both directions and expects
 * them back unchanged.
 */
#include "orvilan_canvas_core/node.hpp"

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace orvilan_canvas_core::scene {
namespace {

namespace json = platform::json;

json::Value parsed(std::string_view text)
{
    // Repeated keys are kept, so it is Node::deserialize that has to refuse a doubled known key
    // and skip a doubled unknown one. A stricter parser setting would fail those cases before they
    // reached it.
    auto value = json::parse(text, { .duplicates = json::Duplicates::KeepAll });
    EXPECT_TRUE(value) << (value ? "" : value.error().text());
    // Bad JSON has already failed the test by now. Returning a default value lets the caller carry
    // on without dereferencing an error.
    return value ? *value : json::Value();
}

Result<Node> read(std::string_view text)
{
    return Node::deserialize(parsed(text));
}

std::string written(const Node& node)
{
    return *json::write(node.serialize());
}

constexpr std::string_view RECT = R"("rect":{"x":0,"y":0,"w":10,"h":10})";

// The extra text is spliced in straight after the rectangle, so it has to bring its own leading
// comma.
std::string with_kind(std::string_view kind, std::string_view more = "")
{
    return std::string(R"({"id":1,"kind":)") + std::string(kind) + "," + std::string(RECT) + std::string(more)
        + "}";
}

TEST(NodeJson, MinimalNodeTakesDefaults)
{
    auto node = read(with_kind(R"({"type":"note"})"));
    ASSERT_TRUE(node) << node.error().text();
    EXPECT_EQ(node->kind, NodeKind(NodeKind::Note {}));
    // The ordering key defaults to "a0" and is written even then, whereas an unset frame, lock,
    // group or label is left out. Whole numbers are written back with a decimal part, so 10
    // becomes 10.0.
    EXPECT_EQ(node->z.text(), "a0");
    EXPECT_EQ(node->frame, std::nullopt);
    EXPECT_FALSE(node->locked);
    EXPECT_EQ(node->group, std::nullopt);
    EXPECT_EQ(node->label, "");
    EXPECT_EQ(written(*node),
        R"({"id":1,"kind":{"type":"note","text":""},"rect":{"x":0.0,"y":0.0,"w":10.0,"h":10.0},"z":"a0"})");
}

TEST(NodeJson, AcceptsAndRefuses)
{
    struct Case {
        std::string_view name;
        std::string text;
        bool reads;
    };
    // A null stands for "absent" only where the field can be empty, as with frame or fill; locked,
    // label and z refuse it and must be left out instead. Ids must be plain unsigned integers: 3.0
    // and 3e0 are refused despite their value, and the largest accepted here is 2^64 - 1. Words
    // are matched with their case. The array form lists id, kind, rect, z, frame, locked, group
    // and label; the first three are enough, and a ninth element is refused.
    const Case cases[] = {
        { "frame null", with_kind(R"({"type":"note"})", R"(,"frame":null)"), true },
        { "locked null", with_kind(R"({"type":"note"})", R"(,"locked":null)"), false },
        { "label null", with_kind(R"({"type":"note"})", R"(,"label":null)"), false },
        { "z null", with_kind(R"({"type":"note"})", R"(,"z":null)"), false },
        { "z number", with_kind(R"({"type":"note"})", R"(,"z":5)"), false },
        { "id 3", R"({"id":3,"kind":{"type":"note"},)" + std::string(RECT) + "}", true },
        { "id 3.0", R"({"id":3.0,"kind":{"type":"note"},)" + std::string(RECT) + "}", false },
        { "id 3e0", R"({"id":3e0,"kind":{"type":"note"},)" + std::string(RECT) + "}", false },
        { "id -1", R"({"id":-1,"kind":{"type":"note"},)" + std::string(RECT) + "}", false },
        { "largest id", R"({"id":18446744073709551615,"kind":{"type":"note"},)" + std::string(RECT) + "}",
            true },
        { "no rect", R"({"id":1,"kind":{"type":"note"}})", false },
        { "kind word Note", with_kind(R"({"type":"Note"})"), false },
        { "kind word NOTE", with_kind(R"({"type":"NOTE"})"), false },
        { "no kind type", with_kind(R"({"text":"x"})"), false },
        { "fill none", with_kind(R"({"type":"shape","shape":"rect","style":{"fill":"none"}})"), false },
        { "fill null", with_kind(R"({"type":"shape","shape":"rect","style":{"fill":null}})"), true },
        { "shape without shape", with_kind(R"({"type":"shape"})"), false },
        { "shape word as object", with_kind(R"({"type":"shape","shape":{"ellipse":null}})"), true },
        { "shape word as empty object", with_kind(R"({"type":"shape","shape":{"ellipse":{}}})"), true },
        { "shape word object holding 1", with_kind(R"({"type":"shape","shape":{"ellipse":1}})"), false },
        { "end without node", with_kind(R"({"type":"connector","from":{"anchor":[0,0]},"to":{"node":2}})"),
            false },
        { "ink without points", with_kind(R"({"type":"ink"})"), false },
        { "ink with no points", with_kind(R"({"type":"ink","points":[]})"), true },
        { "image without path", with_kind(R"({"type":"image"})"), false },
        { "panel word", with_kind(R"({"type":"panel","panel":"brain"})"), true },
        { "panel word capitalised", with_kind(R"({"type":"panel","panel":"Brain"})"), false },
        { "text number", with_kind(R"({"type":"note","text":7})"), false },
        { "width a string", R"({"id":1,"kind":{"type":"note"},"rect":{"x":0,"y":0,"w":"1","h":1}})", false },
        { "width null", R"({"id":1,"kind":{"type":"note"},"rect":{"x":0,"y":0,"w":null,"h":1}})", false },
        { "key twice in rect", R"({"id":1,"kind":{"type":"note"},"rect":{"x":0,"x":1,"y":0,"w":1,"h":1}})",
            false },
        { "id twice", R"({"id":1,"id":2,"kind":{"type":"note"},)" + std::string(RECT) + "}", false },
        { "unknown key twice is skipped", with_kind(R"({"type":"note"})", R"(,"extra":1,"extra":2)"), true },
        { "array of 3", R"([1,["note"],[0,0,10,10]])", true },
        { "array of 8", R"([1,["note","x"],[0,0,10,10],"a1",null,true,null,"name"])", true },
        { "array of 9", R"([1,["note"],[0,0,10,10],"a1",null,false,null,"",1])", false },
        { "kind array too long", R"([1,["note","x","y"],[0,0,10,10]])", false },
        { "shape kind array without shape", R"([1,["shape"],[0,0,10,10]])", false },
        { "a string", R"("note")", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = read(c.text);
        // The reader's message is attached, so a case that should have been read shows why it was
        // refused.
        EXPECT_EQ(node.has_value(), c.reads) << (node ? "" : node.error().text());
    }
}

TEST(NodeJson, ArrayFormReadsLikeTheObjectForm)
{
    auto from_array = read(R"([1,["note"],[0,0,10,10]])");
    auto from_object = read(with_kind(R"({"type":"note"})"));
    ASSERT_TRUE(from_array);
    EXPECT_EQ(*from_array, *from_object);
    // Fills all eight positions. The first end gives just its node and gets the centre anchor 0.5,
    // 0.5; the second names its own anchor.
    auto full = read(R"([4,["connector",[2],[3,[0,1]],"elbow"],[0,0,1,1],"b00",9,true,12,"link"])");
    ASSERT_TRUE(full) << full.error().text();
    auto connector = full->kind.as<NodeKind::Connector>();
    EXPECT_EQ(connector->from, (connector::Binding { NodeId { 2 }, { 0.5, 0.5 } }));
    EXPECT_EQ(connector->to, (connector::Binding { NodeId { 3 }, { 0, 1 } }));
    EXPECT_EQ(connector->route, connector::Route::Elbow);
    EXPECT_EQ(full->frame, NodeId { 9 });
    EXPECT_TRUE(full->locked);
    EXPECT_EQ(full->group, GroupId { 12 });
    EXPECT_EQ(full->label, "link");
}

TEST(NodeJson, StylesAndColours)
{
    auto shape = read(with_kind(R"({"type":"shape","shape":"rect"})"));
    ASSERT_TRUE(shape);
    EXPECT_EQ(shape->kind.as<NodeKind::Shape>()->style, ShapeStyle {});
    // Without a style the shape still has an outline, in a default colour whose last byte ff is
    // full opacity.
    EXPECT_EQ(shape->kind.as<NodeKind::Shape>()->style.stroke, Color { 0x8a93a6ff });

    // An explicit null removes the outline, unlike leaving the key out. That is why the stroke is
    // also written as null: if it were omitted, the default outline would come back on the next
    // read.
    auto no_outline
        = read(with_kind(R"({"type":"shape","shape":"rect","style":{"stroke":null,"fill":"#ABC"}})"));
    ASSERT_TRUE(no_outline);
    const ShapeStyle& style = no_outline->kind.as<NodeKind::Shape>()->style;
    EXPECT_EQ(style.stroke, std::nullopt);
    // Each digit of the short form is doubled, so #ABC becomes #aabbcc in lower case. The opacity
    // digits are left out for an opaque colour and written otherwise, as 80 is below.
    EXPECT_EQ(*json::write(style.serialize()),
        R"({"fill":"#aabbcc","stroke":null,"stroke_width":2.0,"radius":0.0,"opacity":1.0})");
    EXPECT_EQ(*json::write(Color { 0x11223380 }.serialize()), R"("#11223380")");

    auto bad = read(with_kind(R"({"type":"shape","shape":"rect","style":{"fill":"none"}})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid colour \"none\"");
    auto quoted_bad = read(with_kind(R"({"type":"text","style":{"color":"a\"b\\c\n"}})"));
    ASSERT_FALSE(quoted_bad);
    // The message quotes the refused text with its quote, backslash and newline escaped again, so
    // it stays on one line.
    EXPECT_EQ(quoted_bad.error().text(), R"(invalid colour "a\"b\\c\n")");

    auto text = read(with_kind(R"({"type":"text","style":{"align":"center","size":3}})"));
    ASSERT_TRUE(text);
    // An unset text colour stays empty and is not replaced by a fixed one.
    EXPECT_EQ(text->kind.as<NodeKind::Text>()->style, (TextStyle { 3.0, std::nullopt, TextAlign::Center }));
}

TEST(NodeJson, ConnectorAndShapeDefaultsAndFlips)
{
    // The two forms can be mixed: one end is an object, the other an array, inside a kind written
    // as an object.
    auto line = read(with_kind(R"({"type":"connector","from":{"node":2},"to":[3]})"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->kind.as<NodeKind::Connector>()->route, connector::Route::Straight);
    EXPECT_EQ(line->kind.as<NodeKind::Connector>()->from.anchor, (V2 { 0.5, 0.5 }));

    Node shape;
    shape.kind = NodeKind::Shape { ShapeKind::Arrow, {}, false, false };
    // A flip is written only when it is set, so unflipped shapes carry no flip keys.
    EXPECT_EQ(written(shape).find("flip"), std::string::npos);
    shape.kind = NodeKind::Shape { ShapeKind::Arrow, {}, true, true };
    std::string text = written(shape);
    // The closing brace before flip_x pins the flips to the shape itself, after its style and not
    // inside it.
    EXPECT_NE(text.find(R"("opacity":1.0},"flip_x":true,"flip_y":true})"), std::string::npos) << text;
}

TEST(NodeJson, UnknownKeysAreDropped)
{
    // Unknown keys are placed at the top level, in the kind and in the rectangle. Reading accepts
    // them, but writing the node back loses them.
    auto node
        = read(R"({"id":1,"extra":{"deep":[1,2]},"kind":{"type":"frame","title":"t","url":"x","more":1},)"
               R"("rect":{"x":1,"y":2,"w":3,"h":4,"d":5},"z":"a1"})");
    ASSERT_TRUE(node) << node.error().text();
    EXPECT_EQ(written(*node),
        R"({"id":1,"kind":{"type":"frame","title":"t"},"rect":{"x":1.0,"y":2.0,"w":3.0,"h":4.0},"z":"a1"})");
}

TEST(NodeJson, InvalidKeyReadsAsTheFirstKey)
{
    // A string that is not a valid key falls back to the first key instead of refusing the node. A
    // z of the wrong JSON type is refused, as the table above shows.
    auto node = read(with_kind(R"({"type":"note"})", R"(,"z":"a0_")"));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->z.text(), "a0");
}

TEST(NodeJson, NonFiniteNumbersAreWrittenAsNullAndRefusedOnReading)
{
    Node node;
    node.kind = NodeKind::Note {};
    // JSON has no infinity, so the width goes out as null, and a null width is refused on reading.
    // A node with such a size can therefore be written but not read back.
    node.rect = { 0, 0, std::numeric_limits<double>::infinity(), 1 };
    std::string text = written(node);
    EXPECT_NE(text.find(R"("w":null)"), std::string::npos);
    EXPECT_FALSE(read(text));
}

// Nodes of every kind with random content read back equal after writing.
Node random_node(std::mt19937_64& random, size_t kind)
{
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    // About a third of the numbers are rounded, so whole values are covered along with fractions.
    auto number = [&] { return random() % 3 == 0 ? std::round(any(random)) : any(random); };
    // Quotes, a backslash, non-ASCII letters and a newline make the writer escape and the reader
    // undo it.
    auto word = [&] { return std::string("text ") + std::to_string(random()) + " \"quoted\" \\ ünïcode\n"; };
    auto color = [&]() -> std::optional<Color> {
        if (random() % 3 == 0)
            return std::nullopt;
        return Color { static_cast<uint32_t>(random()) };
    };
    ShapeStyle style { color(), color(), number(), number(), number() };
    Node node;
    // Ids use the full 64 bits. Above 2^53 a double cannot hold every integer, so a reader going
    // through double would change many of them.
    node.id = NodeId { random() };
    node.rect = { number(), number(), number(), number() };
    zindex::ZKey z;
    // Up to five random steps forwards or backwards from the first key give keys of differing
    // text.
    for (uint64_t i = random() % 6; i > 0; --i)
        z = random() % 2 ? z.after() : z.before();
    node.z = z;
    if (random() % 2)
        node.frame = NodeId { random() };
    node.locked = random() % 2;
    if (random() % 2)
        node.group = GroupId { random() };
    if (random() % 2)
        node.label = word();
    // Any index above 8 gives an image, so a newly added kind needs a case of its own here or it
    // goes untested without a failure.
    switch (kind) {
    case 0:
        // The divisors in these casts, 9 here and 5, 3 and 2 below, bound the enum values that are
        // tried. A value added to one of the enums is not covered until its divisor grows.
        node.kind = NodeKind::Panel { static_cast<PanelKind>(random() % 9) };
        break;
    case 1:
        node.kind = NodeKind::Browser { word(), { number(), number() } };
        break;
    case 2:
        node.kind = NodeKind::Terminal { word(), word() };
        break;
    case 3:
        node.kind = NodeKind::Note { word() };
        break;
    case 4:
        node.kind = NodeKind::Frame { word() };
        break;
    case 5:
        node.kind = NodeKind::Shape { static_cast<ShapeKind>(random() % 5), style, random() % 2 == 0,
            random() % 2 == 0 };
        break;
    case 6:
        node.kind = NodeKind::Text { word(), { number(), color(), static_cast<TextAlign>(random() % 3) } };
        break;
    case 7:
        node.kind = NodeKind::Connector { { NodeId { random() }, { number(), number() } },
            { NodeId { random() }, { number(), number() } }, static_cast<connector::Route>(random() % 2) };
        break;
    case 8: {
        NodeKind::Ink ink { {}, style };
        // Between zero and four points, so an empty stroke is covered too.
        for (uint64_t i = random() % 5; i > 0; --i)
            ink.points.push_back({ number(), number() });
        node.kind = ink;
        break;
    }
    default:
        node.kind = NodeKind::Image { word() };
    }
    return node;
}

TEST(NodeJson, EveryKindRoundTrips)
{
    // The fixed seed repeats the same nodes on each run with a given standard library, so a
    // failure can be reproduced.
    std::mt19937_64 random(7);
    for (int round = 0; round < 50; ++round)
        for (size_t kind = 0; kind < KIND_WORDS.size(); ++kind) {
            Node node = random_node(random, kind);
            // Records the node's text, which is then printed with any failure below.
            SCOPED_TRACE(written(node));
            for (json::Layout layout : { json::Layout::Compact, json::Layout::Pretty }) {
                auto back = Node::deserialize(parsed(*json::write(node.serialize(), layout)));
                ASSERT_TRUE(back) << back.error().text();
                // The comparison is exact, so numbers must be written with enough digits to read
                // back as the very same double, in the compact and the pretty layout alike.
                EXPECT_EQ(*back, node);
            }
        }
}

} // namespace
} // namespace orvilan_canvas_core::scene
