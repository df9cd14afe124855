/*
 * Renders the brain shell into a small test window and samples pixels to see where its stage ends
 * up. Measuring layers in the window's view write their bounds into shared cells; the shell takes
 * the placement from there and draws the stage at the canvas, cut to the clip, with the window's
 * own content on top. The harness holds the same cells as the views, so a test can compare
 * measured bounds, painted pixels and the number of painted frames. The last test does without the
 * shell and checks a measuring layer by itself.
 */
#include "brain/rarar/stage_view.hpp"

#include "brain/rarar/stage.hpp"
#include "gui/test/scene.hpp"
#include "gui/test/test_app.hpp"
#include "tiny_models.hpp"

#include <gtest/gtest.h>

#include <QColor>

namespace rarar::stage_view {
namespace {

using geometry::Vec3;

/// A stand-in for the brain window's view: the two measuring layers where the stage belongs, and a red
/// marker in the corner so that its own content shows.
gui::AnyElement window_with_stage_at(
    ClipCell clip, PlacementCell placement, gui::Bounds visible, gui::Bounds full)
{
    // Absolute placing keeps the layers from pushing each other about, so that they measure
    // exactly the boxes given here.
    auto placed = [](gui::Bounds b) {
        return gui::div()
            .absolute()
            .left(gui::px(b.origin.x))
            .top(gui::px(b.origin.y))
            .w(gui::px(b.size.width))
            .h(gui::px(b.size.height));
    };
    return gui::div()
        .size_full()
        .child(placed(visible).child(measure_clip(clip)))
        .child(placed(full).child(measure_canvas(clip, placement)))
        .child(placed({ { 0, 0 }, { 8, 8 } }).bg(gui::rgb(0xFF0000)));
}

// The cells are made before the constructor's body runs, which hands them to the views; from then
// on the harness and the views share them.
struct ShellHarness {
    gui::test::TestApp app;
    std::optional<gui::test::TestWindow> window;
    PlacementCell placement = cell::make_shared<StagePlacement>();
    ClipCell clip = cell::make_shared<std::optional<gui::Bounds>>();
    render::MeterCell meter = cell::make_shared<perf::PerfMeter>();

