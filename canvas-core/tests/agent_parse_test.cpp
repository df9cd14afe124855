/*
 * Pins down how JSON arguments of the canvas tools become typed requests, and the exact sentence
 * given back when they do not. JSON text goes through the reader first and then to the parser of
 * the named tool; refusal() flattens the differing result types into one string, so that tables of
 * calls can be compared with their sentences. Other tests look inside accepted requests for
 * defaults, clamping and trimming, and the last one works on the field readers and number wording
 * directly. The sentences are compared whole, so a change of wording in the parsers has to be made
 * here too.
 */
#include "orvilan_canvas_core/agent.hpp"

#include "platform/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace orvilan_canvas_core::agent {
namespace {

// Malformed JSON marks the test as failed without ending it, and the default value returned lets
// the remaining rows run.
json::Value parsed(std::string_view text)
{
    auto value = json::parse(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : json::Value {};
}

// The sentence of a refused call, or "" when the call parses.
std::string refusal(std::string_view tool, std::string_view arguments)
{
    // The text has to be valid JSON here, since the sentences under test come from the parsers and
    // not from the reader. Calls that the reader itself rejects are checked with json::parse
    // directly.
    json::Value args = parsed(arguments);
    // Generic because the parsers return different result types; what they share is a truth test
    // and an error with text().
    auto sentence = [](const auto& result) { return result ? std::string() : result.error().text(); };
    if (tool == "create")
        return sentence(parse_create(args));
    if (tool == "move")
        return sentence(parse_move(args));
    if (tool == "update")
        return sentence(parse_update(args));
    if (tool == "describe")
        return sentence(parse_asked(args));
    // Reached by whatever tool name was not matched above; the tables use "capture" for it.
    return sentence(parse_shot(args));
}

// Builds oversized or deeply nested input. List callers repeat a piece that ends in a comma and
// then add the last entry without one, so the list holds times + 1 entries.
std::string repeated(std::string_view piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(AgentParse, RefusalsCarryTheExactSentence)
{
    const std::string hint_create = "a list of things to make, each with a kind";
    // 64 items with commas plus a last one make 65, one over the limit. The items are valid in
    // themselves, so the count is the sole reason for refusal.
    const std::string many_items = "{\"items\": [" + repeated("{\"kind\":\"note\",\"x\":0,\"y\":0},", 64)
        + "{\"kind\":\"note\",\"x\":0,\"y\":0}]}";
    const std::string many_ids = "{\"ids\": [" + repeated("1,", 64) + "1]}";
    // One character over the 4000 allowed.
    const std::string long_text
        = "{\"kind\":\"note\",\"x\":0,\"y\":0,\"text\":\"" + repeated("a", 4001) + "\"}";
    struct Case {
        std::string tool;
        std::string arguments;
        std::string sentence;
    };
    // A row expects one sentence even where a call has several faults, so the rows also fix the
    // order of checks: a stray "kind" beside an empty items list is reported before the emptiness,
    // and of the unknown fields "z" and "q" just "z" is named. A null kind or id counts as absent,
    // while a null items is present but not a list. A lone call is worded as "the item", a batch
    // entry by its index, as in "items[3]". Numbers are tested before they are rounded for the
    // sentence, so 1000000.04 is refused although it is printed as 1000000.
    const Case cases[] = {
        // The batch form.
        { "create", "5", "The arguments are not an object." },
        { "create", "null", "The arguments are not an object." },
        { "create", "{}", "The call has no items: " + hint_create + "." },
        { "create", R"({"items": null})", "items is not a list: " + hint_create + "." },
        { "create", R"({"items": [], "kind": "rect"})",
            "Beside items the call takes nothing: \"kind\" belongs in an item." },
        { "create", R"({"items": []})", "items is empty: " + hint_create + "." },
        { "create", many_items, "items has 65 entries: one call takes 64 at most." },
        { "move", R"({"dx": 1})", "The call has no items: a list of moves, each with the id of its node." },
        { "update", R"({"text": "x"})",
            "The call has no items: a list of changes, each with the id of its node." },
        // Create items.
        { "create", R"({"items": [5]})", "items[0] is not an object." },
        { "create", R"({"kind": null})",
            "the item has no kind: one of rect, ellipse, diamond, line, arrow, text, note, frame, "
            "connector." },
        { "create", R"({"kind": "circle"})",
            "the item.kind is not one of: rect, ellipse, diamond, line, arrow, text, note, frame, "
            "connector." },
        { "create",
            R"({"items": [{"kind":"note","x":0,"y":0},{"kind":"note","x":0,"y":0},{"kind":"note","x":0,"y":0},{"kind":"note","x":0}]})",
            "items[3] has no y." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "name": "42"})",
            "the item.name is only digits: a name is not to be taken for an id." },
        { "create", R"({"kind": "ellipse", "x": 0, "y": 0, "radius": 4})",
            "the item: an ellipse has no \"radius\". It takes: kind, name, x, y, w, h, fill, stroke, "
            "stroke_width, "
            "opacity, text, text_size, text_color." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "stroke": "none"})",
            "the item: a shape keeps its fill or its stroke: not both are \"none\"." },
        { "create", R"({"kind": "line", "x1": 0, "y1": 0, "x2": 5, "y2": 5, "stroke": "none"})",
            "the item: a line is its stroke: it cannot be \"none\"." },
        { "create", R"({"kind": "line", "x1": 0, "y1": 0, "x2": 0.5, "y2": 0.5})",
            "the item: a line goes from a point to itself." },
        { "create", R"({"kind": "arrow", "x1": 3, "y1": 3, "x2": 3, "y2": 3})",
            "the item: an arrow goes from a point to itself." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "text": "   ", "text_size": 20})",
            "the item has a text_size or a text_color and no text to write." },
        { "create", R"({"kind": "text", "x": 0, "y": 0, "text": ""})", "the item has no text to write." },
        { "create", R"({"kind": "text", "x": 0, "y": 0, "text": " \n\t "})",
            "the item has no text to write." },
        { "create", R"({"kind": "connector", "from": 3})", "the item has no to: the node that end is on." },
        { "create", R"({"kind": "connector", "to": 3})", "the item has no from: the node that end is on." },
        { "create", R"({"kind": "connector", "from": 0, "to": 3})",
            "the item.from names no node: give an id, or the name of an item of this call." },
        { "create", R"({"kind": "connector", "from": 1, "to": 3, "route": "curved"})",
            "the item.route is not one of: straight, elbow." },
        { "create", R"({"kind": "text", "x": 0, "y": 0, "text": "a", "align": "justify"})",
            "the item.align is not one of: left, center, right." },
        { "create", long_text, "the item.text has 4001 characters: 4000 at most." },
        // Field readers through create.
        { "create", R"({"kind": "rect", "x": "5", "y": 0})", "the item.x is not a number." },
        { "create", R"({"kind": "rect", "x": 1000000.04, "y": 0})",
            "the item.x is 1000000: farther than 1000000 from the origin." },
        { "create", R"({"kind": "rect", "x": 2500000.25, "y": 0})",
            "the item.x is 2500000.3: farther than 1000000 from the origin." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "w": -0.25})",
            "the item.w is -0.3: a side is between 0 and 20000." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "h": 20000.5})",
            "the item.h is 20000.5: a side is between 0 and 20000." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "fill": "abc"})",
            "the item.fill is not a color: write \"#rgb\", \"#rrggbb\" or \"#rrggbbaa\", or \"none\"." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "fill": "#abcd"})",
            "the item.fill is not a color: write \"#rgb\", \"#rrggbb\" or \"#rrggbbaa\", or \"none\"." },
        { "create", R"({"kind": "rect", "x": 0, "y": 0, "fill": 0})",
            "the item.fill is not a color: write \"#rgb\", \"#rrggbb\" or \"#rrggbbaa\", or \"none\"." },
        { "create", R"({"kind": "note", "x": 0, "y": 0, "text": 12})", "the item.text is not text." },
        // Moves.
        { "move", R"({"id": 4})", "the item moves nothing: it has only an id." },
        { "move", R"({"id": 4, "x": 0, "dx": 5})",
            "the item says both where to put the node (x, y) and how far to move it (dx, dy)." },
        { "move", R"({"id": 4, "w": 10, "x2": 3})",
            "the item has a line's ends (x1, y1, x2, y2) and a rectangle's fields: give one or the other." },
        { "move", R"({"id": "box", "dx": 10})",
            "the item.id is not a node's id: canvas_describe has the ids." },
        { "move", R"({"dx": 10, "x1": 1, "id": null})", "the item has no id: the node to move." },
        { "move", R"({"id": 4, "z": 1, "q": 2})",
            "the item: a move has no \"z\". It takes: id, x, y, dx, dy, w, h, x1, y1, x2, y2." },
        { "move", R"({"id": 12.0, "dx": 1})",
            "the item.id names no node: give an id, or the name of an item of this call." },
        // Changes.
        { "update", R"({"id": 4})", "the item changes nothing: it has only an id." },
        { "update", R"({"id": 4, "order": "top"})", "the item.order is not one of: front, back." },
        { "update", R"({"items": [{"id": 4, "fill": "none"}, {"text": "x"}]})",
            "items[1] has no id: the node to change." },
        // Describe and capture.
        { "describe", R"({"x": 0, "y": 0, "w": 100})", "The call: a region is x, y, w and h, all four." },
        { "describe", R"({"x": 0, "y": 0, "w": 0.5, "h": 4})",
            "The call: a region is at least 1 wide and 1 high." },
        { "describe", R"({"z": 1})", "The call: a description has no \"z\". It takes: x, y, w, h, id." },
        { "describe", "[]", "The call is not an object." },
        { "capture", R"({"ids": []})", "ids has 0 entries: between 1 and 64." },
        { "capture", many_ids, "ids has 65 entries: between 1 and 64." },
        { "capture", R"({"ids": [1, "2"]})", "ids is a list of node ids: canvas_describe has them." },
        { "capture", R"({"ids": [1, 0]})", "ids is a list of node ids: canvas_describe has them." },
        { "capture", R"({"ids": 5})", "ids is not a list." },
        { "capture", R"({"x": 0, "y": 0, "w": 10, "h": 10, "ids": [1]})",
            "A capture is of a region or of ids: not both." },
    };
    for (const Case& c : cases) {
        // The trace is cut to 120 characters so that a failure in the 4001-character row does not
        // flood the log.
        SCOPED_TRACE(c.tool + " " + c.arguments.substr(0, 120));
        EXPECT_EQ(refusal(c.tool, c.arguments), c.sentence);
    }
}

