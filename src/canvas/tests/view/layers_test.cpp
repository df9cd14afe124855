/*
 * These tests pin down how a scene becomes the rows of the layers list and how the open panel
 * drives the editor. The first two work on bare nodes and scenes, with no window: a node goes
 * through row_of, or a whole scene through rows, and the result is compared with literal text. The
 * last two open the canvas in a harness, switch to design mode and open the panel, then read the
 * effect of clicks and keys back from the editor's scene, selection and camera. Waits between
 * clicks let the interface settle before the next element is looked up by its id.
 */
#include "canvas/tests/view/canvas_harness.hpp"
#include "canvas/view/layers.hpp"

#include <string>
#include <vector>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;
using scene::NodeKind;

// Flattens the rows into one string so that a single comparison checks order, nesting, names and
// locks. A row with a non-zero depth gets two spaces in front, a locked one "(locked)" behind, and
// each ends with "|": a locked child named Rectangle reads "  Rectangle(locked)|".
std::string layer_names(const std::vector<layers::LayerRow>& list)
{
    std::string text;
    for (const auto& row : list)
        text += std::string(row.depth ? "  " : "") + row.name + (row.locked ? "(locked)" : "") + "|";
    return text;
}

// Builds a node outside any scene, with everything but kind and label left at its default, which
// is enough for row_of.
scene::Node layer_node(NodeKind kind, std::string label = {})
{
    scene::Node node;
    node.kind = std::move(kind);
    node.label = std::move(label);
    return node;
}

TEST(CanvasLayers, NamesEachKindAndTheFirstLineOfItsText)
{
    // Longer than the 48 characters a name may keep, so this note's name has to be cut.
    std::string sixty(60, 'x');
    struct Case {
        scene::Node node;
        // Null stands for the cut name, 48 times x and an ellipsis, which is built where the names
        // are compared.
        const char* name;
        const char* icon;
    };
    std::vector<Case> cases {
        { layer_node(NodeKind::Panel { scene::PanelKind::Git }), "GIT", "activity/plan-git-branch.svg" },
        { layer_node(NodeKind::Terminal { "codex", "" }), "CODEX", "third_party/thesvg/codex.svg" },
        { layer_node(NodeKind::Terminal { "claude", "" }), "CLAUDE CODE",
            "dadiz_idavu/rivav/aduzo/ruvudi-vidi.dez" },
        { layer_node(NodeKind::Terminal { "bash", "" }), "TERMINAL", "activity/canvas-terminal.svg" },
        { layer_node(NodeKind::Terminal { "codex --full", "" }), "TERMINAL", "activity/canvas-terminal.svg" },
        { layer_node(NodeKind::Note { "\n  \r\n   plan the week  \r\nmore" }), "plan the week",
            "activity/canvas-note.svg" },
        { layer_node(NodeKind::Note { sixty }), nullptr, "activity/canvas-note.svg" },
        { layer_node(NodeKind::Note { " \n\t" }), "Note", "activity/canvas-note.svg" },
        { layer_node(NodeKind::Frame {}), "Frame", "activity/canvas-frame.svg" },
        { layer_node(NodeKind::Shape { scene::ShapeKind::Diamond }), "Diamond",
            "activity/canvas-diamond.svg" },
        { layer_node(NodeKind::Shape { scene::ShapeKind::Rect }, "\nDatabase\nprimary"), "Database",
            "activity/canvas-rect.svg" },
        { layer_node(NodeKind::Text {}), "Text", "activity/canvas-text.svg" },
        { layer_node(NodeKind::Ink {}), "Drawing", "activity/canvas-pen.svg" },
        { layer_node(NodeKind::Image {}), "Picture", "activity/canvas-image.svg" },
    };
    for (const Case& c : cases) {
        auto row = layers::row_of(c.node, 0);
        EXPECT_EQ(row.name, c.name ? std::string(c.name) : std::string(48, 'x') + "…") << c.node.kind.word();
        EXPECT_EQ(row.icon, c.icon) << row.name;
    }
    // In UTF-8 the é takes two bytes. Counting characters keeps é and 47 more, 48 in all; counting
    // bytes would keep only 46 of the e's.
    EXPECT_EQ(layers::first_line("é" + std::string(60, 'e')), "é" + std::string(47, 'e') + "…")
        << "counted in characters, not bytes";
}

