/*
 * Feeds presses, moves, releases, wheel and key records to the editor and checks how gestures
 * change selection, positions, camera and history. A gesture starts with a press, follows moves
 * and is settled by a release, or rolled back by Escape or Cancel. Results are measured from the
 * press point, so expected boxes follow from the difference between the first and latest pointer
 * positions. Several tests go on with the scene and selection of their earlier part, so the order
 * of the blocks matters.
 */
#include "editor_fixture.hpp"

#include <cmath>

namespace orvilan_canvas_core::input {
namespace {

using scene::Node;
using testing::EditorScript;
using EditorPointer = EditorScript;

// Two units of travel still count as a click, which selects the node and records nothing. Three
// start a move.
TEST_F(EditorPointer, APressBecomesAMoveAtTheDragThreshold)
{
    NodeId a = rect({ 100, 100, 100, 100 });
    size_t steps = labels().size();
    down({ 150, 150 });
    move({ 152, 150 });
    up({ 152, 150 });
    EXPECT_EQ(selection(), std::vector { a });
    EXPECT_EQ(box(a), (Rect { 100, 100, 100, 100 }));
    EXPECT_EQ(labels().size(), steps);

    drag({ 150, 150 }, { 153, 150 });
    // The full travel of 3 is applied once the threshold is reached, so the node goes from 100 to
    // 103 and does not lag behind the pointer.
    EXPECT_EQ(box(a), (Rect { 103, 100, 100, 100 }));
    EXPECT_EQ(labels_after(steps), std::vector<std::string> { "Move" });
    EXPECT_EQ(editor.cursor(), CursorShape::Default);
}

// The axis is chosen anew on each move from the travel since the press. The first move is 20 by 5,
// so x wins. The second is 5 by 40, so y wins and x returns to 0.
TEST_F(EditorPointer, ShiftLocksTheMoveToTheLargerTravelSoFar)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    down({ 25, 25 }, shift);
    move({ 45, 30 }, shift);
    EXPECT_EQ(box(a), (Rect { 20, 0, 50, 50 }));
    EXPECT_EQ(editor.cursor(), CursorShape::Moving);
    move({ 30, 65 }, shift);
    EXPECT_EQ(box(a), (Rect { 0, 40, 50, 50 }));
    up({ 30, 65 }, shift);
}

TEST_F(EditorPointer, ClicksNarrowToggleAndTakeGroups)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    NodeId b = rect({ 100, 0, 50, 50 });
    NodeId c = rect({ 200, 0, 50, 50 });
    NodeId d = rect({ 300, 0, 50, 50 });
    group({ c, d });
    select({ a, b });
    // A plain click on one of several selected nodes narrows the selection to it. This has to wait
    // for the release, since a drag from the same press would move the whole selection.
    click({ 25, 25 });
    EXPECT_EQ(selection(), std::vector { a });

    select({ a, b });
    click({ 25, 25 }, shift);
    EXPECT_EQ(selection(), std::vector { b });
    // Shift treats a group as one item: clicking c adds both members, and clicking d then removes
    // both.
    click({ 225, 25 }, shift);
    EXPECT_EQ(selection(), (std::vector { b, c, d }));
    click({ 325, 25 }, shift);
    EXPECT_EQ(selection(), std::vector { b });

    // Cmd reaches inside the group and picks the single member under the pointer.
    click({ 225, 25 }, cmd);
    EXPECT_EQ(selection(), std::vector { c });
    select({});
    // Nothing is selected beforehand, so the press itself must take the whole group for both
    // members to move.
    drag({ 225, 25 }, { 225, 125 });
    EXPECT_EQ(box(c).y, 100);
    EXPECT_EQ(box(d).y, 100);
}

