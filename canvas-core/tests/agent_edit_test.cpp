/*
 * Runs the agent's create, update and move calls from JSON text to the changed scene, and checks
 * the reply, the marks, the undo history and the wording of refusals. Each call is parsed into an
 * Edit and then applied inside one labelled editor step, so a test sees either a Done or an error.
 * Nodes are addressed by literal ids, which follow from the order of creation within a test.
 * Groups draw from the same counter, so a shape with text uses up three ids.
 */
#include "agent_fixture.hpp"

#include "orvilan_canvas_core/input.hpp"

namespace orvilan_canvas_core::agent {
namespace {

using scene::NodeKind;
using testing::arguments;
using testing::FakeHost;

// Each test starts with an empty editor of its own. The host's typing set holds the ids of nodes
// that count as being edited by the user, and a test fills it to provoke refusals.
class AgentEdit : public ::testing::Test {
protected:
    // Parses the call, runs it as the bridge does (one labelled undo step) and gives the reply or refusal.
    Result<Done> call(std::string_view tool, std::string_view text)
    {
        json::Value args = arguments(text);
        // A placeholder that each branch below overwrites; a tool name other than "create" or
        // "update" is parsed as a move.
        Result<Edit> edit = Error("unknown tool");
        std::string label;
        if (tool == "create") {
            label = "Agent: draw";
            auto items = parse_create(args);
            edit = items ? Result<Edit>(Edit { std::move(*items) }) : Result<Edit>(items.error());
        } else if (tool == "update") {
            label = "Agent: change";
            auto items = parse_update(args);
            edit = items ? Result<Edit>(Edit { std::move(*items) }) : Result<Edit>(items.error());
        } else {
            label = "Agent: move";
            auto items = parse_move(args);
            edit = items ? Result<Edit>(Edit { std::move(*items) }) : Result<Edit>(items.error());
        }
        // A call that does not parse stops here, before the editor opens a step, so it cannot
        // reach the scene or the history.
        if (!edit)
            return edit.error();
        auto [done, effects] = editor.edit(label, [&](Scene& s) { return apply(s, *edit, look, host); });
        return done;
    }
    // For calls expected to succeed. A refusal fails the test with its sentence but does not stop
    // it, and the empty reply then fails later comparisons too.
    std::string made(std::string_view tool, std::string_view text)
    {
        auto done = call(tool, text);
        EXPECT_TRUE(done) << (done ? "" : done.error().text());
        return done ? done->text : "";
    }
    // The mirror of made: an accepted call fails the test and shows its reply.
    std::string refused(std::string_view tool, std::string_view text)
    {
        auto done = call(tool, text);
        EXPECT_FALSE(done) << (done ? done->text : "");
        return done ? "" : done.error().text();
    }
    // Inserts directly, past the agent's parsing and checks, for nodes that a test needs in place
    // as the user's, such as terminal cards, panels and pen strokes.
    NodeId add(NodeKind kind, Rect rect)
    {
        return editor.edit("Add", [&](Scene& s) { return s.insert(std::move(kind), rect); }).first;
    }
    // The id must exist, as the result of the lookup is dereferenced at once.
    const Node& node(uint64_t id) { return *editor.scene.get(NodeId { id }); }