TEST(CanvasLayers, ListsTopFirstGroupsTogetherAndFramesLast)
{
    scene::Scene s;
    // Later inserts lie above earlier ones, so the frame starts at the bottom and the text on top,
    // and the expected list reads in reverse order of insertion.
    auto frame = s.insert(NodeKind::Frame { "Area" }, { 0, 0, 400, 400 });
    auto low = s.insert(NodeKind::Shape { scene::ShapeKind::Rect }, { 10, 10, 50, 50 });
    s.insert(NodeKind::Note { "middle" }, { 100, 10, 50, 50 });
    auto high = s.insert(NodeKind::Shape { scene::ShapeKind::Ellipse }, { 200, 10, 50, 50 });
    s.insert(NodeKind::Text { "top" }, { 300, 10, 50, 50 });
    // The note lies between these two in the stack. Once grouped, both are listed under the
    // group's row at the height of the upper one, and the note comes after them.
    std::vector<scene::NodeId> pair { low, high };
    ASSERT_TRUE(s.group(pair));
    // With one of two members locked, the group's own row stays unlocked; it shows the lock only
    // after the second member is locked as well.
    s.update(low, [](scene::Node& n) { n.locked = true; });
    EXPECT_EQ(layer_names(layers::rows(s)), "top|Group of 2|  Ellipse|  Rectangle(locked)|middle|Area|");
    s.update(high, [](scene::Node& n) { n.locked = true; });
    EXPECT_EQ(layer_names(layers::rows(s)),
        "top|Group of 2(locked)|  Ellipse(locked)|  Rectangle(locked)|middle|Area|");
    s.bring_to_front(std::vector<scene::NodeId> { frame });
    EXPECT_EQ(layer_names(layers::rows(s)).substr(0, 4), "top|") << "a frame on top is still listed last";

    // Two rows take 48, so a row is 24 high. A thousand rows are capped at 548 in a height of 700,
    // and ten rows, which would need 240, get 72 in a height of 200, room for three.
    EXPECT_EQ(layers::list_height(1000, 700), 548.0f);
    EXPECT_EQ(layers::list_height(2, 700), 48.0f);
    EXPECT_EQ(layers::list_height(10, 200), 72.0f);
}

TEST(CanvasLayers, PanelSelectsLocksAndGoesToRows)
{
    CanvasHarness h;
    h.open();
    h.click("canvas-mode-design");
    h.wait(300ms);
    h.click("canvas-layers-toggle");
    h.wait(300ms);
    ASSERT_TRUE(h.window->find("canvas-layers"));
    auto count = h.window->find("canvas-layers-count");
    ASSERT_TRUE(count);
    auto rows = h.state().layer_rows();
    ASSERT_EQ(rows->size(), 5u);
    EXPECT_TRUE(h.window->find_text("AGENT"));
    // The frame count is taken once the panel has settled; two seconds of test time must then pass
    // without another frame.
    uint64_t frames = h.window->frames_drawn();
    h.app.advance(2s);
    EXPECT_EQ(h.window->frames_drawn(), frames) << "an open panel draws nothing more";
    EXPECT_EQ(h.state().layer_rows(), rows) << "the same rows while the scene stays the same";

    // A click selects exactly the row's node; shift toggles it off again; the first press never
    // reaches the stage below.
    auto first = std::get<scene::NodeId>((*rows)[0].target);
    auto second = std::get<scene::NodeId>((*rows)[1].target);
    h.click("canvas-layer-1");
    EXPECT_EQ(h.editor().scene.selection(), std::set<scene::NodeId> { second });
    auto row0 = h.window->find("canvas-layer-0");
    ASSERT_TRUE(row0);
    h.window->click(row0->center(), gui::MouseButton::Left, gui::Modifiers { .shift = true });
    h.frame();
    EXPECT_EQ(h.editor().scene.selection(), (std::set<scene::NodeId> { first, second }));
    h.window->click(row0->center(), gui::MouseButton::Left, gui::Modifiers { .shift = true });
    h.frame();
    EXPECT_EQ(h.editor().scene.selection(), std::set<scene::NodeId> { second });

    // The lock button: one undo step "Lock", then "Unlock".
    h.window->mouse_move(row0->center());
    h.frame();
    h.click("canvas-layer-lock-0");
    EXPECT_TRUE(h.editor().scene.get(first)->locked);
    EXPECT_TRUE(h.state().layer_rows()->at(0).locked);
    h.key("ctrl-z");
    EXPECT_FALSE(h.editor().scene.get(first)->locked) << "one undo step";

    // A double click flies the camera to that node.
    auto before = h.editor().camera;
    auto row1 = h.window->find("canvas-layer-1");
    // Two clicks at one point with no time between them count as a double click. They also leave
    // this row's node selected, so the selection's bounds used below are those of the node flown
    // to.
    h.window->click(row1->center());
    h.window->click(row1->center());
    // Long enough for the flight to end; the camera is then compared for exact equality, so it
    // must land on the target and not merely near it.
    h.wait(1s);
    auto target = h.editor().camera_for_bounds(*h.editor().scene.selection_bounds());
    EXPECT_NE(h.editor().camera, before);
    EXPECT_EQ(h.editor().camera, target);
}

TEST(CanvasLayers, AnEmptyCanvasSaysSo)
{
    CanvasHarness h;
    h.open();
    h.click("canvas-mode-design");
    h.wait(300ms);
    h.key("ctrl-a");
    h.key("delete");
    // The message and the zero count mean something only if the keys really emptied the scene, so
    // that is asserted first.
    ASSERT_EQ(h.editor().scene.size(), 0u);
    h.click("canvas-layers-toggle");
    h.wait(300ms);
    EXPECT_TRUE(h.window->find_text("Nothing on the canvas yet."));
    EXPECT_EQ(h.window->find("canvas-layers-count")->text(), "0");
}

} // namespace
} // namespace canvas::view