TEST_F(EditorPointer, LockedMembersStayButFrameContentsMove)
{
    NodeId frame = add(NodeKind::Frame { "F" }, { 0, 0, 400, 400 });
    NodeId inside = rect({ 50, 50, 50, 50 });
    editor.edit("Frame", [&](Scene& s) { s.set_frame(inside, frame); });
    // A lock does not hold a node in place when its frame moves, so this one goes from 50 to 550
    // with the frame. The fixed node is selected directly and is locked, so it stays at 0.
    lock(inside);
    NodeId loose = rect({ 600, 0, 50, 50 });
    NodeId fixed = rect({ 700, 0, 50, 50 });
    lock(fixed);
    select({ frame, loose, fixed });
    drag({ 625, 25 }, { 625, 525 });
    EXPECT_EQ(box(frame).y, 500);
    EXPECT_EQ(box(inside).y, 550);
    EXPECT_EQ(box(loose).y, 500);
    EXPECT_EQ(box(fixed).y, 0);
}

TEST_F(EditorPointer, AltDragMovesCopiesInOneStep)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    size_t steps = labels().size();
    // The copy starts exactly on the original and takes the full travel of 100, without the shift
    // of 24 that the Duplicate command adds. Copying and moving share one step, so a single undo
    // removes the copy.
    drag({ 25, 25 }, { 125, 25 }, alt);
    EXPECT_EQ(box(a), (Rect { 0, 0, 50, 50 }));
    ASSERT_EQ(selection().size(), 1u);
    NodeId copy = selection().front();
    EXPECT_NE(copy, a);
    EXPECT_EQ(box(copy), (Rect { 100, 0, 50, 50 }));
    EXPECT_EQ(labels_after(steps), std::vector<std::string> { "Duplicate" });
    editor.run(Command::Kind::Undo);
    EXPECT_FALSE(editor.scene.get(copy));
    EXPECT_EQ(editor.scene.size(), 1u);
}

TEST_F(EditorPointer, DroppingRehomesIntoFrames)
{
    NodeId outer = add(NodeKind::Frame { "Outer" }, { 0, 0, 500, 500 });
    NodeId other = add(NodeKind::Frame { "Other" }, { 1000, 0, 300, 300 });
    NodeId a = rect({ 700, 100, 50, 50 });
    // The drop moves the node by -500 to 200, 100, inside the outer frame, which becomes its
    // parent. Dragging it back out clears the parent again.
    drag({ 725, 125 }, { 225, 125 });
    EXPECT_EQ(node(a).frame, outer);
    drag({ 225, 125 }, { 725, 125 });
    EXPECT_FALSE(node(a).frame);
    // A frame dropped onto another frame goes into it.
    drag({ 1100, 1 }, { 200, 101 });
    // The travel of -900 by 100 puts the 300 by 300 frame at 100, 100, fully within the outer one.
    EXPECT_EQ(node(other).frame, outer);
}

TEST_F(EditorPointer, MarqueeAddsWithShiftAndRebuildsAsItShrinks)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    NodeId b = rect({ 100, 0, 50, 50 });
    NodeId far = rect({ 500, 500, 50, 50 });
    select({ far });
    down({ -10, -10 }, shift);
    move({ 160, 60 }, shift);
    // The node selected first is listed last, so the order does not follow the order of picking.
    EXPECT_EQ(selection(), (std::vector { a, b, far }));
    // The selection is rebuilt from the nodes held at the press plus those under the current box,
    // so b drops out when the box shrinks and far stays.
    move({ 60, 60 }, shift);
    EXPECT_EQ(selection(), (std::vector { a, far }));
    ASSERT_TRUE(editor.marquee);
    EXPECT_EQ(*editor.marquee, (Rect { -10, -10, 70, 70 }));
    // Cancelling brings back the selection from before the press and removes the marquee.
    editor.handle({ Input::Cancel {} });
    EXPECT_EQ(selection(), std::vector { far });
    EXPECT_FALSE(editor.marquee);

    click({ 300, 300 });
    EXPECT_TRUE(selection().empty());
}

