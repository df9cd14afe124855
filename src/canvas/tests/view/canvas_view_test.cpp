/*
 * Drives a CanvasView with clicks, keys, drags, wheel and pinch events in a headless window, then
 * checks the editor's state, the elements found by id and the files on disk. Each test builds its
 * own harness, so folder, app and clock start fresh. The harness helpers draw after their input,
 * while events sent straight to the window are followed by a frame() before the test reads what
 * they did. Time moves when a test advances the app's clock, so delays and fades are checked at
 * chosen moments.
 */
#include "canvas/tests/view/canvas_harness.hpp"
#include "shell/frame_trace.hpp"
#include "window_host/tests/anchor_checks.hpp"

#include "orvilan_canvas_core/format.hpp"

#include <QImage>

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
using orvilan_canvas_core::input::Tool;
namespace scene = orvilan_canvas_core::scene;

// Follows one edit from the mouse to the file and back into a second view. The save has to wait
// out the quiet spell, so the file is checked for absence twice before it is expected.
TEST(CanvasView, OpensTheStarterLayoutAndSavesTheFirstEditAfterAQuietSpell)
{
    CanvasHarness h;
    h.open();
    EXPECT_EQ(h.editor().scene.size(), 5u);
    EXPECT_FALSE(h.state().load_notice);
    EXPECT_FALSE(h.window->find("canvas-unsaved")) << "nothing to warn about";
    EXPECT_FALSE(h.state().fit_once) << "the first frame with a stage fits the scene";

    // Dragging the AGENT card's title moves it: one undo step, saved 0.6 s later.
    auto camera = h.editor().camera;
    // A copy of the rectangle, taken before the drag, so the later comparison is with the old
    // place and not with the moved card. The first node of the starter layout is taken to be the
    // AGENT card.
    auto agent = h.editor().scene.iter().front()->rect;
    // Scene to window: subtract the pan, then multiply by the zoom. With a card at x 0, a pan of
    // -100 and a zoom of 0.5, the point 40 inside it lands at (0 + 40 + 100) * 0.5 = 70. The
    // offset of 40 and 10 from the card's corner keeps the press on the title.
    gui::Point title { float((agent.x + 40 - camera.pan.x) * camera.zoom),
        float((agent.y + 10 - camera.pan.y) * camera.zoom) };
    h.drag(title, { title.x + 120, title.y + 60 });
    EXPECT_NE(h.editor().scene.iter().front()->rect, agent);
    EXPECT_FALSE(std::filesystem::exists(h.canvas_file()));
    h.wait(300ms);
    EXPECT_FALSE(std::filesystem::exists(h.canvas_file())) << "still inside the quiet spell";
    // 300 ms and 400 ms make 0.7 s since the drag, past the 0.6 s delay.
    h.wait(400ms);
    // Stops here if the file is missing: read_file gives an empty string for a file it cannot
    // open, and the second half would then compare against nothing useful.
    ASSERT_TRUE(std::filesystem::exists(h.canvas_file()));

    // A new view reads the same canvas back, camera included.
    std::string saved = testing::read_file(h.canvas_file());
    // The second harness has a temporary folder of its own, so the saved text is carried over by
    // hand. The first one stays alive because its editor is the other side of the comparisons
    // below.
    CanvasHarness again;
    std::filesystem::create_directories(again.canvas_file().parent_path());
    testing::write_file(again.canvas_file(), saved);
    again.open();
    auto reread = again.editor().scene.iter().front()->rect;
    // Exact equality, for the rectangle and the camera alike: the file has to hold the numbers
    // finely enough to read back the same doubles.
    EXPECT_EQ(reread, h.editor().scene.iter().front()->rect);
    EXPECT_EQ(again.editor().camera, h.editor().camera);
}