    input::Editor editor;
    FakeHost host;
    Look look;
};

TEST_F(AgentEdit, CreateWritesTextOnShapesAndRepliesLineByLine)
{
    std::string reply = made("create",
        R"({"items": [{"kind": "rect", "name": "box", "x": 0, "y": 0, "w": 200, "h": 100, "text": "Hi"},
                      {"kind": "ellipse", "x": 300, "y": 0, "w": 200, "h": 100, "text": "e"},
                      {"kind": "diamond", "x": 600, "y": 0, "w": 200, "h": 100, "text": "d"},
                      {"kind": "rect", "x": 900, "y": 0, "w": 30, "h": 100, "text": "r"}]})");
    // Each text is centred: y is (100 - 22) / 2 = 39. The width left for it depends on the shape:
    // the rect gives 200 - 2 × 8 = 184, the ellipse 140 and the diamond 100. The rect of width 30
    // would leave 14, so its text takes the least width of 24 and starts at 900 + (30 - 24) / 2 =
    // 903. The group numbers 3, 6, 9 and 12 are the ids skipped between the nodes.
    EXPECT_EQ(reply,
        "Made 8 nodes in one undo step:\n"
        "[1] rect x 0 y 0 w 200 h 100 stroke #8a93a6 2 name \"box\" group 3\n"
        "[2] text \"Hi\" x 8 y 39 w 184 h 22 size 16 center group 3 (written on [1])\n"
        "[4] ellipse x 300 y 0 w 200 h 100 stroke #8a93a6 2 group 6\n"
        "[5] text \"e\" x 330 y 39 w 140 h 22 size 16 center group 6 (written on [4])\n"
        "[7] diamond x 600 y 0 w 200 h 100 stroke #8a93a6 2 group 9\n"
        "[8] text \"d\" x 650 y 39 w 100 h 22 size 16 center group 9 (written on [7])\n"
        "[10] rect x 900 y 0 w 30 h 100 stroke #8a93a6 2 group 12\n"
        "[11] text \"r\" x 903 y 39 w 24 h 22 size 16 center group 12 (written on [10])\n");
    EXPECT_EQ(written_on(editor.scene, NodeId { 1 }), std::vector<NodeId> { NodeId { 2 } });
    EXPECT_TRUE(is_written(editor.scene, NodeId { 2 }));
    // Eight nodes from one call make a single undo step, so the user takes the whole drawing back
    // at once.
    ASSERT_EQ(editor.history.undo_steps().size(), 1u);
    EXPECT_EQ(editor.history.undo_steps().back().label, "Agent: draw");

    auto done = call("create", R"({"kind": "line", "x1": 100, "y1": 50, "x2": 20, "y2": 10})");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text, "Made 1 node in one undo step:\n[13] line from 100,50 to 20,10 stroke #8a93a6 2\n");
    const auto& line = node(13);
    // A line is stored as a box with flips: the ends 100,50 and 20,10 give the corner 20,10 and
    // the size 80 by 40. Both flips are set because the line starts at the right and at the
    // bottom.
    EXPECT_EQ(line.rect, (Rect { 20, 10, 80, 40 }));
    EXPECT_TRUE(line.kind.as<NodeKind::Shape>()->flip_x);
    EXPECT_TRUE(line.kind.as<NodeKind::Shape>()->flip_y);
    // The mark keeps the ends in the order of the call, which the box alone would lose.
    EXPECT_EQ(done->marks,
        (std::vector<Mark> { { Mark::Kind::Made, { NodeId { 13 } }, true, { 100, 50 }, { 20, 10 }, {} } }));
}

TEST_F(AgentEdit, ShapeTextSitsInTheShapesFrame)
{
    made("create", R"({"kind": "frame", "x": 0, "y": 0, "w": 800, "h": 600})");
    made("create", R"({"kind": "rect", "x": 100, "y": 100, "w": 200, "h": 100, "text": "inside"})");
    // The call names no frame: the rect lands in frame 1 because it lies inside it, and its text
    // follows it there.
    EXPECT_EQ(node(2).frame, NodeId { 1 });
    EXPECT_EQ(node(3).frame, NodeId { 1 });
    EXPECT_EQ(node(2).group, node(3).group);
}

