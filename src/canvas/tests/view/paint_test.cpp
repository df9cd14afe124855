/*
 * These tests hold the stage's faster ways of drawing to the pixels of the plain ones. Each draws
 * the same content twice, once by the plain route and once by a shortcut, and demands that no
 * pixel differs: a kept plan against fresh plans, a clipped grid against the whole grid, and fills
 * blended straight into the image against QPainter's own. Whole stages are rendered through Shown,
 * while boxes and grids go through drawn_over onto a prepared ground. The switches for direct
 * filling belong to no painter or view, so whoever turns them off has to turn them on again before
 * other drawing follows.
 */
#include "canvas/view/canvas_view.hpp"
#include "canvas/view/paint.hpp"

#include "gui/kit/root.hpp"
#include "gui/kit/theme.hpp"
#include "gui/platform/window.hpp"
#include "gui/test/test_app.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <functional>
#include <optional>
#include <random>

namespace canvas::view {
namespace {

namespace core = orvilan_canvas_core;
using core::scene::NodeKind;

/// Notes, texts, shapes and a terminal on a loose grid, with connectors between neighbours.
core::scene::Scene scattered(size_t nodes)
{
    // A fixed seed gives the same scene on each call, so a difference found once can be found
    // again.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(0.0, 40.0);
    core::scene::Scene scene;
    std::vector<core::scene::NodeId> placed;
    for (size_t index = 0; index < nodes; ++index) {
        // Forty columns, 220 by 160 apart: node 85 belongs to column 5, row 2, at (1100, 320)
        // before jitter. With less than 40 of jitter, boxes of 140 by 90 do not touch each other.
        // The braces fix the order in which the two random values are drawn.
        core::geom::Rect rect { double(index % 40) * 220.0 + jitter(random),
            double(index / 40) * 160.0 + jitter(random), 140.0, 90.0 };
        core::scene::NodeId id;
        switch (index % 5) {
        case 0:
            id = scene.insert(NodeKind::Note { "note " + std::to_string(index) }, rect);
            break;
        case 1:
            id = scene.insert(NodeKind::Text { "label " + std::to_string(index), {} }, rect);
            break;
        case 2: {
            NodeKind::Shape shape;
            shape.shape = core::scene::ShapeKind::Ellipse;
            shape.style.fill = core::scene::Color { 0x2b6cb0ff };
            id = scene.insert(shape, rect);
            break;
        }
        case 3:
            id = scene.insert(NodeKind::Shape {}, rect);
            break;
        default:
            // Wider than the column spacing, so a terminal reaches over the next node in its row,
            // and the stacking order shows in the picture.
            id = scene.insert(NodeKind::Terminal { "shell", "" }, { rect.x, rect.y, 300, 200 });
            break;
        }
        placed.push_back(id);
        // Every sixth node is joined to the one before it, first node 5 to node 4. By then at
        // least six ids are placed, so the index two from the end is valid.
        if (placed.size() % 6 == 0)
            scene.connect({ placed[placed.size() - 2] }, { placed.back() }, core::connector::Route::Elbow);
    }
    return scene;
}

/// A view over its own copy of the scene in a headless window, at a camera set before its first frame.
struct Shown {
    // Held by reference, so the app must outlive this object.
    gui::test::TestApp& app;
    gui::Entity<CanvasView> view;
    // Declared after the view because members are initialised in this order and opening the window
    // needs the view.
    gui::test::TestWindow window;