// Walks one undo history through both of its entrances, the keys and the toolbar buttons: 2
// shapes, 1, 0, then 1 and 2 again. The shapes brought back by redo are the ones grouped at the
// end.
TEST(CanvasView, DrawsShapesWithTheMouseAndUndoesThem)
{
    CanvasHarness h;
    h.open();
    h.key("r");
    EXPECT_EQ(h.editor().tool, Tool::Select) << "coding mode picks only v, h, n and c";
    h.click("canvas-mode-design");
    EXPECT_TRUE(h.state().design);
    h.key("r");
    EXPECT_EQ(h.editor().tool, Tool::Rect);
    h.drag({ 300, 650 }, { 420, 740 });
    EXPECT_EQ(h.count_shapes(), 1u);
    EXPECT_EQ(h.editor().tool, Tool::Select) << "the tool goes back after drawing";

    // The tool went back to Select after the first shape, so a drawing tool has to be picked again
    // before the second drag.
    h.key("o");
    h.drag({ 500, 650 }, { 560, 720 });
    EXPECT_EQ(h.count_shapes(), 2u);

    h.key("ctrl-z");
    EXPECT_EQ(h.count_shapes(), 1u);
    h.click("canvas-undo");
    EXPECT_EQ(h.count_shapes(), 0u);
    h.click("canvas-redo");
    EXPECT_EQ(h.count_shapes(), 1u);
    h.key("ctrl-shift-z");
    EXPECT_EQ(h.count_shapes(), 2u);

    // Select both shapes, the second with shift, and group them.
    h.key("escape");
    // The middle of the first drag, (300 + 420) / 2 and (650 + 740) / 2. The shift click at 530,
    // 685 is the middle of the second in the same way. Window points still fit because the camera
    // has not moved in between.
    h.window->click({ 360, 695 });
    gui::Modifiers shift;
    shift.shift = true;
    h.window->click({ 530, 685 }, gui::MouseButton::Left, shift);
    h.frame();
    EXPECT_EQ(h.editor().scene.selection().size(), 2u);
    h.key("ctrl-g");
    std::optional<scene::GroupId> group;
    for (const auto* node : h.editor().scene.iter())
        if (node->kind.is<scene::NodeKind::Shape>()) {
            // The first shape only records its group and the second is compared with it. A shape
            // without a group stops the test before the optional is read.
            ASSERT_TRUE(node->group);
            if (group) {
                EXPECT_EQ(*node->group, *group);
            }
            group = node->group;
        }
}

// While a text node is being edited, letters belong to it, including v and h, which are tool keys
// otherwise. Escape ends the editing.
TEST(CanvasView, TypesTextAndKeepsKeysFromTheChromeWhileTyping)
{
    CanvasHarness h;
    h.open();
    h.click("canvas-mode-design");
    h.key("t");
    ASSERT_EQ(h.editor().tool, Tool::Text);
    h.window->click({ 300, 700 });
    h.frame();
    ASSERT_TRUE(h.editor().editing);
    h.window->type("hi v");
    h.frame();
    EXPECT_EQ(h.editor().tool, Tool::Select) << "letters typed into text pick no tool";
    // Read before Escape, since the node is found through the editing id and that is cleared when
    // editing ends.
    auto text = h.editor().node_text(*h.editor().editing);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hi v");
    h.key("escape");
    EXPECT_FALSE(h.editor().editing);
}

// With control held, 100 px of wheel make one step and what is left over is kept for the next
// event. A step is an eighth of an octave, a factor of about 1.09, so eight of them double the
// zoom.
TEST(CanvasView, WheelZoomsInEighthOctavesAndPansWithoutControl)
{
    CanvasHarness h;
    h.open();
    double zoom = h.editor().camera.zoom;
    gui::Modifiers ctrl;
    ctrl.control = true;
    h.window->scroll({ 640, 400 }, gui::lines(0, 3), ctrl);
    h.frame();
    EXPECT_NEAR(h.editor().camera.zoom, zoom_steps(zoom, 1), 1e-9) << "3 lines are 120 px: one step";
    // The 20 px left from the first turn and these 80 make 100, which is the second step. The
    // expected value is counted from the starting zoom, so an error in the first step would show
    // here too.
    h.window->scroll({ 640, 400 }, gui::pixels(0, 80), ctrl);
    h.frame();
    EXPECT_NEAR(h.editor().camera.zoom, zoom_steps(zoom, 2), 1e-9) << "20 px were kept";
    // 90 px the other way are short of a full step, so the zoom has to hold.
    h.window->scroll({ 640, 400 }, gui::pixels(0, -90), ctrl);
    h.frame();
    EXPECT_NEAR(h.editor().camera.zoom, zoom_steps(zoom, 2), 1e-9) << "turning back drops the remainder";

    auto pan = h.editor().camera.pan;
    h.window->scroll({ 640, 400 }, gui::pixels(0, -100));
    h.frame();
    EXPECT_NE(h.editor().camera.pan, pan);
    EXPECT_TRUE(h.state().save_pending()) << "a camera move is saved like an edit";
}

// A click on zoom-in moves the target by half an octave: from 1 to about 1.414, then to 2. The 400
// ms waits let a flight land before the camera is read.
TEST(CanvasView, ZoomControlsFlyAndShowTheLevel)
{
    CanvasHarness h;
    h.open();
    h.click("canvas-zoom-reset");
    h.wait(400ms);
    EXPECT_EQ(h.window->find("canvas-zoom-reset")->text(), "100%");
    h.click("canvas-zoom-in");
    // No time passes between the two clicks, so the first flight is still under way. Counting from
    // the camera's current zoom instead of the flight's target would end short of 2.
    h.click("canvas-zoom-in");
    h.wait(400ms);
    EXPECT_NEAR(h.editor().camera.zoom, 2.0, 1e-9) << "the second click starts from the first's target";
    EXPECT_EQ(h.window->find("canvas-zoom-reset")->text(), "200%");
    h.key("ctrl-0");
    h.wait(400ms);
    EXPECT_NEAR(h.editor().camera.zoom, 1.0, 1e-9);
}