TEST_F(AgentEdit, ConnectorsResolveNamesAfterEveryOtherItem)
{
    // The connector comes first in the call but is made last, so it gets id 3 and can refer to
    // names that are given after it.
    auto done = call("create", R"({"items": [
        {"kind": "connector", "from": "a", "to": "b", "route": "elbow"},
        {"kind": "note", "name": "a", "x": 0, "y": 0, "text": "first"},
        {"kind": "rect", "name": "b", "x": 400, "y": 0}]})");
    ASSERT_TRUE(done) << done.error().text();
    const auto* connector = node(3).kind.as<NodeKind::Connector>();
    ASSERT_TRUE(connector);
    EXPECT_EQ(connector->from.node, NodeId { 1 });
    EXPECT_EQ(connector->to.node, NodeId { 2 });
    EXPECT_EQ(connector->route, connector::Route::Elbow);
    // Compares just the first two lines of the reply, up to the second line break. The connector
    // leads although its id is the highest, so the reply keeps the order of the call, not that of
    // creation.
    EXPECT_EQ(done->text.substr(0, done->text.find('\n', done->text.find('\n') + 1)),
        "Made 3 nodes in one undo step:\n[3] connector [1] -> [2] elbow");
    EXPECT_TRUE(done->marks.front().path);

    // These kinds are put in by hand, to stand at the ends of the connectors tried below.
    NodeId pen = add(NodeKind::Ink { { { 0, 0 }, { 5, 5 } }, {} }, { 0, 300, 5, 5 });
    NodeId arrow = add(NodeKind::Shape { scene::ShapeKind::Arrow, {}, false, false }, { 0, 400, 50, 0 });
    NodeId terminal = add(NodeKind::Terminal { "claude", "/tmp" }, { 0, 500, 300, 200 });
    NodeId picture = add(NodeKind::Image { "/tmp/a.png" }, { 600, 500, 100, 100 });
    NodeId browser = add(NodeKind::Browser { "https://example.org" }, { 900, 500, 300, 200 });
    auto id = [](NodeId n) { return std::to_string(n.value); };
    // Pairs of a call and its exact refusal. The ids of the added nodes are spliced in between raw
    // strings, as unquoted JSON numbers: a number means a node on the canvas, a quoted string the
    // name of an item in the same call.
    const std::pair<std::string, std::string> refusals[] = {
        { R"({"kind": "connector", "from": 1, "to": 1})", "items[0] connects [1] to itself." },
        { R"({"kind": "connector", "from": 1, "to": )" + id(pen) + "}",
            "items[0].to is [" + id(pen)
                + "], a pen stroke: a connector is on a shape, a text, a note, a frame or a card." },
        { R"({"kind": "connector", "from": )" + id(arrow) + R"(, "to": 1})",
            "items[0].from is [" + id(arrow)
                + "], an arrow: a connector is on a shape, a text, a note, a frame or a card." },
        { R"({"kind": "connector", "from": 3, "to": 1})",
            "items[0].from is [3], a connector: a connector is on a shape, a text, a note, a frame or a "
            "card." },
        { R"({"kind": "connector", "from": 1, "to": )" + id(terminal) + "}",
            "items[0].to is [" + id(terminal)
                + "], a terminal card: what a terminal card is connected to is what the agent in it may "
                  "reach, so only "
                  "the user draws that connection." },
        { R"({"kind": "connector", "from": 1, "to": 999})",
            "items[0].to: There is no node [999]: canvas_describe has the ids." },
        { R"({"kind": "connector", "from": 1, "to": "ghost"})",
            "items[0].to is \"ghost\": no item of this call has that name." },
        { R"({"items": [{"kind": "note", "name": "n", "x": 0, "y": 0}, {"kind": "connector", "name": "n", "from": 1, "to": 2}]})",
            "items[1].name is \"n\", and so is an earlier item's." },
    };
    for (const auto& [text, sentence] : refusals) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refused("create", text), sentence);
    }
    // The counterpart of the terminal refusal: image and browser cards are accepted as ends, so
    // being a card is not in itself the obstacle.
    for (NodeId end : { picture, browser }) {
        SCOPED_TRACE(end.value);
        EXPECT_TRUE(call("create", R"({"kind": "connector", "from": 1, "to": )" + id(end) + "}"));
    }
}

TEST_F(AgentEdit, ARefusedCallLeavesSceneAndHistoryAlone)
{
    made("create", R"({"kind": "note", "x": 0, "y": 0, "text": "keep"})");
    Scene before = editor.scene.clone();
    size_t steps = editor.history.undo_steps().size();
    // In each call the first item is fine and the second is refused, so a change already made for
    // the first would show up in the checks below.
    const std::pair<std::string_view, std::string_view> calls[] = {
        { "create",
            R"({"items": [{"kind": "rect", "x": 0, "y": 0}, {"kind": "connector", "from": 1, "to": 77}]})" },
        { "update", R"({"items": [{"id": 1, "text": "changed"}, {"id": 42, "text": "x"}]})" },
        { "move", R"({"items": [{"id": 1, "dx": 50}, {"id": 1, "x": 2000000}]})" },
    };
    for (const auto& [tool, text] : calls) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(call(tool, text));
        // An equal count, together with each old node found equal under its id, leaves no room for
        // an added, lost or altered node.
        EXPECT_EQ(editor.scene.iter().size(), before.iter().size());
        for (const Node* n : before.iter())
            EXPECT_EQ(*editor.scene.get(n->id), *n);
        // The ids of a refused call are not used up, so the next node gets the number it would
        // have had anyway.
        EXPECT_EQ(editor.scene.next_id(), before.next_id());
        EXPECT_EQ(editor.history.undo_steps().size(), steps);
        // The recording of changes must be closed after a refusal as well, or later changes would
        // join the abandoned step.
        EXPECT_FALSE(editor.scene.recording());
    }
}