    Shown(gui::test::TestApp& app_, const core::scene::Scene& scene, core::geom::Camera camera)
        : app(app_)
        , view(CanvasView::create(app.app(), ViewOptions {}))
        , window(open(app, view, scene, camera))
    {
    }
    static gui::test::TestWindow open(gui::test::TestApp& app, gui::Entity<CanvasView> view,
        const core::scene::Scene& scene, core::geom::Camera camera)
    {
        view.update(app.app(), [&](CanvasView& v, Cx&) {
            // The editor gets a clone, so an edit in one view does not reach another view made
            // from the same scene.
            v.editor = core::input::Editor(scene.clone());
            v.editor.camera = camera;
            v.fit_once = false;
        });
        return app.open_window(gui::Size { 1280, 800 },
            [view](gui::Window& w, gui::App& cx) { return gui::kit::Root::wrap(view, w, cx); });
    }
    void change(const std::function<void(core::input::Editor&)>& f)
    {
        // The editor is changed directly, so the view has to be notified to draw again; without
        // that the next image could still show the old state.
        view.update(app.app(), [&](CanvasView& v, Cx& cx) {
            f(v.editor);
            cx.notify();
        });
    }
    core::input::Editor& editor()
    {
        return view.update(app.app(), [](CanvasView& v, Cx&) -> core::input::Editor& { return v.editor; });
    }
};

// Counts pixels that are not exactly equal, with no tolerance. Images of different sizes give -1,
// which cannot pass for a match.
int differing_pixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

TEST(CanvasStage, AStageFromTheKeptPlanShowsWhatFreshPlansShow)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    core::scene::Scene scene = scattered(1200);
    core::geom::Camera camera { { 500, 300 }, 0.1 };
    Shown kept(app, scene, camera);
    Shown fresh(app, scene, camera);
    // The reference view builds its plan anew each time; apart from this it gets the same scene,
    // camera and steps.
    fresh.view.update(app.app(), [](CanvasView& v, Cx&) { v.kept_plan.set_keeping(false); });
    struct Step {
        const char* name;
        std::function<void(core::input::Editor&)> change;
    };
    // Each step starts from the camera and scene the last one left behind. Pixel distances are
    // divided by the zoom to get world units: 7 px at a zoom of 0.1 is a pan of 70.
    const Step steps[] = {
        { "the first frame", [](auto&) {} },
        { "7 px right", [](auto& e) { e.camera.pan.x += 7 / e.camera.zoom; } },
        { "back left", [](auto& e) { e.camera.pan.x -= 7 / e.camera.zoom; } },
        { "a fraction of a pixel down", [](auto& e) { e.camera.pan.y += 0.37 / e.camera.zoom; } },
        { "past the list kept for the pan", [](auto& e) { e.camera.pan.x += 1500 / e.camera.zoom; } },
        { "at 100 %, over cards",
            [](auto& e) {
                e.camera = { { 40, 20 }, 1.0 };
            } },
        { "panned at 100 %", [](auto& e) { e.camera.pan.y += 33; } },
        { "a node moved",
            [](auto& e) {
                auto first = e.scene.iter().front()->id;
                e.scene.update(first, [](core::scene::Node& node) { node.rect.x += 60; });
            } },
        { "panned after the edit", [](auto& e) { e.camera.pan.x -= 12; } },
        { "out to 0.3 and panned",
            [](auto& e) {
                e.camera = { { 900, 400 }, 0.3 };
            } },
        { "panned at 0.3", [](auto& e) { e.camera.pan.x += 20; } },
    };
    uint64_t rebuilds = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        kept.change(step.change);
        fresh.change(step.change);
        // Both scales are rendered after each step, so a kept plan also has to hold when the same
        // camera is drawn at another pixel density.
        for (float scale : { 1.0f, 2.0f }) {
            SCOPED_TRACE(scale);
            EXPECT_EQ(differing_pixels(kept.window.render_image(scale), fresh.window.render_image(scale)), 0);
        }
        rebuilds = kept.view.update(app.app(), [](CanvasView& v, Cx&) { return v.kept_plan.rebuilds(); });
    }
    // Eleven steps at two scales make 22 images. Rebuilding for each would still give matching
    // pixels, so this check is what shows that plans are reused at all.
    EXPECT_LT(rebuilds, 2 * std::size(steps)) << "most frames came from a kept list";
}

