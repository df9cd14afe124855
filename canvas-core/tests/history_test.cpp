/*
 * Tests undo and redo over a Scene. An edit runs between Scene::begin and History::commit, which
 * turns the recorded differences into one step or drops them when nothing changed in the end.
 * Commits that carry the same merge key can fold into the previous step, and undo and redo apply
 * steps back to the same scene. The fixture keeps one scene and one history per test, so step
 * counts and ids build up from the helpers called.
 */
#include "orvilan_canvas_core/history.hpp"
#include "orvilan_canvas_core/scene.hpp"

#include <gtest/gtest.h>

namespace orvilan_canvas_core::history {
namespace {

using scene::NodeKind;
using scene::Scene;

class HistoryTest : public ::testing::Test {
protected:
    // Each call adds one undo step without a merge key, and the first note of a test gets id 1.
    NodeId add_note(std::string text = "")
    {
        m_scene.begin("Add note");
        NodeId id = m_scene.insert(NodeKind::Note { std::move(text) }, { 0, 0, 100, 100 });
        m_history.commit(m_scene);
        return id;
    }
    bool type(NodeId id, std::string text)
    {
        m_scene.begin("Edit text");
        m_scene.update(id, [&](scene::Node& n) { n.kind = NodeKind::Note { std::move(text) }; });
        // The merge key contains the node id, so only successive edits of the same note share it.
        // The return value is that of commit.
        return m_history.commit(m_scene, "text:" + std::to_string(id.value));
    }
    std::string text_of(NodeId id) { return m_scene.get(id)->kind.as<NodeKind::Note>()->text; }