TEST_F(AgentEdit, CreateStopsAtFiveThousandNodes)
{
    // Filled in a single edit with notes that have no text, so each insertion adds exactly one
    // node.
    editor.edit("Fill", [](Scene& s) {
        for (int i = 0; i < 4990; ++i)
            s.insert(NodeKind::Note {}, { double(i), 0, 10, 10 });
    });
    auto items = [](int n) {
        std::string text = "{\"items\": [";
        for (int i = 0; i < n; ++i)
            text += std::string(i ? "," : "") + R"({"kind": "rect", "x": 0, "y": 0, "text": "two nodes"})";
        return text + "]}";
    };
    // The limit is weighed against the items of the call: 4990 + 11 is past 5000, 4990 + 10 is
    // not. The texts written on the ten rects come on top, which gives 4990 + 20 = 5010.
    EXPECT_EQ(refused("create", items(11)), "The canvas holds 4990 nodes: agents add none past 5000.");
    EXPECT_TRUE(call("create", items(10)));
    EXPECT_EQ(editor.scene.size(), 5010u);
}

TEST_F(AgentEdit, UpdateRefitsTextsAndRefusesWhatAKindDoesNotTake)
{
    made("create", R"({"items": [
        {"kind": "text", "x": 100, "y": 0, "text": "abcd"},
        {"kind": "text", "x": 100, "y": 100, "text": "abcd", "align": "right"},
        {"kind": "text", "x": 100, "y": 200, "w": 300, "text": "abcd"},
        {"kind": "rect", "x": 0, "y": 300, "w": 200, "h": 100, "text": "on"},
        {"kind": "ellipse", "x": 0, "y": 500}]})");
    // Fit width of "abcd" at 16: 4 × 8 + 2 = 34.
    ASSERT_EQ(node(1).rect, (Rect { 100, 0, 34, 22 }));
    made("update",
        R"({"items": [{"id": 1, "text": "abcdefgh"}, {"id": 2, "text": "abcdefgh"}, {"id": 3, "text": "abcdefgh"}]})");
    // Eight characters fit in 8 × 8 + 2 = 66. The left-aligned text keeps its left edge, and the
    // right-aligned one its right edge at 134, so it starts at 134 - 66 = 68. The third was given
    // a width and keeps it.
    EXPECT_EQ(node(1).rect, (Rect { 100, 0, 66, 22 }));
    EXPECT_EQ(node(2).rect, (Rect { 68, 100, 66, 22 }));
    EXPECT_EQ(node(3).rect, (Rect { 100, 200, 300, 22 }));

    // Text written on the rect keeps its width and stays centred as it grows.
    Rect on = node(5).rect;
    // The new text has 39 characters, which at 8 each do not fit in 184. Two lines make 2 × 22 =
    // 44, and centring gives y = 300 + (100 - 44) / 2 = 328.
    made("update", R"({"id": 5, "text": "a much longer text that needs two lines"})");
    EXPECT_EQ(node(5).rect.w, on.w);
    EXPECT_EQ(node(5).rect.h, 44);
    EXPECT_EQ(node(5).rect.y, 328);

    // The text seen on the rect is node 5, a node of its own, so the refusal points to the group
    // instead of passing the change on.
    EXPECT_EQ(refused("update", R"({"id": 4, "text": "x"})"),
        "[4] is a rect: it has no text. It takes: fill, stroke, stroke_width, radius, opacity, name, order. "
        "What is "
        "written on a shape is a text node of its own: the one in its group.");
    EXPECT_EQ(refused("update", R"({"id": 7, "radius": 3})"),
        "[7] is an ellipse: it has no radius. It takes: fill, stroke, stroke_width, opacity, name, order.");
    // White space alone counts as empty.
    EXPECT_EQ(refused("update", R"({"id": 1, "text": "  "})"), "[1]: a text is not left empty.");
    // The rect was made without a fill, so taking its stroke as well would leave nothing to see.
    EXPECT_EQ(refused("update", R"({"id": 4, "stroke": "none"})"),
        "[4]: a shape keeps its fill or its stroke: not both are \"none\".");
    EXPECT_EQ(node(4).kind.as<NodeKind::Shape>()->style.stroke, scene::DEFAULT_STROKE);

    NodeId panel = add(NodeKind::Panel { scene::PanelKind::Agent }, { 0, 900, 300, 200 });
    EXPECT_EQ(refused("update", R"({"id": )" + std::to_string(panel.value) + R"(, "name": "x"})"),
        "[" + std::to_string(panel.value)
            + "] is a card: how it looks and what it shows are the user's. canvas_move places it.");
    editor.edit("Lock", [](Scene& s) { s.update(NodeId { 7 }, [](Node& n) { n.locked = true; }); });
    EXPECT_EQ(refused("update", R"({"id": 7, "name": "x"})"),
        "[7] is locked: the user locked it, and only the user unlocks it.");
    // The node is held only while its id is in this set; it is cleared below so that later calls
    // are not refused for it.
    host.typing.insert(1);
    EXPECT_EQ(refused("update", R"({"id": 1, "name": "x"})"),
        "The user is typing in [1] right now: it is left alone.");
    host.typing.clear();

    // Two items for the same node are both applied, but the node is counted and listed once.
    auto done = call("update", R"({"items": [{"id": 4, "name": "card"}, {"id": 4, "order": "back"}]})");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->text,
        "Changed 1 node in one undo step:\n[4] rect x 0 y 300 w 200 h 100 stroke #8a93a6 2 name \"card\" "
        "group 6\n");
    // The mark's point is the centre of the rect: 0 + 200 / 2 and 300 + 100 / 2.
    EXPECT_EQ(done->marks,
        (std::vector<Mark> { { Mark::Kind::Changed, { NodeId { 4 } }, false, {}, {}, { 100, 350 } } }));
    // The first entry of the order is the rearmost node, which is where "back" puts it.
    EXPECT_EQ(editor.scene.z_order().begin()->second, NodeId { 4 });
}