// A grid drawn under a clip is what an area frame shows: it must match the whole grid there, on whole
// pixels (the columns' one-row texture must start where the clip starts) and off them (a scaled painter).
TEST(CanvasStage, TheGridUnderAnyClipShowsWhatTheWholeGridShowsThere)
{
    struct Case {
        core::geom::Camera camera;
        QRect clip; // device pixels
        QPointF offset;
        double scale;
    };
    // The clips include some only 2 or 3 px across, where an offset of one pixel would show. The
    // last case alone scales the painter, which takes the grid off whole pixels.
    const Case cases[] = {
        { { { 0, 0 }, 1.0 }, { 100, 50, 300, 200 }, { 0, 0 }, 1.0 },
        { { { -13.3, 7.7 }, 0.75 }, { 513, 211, 37, 29 }, { 48, 34 }, 1.0 },
        { { { 1000.5, -333.25 }, 0.02 }, { 0, 0, 200, 840 }, { 48, 34 }, 1.0 },
        { { { 5, 5 }, 2.0 }, { 1, 1, 3, 700 }, { 0, 0 }, 1.0 },
        { { { -7, 3 }, 0.3 }, { 60, 300, 900, 2 }, { 11, 0 }, 1.0 },
        { { { 123, 456 }, 1.25 }, { 333, 97, 120, 80 }, { 48, 34 }, 1.25 },
    };
    const QColor ground(0x0b, 0x0d, 0x12);
    const core::geom::V2 stage { 640, 400 };
    for (const Case& c : cases) {
        SCOPED_TRACE("zoom " + std::to_string(c.camera.zoom) + ", clip at " + std::to_string(c.clip.x()) + ","
            + std::to_string(c.clip.y()));
        auto draw = [&](std::optional<QRect> clip) {
            QImage image(900, 600, QImage::Format_ARGB32_Premultiplied);
            image.fill(ground);
            QPainter painter(&image);
            // The full clip comes first so that later ones have something to intersect. The case's
            // clip is set before the painter is moved and scaled, which keeps it in device pixels;
            // the stage's clip comes after and is in stage units.
            painter.setClipRect(QRect(0, 0, 900, 600));
            if (clip)
                painter.setClipRect(*clip, Qt::IntersectClip);
            painter.translate(c.offset);
            painter.scale(c.scale, c.scale);
            painter.setClipRect(QRectF(0, 0, stage.x, stage.y), Qt::IntersectClip);
            paint::draw_grid(painter, c.camera, stage);
            return image;
        };
        const QImage whole = draw(std::nullopt), part = draw(c.clip);
        // lines counts grid pixels of the whole picture inside the clip, so a case that shows no
        // grid fails instead of passing for nothing. wrong counts differences inside the clip,
        // spilt anything drawn outside it.
        size_t lines = 0, wrong = 0, spilt = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                if (c.clip.contains(x, y)) {
                    lines += whole.pixel(x, y) != ground.rgb();
                    wrong += part.pixel(x, y) != whole.pixel(x, y);
                } else {
                    spilt += part.pixel(x, y) != ground.rgb();
                }
            }
        EXPECT_GT(lines, 0u) << "the clip shows no grid line";
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(spilt, 0u);
    }
}

TEST(CanvasStage, PixelBoxesAreTheAlignedRectsOfTheLibrary)
{
    // Values on, just above and just below whole numbers, on both sides of zero, since rounding
    // down and cutting off the fraction differ for negative numbers.
    const double places[]
        = { 0.0, 3.0, -3.0, 0.25, -0.25, 2.5, -2.5, 7.999999, -7.000001, 1e-9, -1e-9, 812.75, -1536.5 };
    const double sizes[] = { 0.0, 1.0, 0.5, 13.999, 14.0, 1e-9, 300.25 };
    for (double x : places)
        for (double y : places)
            for (double w : sizes)
                for (double h : sizes) {
                    SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "×"
                        + std::to_string(h));
                    // The aligned rect runs from the floor of the near edge to the ceiling of the
                    // far one: x -0.25 with width 0.5 covers -1 to 1, two pixels. A width of 0 at
                    // 0.25 still gives one pixel, while at 3.0 it gives none.
                    EXPECT_EQ(paint::pixel_box({ x, y, w, h }), QRectF(x, y, w, h).toAlignedRect());
                }
}

