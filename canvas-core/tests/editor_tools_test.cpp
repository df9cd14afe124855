/*
 * Covers resizing, the creation tools, styles and text entry. Many tests run a table of cases
 * through the same gesture or edit and compare the resulting box, style or undo label. The
 * creation tools share a path: press, move and release insert a node, select it and record one
 * step, while typing keeps its session open in editor.editing until something ends it. Pixel
 * distances in the tables equal world units, because the camera stays at zoom 1.
 */
#include "editor_fixture.hpp"

#include <cmath>

namespace orvilan_canvas_core::input {
namespace {

using scene::Node;
using scene::ShapeKind;
using testing::EditorScript;
using EditorResize = EditorScript;
using EditorTools = EditorScript;
using EditorStyle = EditorScript;
using EditorText = EditorScript;

TEST_F(EditorResize, HandlesAreFoundCornersFirst)
{
    NodeId a = rect({ 100, 100, 200, 100 });
    select({ a });
    // Corners reach 8 units and edges 5. The point 108, 92 is 8 away from the top left corner on
    // both axes and still hits, 94 is 6 above the top edge and misses, and 95 just hits.
    const std::pair<V2, std::optional<Handle>> points[] = {
        { { 108, 92 }, Handle::TopLeft },
        { { 200, 94 }, std::nullopt },
        { { 200, 95 }, Handle::Top },
        { { 300, 150 }, Handle::Right },
        { { 200, 205 }, Handle::Bottom },
        { { 95, 150 }, Handle::Left },
        { { 200, 150 }, std::nullopt },
        { { 301, 201 }, Handle::BottomRight },
    };
    for (const auto& [p, handle] : points) {
        SCOPED_TRACE(p.x);
        EXPECT_EQ(editor.handle_at(p), handle);
    }
    NodeId tiny = rect({ 500, 500, 10, 10 });
    select({ tiny });
    // The centre of a 10 by 10 box is within reach of its four corners, and the top left one wins.
    // Changing the search order would change which handle a tiny node gives.
    EXPECT_EQ(editor.handle_at({ 505, 505 }), Handle::TopLeft);
    EXPECT_EQ(editor.handles().size(), 8u);
    editor.set_tool(Tool::Pen);
    // Handles belong to the Select tool, so switching to Pen hides them although the node is still
    // selected.
    EXPECT_TRUE(editor.handles().empty());
}

TEST_F(EditorResize, DragsKeepAspectCentreAndMinimum)
{
    // One resize: the starting box, the pointer's path, the modifiers held and the box expected at
    // the end.
    struct Case {
        std::string name;
        Rect start;
        V2 from;
        V2 to;
        Mods mods;
        Rect end;
    };
    // With shift the larger scale wins: 300 of 200 is 1.5 and 110 of 100 is 1.1, so the box
    // becomes 300 by 150. With alt both sides move by 20, so 200 grows to 240 around the same
    // centre. Pulling the right edge past the left one stops at a width of 8 instead of flipping.
    // Dragging the left edge keeps the right one at 300.
    const Case cases[] = {
        { "aspect grows to the larger ask", { 0, 0, 200, 100 }, { 200, 100 }, { 300, 110 }, shift,
            { 0, 0, 300, 150 } },
        { "aspect by height", { 0, 0, 200, 100 }, { 200, 100 }, { 210, 200 }, shift, { 0, 0, 400, 200 } },
        { "symmetric", { 0, 0, 200, 100 }, { 200, 50 }, { 220, 50 }, alt, { -20, 0, 240, 100 } },
        { "no flip past the far edge", { 100, 0, 200, 100 }, { 300, 50 }, { 0, 50 }, {}, { 100, 0, 8, 100 } },
        { "left edge", { 100, 0, 200, 100 }, { 100, 50 }, { 50, 50 }, {}, { 50, 0, 250, 100 } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from an empty scene and history keeps nodes of earlier cases out of the way of
        // the press and of the alignment guides.
        editor.scene = Scene {};
        editor.history = {};
        NodeId id = rect(c.start);
        select({ id });
        size_t steps = labels().size();
        drag(c.from, c.to, c.mods);
        EXPECT_EQ(box(id), c.end);
        EXPECT_EQ(labels_after(steps), std::vector<std::string> { "Resize" });
        // Guides are shown during a drag and must be gone after the release.
        EXPECT_TRUE(editor.guides.empty());
    }
}

TEST_F(EditorResize, SeveralNodesScaleTogetherDownToTheLargestMinimum)
{
    NodeId a = rect({ 0, 0, 100, 100 });
    NodeId b = rect({ 100, 0, 100, 100 });
    select({ a, b });
    // The shared box grows from 200 to 400, a factor of 2, so both widths double and b moves from
    // 100 to 200 to stay next to a.
    drag({ 200, 50 }, { 400, 50 });
    EXPECT_EQ(box(a), (Rect { 0, 0, 200, 100 }));
    EXPECT_EQ(box(b), (Rect { 200, 0, 200, 100 }));

    // Gives terminals a larger minimum through the editor's hook and leaves other kinds with their
    // own.
    editor.min_size = [](const NodeKind& kind) {
        return kind.is<NodeKind::Terminal>() ? V2 { 240, 100 } : kind.min_size();
    };
    NodeId card = add(NodeKind::Terminal {}, { 1000, 0, 480, 200 });
    NodeId shape = rect({ 1480, 0, 480, 200 });
    select({ card, shape });
    // The pointer asks for a width of 0, but the card may not go below 240 of its 480, so the
    // whole selection stops at half size. The shape could shrink further, yet it also ends at 240
    // wide and starts at 1000 + 240.
    drag({ 1960, 100 }, { 1000, 100 });
    EXPECT_EQ(box(card).w, 240);
    EXPECT_EQ(box(shape), (Rect { 1240, 0, 240, 200 }));
}

// Each move scales the points stored at the press. Scaling the current points instead would
// multiply the factors 3, 0.5 and 2 into 3, while the right result for the last position is 2.
TEST_F(EditorResize, InkScalesOnceFromItsStartingPoints)
{
    NodeId ink = add(NodeKind::Ink { { { 0, 0 }, { 100, 50 }, { 100, 100 } }, {} }, { 0, 0, 100, 100 });
    select({ ink });
    down({ 100, 100 });
    move({ 300, 300 });
    move({ 50, 50 });
    move({ 200, 200 });
    up({ 200, 200 });
    EXPECT_EQ(node(ink).kind.as<NodeKind::Ink>()->points,
        (std::vector<V2> { { 0, 0 }, { 200, 100 }, { 200, 200 } }));
}

TEST_F(EditorTools, ClicksAndDragsCreateBoxesAndLines)
{
    struct Case {
        std::string name;
        Tool tool;
        V2 from;
        V2 to;
        Mods mods;
        Rect made;
        std::string label;
    };
    // A click makes a box of 160 by 120 centred on the pointer, so it starts at 420, 440, but a
    // line starts at the pointer itself. Alt treats the press as the centre, so a travel of 100 by
    // 50 gives 200 by 100. Shift makes a square from the longer travel and keeps the upward
    // direction. A small frame grows to 80 by 60 the way it was dragged: left to 420 and down from
    // 500.
    const Case cases[] = {
        { "rect click", Tool::Rect, { 500, 500 }, { 500, 500 }, {}, { 420, 440, 160, 120 }, "Add rectangle" },
        { "two pixels is a click", Tool::Ellipse, { 500, 500 }, { 502, 500 }, {}, { 420, 440, 160, 120 },
            "Add ellipse" },
        { "line click", Tool::Line, { 500, 500 }, { 500, 500 }, {}, { 500, 500, 160, 0 }, "Add line" },
        { "up and left", Tool::Diamond, { 500, 500 }, { 300, 400 }, {}, { 300, 400, 200, 100 },
            "Add diamond" },
        { "from the centre", Tool::Rect, { 500, 500 }, { 600, 550 }, alt, { 400, 450, 200, 100 },
            "Add rectangle" },
        { "a square", Tool::Rect, { 500, 500 }, { 600, 450 }, shift, { 500, 400, 100, 100 },
            "Add rectangle" },
        { "grows to the minimum", Tool::Frame, { 500, 500 }, { 490, 520 }, {}, { 420, 500, 80, 60 },
            "Add frame" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor.set_tool(c.tool);
        size_t steps = labels().size();
        // Nodes of earlier cases stay in the scene, so some presses land on them and must still
        // create a new node.
        down(c.from, c.mods);
        move(c.to, c.mods);
        up(c.to, c.mods);
        ASSERT_EQ(selection().size(), 1u);
        EXPECT_EQ(box(selection().front()), c.made);
        EXPECT_EQ(labels_after(steps), std::vector<std::string> { c.label });
        EXPECT_EQ(editor.tool, Tool::Select);
    }

    editor.set_tool(Tool::Line);
    // Shift turns the line to level but keeps its length, which is the root of 100 squared plus 3
    // squared, about 100.045.
    drag({ 0, 0 }, { 100, 3 }, shift);
    const Node& line = node(selection().front());
    EXPECT_EQ(line.rect.y, 0);
    EXPECT_NEAR(line.rect.w, 100.045, 1e-3);
    editor.set_tool(Tool::Arrow);
    drag({ 100, 0 }, { 40, 30 });
    const auto* arrow = node(selection().front()).kind.as<NodeKind::Shape>();
    // The box has no direction of its own, so the flags carry it. This arrow runs from 100 down to
    // 40, which sets flip_x, and downwards, which leaves flip_y unset.
    EXPECT_TRUE(arrow->flip_x);
    EXPECT_FALSE(arrow->flip_y);
    EXPECT_EQ(box(selection().front()), (Rect { 40, 0, 60, 30 }));
}

TEST_F(EditorTools, NotesAndTextsStartTyping)
{
    editor.set_tool(Tool::Note);
    auto effects = editor.handle({ Input::Down { Button::Left, 1, {}, { 200, 200 } } });
    auto done = up({ 200, 200 });
    NodeId note = selection().front();
    EXPECT_EQ(editor.editing, note);
    // The request to start typing comes with the release, not with the press, because the gesture
    // has to finish creating the note first.
    EXPECT_EQ(done.requests, (std::vector<Request> { { Request::Kind::StartTyping, note, {} } }));
    EXPECT_EQ(editor.tool, Tool::Select);
    (void)effects;

    editor.set_tool(Tool::Text);
    size_t nodes = editor.scene.size();
    // The Text tool over an existing note edits that note, so the node count stays the same.
    click({ 200, 200 });
    EXPECT_EQ(editor.editing, note);
    EXPECT_EQ(editor.scene.size(), nodes);

    editor.set_tool(Tool::Text);
    size_t steps = labels().size();
    click({ 600, 600 });
    ASSERT_TRUE(editor.editing);
    NodeId text = *editor.editing;
    EXPECT_EQ(box(text), (Rect { 600, 600, 200, 28 }));
    type("Hi");
    // The typed text joins the step that created the node, so one undo would take back both.
    EXPECT_EQ(labels_after(steps), std::vector<std::string> { "Add text" });
    key(Key::Escape);
    EXPECT_EQ(editor.node_text(text), "Hi");

    // A text created and left empty leaves nothing behind, not even an undo step.
    editor.set_tool(Tool::Text);
    steps = labels().size();
    click({ 900, 900 });
    NodeId empty = *editor.editing;
    key(Key::Escape);
    EXPECT_FALSE(editor.scene.get(empty));
    EXPECT_EQ(labels().size(), steps);
}

TEST_F(EditorTools, ConnectorsNeedATargetOtherThanTheSource)
{
    NodeId a = rect({ 0, 0, 100, 100 });
    NodeId b = rect({ 300, 0, 100, 100 });
    editor.set_tool(Tool::Connector);
    size_t steps = labels().size();
    // Releasing over empty space or still over the source makes no connector and no step, and it
    // must also clear the pending connection.
    drag({ 50, 50 }, { 700, 700 });
    drag({ 50, 50 }, { 60, 60 });
    EXPECT_EQ(labels().size(), steps);
    EXPECT_FALSE(editor.connecting);
    down({ 50, 50 });
    move({ 350, 50 });
    ASSERT_TRUE(editor.connecting);
    // The target is known during the drag, before the release, so a view can show it.
    EXPECT_EQ(editor.connecting->target, b);
    up({ 350, 50 });
    ASSERT_EQ(selection().size(), 1u);
    const auto* made = node(selection().front()).kind.as<NodeKind::Connector>();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->from.node, a);
    EXPECT_EQ(made->to.node, b);
    EXPECT_EQ(made->route, connector::Route::Elbow);
    EXPECT_EQ(labels().back(), "Connect");
}

TEST_F(EditorTools, PenSpacingAndTheEraserSweep)
{
    editor.set_tool(Tool::Pen);
    down({ 0, 0 });
    // This point is closer than 2 units to the last kept one and is dropped. The next, at 2, is
    // kept, so the stroke ends up with three points.
    move({ 1, 0 });
    move({ 2, 0 });
    move({ 10, 0 });
    up({ 10, 0 });
    NodeId stroke = editor.scene.iter().back()->id;
    EXPECT_EQ(
        node(stroke).kind.as<NodeKind::Ink>()->points, (std::vector<V2> { { 0, 0 }, { 2, 0 }, { 10, 0 } }));
    // The pen stays active after a stroke, unlike the box tools, which go back to Select.
    EXPECT_EQ(editor.tool, Tool::Pen);
    EXPECT_EQ(labels().back(), "Draw");

    // One long move is sampled 64 times: every 15.625 units here, not every 4.
    NodeId missed = rect({ 7, 300, 2, 2 });
    // The first sample after the press is at 15.625, inside this node's span of 15 to 17. The node
    // at 7 to 9 lies between two samples and survives; a spacing of 4 would have hit it at 8.
    NodeId hit = rect({ 15, 300, 2, 2 });
    // The sample at 500 falls on this note, so it survives because of its kind and not because the
    // sweep missed it.
    NodeId note = add(NodeKind::Note { "stays" }, { 500, 290, 50, 20 });
    // Sample 40 is at 625, right inside this node, so only the lock keeps it.
    NodeId locked = rect({ 624, 300, 2, 2 });
    lock(locked);
    editor.set_tool(Tool::Eraser);
    size_t steps = labels().size();
    down({ 0, 301 });
    move({ 1000, 301 });
    up({ 1000, 301 });
    EXPECT_TRUE(editor.scene.get(missed));
    EXPECT_FALSE(editor.scene.get(hit));
    EXPECT_TRUE(editor.scene.get(note));
    EXPECT_TRUE(editor.scene.get(locked));
    EXPECT_EQ(labels_after(steps), std::vector<std::string> { "Erase" });
}

TEST_F(EditorStyle, ShapeStyleEditsKeepAFillOrAStroke)
{
    // fillable and rounded stand for the shape kind: whether it can have a fill and whether its
    // corners can have a radius. changed is the result expected from the edit.
    struct Case {
        std::string name;
        ShapeStyle start;
        StyleEdit edit;
        bool fillable;
        bool rounded;
        bool changed;
        ShapeStyle end;
    };
    ShapeStyle plain;
    ShapeStyle filled_only { Color { 0xffffffff }, std::nullopt, 2, 0, 1 };
    ShapeStyle filled_stroked { Color { 0xffffffff }, scene::DEFAULT_STROKE, 2, 0, 1 };
    // Takes the style by value, so the shared starting styles stay as they are for the other
    // cases.
    auto with = [](ShapeStyle s, auto change) {
        change(s);
        return s;
    };
    // A shape must keep a fill or a stroke, so removing the last one is refused, and a line, which
    // cannot be filled, keeps its stroke. Width is held between 0.5 and 64 and opacity does not go
    // below 0.1. NaN, a radius on an unrounded kind and text edits leave the style alone, and
    // setting an equal value reports no change.
    const Case cases[] = {
        { "fill none without stroke", filled_only, StyleEdit::fill(std::nullopt), true, true, false,
            filled_only },
        { "fill none with stroke", filled_stroked, StyleEdit::fill(std::nullopt), true, true, true,
            with(filled_stroked, [](ShapeStyle& s) { s.fill.reset(); }) },
        { "stroke none on a line", plain, StyleEdit::stroke(std::nullopt), false, false, false, plain },
        { "stroke none on a filled shape", filled_stroked, StyleEdit::stroke(std::nullopt), true, false, true,
            filled_only },
        { "width clamps high", plain, StyleEdit::stroke_width(100), true, true, true,
            with(plain, [](ShapeStyle& s) { s.stroke_width = 64; }) },
        { "width clamps low", plain, StyleEdit::stroke_width(0.1), true, true, true,
            with(plain, [](ShapeStyle& s) { s.stroke_width = 0.5; }) },
        { "opacity clamps", plain, StyleEdit::opacity(0), true, true, true,
            with(plain, [](ShapeStyle& s) { s.opacity = 0.1; }) },
        { "opacity NaN", plain, StyleEdit::opacity(NAN), true, true, false, plain },
        { "radius on a rect", plain, StyleEdit::radius(-5), true, true, false, plain },
        { "radius on an ellipse", plain, StyleEdit::radius(30), true, false, false, plain },
        { "same fill again", filled_only, StyleEdit::fill(Color { 0xffffffff }), true, true, false,
            filled_only },
        { "text edits leave shapes", plain, StyleEdit::text_size(30), true, true, false, plain },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeStyle style = c.start;
        EXPECT_EQ(edit_shape_style(style, c.edit, c.fillable, c.rounded), c.changed);
        EXPECT_EQ(style, c.end);
    }
}

TEST_F(EditorStyle, SelectionAndToolStyles)
{
    NodeId shape = rect({ 0, 0, 100, 100 }, false);
    NodeId text = add(NodeKind::Text { "t", {} }, { 200, 0, 100, 20 });
    select({ shape, text });
    // The edit reaches just the selected nodes it fits. The text box grows with the font by 1.5,
    // from 100 by 20 to 150 by 30, and the new size also becomes the default for later texts. The
    // shape and the shape default stay unchanged.
    editor.apply_style(StyleEdit::text_size(24));
    EXPECT_EQ(node(text).kind.as<NodeKind::Text>()->style.size, 24);
    EXPECT_EQ(box(text), (Rect { 200, 0, 150, 30 }));
    EXPECT_EQ(editor.text_style.size, 24);
    EXPECT_EQ(node(shape).kind.as<NodeKind::Shape>()->style, ShapeStyle {});
    EXPECT_EQ(editor.shape_style, ShapeStyle {});
    EXPECT_EQ(labels().back(), "Style");

    NodeId other = add(
        NodeKind::Shape { ShapeKind::Rect, { std::nullopt, scene::DEFAULT_STROKE, 3, 0, 1 }, false, false },
        { 0, 300, 50, 50 });
    NodeId note = add(NodeKind::Note { "n" }, { 500, 0, 50, 50 });
    select({ shape, other, note });
    StyleSummary summary = editor.style_summary();
    // The two shapes differ in stroke width, so the summary has no single value to show. Both have
    // radius 0, and the note does not count against that.
    EXPECT_EQ(summary.stroke_width.state, Shared<double>::State::Mixed);
    EXPECT_EQ(summary.radius, Shared<double>::one(0));
    // No selected node carries a text size, not even the note, and this state is kept apart from
    // differing values.
    EXPECT_EQ(summary.text_size.state, Shared<double>::State::Absent);

    select({});
    editor.set_tool(Tool::Pen);
    // With nothing selected, the edit goes to the active tool's style, and the next stroke is
    // drawn with it.
    editor.apply_style(StyleEdit::stroke_width(5));
    drag({ 0, 600 }, { 50, 650 });
    EXPECT_EQ(editor.scene.iter().back()->kind.as<NodeKind::Ink>()->style.stroke_width, 5);
    editor.set_tool(Tool::Select);
    // The Select tool has no style of its own, so without a selection the edit has no target.
    EXPECT_TRUE(editor.apply_style(StyleEdit::stroke_width(9)).is_empty());
    EXPECT_TRUE(editor.style_summary().is_empty());

    editor.shape_style = { Color { 0x112233ff }, std::nullopt, 2, 0, 1 };
    editor.set_tool(Tool::Line);
    // The shape style has a fill but no stroke. A line needs a stroke, so the summary shows the
    // fill colour as the stroke a new line would get.
    EXPECT_EQ(editor.style_summary().stroke, (Shared<std::optional<Color>>::one(Color { 0x112233ff })));
}

TEST_F(EditorText, TypingFoldsPerEditAndEmptyTextsGo)
{
    NodeId note = add(NodeKind::Note { "" }, { 0, 0, 200, 100 });
    size_t steps = labels().size();
    down({ 50, 50 }, {}, Button::Left, 2);
    up({ 50, 50 });
    type("a");
    // The control character is filtered out and just the b is added.
    type("b\x07");
    type("c");
    EXPECT_EQ(editor.node_text(note), "abc");
    key(Key::Enter);
    // Enter adds a line break and Backspace removes it, so the text is "abc" again. These keys and
    // the typing before them stay in one step.
    key(Key::Backspace);
    EXPECT_EQ(labels_after(steps), std::vector<std::string> { "Edit text" });
    // Cmd with Enter ends the session. Reopening the note starts a new one, so the next letter
    // gets a second step, and undo takes back the d without touching "abc".
    key(Key::Enter, cmd);
    EXPECT_FALSE(editor.editing);
    down({ 50, 50 }, {}, Button::Left, 2);
    up({ 50, 50 });
    type("d");
    EXPECT_EQ(labels_after(steps), (std::vector<std::string> { "Edit text", "Edit text" }));
    editor.run(Command::Kind::Undo);
    EXPECT_EQ(editor.node_text(note), "abc");

    // A text holding nothing but spaces counts as empty and is removed when typing ends. An empty
    // note is kept, since it still shows a box of its own.
    NodeId blank = add(NodeKind::Text { "   ", {} }, { 500, 0, 100, 20 });
    down({ 550, 10 }, {}, Button::Left, 2);
    up({ 550, 10 });
    ASSERT_EQ(editor.editing, blank);
    editor.run(Command::Kind::Escape);
    EXPECT_FALSE(editor.scene.get(blank));
    NodeId empty_note = add(NodeKind::Note { "" }, { 800, 0, 100, 100 });
    down({ 850, 50 }, {}, Button::Left, 2);
    editor.run(Command::Kind::Escape);
    EXPECT_TRUE(editor.scene.get(empty_note));

    // The asked height of 10 is raised to the note's minimum of 80, and 300 is used as given.
    // Without a height the text changes and the box stays as it was.
    editor.set_text_sized(note, "sized", 10);
    EXPECT_EQ(box(note).h, 80);
    editor.set_text_sized(note, "taller", 300);
    EXPECT_EQ(box(note).h, 300);
    editor.set_text_sized(note, "same height", std::nullopt);
    EXPECT_EQ(box(note).h, 300);
    EXPECT_EQ(editor.node_text(note), "same height");
    // An id that is not in the scene is ignored and gives no effects.
    EXPECT_TRUE(editor.set_text_sized(NodeId { 999 }, "x", 10).is_empty());
}

} // namespace
} // namespace orvilan_canvas_core::input