TEST_F(AgentEdit, MoveCarriesGroupsButNotLockedOrHeldMembers)
{
    made("create",
        R"({"items": [{"kind": "rect", "x": 0, "y": 0}, {"kind": "rect", "x": 200, "y": 0}, {"kind": "rect", "x": 400, "y": 0}, {"kind": "rect", "x": 600, "y": 0}]})");
    // Grouping comes before the lock, and the four nodes share group 5, the next free id.
    editor.edit("Group", [](Scene& s) {
        const NodeId ids[] = { NodeId { 1 }, NodeId { 2 }, NodeId { 3 }, NodeId { 4 } };
        s.group(ids);
        s.update(NodeId { 2 }, [](Node& n) { n.locked = true; });
    });
    host.typing.insert(3);
    // Moving node 1 takes its group along, but the locked node 2 and node 3, where the user is
    // typing, stay behind without a refusal. Node 4 goes from 600 to 610.
    auto done = call("move", R"({"id": 1, "dx": 10, "dy": 5})");
    ASSERT_TRUE(done);
    EXPECT_EQ(node(1).rect.x, 10);
    EXPECT_EQ(node(2).rect.x, 200);
    EXPECT_EQ(node(3).rect.x, 400);
    EXPECT_EQ(node(4).rect.x, 610);
    // The reply names only the node that was asked for, although node 4 moved with it.
    EXPECT_EQ(done->text,
        "Moved 1 node in one undo step:\n[1] rect x 10 y 5 w 160 h 120 stroke #8a93a6 2 group 5\n");
    // The points are the node's centre before and after: a rect of the default 160 by 120 goes
    // from 80,60 to 90,65.
    EXPECT_EQ(done->marks,
        (std::vector<Mark> { { Mark::Kind::Moved, { NodeId { 1 } }, false, { 80, 60 }, { 90, 65 }, {} } }));

    // A move by nothing is accepted and still leaves a mark.
    auto still = call("move", R"({"id": 4, "dx": 0, "dy": 0})");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->marks.size(), 1u);
    // Named directly, the same two nodes are refused instead of passed over.
    EXPECT_EQ(refused("move", R"({"id": 2, "dx": 1})"),
        "[2] is locked: the user locked it, and only the user unlocks it.");
    EXPECT_EQ(
        refused("move", R"({"id": 3, "dx": 1})"), "The user is typing in [3] right now: it is left alone.");
}