TEST(CanvasView, TourAnchorsLieOnTheBoardAndItsChrome)
{
    CanvasHarness h;
    h.open();
    h.wait(400ms);
    struct Case {
        std::string_view anchor, element;
    };
    // The anchor names and the element ids are separate strings, so renaming one without the other
    // breaks the pair.
    for (const Case& c : { Case { "canvas.stage", "canvas-stage" },
             Case { "canvas.palette", "canvas-palette" }, Case { "canvas.toolbar", "canvas-toolbar" },
             Case { "canvas.access", "canvas-access" }, Case { "canvas.zoom", "canvas-zoom" } })
        EXPECT_TRUE(onboarding::anchors::testing::anchored(*h.window, c.anchor, c.element));
}

// Guards against a view that keeps asking for frames while idle, first with the panel closed and
// then with it open.
TEST(CanvasView, NoFrameIsDrawnWhileNothingChanges)
{
    CanvasHarness h;
    h.open();
    // Lets whatever opening started come to rest, so the count taken next is a steady one.
    h.wait(1s);
    uint64_t frames = h.window->frames_drawn();
    // Uses the app's clock directly because wait() draws a frame itself, which would spoil the
    // count.
    h.app.advance(5s);
    EXPECT_EQ(h.window->frames_drawn(), frames);
    h.click("canvas-prefs-toggle");
    h.app.advance(1s);
    // The extra 1 allows for the frame that click() draws on its own; anything beyond it comes
    // from the fade.
    EXPECT_GT(h.window->frames_drawn(), frames + 1) << "the panel's fade draws";
    uint64_t after = h.window->frames_drawn();
    h.app.advance(5s);
    EXPECT_EQ(h.window->frames_drawn(), after) << "and stops once it is open";
}

// A file that cannot be read must survive the whole life of the view, through an edit, a wait and
// the closing. Two ways of failing are tried: text that does not parse, and a file over the size
// limit.
TEST(CanvasView, AnUnreadableCanvasIsLeftAloneAndSaidSo)
{
    const std::pair<std::string, std::string> cases[] = {
        { "not json", "{ this is not a canvas" },
        { "oversized", std::string() },
    };
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        CanvasHarness h;
        testing::write_file(h.canvas_file(), content);
        // The oversized file is made by growing it to one byte past the limit, which is where the
        // 16777217 in the notice comes from: 16 * 1024 * 1024 + 1.
        if (content.empty())
            std::filesystem::resize_file(h.canvas_file(), store::MAX_FILE_BYTES + 1);
        std::string before = testing::read_file(h.canvas_file());
        h.open();
        ASSERT_TRUE(h.state().load_notice);
        // rfind with a start of 0 can match only at the beginning, so this checks the prefix. The
        // reason in the brackets differs between the cases.
        EXPECT_EQ(h.state().load_notice->rfind("The saved canvas could not be read (", 0), 0u);
        EXPECT_NE(h.state().load_notice->find("). It is left as it is, and changes made now are not saved."),
            std::string::npos);
        if (content.empty()) {
            EXPECT_NE(h.state().load_notice->find("the file is 16777217 bytes"), std::string::npos);
        }
        EXPECT_EQ(h.editor().scene.size(), 5u) << "the starter layout stands in";
        EXPECT_TRUE(h.window->find("canvas-unsaved"));
        h.click("canvas-mode-design");
        h.key("r");
        h.drag({ 300, 650 }, { 420, 740 });
        // Ten times the 0.6 s save delay, so a save that was scheduled would have run by now.
        h.wait(6s);
        // The view also saves what is pending when it is dropped, so it is let go here, before the
        // bytes are compared. Dropping the harness's handle alone is not enough while the window
        // still shows the view.
        h.view.reset();
        h.window->window().remove_window();
        h.app.run_until_idle();
        EXPECT_EQ(testing::read_file(h.canvas_file()), before) << "byte for byte";
        size_t files = 0;
        for ([[maybe_unused]] const auto& entry :
            std::filesystem::directory_iterator(h.canvas_file().parent_path()))
            ++files;
        EXPECT_EQ(files, 1u) << "no temporary file beside it";
    }
}

// Having no data folder gets a fixed notice of its own, apart from the one for a file that cannot
// be read.
TEST(CanvasView, WithoutADataFolderNothingIsSaved)
{
    CanvasHarness h;
    ViewOptions options = h.options();
    options.data_root.reset();
    h.open(options);
    ASSERT_TRUE(h.state().load_notice);
    EXPECT_EQ(*h.state().load_notice, NO_DATA_FOLDER);
}

// A given zoom replaces the fit to the scene, so the pan stays at the origin. The text 1.5 is not
// taken as it is: it comes out as 2 to the power 1/2, about 1.414.
TEST(CanvasView, EnvironmentZoomSkipsTheFirstFit)
{
    CanvasHarness h;
    ViewOptions options = h.options();
    options.zoom_text = "1.5";
    h.open(options);
    EXPECT_NEAR(h.editor().camera.zoom, std::sqrt(2.0), 1e-9);
    EXPECT_EQ(h.editor().camera.pan, (orvilan_canvas_core::geom::V2 { 0, 0 }));
}

