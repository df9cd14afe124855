/*
 * Exercises the edits a Scene offers: inserting, connecting, framing, grouping, updating, removing
 * and selecting nodes. The edits share some state that has to stay in step: the revision counter,
 * the next id, the selection, the connector index and the recording that begin opens and rollback
 * undoes. Most tests make a few edits and then check that state as well as the nodes. A returned
 * bool tells whether anything changed, and calls that change nothing are tested along with those
 * that do.
 */
#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>
#include <limits>

namespace orvilan_canvas_core::scene {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

NodeKind note()
{
    return NodeKind::Note { "n" };
}
NodeKind frame()
{
    return NodeKind::Frame { "f" };
}

TEST(SceneInsert, IdsKeysAndNormalisedBoxes)
{
    Scene scene;
    NodeId first = scene.insert(note(), { 0, 0, 10, 10 });
    EXPECT_EQ(first, NodeId { 1 });
    EXPECT_EQ(scene.get(first)->z.text(), "a0");
    NodeId second = scene.insert(note(), { 100, 0, -50, 10 });
    EXPECT_EQ(second, NodeId { 2 });
    EXPECT_EQ(scene.get(second)->z.text(), "a1");
    // A width of -50 from 100 is stored as 50 to 100, so stored sizes are not negative.
    EXPECT_EQ(scene.get(second)->rect, (Rect { 50, 0, 50, 10 }));
    // A box with a NaN in it does not stop the insert; the node gets an empty box at the origin,
    // and its finite values are discarded too.
    NodeId bad = scene.insert(note(), { 5, 5, NaN, 5 });
    EXPECT_EQ(scene.get(bad)->rect, (Rect {}));
    // Each of the three inserts counts as one revision.
    EXPECT_EQ(scene.revision(), 3u);
    EXPECT_EQ(scene.next_id(), 4u);

    // A node inserted while a frame is topmost lies above it.
    NodeId f = scene.insert(frame(), { 0, 0, 100, 100 });
    NodeId top = scene.insert(note(), { 0, 0, 10, 10 });
    // The list runs from bottom to top, so its last entry is the topmost node.
    EXPECT_EQ(scene.ids_by_z().back(), top);
    EXPECT_LT(scene.get(f)->z, scene.get(top)->z);

    // Iteration is in ascending id, whatever the map does.
    std::vector<NodeId> seen;
    for (const Node* node : scene.iter())
        seen.push_back(node->id);
    EXPECT_EQ(
        seen, (std::vector<NodeId> { NodeId { 1 }, NodeId { 2 }, NodeId { 3 }, NodeId { 4 }, NodeId { 5 } }));
}

TEST(SceneInsert, NeverReplacesANodeWhenTheCounterRunsOut)
{
    constexpr uint64_t LARGEST = std::numeric_limits<uint64_t>::max();
    Node last;
    last.id = NodeId { LARGEST };
    last.kind = NodeKind::Note { "last" };
    Node first = last;
    first.id = NodeId { 1 };
    auto [scene, repairs] = Scene::from_nodes({ first, last }, 1);
    // The counter cannot go past the largest value, so it now points at an id that is taken.
    EXPECT_EQ(scene.next_id(), LARGEST);
    // Using the counter as it stands would overwrite the last node. The insert looks for a free id
    // instead and finds 2, as 1 is in use.
    NodeId added = scene.insert(note(), { 0, 0, 1, 1 });
    EXPECT_EQ(added, NodeId { 2 });
    EXPECT_EQ(scene.get(NodeId { LARGEST })->kind.as<NodeKind::Note>()->text, "last");
    EXPECT_EQ(scene.size(), 3u);
}

TEST(SceneRemove, FramesHandTheirChildrenUp)
{
    Scene scene;
    NodeId outer = scene.insert(frame(), { 0, 0, 1000, 1000 });
    NodeId inner = scene.insert(frame(), { 100, 100, 500, 500 });
    NodeId child = scene.insert(note(), { 200, 200, 10, 10 });
    // The nesting is built by set_frame, not by the overlapping boxes, so these two calls must
    // succeed for the rest to mean anything.
    ASSERT_TRUE(scene.set_frame(inner, outer));
    ASSERT_TRUE(scene.set_frame(child, inner));
    EXPECT_TRUE(scene.remove(inner));
    // The child moves to the frame that held the removed one. When that goes as well, there is no
    // frame left above it and the link is cleared.
    EXPECT_EQ(scene.get(child)->frame, outer);
    EXPECT_EQ(scene.children(outer), std::vector<NodeId> { child });
    EXPECT_TRUE(scene.remove(outer));
    EXPECT_EQ(scene.get(child)->frame, std::nullopt);
    EXPECT_FALSE(scene.remove(outer));
}

TEST(SceneRemove, TakesAttachedConnectorsAndRecordsEveryNode)
{
    Scene scene;
    NodeId a = scene.insert(note(), { 0, 0, 100, 100 });
    NodeId b = scene.insert(note(), { 300, 0, 100, 100 });
    NodeId c = scene.insert(note(), { 0, 300, 100, 100 });
    NodeId ab = *scene.connect({ a }, { b }, connector::Route::Straight);
    NodeId ac = *scene.connect({ a }, { c }, connector::Route::Elbow);
    // Recording starts only after the setup, so the inserts and connections above are not part of
    // it.
    scene.begin("Delete");
    EXPECT_TRUE(scene.remove(a));
    EXPECT_FALSE(scene.get(ab));
    EXPECT_FALSE(scene.get(ac));
    EXPECT_TRUE(scene.get(b));
    const auto& recording = *scene.recording();
    // Connectors are recorded ahead of the node they hang on, so ab and ac come before a.
    EXPECT_EQ(recording.order, (std::vector<NodeId> { ab, ac, a }));
    // The index of the surviving end is updated too; otherwise b would still name a connector that
    // is gone.
    EXPECT_TRUE(scene.connectors_of(b).empty());
}

TEST(SceneRemove, AGroupNeverKeepsOneMember)
{
    Scene scene;
    NodeId a = scene.insert(note(), { 0, 0, 10, 10 });
    NodeId b = scene.insert(note(), { 20, 0, 10, 10 });
    const NodeId both[] = { a, b };
    ASSERT_TRUE(scene.group(both));
    // A group needs two members. Taking one away dissolves it, so b loses its group as well.
    scene.remove(a);
    EXPECT_EQ(scene.get(b)->group, std::nullopt);
}

TEST(SceneUpdate, KeepsIdFrameAndFiniteBox)
{
    Scene scene;
    NodeId id = scene.insert(note(), { 0, 0, 10, 10 });
    uint64_t revision = scene.revision();
    scene.begin("Edit");
    // For an absent id the closure is not run at all, and the recording gets no entry.
    EXPECT_FALSE(scene.update(NodeId { 99 }, [](Node&) { ADD_FAILURE() << "ran for an absent id"; }));
    EXPECT_TRUE(scene.recording()->order.empty());
    // A NaN width leaves the box as it was; nothing else changed, so nothing is stored.
    EXPECT_FALSE(scene.update(id, [](Node& n) { n.rect.w = NaN; }));
    EXPECT_EQ(scene.revision(), revision);
    // The closure cannot move the node to another id, nor into a frame that is not one.
    EXPECT_TRUE(scene.update(id, [](Node& n) {
        n.id = NodeId { 42 };
        n.label = "renamed";
        n.frame = NodeId { 42 };
    }));
    EXPECT_EQ(scene.get(id)->label, "renamed");
    EXPECT_EQ(scene.get(id)->frame, std::nullopt);
    EXPECT_FALSE(scene.get(NodeId { 42 }));
    // A negative size is normalised.
    EXPECT_TRUE(scene.update(id, [](Node& n) { n.rect = { 10, 10, -5, -5 }; }));
    EXPECT_EQ(scene.get(id)->rect, (Rect { 5, 5, 5, 5 }));
    // Setting a real frame goes through set_frame.
    NodeId f = scene.insert(frame(), { 0, 0, 100, 100 });
    // Here f is a real frame, so the link that the closure sets is kept, unlike the one to 42
    // above.
    EXPECT_TRUE(scene.update(id, [&](Node& n) { n.frame = f; }));
    EXPECT_EQ(scene.get(id)->frame, f);
}

TEST(SceneUpdate, OutsideATransactionStillChangesTheNode)
{
    Scene scene;
    NodeId id = scene.insert(note(), { 0, 0, 10, 10 });
    uint64_t revision = scene.revision();
    EXPECT_TRUE(scene.update(id, [](Node& n) { n.label = "x"; }));
    // A recording is not needed for an edit to count: the revision still rises by one, and no
    // recording is opened.
    EXPECT_EQ(scene.revision(), revision + 1);
    EXPECT_FALSE(scene.recording());
}

TEST(SceneTransaction, BeginJoinsAndRollbackRestores)
{
    Scene scene;
    NodeId older = scene.insert(note(), { 0, 0, 10, 10 });
    scene.update(older, [](Node& n) { n.label = "kept"; });
    scene.select(older);
    // A copy of the node, because the remove below takes the stored one out of the scene.
    Node before = *scene.get(older);
    uint64_t next = scene.next_id();

    EXPECT_TRUE(scene.begin("Move"));
    // A second begin joins the open recording: it returns false and the first label stays.
    EXPECT_FALSE(scene.begin("Other"));
    EXPECT_EQ(scene.recording()->label, "Move");
    NodeId inserted = scene.insert(note(), { 50, 50, 10, 10 });
    scene.remove(older);
    // Rolling back takes out the inserted node, puts back the removed one and resets the next id,
    // so the same id can be given out again.
    EXPECT_TRUE(scene.rollback());
    EXPECT_FALSE(scene.get(inserted));
    EXPECT_EQ(*scene.get(older), before);
    EXPECT_EQ(scene.next_id(), next);
    // The selection is not part of what rollback restores. Removing the node deselected it, and it
    // stays so after its return.
    EXPECT_FALSE(scene.is_selected(older));
    EXPECT_FALSE(scene.recording());
    // The first rollback closed the recording, so there is nothing left to undo.
    EXPECT_FALSE(scene.rollback());
}

TEST(SceneTake, AbsentIdChangesNothing)
{
    Scene scene;
    scene.insert(note(), { 0, 0, 10, 10 });
    uint64_t revision = scene.revision();
    // Nothing is taken, so the revision must stay put, or watchers of it would see a change that
    // did not happen.
    EXPECT_FALSE(scene.take(NodeId { 7 }));
    EXPECT_EQ(scene.revision(), revision);
}

TEST(SceneSelection, SelectAddAndDeselect)
{
    Scene scene;
    NodeId a = scene.insert(note(), { 0, 0, 10, 10 });
    NodeId b = scene.insert(note(), { 0, 0, 10, 10 });
    // Nothing was selected before, so clearing the selection is no change.
    EXPECT_FALSE(scene.select());
    EXPECT_TRUE(scene.select(a));
    EXPECT_FALSE(scene.select(a));
    const NodeId missing[] = { NodeId { 8 }, NodeId { 9 } };
    // Absent ids are filtered out first. What remains is an empty selection that replaces the one
    // holding a, and that counts as a change.
    EXPECT_TRUE(scene.select(missing));
    EXPECT_TRUE(scene.selection().empty());
    const NodeId mixed[] = { b, NodeId { 9 }, a };
    // Node 9 is skipped while b and a are selected. The same call again gives the same set and so
    // returns false.
    EXPECT_TRUE(scene.select(mixed));
    EXPECT_EQ(scene.selection(), (std::set<NodeId> { a, b }));
    EXPECT_FALSE(scene.select(mixed));
    EXPECT_FALSE(scene.add_to_selection(a));
    EXPECT_FALSE(scene.add_to_selection(NodeId { 9 }));
    EXPECT_TRUE(scene.deselect(a));
    EXPECT_FALSE(scene.deselect(a));
    // Only b is still selected here, and taking it out of the scene also takes it out of the
    // selection.
    scene.take(b);
    EXPECT_TRUE(scene.selection().empty());
}

TEST(SceneClone, IsADeepCopy)
{
    Scene scene;
    NodeId a = scene.insert(note(), { 0, 0, 10, 10 });
    scene.begin("Open");
    // Cloned while a recording is open, so the copy carries one of its own. The label changed
    // afterwards must not show up in it, and its grid has to find the node by itself.
    Scene copy = scene.clone();
    scene.update(a, [](Node& n) { n.label = "changed"; });
    EXPECT_EQ(copy.get(a)->label, "");
    EXPECT_TRUE(copy.recording());
    EXPECT_EQ(copy.grid().query({ 0, 0, 1, 1 }), std::vector<NodeId> { a });
}

} // namespace
} // namespace orvilan_canvas_core::scene
