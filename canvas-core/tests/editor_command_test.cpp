/*
 * Runs editor commands and direct edits against a small scene and checks the scene, selection,
 * undo labels and returned effects. Most tests build nodes through the fixture's helpers, set the
 * selection straight on the scene, then call run, edit or set_tool. The fixture's editor carries
 * its state through a whole test, so later steps depend on the tool, camera and selection left by
 * earlier ones. Undo labels are read newest last, which is why back() names the step just made.
 */
#include "editor_fixture.hpp"

#include <cmath>

namespace orvilan_canvas_core::input {
namespace {

using scene::Node;
using testing::EditorScript;
using EditorCommand = EditorScript;
using K = Command::Kind;

// Effects describe what a call changed, so repeating a call that changes nothing must give an
// empty set. The empty undo, the second switch to Pen and the second SelectAll check this.
TEST_F(EditorCommand, EffectsAreHandedOverOnce)
{
    EXPECT_TRUE(editor.run(K::Undo).is_empty());
    EXPECT_TRUE(editor.run(K::Escape).is_empty());
    size_t steps = labels().size();
    // edit returns the closure's own result together with the effects. A closure that leaves the
    // scene alone still delivers its 7 but adds no undo step.
    auto [value, effects] = editor.edit("Nothing", [](Scene&) { return 7; });
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(effects.is_empty());
    EXPECT_EQ(labels().size(), steps);

    NodeId a = rect({ 0, 0, 50, 50 });
    auto picked = editor.set_tool(Tool::Pen);
    EXPECT_TRUE(picked.tool_changed);
    EXPECT_TRUE(editor.set_tool(Tool::Pen).is_empty());
    EXPECT_TRUE(editor.run(K::SelectAll).selection_changed);
    EXPECT_TRUE(editor.run(K::SelectAll).is_empty());

    // An edit made while a gesture holds a recording joins it and is undone with it.
    editor.set_tool(Tool::Select);
    select({ a });
    down({ 25, 25 });
    move({ 125, 25 });
    // The drag has already moved the rectangle by 100, so its recording is open when this edit
    // runs. The new browser node goes into that recording and gets no step of its own.
    auto joined = editor.edit("Add browser", [](Scene& s) {
        return s.insert(NodeKind::Browser { "https://x" }, { 0, 500, 300, 200 });
    });
    // No step is complete until the release, so the joined edit must not announce a history
    // change. The finished step keeps the gesture's label, and "Add browser" does not appear last.
    EXPECT_FALSE(joined.second.history_changed);
    up({ 125, 25 });
    EXPECT_EQ(labels().back(), "Move");
    editor.run(K::Undo);
    EXPECT_FALSE(editor.scene.get(joined.first));
    EXPECT_EQ(box(a).x, 0);
}

TEST_F(EditorCommand, SettingTheSameToolStillEndsTyping)
{
    NodeId note = add(NodeKind::Note { "" }, { 0, 0, 100, 100 });
    move({ 50, 50 });
    ASSERT_EQ(editor.hover, note);
    down({ 50, 50 }, {}, Button::Left, 2);
    up({ 50, 50 });
    ASSERT_EQ(editor.editing, note);
    // The tool is already Select, so tool_changed stays false, yet the call still has to close the
    // typing session. The hover set by the earlier move must survive it.
    auto effects = editor.set_tool(Tool::Select);
    EXPECT_FALSE(editor.editing);
    EXPECT_FALSE(effects.tool_changed);
    EXPECT_EQ(editor.hover, note);
}

// A locked node in a mixed selection is left in the scene and stays selected, while the unlocked
// one goes. The command still records one "Delete" step.
TEST_F(EditorCommand, DeleteSkipsLockedNodes)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    NodeId b = rect({ 100, 0, 50, 50 });
    lock(a);
    select({ a, b });
    editor.run(K::Delete);
    EXPECT_TRUE(editor.scene.get(a));
    EXPECT_FALSE(editor.scene.get(b));
    EXPECT_EQ(selection(), std::vector { a });
    EXPECT_EQ(labels().back(), "Delete");
}

TEST_F(EditorCommand, DuplicateCopiesFramesGroupsAndInnerConnectors)
{
    NodeId frame = add(NodeKind::Frame { "F" }, { 0, 0, 400, 400 });
    NodeId in1 = rect({ 10, 10, 50, 50 });
    NodeId in2 = rect({ 100, 10, 50, 50 });
    editor.edit("Frame", [&](Scene& s) {
        s.set_frame(in1, frame);
        s.set_frame(in2, frame);
        s.update(in1, [](Node& n) { n.label = "one"; });
    });
    // With just the frame selected, its children must come along. Copies are shifted by 24 both
    // ways, so the frame goes from 0 to 24 and the first child from 10 to 34. The child's label is
    // copied too, and the new selection holds the frame copy without its children.
    select({ frame });
    editor.run(K::Duplicate);
    ASSERT_EQ(selection().size(), 1u);
    NodeId frame_copy = selection().front();
    EXPECT_EQ(box(frame_copy), (Rect { 24, 24, 400, 400 }));
    auto inner = editor.scene.children(frame_copy);
    ASSERT_EQ(inner.size(), 2u);
    EXPECT_EQ(box(inner[0]), (Rect { 34, 34, 50, 50 }));
    EXPECT_EQ(node(inner[0]).label, "one");
    EXPECT_EQ(labels().back(), "Duplicate");

    NodeId g1 = rect({ 1000, 0, 50, 50 });
    NodeId g2 = rect({ 1100, 0, 50, 50 });
    NodeId g3 = rect({ 1200, 0, 50, 50 });
    group({ g1, g2, g3 });
    NodeId linked = editor
                        .edit("Connect",
                            [&](Scene& s) {
                                return *s.connect({ g1, {} }, { g2, {} }, connector::Route::Straight);
                            })
                        .first;
    // This connector leads to g3, which is left out of the next selection. It must not be copied,
    // because one of its ends would have no copy to attach to.
    editor.edit("Connect", [&](Scene& s) { s.connect({ g2, {} }, { g3, {} }, connector::Route::Elbow); });
    size_t nodes = editor.scene.size();
    editor.run(K::Escape);
    select({ g1, g2, linked });
    editor.run(K::Duplicate);
    auto copies = selection();
    // Two shapes end up selected although three nodes were picked, since the copied connector is
    // not part of the new selection.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_TRUE(node(copies[0]).group);
    // The copies share one new group, different from the group of g1, so moving them later does
    // not drag the originals along.
    EXPECT_EQ(node(copies[0]).group, node(copies[1]).group);
    EXPECT_NE(node(copies[0]).group, node(g1).group);
    // Three nodes are added: two shapes and the connector between them. Each shape copy then has
    // one connector, which shows that the inner link was rebuilt between the copies and the link
    // to g3 was dropped.
    EXPECT_EQ(editor.scene.size(), nodes + 3);
    EXPECT_EQ(editor.scene.connectors_of(copies[0]).size(), 1u);
    EXPECT_EQ(editor.scene.connectors_of(copies[1]).size(), 1u);

    select({ g3 });
    editor.run(K::Duplicate);
    // g3 belongs to a group but is copied alone, and a single copy gets no group.
    EXPECT_FALSE(node(selection().front()).group);
}

TEST_F(EditorCommand, CopiesNeverJoinAGroupALoadedDocumentCarries)
{
    // The id counter of a loaded document can equal a group its nodes already carry.
    std::vector<Node> nodes(2);
    for (uint64_t i = 0; i < 2; ++i) {
        nodes[i].id = NodeId { i + 1 };
        nodes[i].kind = NodeKind::Note { "n" };
        nodes[i].rect = { 200.0 * double(i), 0, 100, 100 };
        nodes[i].group = scene::GroupId { 5 };
    }
    // The counter starts at 3, so two new ids use up 3 and 4 and the next number is 5, the group
    // the loaded nodes already carry. The copies must get some other group, and group 5 must still
    // have its two members.
    editor.scene = Scene::from_nodes(std::move(nodes), 3).first;
    select({ NodeId { 1 }, NodeId { 2 } });
    editor.run(K::Duplicate);
    auto copies = selection();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(node(copies[0]).group, node(copies[1]).group);
    EXPECT_NE(node(copies[0]).group, scene::GroupId { 5 });
    EXPECT_EQ(editor.scene.group_members(scene::GroupId { 5 }).size(), 2u);
}

TEST_F(EditorCommand, AlignAndDistributeMoveUnitsBySnappedOffsets)
{
    NodeId a = rect({ 30, 0, 10, 10 });
    NodeId b = rect({ 10, 50, 10, 10 });
    NodeId c = rect({ 50, 100, 10, 10 });
    NodeId d = rect({ 70, 100, 10, 10 });
    group({ c, d });
    select({ a, b, c, d });
    // Four nodes count as three units, because c and d are grouped and are arranged as one.
    EXPECT_EQ(editor.arrange_count(), 3u);
    // The leftmost edge is 10, from b. Node a moves by -20, and the group moves by -40 as a block,
    // so c goes from 50 to 10 and d from 70 to 30, keeping their spacing of 20.
    editor.run(Command::align(Alignment::Left));
    EXPECT_EQ(box(a).x, 10);
    EXPECT_EQ(box(b).x, 10);
    EXPECT_EQ(box(c).x, 10);
    EXPECT_EQ(box(d).x, 30);
    EXPECT_EQ(labels().back(), "Align");

    NodeId e = rect({ 0, 500, 10, 10 });
    NodeId f = rect({ 50, 500, 20, 10 });
    NodeId g = rect({ 100, 500, 10, 10 });
    select({ e, f, g });
    // The row spans 0 to 110 and the nodes take up 40 of it, leaving 70 for two gaps of 35. The
    // outer nodes stay and f starts at 10 + 35 = 45.
    editor.run(Command::distribute(Axis::X));
    EXPECT_EQ(box(e).x, 0);
    EXPECT_EQ(box(f).x, 45);
    EXPECT_EQ(box(g).x, 100);
    select({ e, f });
    // Two units have no node between them to place, so the command changes nothing.
    EXPECT_TRUE(editor.run(Command::distribute(Axis::X)).is_empty());

    // One rounding case: the grid step, whether whole units are wanted, the offset the alignment
    // asks for and the offset that is really applied.
    struct Snap {
        std::optional<double> grid;
        bool whole;
        double offset;
        double moved;
    };
    // With a grid of 8, 13 is 1.625 steps and rounds to 2, giving 16. Without a grid, halves round
    // away from zero, so 12.5 gives 13 and -12.5 gives -13. A grid of 0 switches rounding off even
    // when whole units are set.
    const Snap snaps[] = {
        { 8.0, true, 13, 16 },
        { std::nullopt, true, 12.5, 13 },
        { std::nullopt, true, -12.5, -13 },
        { std::nullopt, false, 12.5, 12.5 },
        { 0.0, true, 12.5, 12.5 },
    };
    for (const Snap& s : snaps) {
        SCOPED_TRACE(s.offset);
        editor.grid_step = s.grid;
        editor.whole_units = s.whole;
        NodeId left = rect({ 1000, 1000, 10, 10 });
        NodeId right = rect({ 1000 + s.offset, 1100, 10, 10 });
        select({ left, right });
        // The side is chosen so that the node called left is the one that moves. Both are 10 wide,
        // so aligning right edges shifts it by a positive offset and aligning left edges by a
        // negative one.
        editor.run(Command::align(s.offset > 0 ? Alignment::Right : Alignment::Left));
        EXPECT_EQ(box(left).x - 1000, s.moved);
    }
}

TEST_F(EditorCommand, ZoomStepsAndFitting)
{
    // Zooming goes to the next stop of a fixed ladder instead of multiplying. From 0.98 it stops
    // at 1, from 3 it jumps to 4, and at 4 it stays put.
    const std::tuple<K, double, double> steps[] = {
        { K::ZoomIn, 1, 1.1 },
        { K::ZoomIn, 0.98, 1 },
        { K::ZoomIn, 3, 4 },
        { K::ZoomIn, 4, 4 },
        { K::ZoomOut, 1, 0.9 },
        { K::ZoomOut, 0.26, 0.25 },
        { K::ZoomOut, 0.25, 0.1 },
    };
    for (const auto& [kind, from, to] : steps) {
        SCOPED_TRACE(from);
        editor.camera = {};
        editor.camera.zoom = from;
        editor.run(kind);
        EXPECT_EQ(editor.camera.zoom, to);
    }
    editor.camera = {};
    // The pan is the centre of the bounds minus half the view, here 640 by 400, and small bounds
    // are not enlarged past zoom 1. A width of 4000 takes 1000 of the 1280 view units at zoom
    // 0.25.
    EXPECT_EQ(editor.camera_for_bounds({ 0, 0, 100, 100 }), (Camera { { 50 - 640, 50 - 400 }, 1 }));
    EXPECT_EQ(editor.camera_for_bounds({ 0, 0, 4000, 1000 }).zoom, 0.25);
    EXPECT_FALSE(editor.camera_for_node(NodeId { 42 }));
    // An empty scene has nothing to fit, so the camera stays and no effect is reported.
    EXPECT_TRUE(editor.run(K::ZoomToFit).is_empty());
    rect({ 0, 0, 100, 100 });
    auto fitted = editor.run(K::ZoomToFit);
    EXPECT_TRUE(fitted.camera_changed && fitted.view_to_save);
    editor.camera.zoom = 2;
    editor.camera.pan = { 100, 100 };
    editor.run(K::ZoomReset);
    // Resetting keeps the centre of the view in place. At zoom 2 the centre is 100 + 320 = 420
    // across and 100 + 200 = 300 down, so at zoom 1 the pan becomes 420 - 640 and 300 - 400.
    EXPECT_EQ(editor.camera, (Camera { { 100 + 320 - 640, 100 + 200 - 400 }, 1 }));
}

TEST_F(EditorCommand, LockGroupEscapeAndKeys)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    NodeId b = rect({ 100, 0, 50, 50 });
    NodeId c = rect({ 200, 0, 50, 50 });
    lock(a);
    select({ a, b });
    // A mixed selection is locked as a whole first. Unlocking happens once both nodes are locked.
    editor.run(K::ToggleLock);
    EXPECT_TRUE(node(b).locked);
    EXPECT_EQ(labels().back(), "Lock");
    editor.run(K::ToggleLock);
    EXPECT_FALSE(node(a).locked || node(b).locked);
    EXPECT_EQ(labels().back(), "Unlock");