// Each click flips a switch, and the order matters: snap-to-grid goes on and off again, with snap
// switched off between. The editor snaps while at least one of the two is on.
TEST(CanvasView, SettingsSwitchesWriteTheFileAndSteerTheEditor)
{
    CanvasHarness h;
    h.open();
    h.click("canvas-prefs-toggle");
    h.wait(300ms);
    ASSERT_TRUE(h.window->find("canvas-prefs"));
    h.click("canvas-setting-snap-to-grid");
    EXPECT_EQ(h.editor().grid_step, std::optional(24.0));
    EXPECT_TRUE(h.editor().snapping);
    h.click("canvas-setting-snap");
    h.click("canvas-setting-snap-to-grid");
    EXPECT_FALSE(h.editor().snapping) << "both off: no snapping at all";
    h.click("canvas-setting-grid");
    // Read from disk with no wait after the last click: the settings are written at once and do
    // not share the canvas's quiet spell.
    auto saved = settings::CanvasSettings::load(h.data_root() / settings::FILE_NAME);
    EXPECT_FALSE(saved.grid);
    EXPECT_FALSE(saved.snap);
    EXPECT_FALSE(saved.snap_to_grid);
    h.key("escape");
    EXPECT_FALSE(h.state().prefs.open) << "Escape on the canvas closes the panel";
}

TEST(CanvasView, ExportsPngAndSvgFilesOffTheUiThread)
{
    CanvasHarness h;
    h.open();
    h.click("canvas-mode-design");
    h.wait(300ms);
    h.click("canvas-export-toggle");
    h.wait(300ms);
    ASSERT_TRUE(h.window->find("canvas-export-png"));
    std::filesystem::create_directories(h.folder.path() / "exports");
    h.click("canvas-export-svg");
    // The export finishes off the UI thread, so the test polls. The limit of 100 rounds makes an
    // export that never ends fail in the checks below and not hang.
    for (int wait = 0; wait < 100 && h.state().exporting.busy; ++wait) {
        h.app.run_until_idle();
        h.wait(50ms);
    }
    std::string svg = testing::read_file(h.folder.path() / "exports" / "Canvas.svg");
    EXPECT_EQ(svg.rfind("<svg", 0), 0u) << svg.substr(0, 80);
    EXPECT_NE(svg.find("AGENT"), std::string::npos);

    h.click("canvas-export-png");
    // The picture is drawn on the background pool; the panel says when it is written.
    auto note = [&] {
        // The words may not be on screen yet, and an empty string then lets the loop below go on.
        auto probe = h.window->find("canvas-export-words");
        return probe ? probe->text() : std::string();
    };
    // Waits for the PNG's own words, since the panel may still show those of the SVG export before
    // it.
    for (int wait = 0; wait < 100 && note() != "Saved Canvas.png"; ++wait) {
        h.app.run_until_idle();
        h.wait(50ms);
    }
    QImage png(QString::fromStdString((h.folder.path() / "exports" / "Canvas.png").string()));
    // QImage is null both when the file is missing and when it cannot be decoded; the note tells
    // which message the panel gave.
    ASSERT_FALSE(png.isNull()) << note();
    // The expected size comes from the same bounds the exporter's module offers, padding included.
    // The width is cut to a whole number before doubling, so 500.5 would give 1000 and not 1001.
    auto bounds = core::exports::bounds(
        h.editor().scene, core::exports::picked(h.editor().scene), core::exports::Look {}, exports::PADDING);
    ASSERT_TRUE(bounds);
    EXPECT_EQ(png.width(), int(bounds->w) * 2) << "twice the canvas's size, as the panel starts";
    EXPECT_EQ(note(), "Saved Canvas.png");
}

} // namespace
} // namespace canvas::view