/// A random premultiplied ground, opaque in places.
QImage random_ground(uint32_t seed)
{
    std::mt19937 random(seed);
    QImage ground(160, 120, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < ground.height(); ++y)
        for (int x = 0; x < ground.width(); ++x) {
            // One diagonal in seven is opaque; elsewhere the alpha is anything from 0 to 255.
            const uint32_t a = (x + y) % 7 == 0 ? 255 : random() % 256;
            // In a premultiplied format no colour channel may exceed the alpha, so each is drawn
            // from 0 to a, and a clear pixel gets zeros.
            auto channel = [&] { return a == 0 ? 0u : uint32_t(random() % (a + 1)); };
            ground.setPixel(x, y, a << 24 | channel() << 16 | channel() << 8 | channel());
        }
    return ground;
}

// A named change to a fresh painter, applied before anything is drawn.
struct PainterSetup {
    const char* name;
    std::function<void(QPainter&)> apply;
};

/// Painters that let fills be blended straight in, and painters that do not.
const std::vector<PainterSetup>& setups()
{
    // The first four keep to whole pixels and at most one clip rectangle. The other five each
    // break one condition for blending directly: a clip or a shift by fractions, two clip
    // rectangles, a scale, an opacity.
    static const std::vector<PainterSetup> all {
        { "as it is", [](QPainter&) {} },
        { "moved by whole pixels", [](QPainter& p) { p.translate(7, -3); } },
        { "clipped on whole pixels", [](QPainter& p) { p.setClipRect(QRectF(10, 12, 90.0, 70.0)); } },
        { "moved, then clipped",
            [](QPainter& p) {
                p.translate(5, 6);
                // Set after the move, so the clip is in moved coordinates: (-2, 3) becomes (3, 9)
                // in the image.
                p.setClipRect(QRectF(-2, 3, 80, 60), Qt::IntersectClip);
            } },
        { "clipped off whole pixels", [](QPainter& p) { p.setClipRect(QRectF(10.5, 12.25, 90.0, 70.0)); } },
        { "clipped to two rectangles",
            [](QPainter& p) { p.setClipRegion(QRegion(0, 0, 50, 50) + QRegion(70, 60, 60, 40)); } },
        { "moved by a fraction", [](QPainter& p) { p.translate(0.5, 0.25); } },
        { "scaled", [](QPainter& p) { p.scale(2, 2); } },
        { "at half opacity", [](QPainter& p) { p.setOpacity(0.5); } },
    };
    return all;
}

// Painter turns direct filling off, Narrow turns it on without the wide variant, and Wide turns on
// both.
enum class Fill { Painter, Narrow, Wide };

/// What `paint` leaves over `ground`, by the painter or blended straight in where it may be.
QImage drawn_over(
    const QImage& ground, const PainterSetup& setup, Fill fill, const std::function<void(QPainter&)>& paint)
{
    // Painting on a copy leaves the ground unchanged for the next way of filling.
    QImage image = ground.copy();
    paint::fill_boxes_directly(fill != Fill::Painter);
    paint::fill_boxes_widely(fill == Fill::Wide);
    QPainter painter(&image);
    setup.apply(painter);
    paint(painter);
    // The image is returned before the painter would be destroyed, so the painter has to finish
    // with it here.
    painter.end();
    // Both switches go back on, so a call leaves nothing behind for the drawing that follows.
    paint::fill_boxes_directly(true);
    paint::fill_boxes_widely(true);
    return image;
}