    group({ a, b });
    select({ a, b });
    // The selection already is exactly one group, so grouping it again would change nothing.
    // Adding c makes the command useful again.
    EXPECT_FALSE(editor.can_group());
    EXPECT_TRUE(editor.run(K::Group).is_empty());
    select({ a, b, c });
    EXPECT_TRUE(editor.can_group());
    editor.run(K::Group);
    EXPECT_EQ(node(a).group, node(c).group);
    EXPECT_TRUE(editor.can_ungroup());

    editor.set_tool(Tool::Pen);
    // Escape works in stages: the first press goes back to Select and keeps the three selected
    // nodes, the second clears them.
    editor.run(K::Escape);
    EXPECT_EQ(editor.tool, Tool::Select);
    EXPECT_EQ(selection().size(), 3u);
    editor.run(K::Escape);
    EXPECT_TRUE(selection().empty());

    // Letters match in either case, and extra or different modifiers give no command: alt with a
    // bracket, cmd with Delete, and ctrl where cmd is expected. Shift makes a nudge 10 units long.
    // A bare letter such as r stays unbound until tool_keys is set below.
    const std::tuple<Key, Mods, std::optional<Command>> keys[] = {
        { U'Z', Mods { .shift = true, .cmd = true }, Command(K::Redo) },
        { U'z', cmd, Command(K::Undo) },
        { U'g', Mods { .shift = true, .cmd = true }, Command(K::Ungroup) },
        { U']', {}, Command(K::BringToFront) },
        { U']', cmd, Command(K::BringForward) },
        { U']', alt, std::nullopt },
        { Key::Delete, cmd, std::nullopt },
        { Key::Up, shift, Command::nudge({ 0, -10 }) },
        { Key::Enter, {}, std::nullopt },
        { U'r', {}, std::nullopt },
        { U'q', cmd, std::nullopt },
        { U'z', Mods { .ctrl = true }, std::nullopt },
    };
    for (const auto& [k, mods, command] : keys) {
        SCOPED_TRACE(k.code);
        EXPECT_EQ(editor.command_for(k, mods), command);
    }
    editor.tool_keys = true;
    EXPECT_EQ(editor.command_for(U'R', {}), Command::set_tool(Tool::Rect));
    EXPECT_EQ(from_shortcut(U'V'), Tool::Select);
    EXPECT_FALSE(from_shortcut(U'x'));
    EXPECT_FALSE(from_shortcut(U'1'));
}

} // namespace
} // namespace orvilan_canvas_core::input