namespace canvas::view {
namespace {

TEST(CanvasView, TheInspectorStylesTheSelectionAsOneUndoStepEach)
{
    testing::CanvasHarness h;
    h.open();
    EXPECT_FALSE(h.window->find("canvas-inspector")) << "coding mode shows no inspector";
    h.click("canvas-mode-design");
    h.key("r");
    EXPECT_TRUE(h.window->find("canvas-inspector")) << "a drawing tool shows what it will draw with";
    h.drag({ 300, 650 }, { 420, 740 });
    ASSERT_EQ(h.count_shapes(), 1u);
    ASSERT_TRUE(h.window->find("canvas-fill-4"));
    // Each row is named by its icon's hover hint, not by a visible label.
    const std::pair<const char*, const char*> rows[] = { { "canvas-fill", "Fill" },
        { "canvas-stroke", "Stroke" }, { "canvas-stroke-width", "Stroke width" },
        { "canvas-radius", "Corners" }, { "canvas-opacity", "Opacity" } };
    for (const auto& [id, label] : rows) {
        auto hint = h.window->find(id);
        ASSERT_TRUE(hint) << id;
        // The hint is read from the element's label, while find_text looks for text that is drawn,
        // so one must be found and the other must not.
        EXPECT_EQ(hint->label(), label);
        EXPECT_FALSE(h.window->find_text(label)) << label << " is a hint only";
    }
    h.click("canvas-fill-4"); // red
    h.click("canvas-stroke-width-2"); // 4
    const orvilan_canvas_core::scene::Node* shape = nullptr;
    for (const auto* node : h.editor().scene.iter())
        if (node->kind.is<orvilan_canvas_core::scene::NodeKind::Shape>())
            shape = node;
    ASSERT_TRUE(shape);
    const auto& style = shape->kind.as<orvilan_canvas_core::scene::NodeKind::Shape>()->style;
    EXPECT_EQ(style.fill, (orvilan_canvas_core::scene::Color { 0xff6b6bff }));
    EXPECT_EQ(style.stroke_width, 4.0);
    // Two undos for two chips: the first takes back the stroke width, the second the fill. The
    // drawing of the shape is an older step and stays.
    h.key("ctrl-z");
    h.key("ctrl-z");
    for (const auto* node : h.editor().scene.iter())
        if (const auto* undone = node->kind.as<orvilan_canvas_core::scene::NodeKind::Shape>()) {
            EXPECT_FALSE(undone->style.fill);
            EXPECT_EQ(undone->style.stroke_width, 2.0);
        }
}

// The selection is already empty while the inspector fades, so the rows drawn during the fade have
// to come from what was remembered and not from the scene.
TEST(CanvasView, TheInspectorFadesOutShowingWhatItLastShowed)
{
    testing::CanvasHarness h;
    h.open();
    h.click("canvas-mode-design");
    h.key("r");
    h.drag({ 300, 650 }, { 420, 740 });
    h.key("v");
    ASSERT_FALSE(h.editor().scene.selection().empty());
    h.wait(300ms);
    auto shown = h.window->find("canvas-inspector");
    ASSERT_TRUE(shown);
    // The right edge at rest, which the slide is measured from.
    float right = shown->bounds().origin.x + shown->bounds().size.width;

    h.key("escape");
    ASSERT_TRUE(h.editor().scene.selection().empty());
    h.wait(90ms);
    auto fading = h.window->find("canvas-inspector");
    ASSERT_TRUE(fading) << "still there halfway through the fade";
    float moved = fading->bounds().origin.x + fading->bounds().size.width - right;
    EXPECT_GT(moved, 1.0f) << "it slides out to the right as it fades";
    EXPECT_LT(moved, 8.0f);
    EXPECT_GT(fading->style().opacity, 0.1f);
    EXPECT_LT(fading->style().opacity, 0.9f);
    EXPECT_TRUE(h.window->find("canvas-fill-4")) << "with the rows of the selection it had";
    EXPECT_TRUE(h.window->find("canvas-order"));
    // 290 ms since Escape in all, after which the element is gone and not merely transparent.
    h.wait(200ms);
    EXPECT_FALSE(h.window->find("canvas-inspector"));

    // Leaving design mode fades it too.
    h.key("r");
    h.wait(300ms);
    ASSERT_TRUE(h.window->find("canvas-inspector"));
    h.click("canvas-mode-coding");
    h.wait(50ms);
    EXPECT_TRUE(h.window->find("canvas-inspector"));
    h.wait(300ms);
    EXPECT_FALSE(h.window->find("canvas-inspector"));
}

} // namespace
} // namespace canvas::view