// Far out the stage's boxes are blended straight into the window's pixels: every pixel must be what the
// painter's own fill makes, over any ground, at any alpha, and wherever the painter does not let that
// hold (a scale, a clip of several rectangles or off whole pixels, an opacity) the painter fills them.
TEST(CanvasStage, BoxesBlendedStraightInMatchThePaintersFill)
{
    const QImage ground = random_ground(11);
    // Boxes that hang over the left edge and the bottom right corner, a single pixel, one of zero
    // width, and a last one inside the box before it, where the colour is blended twice.
    const std::vector<QRect> boxes { { 3, 4, 14, 9 }, { -5, 20, 12, 6 }, { 150, 110, 30, 30 },
        { 40, 40, 1, 1 }, { 60, 10, 0, 5 }, { 20, 60, 100, 50 }, { 25, 65, 10, 10 } };
    for (const PainterSetup& setup : setups()) {
        SCOPED_TRACE(setup.name);
        for (int alpha : { 1, 0x14, 0x33, 0x80, 0x8c, 0xfe, 0xff }) {
            SCOPED_TRACE(alpha);
            // The blue changes with the alpha, for example 0xff - 0x40 = 0xbf at alpha 0x80, so
            // the runs do not all use one colour.
            const QColor fill(0x4a, 0x9e, 0xff - alpha / 2, alpha);
            auto draw = [&](Fill how) {
                return drawn_over(
                    ground, setup, how, [&](QPainter& p) { paint::fill_boxes(p, boxes, fill); });
            };
            const QImage painted = draw(Fill::Painter);
            if (alpha > 1) { // one in 255 at half opacity blends to nothing
                ASSERT_NE(differing_pixels(painted, ground), 0);
            }
            EXPECT_EQ(differing_pixels(draw(Fill::Narrow), painted), 0);
            EXPECT_EQ(differing_pixels(draw(Fill::Wide), painted), 0);
        }
    }
}

// The grid's lines are blended straight in as well, columns before rows where they cross, over a
// ground that changes down a column.
TEST(CanvasStage, AGridBlendedStraightInMatchesThePaintersGrid)
{
    const QImage ground = random_ground(5);
    // An even, opaque ground in addition to the random one, whose pixels change in both
    // directions.
    const QImage plain = [&] {
        QImage image(ground.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(0x0b, 0x0d, 0x12));
        return image;
    }();
    const core::geom::Camera cameras[] = { { { 13.3, -7.7 }, 0.1 }, { { -40.0, 25.0 }, 1.0 },
        { { 5.5, 2.25 }, 0.37 }, { { 0.0, 0.0 }, 2.5 } };
    for (const QImage* under : { &ground, &plain }) {
        for (const PainterSetup& setup : setups()) {
            SCOPED_TRACE(setup.name);
            for (const core::geom::Camera& camera : cameras) {
                SCOPED_TRACE("zoom " + std::to_string(camera.zoom));
                auto draw = [&](Fill how) {
                    return drawn_over(*under, setup, how, [&](QPainter& p) {
                        // Added to the setup's own clip by intersection and given in the setup's
                        // coordinates, so it moves and scales with the grid.
                        p.setClipRect(QRectF(0, 0, 150, 110), Qt::IntersectClip);
                        paint::draw_grid(p, camera, { 150, 110 });
                    });
                };
                const QImage painted = draw(Fill::Painter);
                // Two empty pictures would match as well, so the painter's grid must first leave a
                // mark on the ground.
                ASSERT_NE(differing_pixels(painted, *under), 0);
                EXPECT_EQ(differing_pixels(draw(Fill::Narrow), painted), 0);
                EXPECT_EQ(differing_pixels(draw(Fill::Wide), painted), 0);
            }
        }
    }
}

TEST(CanvasStage, AFarStageBlendedStraightInShowsWhatThePainterShows)
{
    gui::test::TestApp app;
    gui::kit::init(app.app(), gui::kit::Theme {});
    // At a zoom of 0.1 the 1280 px window spans 12800 world units, more than the 8800 or so that
    // the scene's forty columns take, so many small boxes are drawn at once.
    Shown shown(app, scattered(1200), { { 500, 300 }, 0.1 });
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        // One window is rendered twice with only this switch changed. It is read while drawing, so
        // it has to be set before each render, and the second setting also leaves it on for later
        // tests.
        paint::fill_boxes_directly(false);
        const QImage painted = shown.window.render_image(scale);
        paint::fill_boxes_directly(true);
        EXPECT_EQ(differing_pixels(shown.window.render_image(scale), painted), 0);
    }
}

} // namespace
} // namespace canvas::view
