/*
 * Checks the canvas in a window of its own: handing a live view over and back, the guided tour,
 * and closing from the main window. A shared CanvasRuntime links the sides, holding the view to
 * hand over, the options for making a new one and whether the window is open. The tests then look
 * at the windows, the view's identity and the files written to the data folder.
 */
#include "canvas/tests/view/canvas_harness.hpp"
#include "canvas/window.hpp"

#include "window_host/place.hpp"
#include "window_host/tests/anchor_checks.hpp"

namespace canvas::window {
namespace {

using view::testing::CanvasHarness;
using namespace std::chrono_literals;

TEST(CanvasWindow, TheViewMovesBetweenWindowsWithItsUnsavedWork)
{
    CanvasHarness h;
    auto runtime = std::make_shared<CanvasRuntime>(h.data_root());
    // The main window's view, with a change not saved yet.
    auto view = view::CanvasView::create(h.app.app(), h.options());
    // The zoom of 2.0 marks this view and is compared again after the new window has drawn.
    // fit_once is off so that the camera stays as set.
    view.update(h.app.app(), [](view::CanvasView& v, view::Cx& vcx) {
        v.editor.camera.zoom = 2.0;
        v.fit_once = false;
        v.schedule_save(vcx.now());
    });
    // Set before opening: the new window takes this view over instead of making its own.
    runtime->handover = view;
    auto opened = window_host::open_detached_window(runtime, h.app.app(), std::nullopt);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_TRUE(runtime->open);
    gui::test::TestWindow window(h.app, *opened);
    window.window().set_recording(true);
    window.set_exposed(true);
    window.draw();
    EXPECT_TRUE(window.find("canvas-window"));
    EXPECT_TRUE(window.find("canvas-stage"));
    EXPECT_TRUE(window.find_text("ORVILAN · CANVAS"));
    EXPECT_EQ(view.read(h.app.app()).editor.camera.zoom, 2.0) << "the same view, not a reload";

    auto back = take_from_window(runtime, h.app.app());
    // The window's end and the written files are checked only once the app has nothing left to do.
    h.app.run_until_idle();
    ASSERT_TRUE(back);
    // An equal entity id means the very same view came back, not a copy with the same content.
    EXPECT_EQ(back->entity_id(), view.entity_id());
    EXPECT_FALSE(runtime->open);
    EXPECT_FALSE(h.app.app().window(*opened)) << "the canvas window went";
    EXPECT_TRUE(std::filesystem::exists(h.canvas_file())) << "handing back saves";
    EXPECT_TRUE(std::filesystem::exists(h.data_root() / canvas::window::PLACE_FILE));
    EXPECT_FALSE(take_from_window(runtime, h.app.app())) << "nothing left to take";
}

TEST(CanvasWindow, TheHelpButtonWalksTheCanvasTourWithoutTheLayoutStepAndKeepsTheKeys)
{
    CanvasHarness h;
    h.app.app().set_reduced_motion(true);
    auto runtime = std::make_shared<CanvasRuntime>(h.data_root());
    // Nothing is handed over here, so the window makes its view from these options. The lambda
    // holds h by reference, so h has to outlive every call to it.
    runtime->view_options = [&h](bool, const auto&) { return h.options(); };
    auto opened = window_host::open_detached_window(runtime, h.app.app(), std::nullopt);
    ASSERT_TRUE(opened) << opened.error().text();
    gui::test::TestWindow window(h.app, *opened);
    window.window().set_recording(true);
    window.set_exposed(true);
    // Moves the clock on and draws once, so that the card belonging to the last input can be
    // found.
    auto step = [&] {
        h.app.advance(50ms);
        window.draw();
    };
    step();
    window.click(window.find("tour-help")->center());
    step();
    EXPECT_EQ(window.find("tour-counter")->text(), "1 of 5") << "no step on the main window's layout switch";
    EXPECT_TRUE(onboarding::anchors::testing::spotlit(window, "canvas.stage"));

    // The runtime's handle has to be upgraded before reading, and the tool is read afresh on each
    // call.
    auto tool = [&] { return runtime->view->upgrade()->read(h.app.app()).editor.tool; };
    // The key counts as handled although the tool stays Select. The same key picks Hand once the
    // tour is over.
    EXPECT_TRUE(window.key("h"));
    EXPECT_EQ(tool(), orvilan_canvas_core::input::Tool::Select) << "the tour keeps the canvas's keys";
    // These four follow the stage, which makes the five steps of the counter.
    for (std::string_view anchor : { "canvas.palette", "canvas.toolbar", "canvas.access", "canvas.zoom" }) {
        EXPECT_TRUE(window.key("right"));
        step();
        EXPECT_TRUE(onboarding::anchors::testing::spotlit(window, anchor));
    }
    EXPECT_TRUE(window.key("right"));
    step();
    EXPECT_FALSE(window.find("tour-card")) << "the fifth card was the last";
    window.key("h");
    EXPECT_EQ(tool(), orvilan_canvas_core::input::Tool::Hand);
}

TEST(CanvasWindow, ClosingFromTheMainWindowSavesTheCanvasAndItsPlace)
{
    CanvasHarness h;
    auto runtime = std::make_shared<CanvasRuntime>(h.data_root());
    runtime->view_options = [&h](bool, const auto&) { return h.options(); };
    auto opened = window_host::open_detached_window(runtime, h.app.app(), std::nullopt);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(runtime->view);
    auto view = runtime->view->upgrade();
    ASSERT_TRUE(view);
    // This only marks a change as waiting. The canvas file checked below has to come from closing.
    view->update(h.app.app(), [](view::CanvasView& v, view::Cx& vcx) { v.schedule_save(vcx.now()); });
    window_host::close_from_main(*runtime, h.app.app());
    h.app.run_until_idle();
    EXPECT_FALSE(runtime->open);
    EXPECT_FALSE(h.app.app().window(*opened));
    EXPECT_TRUE(std::filesystem::exists(h.canvas_file()));
    EXPECT_TRUE(std::filesystem::exists(h.data_root() / canvas::window::PLACE_FILE));
}

} // namespace
} // namespace canvas::window
