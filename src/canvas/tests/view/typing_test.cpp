/*
 * Checks typing into text nodes and notes through a whole canvas in a test window. The tests click
 * and press keys as a user would, draw frames, and then compare the field on screen with the node
 * in the editor's scene. Effects show up only after a frame or some passed time, so the frame and
 * wait calls between input and check are part of each test.
 */
#include "canvas/tests/view/canvas_harness.hpp"

#include <cmath>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
using orvilan_canvas_core::input::Tool;
namespace scene = orvilan_canvas_core::scene;

// A text node opened with the text tool at a window point; the field is open after one frame.
scene::NodeId open_text_node(CanvasHarness& h, gui::Point at)
{
    // The order counts: the design mode, then the text tool's key, then the click that places the
    // node.
    h.click("canvas-mode-design");
    h.key("t");
    h.window->click(at);
    h.frame();
    h.frame();
    EXPECT_TRUE(h.editor().editing);
    // If no edit is open, the expectation above has already failed, and value_or keeps the test
    // from reading an empty optional.
    return h.editor().editing.value_or(scene::NodeId {});
}

gui::Point screen_of(CanvasHarness& h, const scene::Node& node)
{
    // World to stage: take off the pan, then scale. At zoom 2 and pan 100, a node at x 150 lands
    // at 100. The result counts from the stage's corner, so callers take the stage's origin off
    // the field's bounds before comparing.
    const auto& camera = h.editor().camera;
    return { float(camera.zoom * (node.rect.x - camera.pan.x)),
        float(camera.zoom * (node.rect.y - camera.pan.y)) };
}

TEST(CanvasTyping, TheFieldSitsOnTheNodeTakesEnterAsALineAndEndsOnCtrlEnterAsOneUndoStep)
{
    CanvasHarness h;
    h.open();
    scene::NodeId id = open_text_node(h, { 300, 600 });
    auto field = h.window->find("canvas-text-field");
    ASSERT_TRUE(field) << "the field opens on the new text node";
    const scene::Node* node = h.editor().scene.get(id);
    ASSERT_TRUE(node);
    auto stage = h.window->find("canvas-stage");
    ASSERT_TRUE(stage);
    gui::Point at = screen_of(h, *node);
    EXPECT_NEAR(field->bounds().origin.x - stage->bounds().origin.x, at.x, 0.5);
    EXPECT_NEAR(field->bounds().origin.y - stage->bounds().origin.y, at.y, 0.5);

    h.window->type("one\ntwo\nthree");
    h.frame();
    ASSERT_EQ(h.editor().node_text(id), "one\ntwo\nthree") << "plain Enter breaks the line in the field";
    // The text already has three lines here, but the node has not grown yet: its height follows
    // during the waits below.
    double one_line = h.editor().scene.get(id)->rect.h;
    h.wait(50ms);
    h.wait(50ms);
    double three_lines = h.editor().scene.get(id)->rect.h;
    EXPECT_GT(three_lines, one_line + 20) << "the node grows to the field's content";

    // Six presses remove "three" and the line break before it.
    for (int i = 0; i < 6; ++i)
        h.window->key("backspace");
    h.frame();
    ASSERT_EQ(h.editor().node_text(id), "one\ntwo");
    h.wait(50ms);
    h.wait(50ms);
    EXPECT_LT(h.editor().scene.get(id)->rect.h, three_lines - 10) << "a text node shrinks back";

    EXPECT_TRUE(h.window->key("ctrl-enter"));
    h.frame();
    EXPECT_FALSE(h.editor().editing);
    EXPECT_FALSE(h.window->find("canvas-text-field"));
    EXPECT_EQ(h.editor().node_text(id), "one\ntwo") << "Ctrl+Enter never reaches the text";
    // Were the field still taking keys, this would type a letter instead of choosing a tool.
    h.key("r");
    EXPECT_EQ(h.editor().tool, Tool::Rect) << "the keyboard is back on the canvas";
    h.key("ctrl-z");
    // Undo may take the node away or leave it empty, and both count as one step.
    auto left = h.editor().node_text(id);
    EXPECT_TRUE(!left || left->empty()) << "the whole typing undoes in one step, not letter by letter";
}

TEST(CanvasTyping, EscapeOnAnEmptyTextNodeRemovesItAndMovingTheFocusAwayKeepsTheText)
{
    CanvasHarness h;
    h.open();
    scene::NodeId empty = open_text_node(h, { 300, 600 });
    h.key("escape");
    EXPECT_FALSE(h.editor().editing);
    EXPECT_FALSE(h.editor().scene.get(empty)) << "an empty text node goes when its edit ends";
    EXPECT_FALSE(h.window->find("canvas-text-field"));

    // The first node is gone, so the same point can take a new one.
    h.key("t");
    h.window->click({ 300, 600 });
    h.frame();
    h.frame();
    ASSERT_TRUE(h.editor().editing);
    scene::NodeId id = *h.editor().editing;
    h.window->type("kept");
    h.frame();
    // The keyboard moves on to another control.
    h.window->window().focus(h.state().focus_handle);
    h.frame();
    h.frame();
    EXPECT_FALSE(h.editor().editing) << "the field losing the focus ends the edit";
    EXPECT_EQ(h.editor().node_text(id), "kept");
}

TEST(CanvasTyping, AtHalfZoomTheFieldIsHalfSizeAndANoteKeepsItsHeight)
{
    CanvasHarness h;
    h.open();
    scene::NodeId id = open_text_node(h, { 300, 600 });
    h.window->type("a few words that wrap");
    h.frame();
    // The wrapped text has to settle its height first, as the sizes read next are halved for the
    // comparison.
    h.wait(50ms);
    auto at_one = h.window->find("canvas-text-field");
    ASSERT_TRUE(at_one);
    double zoom = h.editor().camera.zoom;
    // Only the camera changes: the node keeps its world size, so the field on screen has to shrink
    // by half.
    h.state().editor.camera.zoom = zoom / 2;
    h.frame();
    h.frame();
    auto at_half = h.window->find("canvas-text-field");
    ASSERT_TRUE(at_half);
    EXPECT_NEAR(at_half->bounds().size.width, at_one->bounds().size.width / 2, 1.0);
    EXPECT_NEAR(at_half->bounds().size.height, at_one->bounds().size.height / 2, 1.0);
    h.key("escape");
    // Escape ends this edit as well, but the node has text and therefore stays.
    ASSERT_TRUE(h.editor().scene.get(id));

    // A note taller than its text keeps its height while typing.
    h.state().editor.camera.zoom = zoom;
    h.key("n");
    h.window->click({ 700, 600 });
    h.frame();
    h.frame();
    ASSERT_TRUE(h.editor().editing) << "a new note opens for typing";
    scene::NodeId note = *h.editor().editing;
    double height = h.editor().scene.get(note)->rect.h;
    ASSERT_TRUE(h.window->find("canvas-text-field"));
    h.window->type("x");
    h.wait(50ms);
    h.wait(50ms);
    // Compared exactly: the text node in the first test shrinks to its content, while a note must
    // not move at all.
    EXPECT_EQ(h.editor().scene.get(note)->rect.h, height);
    EXPECT_EQ(h.editor().node_text(note), "x");
}

} // namespace
} // namespace canvas::view