TEST(AgentParse, HostileArgumentsAreRefusedWithASentence)
{
    // 10 * 1024 * 1024 gives the 10485760 characters that the sentences report. The expected
    // sentences carry the count or the rule and do not echo the input, so a refusal stays short
    // however long the argument is.
    std::string huge(10 * 1024 * 1024, 'a');
    EXPECT_EQ(refusal("create", "{\"kind\": \"note\", \"x\": 0, \"y\": 0, \"text\": \"" + huge + "\"}"),
        "the item.text has 10485760 characters: 4000 at most.");
    EXPECT_EQ(refusal("create", "{\"kind\": \"rect\", \"x\": 0, \"y\": 0, \"name\": \"" + huge + "\"}"),
        "the item.name has 10485760 characters: 80 at most.");
    EXPECT_EQ(refusal("update", "{\"id\": \"" + huge + "\", \"text\": \"x\"}"),
        "the item.id is not a node's id: canvas_describe has the ids.");

    // 99999 entries with commas and a last one make 100000. The empty objects also lack an id, yet
    // the count is what gets reported, so the size of the list is settled before its entries are.
    std::string many = "{\"items\": [" + repeated("{},", 99999) + "{}]}";
    EXPECT_EQ(refusal("move", many), "items has 100000 entries: one call takes 64 at most.");
    EXPECT_EQ(refusal("capture", "{\"ids\": [" + repeated("1,", 99999) + "1]}"),
        "ids has 100000 entries: between 1 and 64.");

    // 100 nested lists inside the call's object are still within what the reader takes, so the
    // text and kind readers see a list and must refuse it by type.
    std::string deep = repeated("[", 100) + repeated("]", 100);
    EXPECT_EQ(refusal("create", "{\"kind\": \"note\", \"x\": 0, \"y\": 0, \"text\": " + deep + "}"),
        "the item.text is not text.");
    EXPECT_EQ(refusal("create", "{\"kind\": " + deep + "}"),
        "the item.kind is not one of: rect, ellipse, diamond, line, arrow, text, note, frame, connector.");
    // Deeper than the reader takes: the call never reaches the parsers.
    EXPECT_FALSE(json::parse("{\"kind\": " + repeated("[", 200) + repeated("]", 200) + "}"));
    // NaN is not a JSON literal, so the reader turns it down before a parser is involved.
    EXPECT_FALSE(json::parse("{\"x\": NaN}"));

    // JSON text cannot spell these values, so the item is built in memory and handed to create_of,
    // skipping the reader. A non-finite number is treated as no number at all, before the range
    // check could word it.
    for (double bad : { INFINITY, -INFINITY, NAN }) {
        json::Value item = json::Object { { "kind", "rect" }, { "x", bad }, { "y", 0 } };
        EXPECT_EQ(create_of(item, "the item").error().text(), "the item.x is not a number.");
    }
    // Well-formed JSON with the wrong type in a field. The last two rows do the same to the call
    // itself: items given as an object, and a bare list where an object with items is expected.
    const std::pair<std::string, std::string> wrong_types[] = {
        { R"({"kind": true})",
            "the item.kind is not one of: rect, ellipse, diamond, line, arrow, text, note, frame, "
            "connector." },
        { R"({"kind": "rect", "x": [1], "y": 0})", "the item.x is not a number." },
        { R"({"kind": "rect", "x": 0, "y": {"v": 1}})", "the item.y is not a number." },
        { R"({"kind": "text", "x": 0, "y": 0, "text": false})", "the item.text is not text." },
        { R"({"kind": "connector", "from": {"id": 1}, "to": 2})",
            "the item.from names no node: give an id, or the name of an item of this call." },
        { R"({"kind": "rect", "x": 0, "y": 0, "stroke": ["#fff"]})",
            "the item.stroke is not a color: write \"#rgb\", \"#rrggbb\" or \"#rrggbbaa\", or \"none\"." },
        { R"({"items": {"kind": "rect"}})",
            "items is not a list: a list of things to make, each with a kind." },
        { R"([{"kind": "rect"}])", "The arguments are not an object." },
    };
    for (const auto& [arguments, sentence] : wrong_types)
        EXPECT_EQ(refusal("create", arguments), sentence) << arguments;
}