TEST_F(EditorPointer, EscapeUndoesTheGestureInProgress)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    Scene before = editor.scene.clone();
    size_t steps = labels().size();
    // Compares the nodes with a clone taken before the gestures, and checks that no step was added
    // and no gesture is left open.
    auto same_as_before = [&] {
        EXPECT_EQ(editor.scene.size(), before.size());
        for (const Node* n : before.iter())
            EXPECT_EQ(node(n->id), *n);
        EXPECT_EQ(labels().size(), steps);
        EXPECT_TRUE(editor.gesture.is_idle());
    };
    down({ 25, 25 });
    move({ 225, 125 });
    key(Key::Escape);
    // The release arrives after the gesture was cancelled and must not finish or restart anything.
    up({ 225, 125 });
    same_as_before();

    select({ a });
    // The point is the bottom right corner of the selected node, so the press grabs a resize
    // handle instead of starting a move.
    down({ 50, 50 });
    ASSERT_TRUE(editor.gesture.as<Gesture::Resize>());
    move({ 150, 150 });
    key(Key::Escape);
    same_as_before();

    for (Tool tool : { Tool::Rect, Tool::Pen, Tool::Eraser }) {
        SCOPED_TRACE(static_cast<int>(tool));
        editor.set_tool(tool);
        down({ 300, 300 });
        move({ 400, 400 });
        // The last move ends over the existing node, so the eraser has something to remove before
        // Escape must bring it back.
        move({ 25, 25 });
        editor.run(Command::Kind::Escape);
        same_as_before();
    }
}

TEST_F(EditorPointer, HeldKeysRepeatOnlyUndoRedoZoomAndNudge)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    NodeId b = rect({ 100, 0, 50, 50 });
    select({ a });
    size_t steps = labels().size();
    key(Key::Right);
    key(Key::Right, {}, true);
    // One press and one repeat give 2 across, and the repeat with shift gives 10 down. The three
    // nudges fold into one step, so one undo returns the node to 0, 0.
    key(Key::Down, shift, true);
    EXPECT_EQ(box(a), (Rect { 2, 10, 50, 50 }));
    EXPECT_EQ(labels_after(steps), std::vector<std::string> { "Nudge" });
    editor.run(Command::Kind::Undo);
    EXPECT_EQ(box(a), (Rect { 0, 0, 50, 50 }));

    select({ a, b });
    // A repeated Delete is ignored, so holding the key down cannot remove more nodes.
    key(Key::Delete, {}, true);
    EXPECT_EQ(editor.scene.size(), 2u);
    key(Key::Delete);
    EXPECT_EQ(editor.scene.size(), 0u);
    key(U'=', cmd, true);
    EXPECT_EQ(editor.camera.zoom, 1.1);

    // A nudge, a delete and a nudge are three steps.
    NodeId c = rect({ 0, 0, 10, 10 });
    NodeId d = rect({ 50, 0, 10, 10 });
    select({ c, d });
    steps = labels().size();
    key(Key::Left);
    select({ d });
    key(Key::Backspace);
    select({ c });
    key(Key::Left);
    EXPECT_EQ(labels_after(steps), (std::vector<std::string> { "Nudge", "Delete", "Nudge" }));
}

TEST_F(EditorPointer, SpacePansWhateverTheTool)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    move({ 25, 25 });
    EXPECT_EQ(editor.hover, a);
    key(Key::Space);
    // While space is held the pointer pans and picks nothing, so the hover is dropped at once,
    // without waiting for a move.
    EXPECT_FALSE(editor.hover);
    EXPECT_EQ(editor.cursor(), CursorShape::Grab);
    auto pressed = down({ 25, 25 });
    EXPECT_EQ(editor.cursor(), CursorShape::Grabbing);
    auto moved = move({ 15, 5 });
    EXPECT_TRUE(moved.camera_changed && moved.view_to_save);
    up({ 15, 5 });
    // The pan runs against the pointer: moving from 25, 25 to 15, 5 gives 10, 20. The press was on
    // a node, yet nothing gets selected.
    EXPECT_EQ(editor.camera.pan, (V2 { 10, 20 }));
    EXPECT_TRUE(selection().empty());
    editor.handle({ Input::KeyUp { {}, Key::Space } });
    EXPECT_FALSE(editor.space_held);
    (void)pressed;
}