namespace canvas::view {
namespace {

// A palette button adds a card of its kind when there is none and otherwise selects the one that
// exists. The AGENT card is part of the starter layout, so its button adds nothing.
TEST(CanvasView, ThePaletteAddsACardOfEachKindOnceAndGoesToIt)
{
    namespace scene = orvilan_canvas_core::scene;
    testing::CanvasHarness h;
    h.open();
    auto cards_of = [&](scene::PanelKind kind) {
        // Ids are collected, not node pointers, so they can be looked up again after later edits.
        std::vector<scene::NodeId> ids;
        for (const auto* node : h.editor().scene.iter())
            if (const auto* panel = node->kind.as<scene::NodeKind::Panel>(); panel && panel->panel == kind)
                ids.push_back(node->id);
        return ids;
    };
    h.click("canvas-add-memory");
    auto memory = cards_of(scene::PanelKind::Memory);
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_EQ(h.editor().scene.get(memory[0])->label, "MEMORY");
    EXPECT_TRUE(h.editor().scene.is_selected(memory[0]));
    h.click("canvas-add-memory");
    EXPECT_EQ(cards_of(scene::PanelKind::Memory).size(), 1u) << "the second click goes to the card";

    h.click("canvas-add-agent");
    auto agent = cards_of(scene::PanelKind::Agent);
    ASSERT_EQ(agent.size(), 1u);
    EXPECT_TRUE(h.editor().scene.is_selected(agent[0]));

    size_t before = h.editor().scene.size();
    h.click("canvas-add-terminal");
    EXPECT_EQ(h.editor().scene.size(), before + 1);
    h.key("ctrl-z");
    EXPECT_EQ(h.editor().scene.size(), before) << "adding a card is one undo step";
}

TEST(CanvasView, FrameTracingTimesTheRenderTheTickTheDrawingAndItsBuild)
{
    ::setenv("ORVILAN_FRAME_TRACE", "1", 1);
    CanvasHarness h;
    std::vector<std::string> lines;
    // Tracing starts before the view is opened, so its first frames are timed too.
    frame_trace::start(h.app.app(), [&](std::string_view line) { lines.emplace_back(line); });
    h.open();
    (void)h.state().editor.edit("Add note", [&](scene::Scene& scene) {
        return scene.insert(scene::NodeKind { scene::NodeKind::Note { "traced" } }, { 0, 0, 200, 120 });
    });
    h.wait(100ms);
    auto spans = frame_trace::take_spans();
    // contains is asked first, so at is reached only for a span that was recorded.
    for (std::string_view name : { "canvas.render", "canvas.tick", "canvas.draw", "canvas.draw.build" })
        EXPECT_TRUE(spans.contains(name) && spans.at(name).count > 0) << name;
}

// Covers where new cards land and which card lies on top after the palette goes to one.
TEST(CanvasView, APanelCardFromThePaletteLandsClearOfOthersAndGoingToOneRaisesIt)
{
    CanvasHarness h;
    h.open();
    auto card_of = [&](scene::PanelKind kind) -> const scene::Node* {
        for (const auto* node : h.editor().scene.iter())
            if (const auto* panel = node->kind.as<scene::NodeKind::Panel>(); panel && panel->panel == kind)
                return node;
        return nullptr;
    };
    auto overlap = [](const orvilan_canvas_core::geom::Rect& a, const orvilan_canvas_core::geom::Rect& b) {
        // Strict comparisons, so cards that share an edge do not overlap: one ending at x 100 and
        // one starting there give 100 < 100, which is false.
        return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
    };
    const scene::PanelKind kinds[] = { scene::PanelKind::Plan, scene::PanelKind::Memory,
        scene::PanelKind::Tasks, scene::PanelKind::Git };
    for (const char* id : { "canvas-add-plan", "canvas-add-memory", "canvas-add-tasks", "canvas-add-git" })
        h.click(id);
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const scene::Node* one = card_of(kinds[i]);
        ASSERT_TRUE(one);
        // Starting at i + 1 compares each pair once, six pairs for the four cards.
        for (size_t j = i + 1; j < std::size(kinds); ++j)
            EXPECT_FALSE(overlap(one->rect, card_of(kinds[j])->rect)) << i << " and " << j;
    }

    // A note laid over the plan card; the palette's button goes to the card and brings it up.
    const scene::Node* plan = card_of(scene::PanelKind::Plan);
    auto [note, effects] = h.state().editor.edit("Add note", [&](scene::Scene& scene) {
        return scene.insert(scene::NodeKind { scene::NodeKind::Note { "over it" } },
            { plan->rect.x + 20, plan->rect.y + 20, 200, 120 });
    });
    (void)effects;
    // The id is kept for the checks after the click, so they do not depend on the node pointer
    // staying good while the order changes.
    scene::NodeId plan_id = plan->id;
    // The z-order runs from bottom to top, so its last entry is the card in front.
    auto top = [&] { return h.editor().scene.z_order().rbegin()->second; };
    EXPECT_EQ(top(), note);
    h.click("canvas-add-plan");
    EXPECT_EQ(top(), plan_id);
    EXPECT_TRUE(h.editor().scene.is_selected(plan_id));
}

} // namespace
} // namespace canvas::view