TEST(AgentParse, AcceptedCallsGiveTheirRequests)
{
    // A call without items is read as a batch of one, hence at(0). With just a kind and a
    // position, the size falls back to 160 by 120 and the style to its defaults, which have no
    // fill.
    Create rect = parse_create(parsed(R"({"kind": "rect", "x": 0, "y": 0})"))->at(0);
    auto shape = std::get<Create::Shape>(rect.body);
    EXPECT_EQ(shape.rect, (Rect { 0, 0, 160, 120 }));
    EXPECT_EQ(shape.style, ShapeStyle {});
    EXPECT_FALSE(shape.style.fill);
    EXPECT_FALSE(shape.text);

    struct Box {
        std::string arguments;
        Rect rect;
    };
    // A side left out takes the default of its kind, and a side given below 8 is raised to 8: w 3
    // and w 0 both become 8, while the missing h of the first row stays 120. Negative sides are
    // refused instead of raised. The limits themselves, 20000 for a side and 1000000 either way
    // for a position, are accepted.
    const Box boxes[] = {
        { R"({"kind": "rect", "x": 1, "y": 2, "w": 3})", { 1, 2, 8, 120 } },
        { R"({"kind": "rect", "x": 1, "y": 2, "w": 0, "h": 20000})", { 1, 2, 8, 20000 } },
        { R"({"kind": "note", "x": 0, "y": 0})", { 0, 0, 220, 160 } },
        { R"({"kind": "frame", "x": -1000000, "y": 1000000})", { -1000000, 1000000, 800, 600 } },
    };
    for (const Box& box : boxes) {
        SCOPED_TRACE(box.arguments);
        Create item = parse_create(parsed(box.arguments))->at(0);
        std::visit(
            [&](const auto& body) {
                // The visitor is compiled for every alternative of the body, including those
                // without a rect such as a connector, so the check has to happen at compile time.
                // Landing on such a body at run time is a failure.
                if constexpr (requires { body.rect; })
                    EXPECT_EQ(body.rect, box.rect);
                else
                    ADD_FAILURE();
            },
            item.body);
    }

    // Out-of-range style numbers are clamped, not refused: stroke width 0 becomes 0.5, radius -5
    // becomes 0, opacity 0 becomes 0.1 and text size 2 becomes 6. Words and colors are read
    // without regard to case or outer spaces, and "#ABC" doubles its digits and gains full
    // opacity, giving aabbccff. The fill is needed here, because a shape with neither fill nor
    // stroke is refused.
    auto styled = parse_create(parsed(
        R"({"kind": "rect", "x": 0, "y": 0, "fill": " #ABC ", "stroke": "NONE", "stroke_width": 0, "radius": -5, "opacity": 0, "text": "Hi", "text_size": 2})"));
    ASSERT_TRUE(styled);
    auto styled_shape = std::get<Create::Shape>(styled->at(0).body);
    EXPECT_EQ(styled_shape.style.fill, Color { 0xaabbccff });
    EXPECT_FALSE(styled_shape.style.stroke);
    EXPECT_EQ(styled_shape.style.stroke_width, 0.5);
    EXPECT_EQ(styled_shape.style.radius, 0.0);
    EXPECT_EQ(styled_shape.style.opacity, 0.1);
    EXPECT_EQ(styled_shape.text, "Hi");
    EXPECT_EQ(styled_shape.text_size, 6.0);
    // The upper ends of the same clamps: stroke width 100 becomes 64, radius 900 becomes 400 and
    // text size 1000 becomes 400.
    auto wide = std::get<Create::Shape>(parse_create(
        parsed(
            R"({"kind": "rect", "x": 0, "y": 0, "stroke_width": 100, "radius": 900, "text": "a", "text_size": 1000})"))
                                            ->at(0)
                                            .body);
    EXPECT_EQ(wide.style.stroke_width, 64.0);
    EXPECT_EQ(wide.style.radius, 400.0);
    EXPECT_EQ(wide.text_size, 400.0);
    // A blank text on a shape is no text; a kind word is read loosely.
    auto blank = parse_create(parsed(R"({"kind": "  RECT ", "x": 0, "y": 0, "text": "   ", "name": "   "})"));
    ASSERT_TRUE(blank);
    EXPECT_FALSE(std::get<Create::Shape>(blank->at(0).body).text);
    EXPECT_FALSE(blank->at(0).name);
    // One character that is not a digit is enough for a name to be told apart from an id; "42"
    // alone is refused.
    EXPECT_EQ(parse_create(parsed(R"({"kind": "rect", "x": 0, "y": 0, "name": "42b"})"))->at(0).name, "42b");

    // An end is either an id or a name, with the other half of the Target left empty. "[7]" is
    // read as id 7, while "box" stays a name.
    auto connector
        = parse_create(parsed(R"({"kind": "connector", "from": "[7]", "to": "box", "route": "ELBOW"})"));
    ASSERT_TRUE(connector);
    auto ends = std::get<Create::Connector>(connector->at(0).body);
    EXPECT_EQ(ends.from, (Target { NodeId { 7 }, "" }));
    EXPECT_EQ(ends.to, (Target { {}, "box" }));
    EXPECT_EQ(ends.route, Route::Elbow);

    // Absolute and relative placement clash per axis: x with dx is refused, but x with dy, as in
    // the second item, is fine. Both items for node 4 are kept in call order instead of being
    // merged, and a single line end such as x2 is enough for a move.
    auto moves = parse_move(
        parsed(R"({"items": [{"id": "[4]", "dx": 10}, {"id": 4, "x": 0, "dy": 5}, {"id": 9, "x2": 3}]})"));
    ASSERT_TRUE(moves);
    EXPECT_EQ(moves->at(0), (Shift { .id = NodeId { 4 }, .dx = 10.0 }));
    EXPECT_EQ(moves->at(1), (Shift { .id = NodeId { 4 }, .x = 0.0, .dy = 5.0 }));
    EXPECT_EQ(moves->at(2), (Shift { .id = NodeId { 9 }, .x2 = 3.0 }));

    // "none" counts as a given fill, since taking the fill away differs from not mentioning it.
    auto none_fill = parse_update(parsed(R"({"id": 4, "fill": "none"})"));
    ASSERT_TRUE(none_fill);
    EXPECT_EQ(none_fill->at(0).given(), std::vector<std::string_view> { "fill" });
    // The keys are written in exactly the reverse of the expected list, which shows that given()
    // reports a fixed order and not that of the call. The empty text and name count as given too.
    auto all = parse_update(parsed(
        R"({"order": "back", "route": "straight", "align": "right", "text_color": "#000", "text_size": 9, "opacity": 0.5, "radius": 2, "stroke_width": 1, "stroke": "#fff", "fill": "none", "name": "", "text": "", "id": 4})"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->at(0).given(),
        (std::vector<std::string_view> { "text", "name", "fill", "stroke", "stroke_width", "radius",
            "opacity", "text_size", "text_color", "align", "route", "order" }));

    // Here null means a call without arguments, the same as an empty object, whereas create
    // refuses null. A region of 1 by 1 is the smallest one accepted, and the id may be a string.
    EXPECT_EQ(*parse_asked(parsed("null")), Asked {});
    EXPECT_EQ(*parse_asked(parsed("{}")), Asked {});
    EXPECT_EQ(*parse_asked(parsed(R"({"x": 0, "y": 0, "w": 1, "h": 1, "id": "12"})")),
        (Asked { Rect { 0, 0, 1, 1 }, NodeId { 12 } }));
    EXPECT_EQ(parse_shot(parsed("null"))->kind, Shot::Kind::All);
    EXPECT_EQ(parse_shot(parsed("{}"))->kind, Shot::Kind::All);
    // 63 entries with commas and a last one make 64, the largest count allowed. The same id
    // repeated is not folded into one.
    const std::string sixty_four = "{\"ids\": [" + repeated("3,", 63) + "3]}";
    EXPECT_EQ(parse_shot(parsed(sixty_four))->ids.size(), 64u);
}

TEST(AgentFields, TextNamesTargetsAndWording)
{
    // The doubled backslashes leave the escapes for the JSON reader to decode. In "padded", 4000
    // letters are followed by a control character, 4001 in total before cleaning.
    json::Value object = parsed("{\"crlf\": \"a\\r\\nb\\rc\", \"controls\": \"x\\u0007y\\u0085z\\tw\", "
                                "\"name\": \"  Step\\t1\\nDone  \", "
                                "\"spaces\": \"   \", \"emoji\": \""
        + repeated("\xf0\x9f\x98\x80", 4000) + "\", \"padded\": \"" + repeated("a", 4000) + "\\u0001\"}");
    Fields fields("the item", *object.as_object());
    // The outer dereference opens the result and the inner one the optional value, because a
    // missing field is a success without a value and not an error. Both CRLF and a lone CR become
    // a newline.
    EXPECT_EQ(**fields.text("crlf", 10), "a\nb\nc");
    // U+0007 and U+0085 are dropped, but a tab survives in text. In a name, tabs and newlines
    // become spaces and the ends are trimmed.
    EXPECT_EQ(**fields.text("controls", 10), "xyz\tw");
    EXPECT_EQ(**fields.name("name"), "Step 1 Done");
    EXPECT_EQ(**fields.name("spaces"), "");
    // The limit counts characters, not bytes: 4000 emoji of four bytes are 16000 bytes and still
    // pass. The padded text passes because control characters are removed before counting.
    EXPECT_TRUE(fields.text("emoji", 4000));
    EXPECT_TRUE(fields.text("padded", 4000));
    EXPECT_FALSE(*fields.text("missing", 10));

    struct Named {
        std::string json;
        std::optional<Target> target;
    };
    // A string that cannot be read as a positive id falls back to being a name, as "0", "-3" and
    // the number too large for 64 bits do. A bare JSON number has no such fallback, so 0, -3 and
    // 12.0 are refused, and so is an empty string.
    const Named targets[] = {
        { "12", Target { NodeId { 12 }, "" } },
        { "\"12\"", Target { NodeId { 12 }, "" } },
        { "\"  [12]  \"", Target { NodeId { 12 }, "" } },
        { "\"[[12]]\"", Target { NodeId { 12 }, "" } },
        { "\"+12\"", Target { NodeId { 12 }, "" } },
        { "\"[]\"", Target { {}, "[]" } },
        { "\"0\"", Target { {}, "0" } },
        { "\"-3\"", Target { {}, "-3" } },
        { "\"1 2\"", Target { {}, "1 2" } },
        { "\"99999999999999999999\"", Target { {}, "99999999999999999999" } },
        { "0", std::nullopt },
        { "-3", std::nullopt },
        { "12.0", std::nullopt },
        { "\"\"", std::nullopt },
        { "true", std::nullopt },
        { "[1]", std::nullopt },
    };
    for (const Named& t : targets) {
        SCOPED_TRACE(t.json);
        json::Value holder = parsed("{\"to\": " + t.json + "}");
        auto read = Fields("the item", *holder.as_object()).target("to");
        if (t.target)
            EXPECT_EQ(**read, *t.target);
        else
            EXPECT_EQ(read.error().text(),
                "the item.to names no node: give an id, or the name of an item of this call.");
    }

    // One decimal is kept, with halves rounded away from zero, so -0.25 reads -0.3. A zero decimal
    // is left off, and -0.04 becomes "0" without a minus sign. Values beyond the 64-bit integer
    // range stop at its ends.
    const std::pair<double, std::string_view> wording[] = {
        { 12.5, "12.5" },
        { -0.25, "-0.3" },
        { -0.04, "0" },
        { 20000.04, "20000" },
        { 1000000.5, "1000000.5" },
        { 1e300, "9223372036854775807" },
        { -1e300, "-9223372036854775808" },
    };
    for (const auto& [value, text] : wording)
        EXPECT_EQ(worded(value), text) << value;
    // The same rounding applies to the four numbers of a rectangle: 100.04 gives 100 and 0.05
    // gives 0.1.
    EXPECT_EQ(place({ 10, -20.25, 100.04, 0.05 }), "x 10 y -20.3 w 100 h 0.1");
}

} // namespace
} // namespace orvilan_canvas_core::agent