TEST_F(EditorPointer, RightPressAsksForTheMenu)
{
    NodeId a = rect({ 0, 0, 50, 50 });
    NodeId b = rect({ 100, 0, 50, 50 });
    NodeId c = rect({ 200, 0, 50, 50 });
    group({ b, c });
    select({ a });
    auto effects = down({ 125, 25 }, {}, Button::Right);
    // A right press on an unselected node replaces the selection with its whole group before the
    // menu is requested. The request names the node under the pointer, b, not the group.
    EXPECT_EQ(selection(), (std::vector { b, c }));
    ASSERT_EQ(effects.requests.size(), 1u);
    EXPECT_EQ(effects.requests[0], (Request { Request::Kind::Point, b, { 125, 25 } }));
    EXPECT_TRUE(editor.gesture.is_idle());
    down({ 225, 25 }, {}, Button::Right);
    // A right press inside the current selection keeps it, so the menu applies to both nodes.
    EXPECT_EQ(selection(), (std::vector { b, c }));
    auto empty = down({ 600, 600 }, {}, Button::Right);
    EXPECT_EQ(empty.requests[0], (Request { Request::Kind::Point, std::nullopt, { 600, 600 } }));
}

TEST_F(EditorPointer, WheelPansZoomsAndKeepsADragUnderThePointer)
{
    // Shift turns the vertical wheel travel of 40 into a sideways pan.
    editor.handle({ Input::Scroll { shift, {}, { 0, 40 } } });
    EXPECT_EQ(editor.camera.pan, (V2 { 40, 0 }));
    // One NaN part discards the whole scroll, including its valid vertical part, so the pan stays
    // finite.
    editor.handle({ Input::Scroll { {}, {}, { NAN, 1 } } });
    EXPECT_EQ(editor.camera.pan, (V2 { 40, 0 }));
    editor.camera = {};

    NodeId a = rect({ 0, 0, 50, 50 });
    down({ 25, 25 });
    move({ 75, 25 });
    EXPECT_EQ(box(a).x, 50);
    editor.handle({ Input::Scroll { {}, { 75, 25 }, { 100, 0 } } });
    // The pointer rests at the same screen point while the view pans by 100, so the world point
    // under it shifts by 100 and the dragged node follows from 50 to 150.
    EXPECT_EQ(box(a).x, 150);
    up({ 75, 25 });

    editor.handle({ Input::Zoom { 2.0, { 100, 100 } } });
    EXPECT_EQ(editor.camera.zoom, 2.0);
    // A factor that is not positive is ignored and reports nothing.
    auto nothing = editor.handle({ Input::Zoom { -1.0, { 0, 0 } } });
    EXPECT_TRUE(nothing.is_empty());
}

TEST_F(EditorPointer, DoublePressStartsTypingOrReveals)
{
    NodeId note = add(NodeKind::Note { "" }, { 0, 0, 100, 100 });
    NodeId box_id = rect({ 200, 0, 50, 50 });
    auto typing = down({ 50, 50 }, {}, Button::Left, 2);
    EXPECT_EQ(editor.editing, note);
    EXPECT_EQ(typing.requests[0], (Request { Request::Kind::StartTyping, note, {} }));
    up({ 50, 50 });
    // This press ends typing in the note before it asks to reveal the rectangle, so the last
    // request is the one checked.
    auto reveal = down({ 225, 25 }, {}, Button::Left, 2);
    EXPECT_FALSE(editor.editing);
    EXPECT_EQ(reveal.requests.back(), (Request { Request::Kind::Reveal, box_id, {} }));
}

} // namespace
} // namespace orvilan_canvas_core::input