namespace canvas::view {
namespace {

// A magnification m is a factor of 1 + m, which makes 8 * log2(1 + m) steps. Whole steps are
// applied and the fraction is carried to the next move of the same pinch.
TEST(CanvasView, APinchZoomsWholeEighthOctavesAboutThePointerAndKeepsTheRest)
{
    testing::CanvasHarness h;
    h.open();
    auto pinch = [&](gui::TouchPhase phase, float magnification) {
        h.window->window().dispatch_event(
            gui::PinchEvent { { 640, 400 }, magnification, phase, {} }, h.app.app());
        h.frame();
    };
    double zoom = h.editor().camera.zoom;
    auto camera = h.editor().camera;
    // Window to scene, the reverse of the mapping used for dragging: divide by the zoom, then add
    // the pan.
    orvilan_canvas_core::geom::V2 under { 640 / camera.zoom + camera.pan.x,
        400 / camera.zoom + camera.pan.y };
    pinch(gui::TouchPhase::Started, 0);
    pinch(gui::TouchPhase::Moved, 0.5f); // 8 log2 1.5 = 4.68: four steps, 0.68 kept
    EXPECT_NEAR(h.editor().camera.zoom, zoom_steps(zoom, 4), 1e-9);
    auto after = h.editor().camera;
    EXPECT_NEAR(640 / after.zoom + after.pan.x, under.x, 1e-6) << "the point under the fingers stays";
    pinch(gui::TouchPhase::Moved, 0.03f); // 0.68 + 0.34: a fifth step
    EXPECT_NEAR(h.editor().camera.zoom, zoom_steps(zoom, 5), 1e-9);
    pinch(gui::TouchPhase::Ended, 0);
    pinch(gui::TouchPhase::Started, 0);
    pinch(gui::TouchPhase::Moved, 0.05f); // 0.56 alone: the remainder was dropped
    EXPECT_NEAR(h.editor().camera.zoom, zoom_steps(zoom, 5), 1e-9);
    // The logarithm of 0 is minus infinity, so this event has to be turned away before it is made
    // into steps.
    pinch(gui::TouchPhase::Moved, -1.0f); // a factor of 0 changes nothing
    EXPECT_NEAR(h.editor().camera.zoom, zoom_steps(zoom, 5), 1e-9);
    EXPECT_TRUE(h.state().save_pending());
}

} // namespace
} // namespace canvas::view

namespace canvas::view {
namespace {

TEST(CanvasView, TheUnsavedMarksTooltipStaysInsideTheWindow)
{
    testing::CanvasHarness h;
    testing::write_file(h.canvas_file(), "{ this is not a canvas");
    h.open();
    auto mark = h.window->find("canvas-unsaved");
    ASSERT_TRUE(mark);
    // The tooltip needs the pointer to rest on the mark, and the wait after it covers the delay
    // before it shows.
    h.window->mouse_move(mark->center());
    h.wait(2s);
    auto text = h.window->find_text("It is left as it is");
    ASSERT_TRUE(text) << "the tooltip shows";
    // The notice's last words give the tooltip's lower edge, its earlier words the right one. The
    // limits of 800 and 1280 are the size open() gives the window.
    auto tip = h.window->find_text("changes made now are not saved.");
    ASSERT_TRUE(tip);
    EXPECT_LE(tip->bounds.origin.y + tip->bounds.size.height, 800.0f)
        << "not cut by the window's bottom: " << tip->bounds.origin.y << " + " << tip->bounds.size.height;
    EXPECT_LT(tip->bounds.origin.y + tip->bounds.size.height, mark->center().y)
        << "above the pointer, not over it";
    EXPECT_LE(text->bounds.origin.x + text->bounds.size.width, 1280.0f);
}

} // namespace
} // namespace canvas::view

namespace canvas::view {
namespace {

TEST(CanvasView, TheDesignToolGroupIsAsWideAsItsButtons)
{
    testing::CanvasHarness h;
    h.open();
    h.click("canvas-mode-design");
    h.wait(400ms);
    auto group = h.window->find("canvas-design-tools");
    auto first = h.window->find("canvas-tool-frame");
    auto last = h.window->find("canvas-export-toggle");
    ASSERT_TRUE(group && first && last);
    // The outer edges of the first and last button must meet the group's own. In a group from 100
    // to 340, a last button ending at 332 leaves a gap, and one ending at 350 is cut off.
    EXPECT_NEAR(first->bounds().origin.x, group->bounds().origin.x, 0.5);
    EXPECT_NEAR(last->bounds().origin.x + last->bounds().size.width,
        group->bounds().origin.x + group->bounds().size.width, 0.5)
        << "no gap after the last button, and none cut off";
}

} // namespace
} // namespace canvas::view