    Scene m_scene;
    History m_history;
};

TEST_F(HistoryTest, TransactionsThatEndWhereTheyStartedLeaveNoStep)
{
    NodeId id = add_note();
    uint64_t revision = m_history.revision();
    struct Case {
        std::string_view name;
        std::function<void()> edit;
    };
    const Case cases[] = {
        { "nothing", [] {} },
        { "insert then remove",
            [&] {
                m_scene.remove(m_scene.insert(NodeKind::Note {}, { 0, 0, 1, 1 }));
            } },
        { "move and move back",
            [&] {
                const NodeId ids[] = { id };
                m_scene.move_by(ids, 10, 0);
                m_scene.move_by(ids, -10, 0);
            } },
    };
    // The step count stays at 1, from add_note, and the revision must not move, yet the
    // transaction has to be closed each time or the next begin would meet an open one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_scene.begin("Edit");
        c.edit();
        EXPECT_FALSE(m_history.commit(m_scene));
        EXPECT_FALSE(m_scene.recording());
        EXPECT_EQ(m_history.undo_steps().size(), 1u);
        EXPECT_EQ(m_history.revision(), revision);
    }
    // With no transaction open, commit reports false.
    EXPECT_FALSE(m_history.commit(m_scene));
}

TEST_F(HistoryTest, UndoAndRedoRestoreNodesAndNextId)
{
    NodeId id = add_note();
    EXPECT_EQ(m_scene.next_id(), 2u);
    EXPECT_EQ(m_history.undo(m_scene), "Add note");
    EXPECT_FALSE(m_scene.get(id));
    // Undo also rewinds the id counter from 2 to 1, and redo moves it forward again, so the
    // restored note and the counter agree.
    EXPECT_EQ(m_scene.next_id(), 1u);
    EXPECT_EQ(m_history.redo(m_scene), "Add note");
    EXPECT_TRUE(m_scene.get(id));
    EXPECT_EQ(m_scene.next_id(), 2u);
    // The commit, the undo and the redo each raise the revision by one.
    EXPECT_EQ(m_history.revision(), 3u);
    EXPECT_EQ(m_history.redo(m_scene), std::nullopt);
}

TEST_F(HistoryTest, UndoWaitsForTheOpenTransaction)
{
    NodeId id = add_note();
    m_scene.begin("Open");
    uint64_t revision = m_scene.revision();
    // While a transaction is open, undo returns nothing and leaves the scene alone; the empty
    // commit below closes it and makes undo available again.
    EXPECT_EQ(m_history.undo(m_scene), std::nullopt);
    EXPECT_TRUE(m_scene.get(id));
    EXPECT_EQ(m_scene.revision(), revision);
    m_history.commit(m_scene);
    EXPECT_EQ(m_history.undo(m_scene), "Add note");
}

TEST_F(HistoryTest, SameMergeKeyFoldsIntoOneStep)
{
    NodeId id = add_note();
    EXPECT_TRUE(type(id, "a"));
    EXPECT_TRUE(type(id, "ab"));
    // Two steps remain: the add, which has no key to fold with, and one merged edit running from
    // "" to "ab".
    ASSERT_EQ(m_history.undo_steps().size(), 2u);
    const Change& step = m_history.undo_steps().back();
    EXPECT_EQ(step.label, "Edit text");
    ASSERT_EQ(step.entries.size(), 1u);
    EXPECT_EQ(step.entries[0].before->kind, (NodeKind { NodeKind::Note { "" } }));
    EXPECT_EQ(step.entries[0].after->kind, (NodeKind { NodeKind::Note { "ab" } }));

    // A step without a key is separate.
    m_scene.begin("Rename");
    m_scene.update(id, [](scene::Node& n) { n.label = "x"; });
    m_history.commit(m_scene);
    EXPECT_EQ(m_history.undo_steps().size(), 3u);
    // The first undo takes back the rename, the second the whole merged edit, which leaves the
    // note present with empty text.
    m_history.undo(m_scene);
    m_history.undo(m_scene);
    EXPECT_EQ(text_of(id), "");
}

TEST_F(HistoryTest, NoMergeAcrossAnUndo)
{
    NodeId id = add_note();
    type(id, "a");
    m_history.undo(m_scene);
    EXPECT_EQ(m_history.redo_steps().size(), 1u);
    // A new commit after an undo clears the redo list and forms its own step: the add plus "b"
    // makes two.
    type(id, "b");
    EXPECT_TRUE(m_history.redo_steps().empty());
    EXPECT_EQ(m_history.undo_steps().size(), 2u);
}

TEST_F(HistoryTest, MergeThatReturnsToTheStartDropsTheStep)
{
    NodeId id = add_note();
    EXPECT_TRUE(type(id, "a"));
    // This commit did change the scene, so it returns true, but the merged step now runs from ""
    // to "" and is removed.
    EXPECT_TRUE(type(id, ""));
    EXPECT_EQ(m_history.undo_steps().size(), 1u);
    EXPECT_EQ(m_history.undo(m_scene), "Add note");
}

TEST_F(HistoryTest, KeepsAtMostFiveHundredSteps)
{
    for (int i = 0; i < 501; ++i)
        add_note();
    EXPECT_EQ(m_history.undo_steps().size(), History::MAX_STEPS);
    // Ids start at 1, so with 501 adds the step for node 1 is the one dropped and node 2 is at the
    // front.
    EXPECT_EQ(m_history.undo_steps().front().entries[0].id, NodeId { 2 });
}

TEST_F(HistoryTest, UndoOfARemovedFrameRestoresItsChild)
{
    m_scene.begin("Add");
    NodeId f = m_scene.insert(NodeKind::Frame { "f" }, { 0, 0, 500, 500 });
    NodeId child = m_scene.insert(NodeKind::Note {}, { 10, 10, 50, 50 });
    m_scene.set_frame(child, f);
    m_history.commit(m_scene);
    m_scene.begin("Delete");
    m_scene.remove(f);
    m_history.commit(m_scene);
    // Removing the frame also clears the child's link to it. That change belongs to the same step,
    // so a single undo brings back the frame, the link and the children list.
    EXPECT_EQ(m_scene.get(child)->frame, std::nullopt);
    m_history.undo(m_scene);
    EXPECT_TRUE(m_scene.get(f));
    EXPECT_EQ(m_scene.get(child)->frame, f);
    EXPECT_EQ(m_scene.children(f), std::vector<NodeId> { child });
}

TEST(Merge, KeepsOlderBeforeAndAppendsNewIds)
{
    scene::Node a0, a1, a2, b1;
    a0.id = a1.id = a2.id = NodeId { 1 };
    a1.label = "1";
    a2.label = "2";
    b1.id = NodeId { 2 };
    // An entry is before, after, id; the two numbers at the end are next_before and next_after.
    Change older { "Older", { { a0, a1, NodeId { 1 } } }, "k", 1, 2 };
    // Node 1 continues from a1, so the merged entry must run from a0 to a2. Node 2 has no earlier
    // state and is appended. The counters 1 to 2 and 2 to 3 join into 1 to 3.
    Change newer { "Newer", { { a1, a2, NodeId { 1 } }, { std::nullopt, b1, NodeId { 2 } } }, "k", 2, 3 };
    merge(older, newer);
    ASSERT_EQ(older.entries.size(), 2u);
    EXPECT_EQ(older.entries[0].before, a0);
    EXPECT_EQ(older.entries[0].after, a2);
    EXPECT_EQ(older.entries[1].id, NodeId { 2 });
    EXPECT_EQ(older.label, "Older");
    EXPECT_EQ(older.next_before, 1u);
    EXPECT_EQ(older.next_after, 3u);
}

} // namespace
} // namespace orvilan_canvas_core::history