TEST_F(AgentEdit, MoveResizesRelaysWrittenTextAndCheckTheLimits)
{
    made("create", R"({"items": [{"kind": "rect", "x": 0, "y": 0, "w": 200, "h": 100, "text": "t"},
                                 {"kind": "text", "x": 0, "y": 300, "text": "abc"},
                                 {"kind": "line", "x1": 0, "y1": 500, "x2": 100, "y2": 500}]})");
    made("move", R"({"id": 1, "w": 400, "h": 300})");
    // The written text is laid out anew for the larger rect: width 400 - 2 × 8 = 384 and y = (300
    // - 22) / 2 = 139.
    EXPECT_EQ(node(2).rect, (Rect { 8, 139, 384, 22 }));
    made("move", R"({"id": 4, "w": 8, "h": 900})");
    // Narrowed to 24, the least width; the height follows the text, not the given h.
    EXPECT_EQ(node(4).rect, (Rect { 0, 300, 24, 22 }));

    // With x1 still 0 and both ends at y 500, the line would be half a unit long, which already
    // counts as none.
    EXPECT_EQ(refused("move", R"({"id": 5, "x2": 0.5})"), "[5] would go from a point to itself.");
    // y1 is not given and stays 500, so the line runs from 100,500 to 0,400 and both flips are
    // set.
    made("move", R"({"id": 5, "x1": 100, "x2": 0, "y2": 400})");
    auto* line = node(5).kind.as<NodeKind::Shape>();
    EXPECT_TRUE(line->flip_x);
    EXPECT_TRUE(line->flip_y);
    EXPECT_EQ(node(5).rect, (Rect { 0, 400, 100, 100 }));
    EXPECT_EQ(refused("move", R"({"id": 1, "x1": 3})"),
        "[1] is a rect: x1, y1, x2 and y2 are a line's or an arrow's ends. It takes x, y, dx, dy, w, h.");
    // The limit itself is allowed: x 0 plus 1000000 passes, while y 999999 plus 2 does not. The
    // position is what counts, as a text 22 high at y 999999 already reaches past the limit.
    EXPECT_TRUE(call("move", R"({"id": 4, "dx": 1000000})"));
    EXPECT_EQ(node(4).rect.x, 1000000);
    EXPECT_TRUE(call("move", R"({"id": 4, "y": 999999})"));
    EXPECT_EQ(refused("move", R"({"id": 4, "dy": 2})"), "[4] would be farther than 1000000 from the origin.");
}

TEST_F(AgentEdit, MoveRefusesConnectorsAndMissingNodes)
{
    made("create",
        R"({"items": [{"kind": "note", "name": "a", "x": 0, "y": 0}, {"kind": "note", "name": "b", "x": 400, "y": 0}, {"kind": "connector", "from": "a", "to": "b"}]})");
    // A connector has no place of its own to shift, so the refusal names the nodes that would move
    // it.
    EXPECT_EQ(refused("move", R"({"id": 3, "dx": 1})"),
        "[3] is a connector: it follows the two nodes it is on. Move those.");
    EXPECT_EQ(
        refused("move", R"({"id": 30, "dx": 1})"), "There is no node [30]: canvas_describe has the ids.");
}

TEST_F(AgentEdit, MovingIntoAFrameReparents)
{
    made("create",
        R"({"items": [{"kind": "frame", "x": 0, "y": 0, "w": 500, "h": 500}, {"kind": "note", "x": 1000, "y": 0}]})");
    // The frame follows from where the note ends up: inside the 500 by 500 frame it joins it, and
    // at x 1000 it belongs to none again.
    made("move", R"({"id": 2, "x": 100, "y": 100})");
    EXPECT_EQ(node(2).frame, NodeId { 1 });
    made("move", R"({"id": 2, "x": 1000, "y": 100})");
    EXPECT_FALSE(node(2).frame);
}

} // namespace
} // namespace orvilan_canvas_core::agent
