/*
 * These tests check the minimap's geometry, then its handling of the mouse in a window, and
 * finally that the view can show a notice. A world rectangle is made from the scene's bounds and
 * the visible part, Fit scales and centres it in the map, and place and world_at convert in the
 * two directions. The window test works out its expected camera with these same functions before
 * it presses, then compares the editor's camera with it.
 */
#include "canvas/tests/view/canvas_harness.hpp"

#include "canvas/view/minimap.hpp"

namespace canvas::view {
namespace {

using testing::CanvasHarness;
using namespace std::chrono_literals;
namespace scene = orvilan_canvas_core::scene;

TEST(CanvasMinimap, ShowsTheSceneAndTheViewGrownAndCentred)
{
    scene::Scene empty;
    minimap::Rect visible { 0, 0, 1280, 800 };
    auto world = minimap::world_of(empty.bounds(), visible, std::nullopt);
    // The world is grown by 120 on each side: -120 to 1400 across makes 1520, and -120 to 920 down
    // makes 1040.
    EXPECT_EQ(world, (minimap::Rect { -120, -120, 1520, 1040 })) << "an empty scene: only the view";

    scene::Scene one;
    one.insert(scene::NodeKind { scene::NodeKind::Note { "far" } }, { 3000, 0, 200, 100 });
    world = minimap::world_of(one.bounds(), visible, std::nullopt);
    // The note ends at 3200, so the union with the view is 3200 wide and, grown, 3440. The note is
    // lower than the view, so the height stays 1040.
    EXPECT_EQ(world, (minimap::Rect { -120, -120, 3440, 1040 }));
    auto frozen = minimap::Rect { 1, 2, 3, 4 };
    // A frozen world is returned as it is, with neither the union nor the margin applied.
    EXPECT_EQ(minimap::world_of(one.bounds(), visible, frozen), frozen);

    auto fit = minimap::Fit::of(world, { minimap::WIDTH, minimap::HEIGHT });
    // The width decides the scale: 156 px remain between margins of 6. At that scale the height
    // takes only about 47 px, and the space left over is split above and below.
    EXPECT_NEAR(fit.scale, 156.0 / 3440.0, 1e-12);
    EXPECT_NEAR(fit.offset.x, 6.0, 1e-9);
    EXPECT_GT(fit.offset.y, 6.0) << "centred on the short axis";
    // One world unit would be about 0.05 px here; place keeps each side at 2 px or more so that
    // small nodes stay visible.
    auto tiny = fit.place(world, { 10, 10, 1, 1 });
    EXPECT_EQ(tiny.w, 2.0);
    EXPECT_EQ(tiny.h, 2.0);
    auto back = fit.world_at(
        world, { fit.place(world, { 500, 300, 0, 0 }).x, fit.place(world, { 500, 300, 0, 0 }).y });
    EXPECT_NEAR(back.x, 500, 1e-9);
    EXPECT_NEAR(back.y, 300, 1e-9);
}

TEST(CanvasMinimap, APressJumpsThereADragKeepsJumpingAndTheMoveIsSaved)
{
    CanvasHarness h;
    h.open();
    auto mini = h.window->find("canvas-minimap");
    ASSERT_TRUE(mini);
    EXPECT_EQ(mini->bounds().size.width, minimap::WIDTH);
    EXPECT_EQ(mini->bounds().origin.x + minimap::WIDTH, 1280 - 12);

    // The right button moves nothing and never reaches the editor.
    auto camera = h.editor().camera;
    h.window->click(mini->center(), gui::MouseButton::Right);
    h.frame();
    EXPECT_EQ(h.editor().camera, camera);
    EXPECT_FALSE(h.state().menu);

    // A left press centres the view on the world point under it.
    ASSERT_TRUE(h.state().spots->minimap);
    // Presses are mapped from the area inside the border, not from the element's outer bounds
    // measured above.
    gui::Bounds inner = *h.state().spots->minimap; // inside the border
    gui::Point press { inner.origin.x + 30, inner.origin.y + 40 };
    auto visible = minimap::Rect { camera.pan.x, camera.pan.y, h.editor().viewport.x / camera.zoom,
        h.editor().viewport.y / camera.zoom };
    // Worked out before the press, because the world includes the visible part and a jump would
    // change it.
    auto world = minimap::world_of(h.editor().scene.bounds(), visible, std::nullopt);
    auto fit = minimap::Fit::of(world, { inner.size.width, inner.size.height });
    auto target = fit.world_at(world, { 30, 40 });
    h.window->mouse_move(press);
    h.window->mouse_down(press);
    h.frame();
    auto moved = h.editor().camera;
    // The pan is the top left corner, so the centre of the view lies half a viewport, divided by
    // the zoom, further on.
    EXPECT_NEAR(moved.pan.x + h.editor().viewport.x / 2 / moved.zoom, target.x, 1e-6);
    EXPECT_NEAR(moved.pan.y + h.editor().viewport.y / 2 / moved.zoom, target.y, 1e-6);
    EXPECT_EQ(moved.zoom, camera.zoom);
    ASSERT_TRUE(h.state().minimap_frozen) << "the world holds still while the button is down";

    // Dragging with the button held maps through the same frozen world.
    gui::Point further { press.x + 40, press.y + 20 };
    // The move event is built by hand so that it names the left button as held, which makes it a
    // drag.
    h.window->window().dispatch_event(
        gui::MouseMoveEvent { further, gui::MouseButton::Left, {} }, h.app.app());
    // 30 + 40 and 40 + 20 from the inner corner, put through the fit from before the press. A
    // world recomputed after the first jump would give another point.
    auto dragged_to = fit.world_at(world, { 70, 60 });
    EXPECT_NEAR(h.editor().camera.pan.x + h.editor().viewport.x / 2 / moved.zoom, dragged_to.x, 1e-6);
    h.window->mouse_up(further);
    h.frame();
    EXPECT_FALSE(h.state().minimap_frozen);
    EXPECT_TRUE(h.editor().scene.selection().empty()) << "no press reached the editor";

    h.wait(700ms);
    ASSERT_TRUE(std::filesystem::exists(h.canvas_file())) << "a jump is a change to save";
}

// The notice is raised from inside an update of the view and must be in the window after a single
// frame.
TEST(CanvasToasts, SayShowsANoticeInTheViewsWindow)
{
    CanvasHarness h;
    h.open();
    h.view->update(h.app.app(), [](CanvasView& view, Cx& cx) { view.say("Copied the picture", true, cx); });
    h.frame();
    EXPECT_TRUE(h.window->find_text("Copied the picture"));
}

} // namespace
} // namespace canvas::view