namespace canvas::view {
namespace {

/// The canvas in a host whose stage grows after the first frame, as a mode's stage does.
struct GrowingHost : gui::Render<GrowingHost> {
    gui::Entity<CanvasView> canvas;
    // Shared with the test, which writes a new width through its own pointer. Writing alone draws
    // nothing; the host has to be notified as well.
    std::shared_ptr<float> width;
    GrowingHost(gui::Entity<CanvasView> view, std::shared_ptr<float> shared)
        : canvas(std::move(view))
        , width(std::move(shared))
    {
    }
    gui::AnyElement render(gui::Window&, gui::Context<GrowingHost>&) override
    {
        // flex_none keeps the stage at exactly the given width, so the row neither stretches nor
        // shrinks it.
        return gui::AnyElement(gui::div().size_full().flex().flex_row().child(
            gui::div().h_full().w(gui::px(*width)).flex_none().child(gui::AnyElement(canvas))));
    }
};

// The fit keeps following the stage's size even after fit_once is cleared, and the first camera
// move by the user ends that.
TEST(CanvasView, TheFirstFitFollowsTheStageUntilTheCameraMoves)
{
    testing::CanvasHarness h;
    auto width = std::make_shared<float>(400.0f);
    // Does by hand what open() does, because the view has to sit inside the host. The harness's
    // view and window are still filled in, since its helpers work through them.
    h.view = CanvasView::create(h.app.app(), h.options());
    auto canvas = *h.view;
    std::optional<gui::Entity<GrowingHost>> host;
    h.window.emplace(h.app.open_window(gui::Size { 1280, 800 }, [&](gui::Window&, gui::App& cx) {
        host = cx.new_entity<GrowingHost>(
            [&](gui::Context<GrowingHost>&) { return GrowingHost(canvas, width); });
        return *host;
    }));
    h.frame();
    h.frame();
    ASSERT_FALSE(h.state().fit_once);
    auto centre_x = [&] {
        // The viewport is in window pixels, so half of it is divided by the zoom before the pan is
        // added. A pan of 100, a width of 400 and a zoom of 0.5 give 100 + 400 = 500.
        const auto& e = h.editor();
        return e.camera.pan.x + e.viewport.x / 2 / e.camera.zoom;
    };
    auto bounds = *h.editor().scene.bounds();
    double middle = bounds.x + bounds.w / 2;
    EXPECT_NEAR(centre_x(), middle, 1.0);

    // The stage grows: the fit follows, still centred.
    *width = 1280.0f;
    host->update(h.app.app(), [](GrowingHost&, gui::Context<GrowingHost>& cx) { cx.notify(); });
    h.frame();
    h.frame();
    EXPECT_EQ(h.editor().viewport.x, 1280.0);
    EXPECT_NEAR(centre_x(), middle, 1.0);

    // Once the user moved the camera, a resize leaves it alone.
    h.window->scroll({ 300, 400 }, gui::pixels(0, -100));
    h.frame();
    // Taken after the scroll, so the comparison covers pan and zoom exactly as the user left them.
    auto moved = h.editor().camera;
    *width = 900.0f;
    host->update(h.app.app(), [](GrowingHost&, gui::Context<GrowingHost>& cx) { cx.notify(); });
    h.frame();
    h.frame();
    EXPECT_EQ(h.editor().camera, moved);
}

} // namespace
} // namespace canvas::view

namespace canvas::view {
namespace {

TEST(CanvasView, TheInspectorLinesUpOrdersGroupsAndLocksTheSelection)
{
    namespace scene = orvilan_canvas_core::scene;
    testing::CanvasHarness h;
    h.open();
    h.click("canvas-mode-design");
    h.key("r");
    h.drag({ 300, 620 }, { 380, 680 });
    h.key("r");
    h.drag({ 450, 650 }, { 560, 740 });
    ASSERT_EQ(h.count_shapes(), 2u);
    EXPECT_TRUE(h.window->find("canvas-radius-2")) << "a rectangle offers its corners";
    // The rectangle drawn last is the one selected here, so the corner radius goes to it alone.
    h.click("canvas-radius-2");
    // Select only the two shapes: the starter cards are in the way of a plain select-all.
    std::vector<scene::NodeId> shapes;
    for (const auto* node : h.editor().scene.iter())
        if (node->kind.is<scene::NodeKind::Shape>())
            shapes.push_back(node->id);
    // The selection is set on the scene directly, so the view must be notified to draw the
    // inspector for two shapes.
    h.view->update(h.app.app(), [&](CanvasView& view, Cx& cx) {
        view.editor.scene.select(shapes);
        cx.notify();
    });
    h.wait(300ms);
    ASSERT_TRUE(h.window->find("canvas-align-left"));
    EXPECT_EQ(h.window->find("canvas-distribute-x")->style().opacity, 0.35f) << "spacing needs three";
    h.click("canvas-align-left");
    EXPECT_EQ(h.editor().scene.get(shapes[0])->rect.x, h.editor().scene.get(shapes[1])->rect.x);
    h.click("canvas-group");
    // Checked before the comparison, because two empty groups would also be equal.
    EXPECT_TRUE(h.editor().scene.get(shapes[0])->group);
    EXPECT_EQ(h.editor().scene.get(shapes[0])->group, h.editor().scene.get(shapes[1])->group);
    h.click("canvas-lock");
    EXPECT_TRUE(h.editor().scene.get(shapes[0])->locked && h.editor().scene.get(shapes[1])->locked);
    h.key("ctrl-z");
    EXPECT_FALSE(h.editor().scene.get(shapes[0])->locked) << "each control is one undo step";
    // A sum does not depend on the order the scene lists the shapes in: one rounded corner setting
    // gives 0 + 16, while both would give 32.
    double radii = 0;
    for (scene::NodeId id : shapes)
        radii += h.editor().scene.get(id)->kind.as<scene::NodeKind::Shape>()->style.radius;
    EXPECT_EQ(radii, 16.0) << "the corners chip rounded the rectangle drawn last";
}

} // namespace
} // namespace canvas::view