    /// `measured`: whether the window's view carries the measuring layers at all.
    ShellHarness(bool measured, std::optional<render::FrameInput> input)
    {
        // Large, opaque white dots, so that a sample at a computed centre hits plain white even
        // when rounding moves it by a pixel.
        Vec3 left { -0.5f, 0, 0 }, right { 0.5f, 0, 0 };
        render::Tuning big;
        big.point_size = 14;
        big.point_alpha = 1;
        big.point_color = 0xFFFFFF;
        auto model = tiny::model(models::BrainModelId::Rat, { left, right }, {}, { 2, 2 }, big);
        auto stage = std::make_shared<stage::RararStage>(model);
        window = app.open_window({ 400, 300 }, [&](gui::Window&, gui::App& cx) {
            auto stage_view = cx.new_entity<BrainStage>([&](gui::Context<BrainStage>&) {
                BrainStage built;
                built.input = input;
                // The view keeps only the scene's cell. The stage itself ends with this
                // constructor, and the scene lives on through the cell.
                built.scene = stage->scene;
                built.painted = cell::make_shared<size_t>(size_t(0));
                built.meter = meter;
                return built;
            });
            return cx.new_entity<BrainShell>([&](gui::Context<BrainShell>&) {
                BrainShell shell;
                shell.stage = stage_view;
                shell.placement = placement;
                // The closure is stored in the shell and runs at later draws, so it takes copies
                // of the cells and no references to locals of this constructor.
                ClipCell clip_cell = clip;
                PlacementCell place = placement;
                shell.window = [measured, clip_cell, place](gui::Window&, gui::App&) -> gui::AnyElement {
                    if (!measured)
                        return gui::div().size_full().child(
                            gui::div().absolute().w(gui::px(8)).h(gui::px(8)).bg(gui::rgb(0xFF0000)));
                    // The visible area is the middle 200 × 100; the canvas is twice as wide, reaching left.
                    return window_with_stage_at(
                        clip_cell, place, { { 100, 100 }, { 200, 100 } }, { { -100, 100 }, { 400, 100 } });
                };
                return shell;
            });
        });
        // The first draw measures; by the second, the measured placement is there to draw the
        // stage with.
        window->draw();
        window->draw();
    }
    // Renders at scale 1, so that window coordinates are pixel coordinates.
    QColor at(gui::Point p) { return gui::test::sample(window->render_image(1), p); }
    StagePlacement place()
    {
        return placement->read([](const StagePlacement& p) { return p; });
    }
};

// A camera looking straight on: 45 degrees of view, no turn, 3 away, zoom 1. The offset in the
// clip test is worked out from these numbers.
render::FrameInput facing()
{
    return { {}, {}, {}, { 45, 0, 0, 3, 1 } };
}

TEST(BrainShell, WithoutPlacementOnlyTheWindowViewShows)
{
    ShellHarness h(false, facing());
    EXPECT_FALSE(h.place().shown);
    EXPECT_EQ(h.at({ 4, 4 }).name().toStdString(), "#ff0000");
    // The middle shows bare ground although there is input: without a placement the shell has
    // nowhere to draw the stage.
    EXPECT_EQ(h.at({ 200, 150 }).name().toStdString(), "#07080b");
    EXPECT_EQ(h.meter->read([](const perf::PerfMeter& m) { return m.frames; }), 0u) << "no stage painted";
}

TEST(BrainShell, StageDrawsAtTheMeasuredCanvasAndShowsOnlyTheClip)
{
    ShellHarness h(true, facing());
    StagePlacement place = h.place();
    ASSERT_TRUE(place.shown);
    EXPECT_EQ(place.clip, (gui::Bounds { { 100, 100 }, { 200, 100 } }));
    EXPECT_EQ(place.canvas, (gui::Bounds { { -100, 100 }, { 400, 100 } }));

    // The canvas is centred at x = 100; its dots sit ±0.5 · f / 3 ≈ ±20 px around it. Only the right one
    // lies inside the visible area, and the window's own marker stays on top of everything.
    float offset = 0.5f * 100.0f / (2.0f * std::tan(22.5f * 3.14159265f / 180.0f)) / 3.0f;
    // With f = 100 / (2 tan 22.5°) ≈ 120.7 the offset is 120.7 × 0.5 / 3 ≈ 20.1. The right dot is
    // centred at x = 120.1, inside the clip that begins at 100, and the left one at 79.9, outside
    // it.
    EXPECT_EQ(h.at({ 100 + offset, 150 }).name().toStdString(), "#ffffff");
    EXPECT_NE(h.at({ 100 - offset, 150 }).name().toStdString(), "#ffffff") << "clipped away";
    // Inside the clip but clear of the dot, so the ground shows.
    EXPECT_EQ(h.at({ 150, 150 }).name().toStdString(), "#07080b");
    EXPECT_EQ(h.at({ 4, 4 }).name().toStdString(), "#ff0000");
    EXPECT_GT(h.meter->read([](const perf::PerfMeter& m) { return m.frames; }), 0u);
}

TEST(BrainShell, StageWithoutInputDrawsNothing)
{
    ShellHarness h(true, std::nullopt);
    EXPECT_TRUE(h.place().shown);
    EXPECT_EQ(h.at({ 200, 150 }).name().toStdString(), "#07080b");
    // The pixel alone cannot tell a stage that was skipped from one painted empty; the meter can.
    EXPECT_EQ(h.meter->read([](const perf::PerfMeter& m) { return m.frames; }), 0u);
}

TEST(StagePlacement, ClipFollowsTheCanvasUntilMeasured)
{
    gui::test::TestApp app;
    auto clip = cell::make_shared<std::optional<gui::Bounds>>();
    auto placement = cell::make_shared<StagePlacement>();
    auto window = app.open_window({ 300, 200 }, [&](gui::Window&, gui::App& cx) {
        return cx.new_entity<gui::test::SceneView>([&](gui::Context<gui::test::SceneView>&) {
            gui::test::SceneView view;
            view.build = [clip, placement](gui::Window&, gui::App&) -> gui::AnyElement {
                // There is no clip layer in this tree, so the clip cell stays empty and the
                // placement takes the canvas bounds for both boxes.
                return gui::div().size_full().child(measure_canvas(clip, placement));
            };
            return view;
        });
    });
    window.draw();
    auto place = placement->read([](const StagePlacement& p) { return p; });
    EXPECT_TRUE(place.shown);
    EXPECT_EQ(place.clip, place.canvas);
    EXPECT_EQ(place.canvas, (gui::Bounds { { 0, 0 }, { 300, 200 } }));
}

} // namespace
} // namespace rarar::stage_view
