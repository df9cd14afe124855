/*
 * Checks how a scene handles frames, stacking order, groups, moving and resizing. Each test builds
 * its own small scene, in which new nodes get ids from 1 upwards and each lands on top of the
 * earlier ones, so the order of insertion is also the first stacking order. A node stores its
 * frame and its group itself, and frames may lie inside frames. Operations on a frame therefore
 * have to follow these links to reach its contents, and the tests compare the resulting order of
 * ids.
 */
#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::scene {
namespace {

NodeKind plain_note()
{
    return NodeKind::Note {};
}
NodeKind plain_frame()
{
    return NodeKind::Frame {};
}

// Each id must be in the scene, because the result of `get` is used without a check.
std::vector<std::string> keys_of(const Scene& scene, const std::vector<NodeId>& ids)
{
    std::vector<std::string> keys;
    for (NodeId id : ids)
        keys.push_back(scene.get(id)->z.text());
    return keys;
}

TEST(SetFrame, RefusesNonFramesSelfAndCycles)
{
    Scene scene;
    NodeId f = scene.insert(plain_frame(), { 0, 0, 1000, 1000 });
    NodeId g = scene.insert(plain_frame(), { 100, 100, 500, 500 });
    NodeId n = scene.insert(plain_note(), { 200, 200, 10, 10 });
    // The result tells whether a change was stored, so a refused request and a request that
    // changes nothing both give false.
    EXPECT_TRUE(scene.set_frame(g, f));
    EXPECT_FALSE(scene.set_frame(f, g)); // g lies inside f
    EXPECT_FALSE(scene.set_frame(f, f));
    EXPECT_FALSE(scene.set_frame(g, n)); // not a frame
    // Unknown ids are refused on either side, as frame and as node.
    EXPECT_FALSE(scene.set_frame(n, NodeId { 77 }));
    EXPECT_FALSE(scene.set_frame(NodeId { 77 }, f));
    EXPECT_TRUE(scene.set_frame(n, g));
    EXPECT_FALSE(scene.set_frame(n, g)); // already there: nothing stored
    // An empty frame takes the node out again, and the frame's list of children follows.
    EXPECT_TRUE(scene.set_frame(n, std::nullopt));
    EXPECT_TRUE(scene.children(g).empty());
}

TEST(SettleIntoFrames, NodesJoinTheFrameUnderTheirCentre)
{
    Scene scene;
    NodeId f = scene.insert(plain_frame(), { 0, 0, 100, 100 });
    // The centre lies exactly on the frame's right edge.
    NodeId edge = scene.insert(plain_note(), { 90, 40, 20, 20 });
    scene.settle_into_frames(edge);
    // The centre is at 90 + 10 = 100, which is also the frame's right edge, so the edge counts as
    // inside.
    EXPECT_EQ(scene.get(edge)->frame, f);
    // Outside every frame: the old frame stays.
    scene.update(edge, [](Node& n) { n.rect.x = 5000; });
    scene.settle_into_frames(edge);
    EXPECT_EQ(scene.get(edge)->frame, f);
}

TEST(SettleIntoFrames, ANewFrameTakesInWhatItCovers)
{
    Scene scene;
    NodeId other_frame = scene.insert(plain_frame(), { 600, 0, 200, 200 });
    NodeId held = scene.insert(plain_note(), { 610, 10, 10, 10 });
    scene.set_frame(held, other_frame);
    NodeId a = scene.insert(plain_note(), { 10, 10, 10, 10 });
    NodeId b = scene.insert(plain_note(), { 50, 10, 10, 10 });
    NodeId c = scene.insert(plain_note(), { 90, 10, 10, 10 });
    // Spans 390 to 440 and so sticks out past the new frame's right edge at 400. Its centre at 415
    // lies outside too.
    NodeId partly = scene.insert(plain_note(), { 390, 10, 50, 10 });
    NodeId f = scene.insert(plain_frame(), { 0, 0, 400, 400 });
    // Keep `held` inside the new frame's box too, to show that a framed node stays put.
    scene.update(held, [](Node& n) { n.rect.x = 300; });
    scene.settle_into_frames(f);
    for (NodeId inside : { a, b, c })
        EXPECT_EQ(scene.get(inside)->frame, f);
    EXPECT_EQ(scene.get(partly)->frame, std::nullopt);
    EXPECT_EQ(scene.get(held)->frame, other_frame);
    // The frame sits just below the lowest node it took in.
    auto order = scene.ids_by_z();
    // An id that is missing would give the size of the list, not an error.
    auto position = [&](NodeId id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    // The frame was inserted above the three notes, so settling has to move it down to just below
    // `a`, the lowest of them.
    EXPECT_EQ(position(f) + 1, position(a));
}

TEST(Stacking, BringToFrontTakesFrameContentsAlong)
{
    Scene scene;
    NodeId f = scene.insert(plain_frame(), { 0, 0, 500, 500 });
    NodeId inside = scene.insert(plain_note(), { 10, 10, 10, 10 });
    scene.set_frame(inside, f);
    NodeId other = scene.insert(plain_note(), { 600, 0, 10, 10 });
    const NodeId ids[] = { f };
    EXPECT_TRUE(scene.bring_to_front(ids));
    // The frame stays below its contents while both pass `other`.
    EXPECT_EQ(scene.ids_by_z(), (std::vector<NodeId> { other, f, inside }));
    // False means that the order already was as asked. The same holds for sending the lowest node
    // to the back.
    EXPECT_FALSE(scene.bring_to_front(ids));
    const NodeId bottom[] = { other };
    EXPECT_FALSE(scene.send_to_back(bottom));
    const NodeId inner[] = { inside };
    // The link works one way only: moving a node inside a frame does not take the frame along, so
    // the node may end up below it.
    EXPECT_TRUE(scene.send_to_back(inner));
    EXPECT_EQ(scene.ids_by_z().front(), inside);
}

TEST(Stacking, OneStepMovesPastTheNextNodeOfTheSameClass)
{
    Scene scene;
    NodeId f1 = scene.insert(plain_frame(), { 0, 0, 100, 100 });
    NodeId n1 = scene.insert(plain_note(), { 0, 0, 10, 10 });
    NodeId f2 = scene.insert(plain_frame(), { 0, 0, 100, 100 });
    NodeId n2 = scene.insert(plain_note(), { 0, 0, 10, 10 });
    // Frames and notes step separately. `f1` looks for the next frame above, `f2`, and lands just
    // over it, passing `n1` on the way without that counting as a step.
    const NodeId forward[] = { f1 };
    EXPECT_TRUE(scene.bring_forward(forward));
    EXPECT_EQ(scene.ids_by_z(), (std::vector<NodeId> { n1, f2, f1, n2 }));
    // The next note below `n2` is `n1`, so one step passes both frames as well.
    const NodeId backward[] = { n2 };
    EXPECT_TRUE(scene.send_backward(backward));
    EXPECT_EQ(scene.ids_by_z(), (std::vector<NodeId> { n2, n1, f2, f1 }));
    // Nothing of its class above: stays.
    EXPECT_FALSE(scene.bring_forward(forward));
    // Only moved nodes get new keys. `f1` went between "a2" and "a3" and got "a2V"; `n2` went
    // below "a1" and took "a0", which `f1` had left free.
    EXPECT_EQ(keys_of(scene, { n2, n1, f2, f1 }), (std::vector<std::string> { "a0", "a1", "a2", "a2V" }));
}

TEST(Stacking, SelectionKeepsItsOrderWhenStepping)
{
    Scene scene;
    NodeId a = scene.insert(plain_note(), {});
    NodeId b = scene.insert(plain_note(), {});
    NodeId c = scene.insert(plain_note(), {});
    NodeId d = scene.insert(plain_note(), {});
    const NodeId selected[] = { a, b };
    EXPECT_TRUE(scene.bring_forward(selected));
    // Both move past `c`, the first node above that is not selected. Stepping them one at a time
    // past any neighbour would have let `a` pass `b`.
    EXPECT_EQ(scene.ids_by_z(), (std::vector<NodeId> { c, a, b, d }));
}

TEST(Group, MergesGroupsAndClosesRanks)
{
    Scene scene;
    NodeId a = scene.insert(plain_note(), {});
    NodeId x = scene.insert(plain_note(), {});
    NodeId b = scene.insert(plain_note(), {});
    NodeId y = scene.insert(plain_note(), {});
    NodeId c = scene.insert(plain_note(), {});
    const NodeId single[] = { a };
    // A group needs at least two nodes.
    EXPECT_EQ(scene.group(single), std::nullopt);
    const NodeId pair[] = { a, b };
    auto first = scene.group(pair);
    ASSERT_TRUE(first);
    // Groups draw from the same counter as nodes: the five notes took 1 to 5, so the group gets 6.
    EXPECT_EQ(first->value, 6u);
    EXPECT_EQ(scene.next_id(), 7u);
    // Members lie together just under the former topmost member, in their old order.
    EXPECT_EQ(scene.ids_by_z(), (std::vector<NodeId> { x, a, b, y, c }));
    // Grouping one member with another node takes the whole group into a new one.
    const NodeId more[] = { c, b };
    auto second = scene.group(more);
    ASSERT_TRUE(second);
    EXPECT_EQ(scene.group_members(*second), (std::vector<NodeId> { a, b, c }));
    // The former topmost member is now `c`, so `a` and `b` rise past `y` to lie directly below it.
    EXPECT_EQ(scene.ids_by_z(), (std::vector<NodeId> { x, y, a, b, c }));
    const NodeId one[] = { a };
    // Naming one member dissolves the whole group. The second call finds no group left and returns
    // false.
    EXPECT_TRUE(scene.ungroup(one));
    for (NodeId id : { a, b, c })
        EXPECT_EQ(scene.get(id)->group, std::nullopt);
    EXPECT_FALSE(scene.ungroup(one));
}

TEST(Group, NeverTakesAGroupIdThatNodesCarry)
{
    // As a hand-edited document may have it: group 7 on nodes 1 and 2, while the counter gives 7 next.
    std::vector<Node> nodes;
    for (uint64_t id = 1; id <= 6; ++id) {
        Node node;
        node.id = NodeId { id };
        node.kind = plain_note();
        if (id <= 2)
            node.group = GroupId { 7 };
        nodes.push_back(node);
    }
    const std::vector<NodeId> loaded_group { NodeId { 1 }, NodeId { 2 } };
    const NodeId first_pair[] = { NodeId { 3 }, NodeId { 4 } };
    const NodeId second_pair[] = { NodeId { 5 }, NodeId { 6 } };

    auto [scene, repairs] = Scene::from_nodes(nodes, 1);
    // The given counter of 1 is raised past the largest node id, 6. The rest of the test depends
    // on it standing at 7, the number the loaded group already uses.
    ASSERT_EQ(scene.next_id(), 7u);
    auto fresh = scene.group(first_pair);
    ASSERT_TRUE(fresh);
    // If the new group had been given 7, nodes 1 and 2 would be listed here as well.
    EXPECT_EQ(scene.group_members(*fresh), (std::vector<NodeId> { NodeId { 3 }, NodeId { 4 } }));
    EXPECT_EQ(scene.group_members(GroupId { 7 }), loaded_group);
    EXPECT_EQ(scene.next_id(), 8u);

    // A counter run out at the largest id must not hand the same group id out twice.
    constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
    Node last;
    last.id = NodeId { LARGEST };
    last.kind = plain_note();
    nodes.push_back(last);
    auto [full, full_repairs] = Scene::from_nodes(nodes, 1);
    // Adding 1 to the largest id would wrap around to 0, so the counter stays where it is.
    ASSERT_EQ(full.next_id(), LARGEST);
    auto one = full.group(first_pair);
    auto two = full.group(second_pair);
    ASSERT_TRUE(one && two);
    // The counter cannot move between the two calls, so it cannot be what tells the groups apart.
    // Each new id must differ from those in use.
    EXPECT_NE(*one, *two);
    EXPECT_EQ(full.group_members(*one), (std::vector<NodeId> { NodeId { 3 }, NodeId { 4 } }));
    EXPECT_EQ(full.group_members(*two), (std::vector<NodeId> { NodeId { 5 }, NodeId { 6 } }));
    EXPECT_EQ(full.group_members(GroupId { 7 }), loaded_group);
    EXPECT_EQ(full.next_id(), LARGEST);
}

TEST(MoveBy, FramesCarryEverythingInside)
{
    Scene scene;
    NodeId outer = scene.insert(plain_frame(), { 0, 0, 1000, 1000 });
    NodeId inner = scene.insert(plain_frame(), { 100, 100, 500, 500 });
    NodeId deep = scene.insert(plain_note(), { 200, 200, 10, 10 });
    NodeId outside = scene.insert(plain_note(), { 2000, 0, 10, 10 });
    scene.set_frame(inner, outer);
    scene.set_frame(deep, inner);
    NodeId line = *scene.connect({ deep }, { outside }, connector::Route::Straight);
    // A copy, since the connector's rect is compared after the scene has changed.
    Rect line_before = scene.get(line)->rect;
    const NodeId ids[] = { outer };
    auto moved = scene.move_by(ids, 10, 20);
    // Lists the frame and what lies inside it, at any depth. The connector is not listed, although
    // its rect changes because one of its ends has moved.
    EXPECT_EQ(moved, (std::vector<NodeId> { outer, inner, deep }));
    EXPECT_EQ(scene.get(deep)->rect, (Rect { 210, 220, 10, 10 }));
    EXPECT_NE(scene.get(line)->rect, line_before);
    // A shift of zero and one that is not finite move nothing, so the list is empty.
    EXPECT_TRUE(scene.move_by(ids, 0, 0).empty());
    EXPECT_TRUE(scene.move_by(ids, std::numeric_limits<double>::infinity(), 0).empty());
}

TEST(Resize, NormalisesAndScalesInk)
{
    Scene scene;
    NodeId n = scene.insert(plain_note(), { 100, 0, 50, 50 });
    // A negative width means that the box extends to the left: from 100 by -40 gives x = 60 and
    // width 40.
    EXPECT_TRUE(scene.resize(n, { 100, 0, -40, 30 }));
    EXPECT_EQ(scene.get(n)->rect, (Rect { 60, 0, 40, 30 }));
    NodeId ink = scene.insert(NodeKind::Ink { { { 0, 0 }, { 10, 20 } }, {} }, { 0, 0, 10, 20 });
    // Ink points scale with the box, each axis by itself: 20 / 10 doubles x and 10 / 20 halves y,
    // so (10, 20) becomes (20, 10).
    EXPECT_TRUE(scene.resize(ink, { 0, 0, 20, 10 }));
    EXPECT_EQ(scene.get(ink)->kind.as<NodeKind::Ink>()->points, (std::vector<V2> { { 0, 0 }, { 20, 10 } }));
    EXPECT_FALSE(scene.resize(ink, { 0, 0, std::numeric_limits<double>::quiet_NaN(), 1 }));
}

TEST(Bounds, UnionOfBoxes)
{
    Scene scene;
    EXPECT_EQ(scene.bounds(), std::nullopt);
    NodeId a = scene.insert(plain_note(), { 0, 0, 10, 10 });
    NodeId b = scene.insert(plain_note(), { -5, 20, 10, 10 });
    // Across, the boxes span -5 to 10, which is 15 wide; downwards 0 to 30.
    EXPECT_EQ(scene.bounds(), (Rect { -5, 0, 15, 30 }));
    // The unknown id is passed over and does not affect the result.
    const NodeId only[] = { a, NodeId { 99 } };
    EXPECT_EQ(scene.bounds_of(only), (Rect { 0, 0, 10, 10 }));
    scene.select(b);
    EXPECT_EQ(scene.selection_bounds(), (Rect { -5, 20, 10, 10 }));
}

TEST(InSelectedFrame, WalksUpTheFrameChain)
{
    Scene scene;
    NodeId outer = scene.insert(plain_frame(), { 0, 0, 1000, 1000 });
    NodeId inner = scene.insert(plain_frame(), { 0, 0, 500, 500 });
    NodeId n = scene.insert(plain_note(), { 0, 0, 10, 10 });
    scene.set_frame(inner, outer);
    scene.set_frame(n, inner);
    EXPECT_FALSE(scene.in_selected_frame(n));
    scene.select(outer);
    // Only the outermost frame is selected, so the search has to go on past `inner`.
    EXPECT_TRUE(scene.in_selected_frame(n));
    // Being selected itself is not enough: the question is about the frames above a node.
    EXPECT_FALSE(scene.in_selected_frame(outer));
}

TEST(WithDescendantsAndGroups, ListEachOnceInOrder)
{
    Scene scene;
    NodeId f = scene.insert(plain_frame(), { 0, 0, 1000, 1000 });
    NodeId g = scene.insert(plain_frame(), { 0, 0, 500, 500 });
    NodeId n = scene.insert(plain_note(), {});
    NodeId m = scene.insert(plain_note(), {});
    scene.set_frame(g, f);
    scene.set_frame(n, g);
    scene.set_frame(m, f);
    // Direct children come first, then the next level. `n` therefore follows `m`, although it was
    // inserted earlier.
    EXPECT_EQ(scene.descendants(f), (std::vector<NodeId> { g, m, n }));
    const NodeId ids[] = { n, f, NodeId { 99 } };
    // `n` keeps its place from the request and is not repeated when the frame brings in its
    // contents. The unknown id 99 is dropped.
    EXPECT_EQ(scene.with_descendants(ids), (std::vector<NodeId> { n, f, g, m }));
    const NodeId pair[] = { n, m };
    scene.group(pair);
    const NodeId one[] = { m };
    // The requested node comes first, followed by the rest of its group.
    EXPECT_EQ(scene.with_groups(one), (std::vector<NodeId> { m, n }));
}

} // namespace
} // namespace orvilan_canvas_core::scene
