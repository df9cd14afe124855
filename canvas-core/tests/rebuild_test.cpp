/*
 * Exercises Scene::from_nodes, which turns a loose list of nodes into a consistent scene and
 * reports its repairs: nodes it dropped, frame links it cut and stacking keys it replaced. Each
 * test feeds it a list with one sort of fault and checks both the scene and the report. The
 * helpers at the top build the nodes directly, because Scene's own editing methods would not let
 * such faults arise in the same way.
 */
#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::scene {
namespace {

// Builds a node without a scene. The key text must be valid, as the parse result is dereferenced
// unchecked. Nodes made without a key all share "a0", so lists of several nodes also get fresh
// keys, which matters only to the test that counts them.
Node make(uint64_t id, NodeKind kind, Rect rect = { 0, 0, 10, 10 }, std::string_view z = "a0")
{
    Node node;
    node.id = NodeId { id };
    node.kind = std::move(kind);
    node.rect = rect;
    node.z = *ZKey::parse(z);
    return node;
}

// The box is left empty, because from_nodes works it out from the two ends.
Node connector(uint64_t id, uint64_t from, uint64_t to)
{
    return make(id, NodeKind::Connector { { NodeId { from } }, { NodeId { to } } }, {});
}

// Keeps the order of the input, so tests can check the order of dropped nodes too.
std::vector<uint64_t> ids_of(const std::vector<Node>& nodes)
{
    std::vector<uint64_t> ids;
    for (const Node& n : nodes)
        ids.push_back(n.id.value);
    return ids;
}

TEST(FromNodes, AdmissionKeepsTheFirstGoodNodeOfAnId)
{
    Node bad = make(7, NodeKind::Note { "bad" }, { 0, 0, std::numeric_limits<double>::infinity(), 1 });
    Node good = make(7, NodeKind::Note { "good" });
    Node again = make(7, NodeKind::Note { "again" });
    Node mirrored = make(8, NodeKind::Note {}, { 100, 0, -20, 5 });
    // The first node 7 is dropped for its infinite width and does not claim the id, so "good" gets
    // in and "again" is the duplicate. Node 8 is mended rather than dropped: 100 with width -20
    // becomes 80 with width 20.
    auto [scene, repairs] = Scene::from_nodes({ bad, good, again, mirrored }, 1);
    EXPECT_EQ(scene.get(NodeId { 7 })->kind.as<NodeKind::Note>()->text, "good");
    EXPECT_EQ(ids_of(repairs.dropped), (std::vector<uint64_t> { 7, 7 }));
    EXPECT_EQ(repairs.dropped[0].kind.as<NodeKind::Note>()->text, "bad");
    EXPECT_EQ(scene.get(NodeId { 8 })->rect, (Rect { 80, 0, 20, 5 }));
}

TEST(FromNodes, ConnectorsNeedTwoEndsThatCanCarryThem)
{
    // Connectors 11 and 12 come before nodes 3 and 4, which they name, so the ends have to be
    // judged against the whole list. Connector 14 fails although its end 13 is admitted, since a
    // connector cannot carry another.
    std::vector<Node> nodes {
        make(1, NodeKind::Note {}, { 0, 0, 100, 100 }), connector(10, 1, 99), // missing end
        make(2, NodeKind::Note {}, { 300, 0, 100, 100 }), connector(11, 1, 3), // pen stroke
        make(3, NodeKind::Ink {}), connector(12, 4, 1), // arrow
        make(4, NodeKind::Shape { ShapeKind::Arrow }), connector(13, 1, 2), // admitted
        connector(14, 13, 1), // another connector
        connector(15, 2, 2), // both ends on one note
    };
    auto [scene, repairs] = Scene::from_nodes(nodes, 1);
    EXPECT_EQ(ids_of(repairs.dropped), (std::vector<uint64_t> { 10, 11, 12, 14 }));
    // The line joins the facing edges at 100 and 300 with a gap of 6 at both ends: 106 to 294,
    // hence a box 188 wide and 0 high.
    EXPECT_EQ(*scene.connector_points(NodeId { 13 }), (std::vector<V2> { { 106, 50 }, { 294, 50 } }));
    EXPECT_EQ(scene.get(NodeId { 13 })->rect, (Rect { 106, 50, 188, 0 }));
    // With both ends on one note the line shrinks to the centre of that note, given twice.
    EXPECT_EQ(*scene.connector_points(NodeId { 15 }), (std::vector<V2> { { 350, 50 }, { 350, 50 } }));
    // Connector 15 touches note 2 with both ends but is listed once.
    EXPECT_EQ(scene.connectors_of(NodeId { 2 }), (std::vector<NodeId> { NodeId { 13 }, NodeId { 15 } }));
}

TEST(FromNodes, BadFrameLinksAreCut)
{
    auto framed = [](uint64_t id, NodeKind kind, uint64_t frame) {
        Node node = make(id, std::move(kind));
        node.frame = NodeId { frame };
        return node;
    };
    std::vector<Node> nodes {
        framed(1, NodeKind::Note {}, 1), // itself
        framed(2, NodeKind::Note {}, 99), // missing
        framed(3, NodeKind::Note {}, 4), // not a frame
        make(4, NodeKind::Note {}), framed(5, NodeKind::Frame {}, 7), // 5 and 7 hold each other
        framed(7, NodeKind::Frame {}, 5), framed(8, NodeKind::Note {}, 7), // inside the loop, kept
    };
    auto [scene, repairs] = Scene::from_nodes(nodes, 1);
    // One link each for 1, 2 and 3, and one for the loop. Cutting the link of 5 is enough to open
    // it, so 7 stays in 5 and 8 stays in 7.
    EXPECT_EQ(repairs.unframed, 4u);
    for (uint64_t id : { 1, 2, 3, 5 })
        EXPECT_EQ(scene.get(NodeId { id })->frame, std::nullopt) << id;
    EXPECT_EQ(scene.get(NodeId { 7 })->frame, NodeId { 5 });
    EXPECT_EQ(scene.get(NodeId { 8 })->frame, NodeId { 7 });
    EXPECT_EQ(scene.descendants(NodeId { 5 }), (std::vector<NodeId> { NodeId { 7 }, NodeId { 8 } }));
}

TEST(FromNodes, ClashingKeysGetFreshOnesInLoadedOrder)
{
    struct Case {
        std::vector<std::pair<uint64_t, std::string_view>> keys;
        std::vector<std::string> expected;
        uint64_t rekeyed;
    };
    // Keys are handed in by list order, while the expected ones are listed by id. In the second
    // row node 2 has to fit between "a0" and "a1", which gives "a0V". In the third the list runs
    // 3, 1, 2, so node 2 clashes with node 1 and moves to "a2". The last row is out of order but
    // has no clash, so nothing changes.
    const Case cases[] = {
        { { { 1, "a0" }, { 2, "a0" }, { 3, "a0" } }, { "a0", "a1", "a2" }, 2 },
        { { { 1, "a0" }, { 2, "a0" }, { 3, "a1" } }, { "a0", "a0V", "a1" }, 1 },
        { { { 3, "a0" }, { 1, "a1" }, { 2, "a1" } }, { "a1", "a2", "a0" }, 1 },
        { { { 1, "a5" }, { 2, "a3" } }, { "a5", "a3" }, 0 },
    };
    for (const Case& c : cases) {
        std::vector<Node> nodes;
        for (auto [id, key] : c.keys)
            nodes.push_back(make(id, NodeKind::Note {}, { 0, 0, 1, 1 }, key));
        auto [scene, repairs] = Scene::from_nodes(nodes, 1);
        std::vector<std::string> keys;
        // The ids in each row are exactly 1 to n, so this finds every node.
        for (uint64_t id = 1; id <= nodes.size(); ++id)
            keys.push_back(scene.get(NodeId { id })->z.text());
        EXPECT_EQ(keys, c.expected);
        EXPECT_EQ(repairs.rekeyed, c.rekeyed);
    }
}

TEST(FromNodes, NextIdCoversEveryInputId)
{
    struct Case {
        std::vector<uint64_t> ids;
        uint64_t saved, expected;
    };
    // The result is the larger of the saved counter and the highest id plus one, and at least 1.
    // The last row cannot add one without wrapping to 0, so it stays at the largest value.
    const Case cases[] = {
        { { 1, 10 }, 3, 11 },
        { { 1, 10 }, 50, 50 },
        { {}, 0, 1 },
        { { std::numeric_limits<uint64_t>::max() }, 1, std::numeric_limits<uint64_t>::max() },
    };
    for (const Case& c : cases) {
        std::vector<Node> nodes;
        for (uint64_t id : c.ids)
            nodes.push_back(make(id, NodeKind::Note {}));
        EXPECT_EQ(Scene::from_nodes(nodes, c.saved).first.next_id(), c.expected);
    }
    // A set-aside node still reserves its id.
    std::vector<Node> nodes { make(10, NodeKind::Note {}), connector(99, 10, 50) };
    auto [scene, repairs] = Scene::from_nodes(nodes, 1);
    EXPECT_EQ(repairs.dropped.size(), 1u);
    EXPECT_EQ(scene.next_id(), 100u);
    // Loading is not an edit: the scene starts at revision 0 with nothing selected and nothing
    // recorded.
    EXPECT_EQ(scene.revision(), 0u);
    EXPECT_TRUE(scene.selection().empty());
    EXPECT_FALSE(scene.recording());
}

} // namespace
} // namespace orvilan_canvas_core::scene
