#include "gui/demo/demo.hpp"
#include "gui/element/elements.hpp"
#include "gui/test/test_app.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

using namespace gui;

struct Scene : Render<Scene> {
    std::function<AnyElement()> build;
    AnyElement render(Window&, Context<Scene>&) override { return build(); }
};

/// Renders `build`'s tree on a white window of `size` at `scale`.
QImage render(std::function<AnyElement()> build, float scale, Size size = { 200, 200 })
{
    test::TestApp app;
    auto window = app.open_window(size, [&](Window&, App& cx) {
        return cx.new_entity<Scene>([&](Context<Scene>&) {
            Scene scene;
            scene.build = build;
            return scene;
        });
    });
    window.draw();
    return window.render_image(scale);
}

/// The colour at logical `point`, averaged over the device pixels of a logical pixel.
QColor sample(const QImage& image, Point point)
{
    float scale = float(image.devicePixelRatio());
    int x0 = int(std::floor(point.x * scale)), y0 = int(std::floor(point.y * scale));
    int n = std::max(1, int(scale));
    int r = 0, g = 0, b = 0;
    for (int dy = 0; dy < n; ++dy)
        for (int dx = 0; dx < n; ++dx) {
            QColor c = image.pixelColor(x0 + dx, y0 + dy);
            r += c.red(), g += c.green(), b += c.blue();
        }
    return QColor(r / (n * n), g / (n * n), b / (n * n));
}

bool near(QColor actual, QColor expected, int tolerance = 8)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

#define EXPECT_COLOR(actual, expected) EXPECT_TRUE(near(actual, expected)) << (actual).name().toStdString()

TEST(Pixels, RoundedBorderedCorners)
{
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        QImage image = render(
            [] {
                return div().size_full().p(px(20)).child(div()
                                                             .size(px(100))
                                                             .bg(rgb(0x0000ff))
                                                             .border_2()
                                                             .border_color(rgb(0xff0000))
                                                             .rounded(px(20)));
            },
            scale);
        EXPECT_COLOR(sample(image, { 21, 21 }), QColor(Qt::white)); // cut away by the corner
        EXPECT_COLOR(sample(image, { 20.5f, 70 }), QColor(Qt::red)); // left border
        EXPECT_COLOR(sample(image, { 70, 118.5f }), QColor(Qt::red)); // bottom border
        EXPECT_COLOR(sample(image, { 70, 70 }), QColor(Qt::blue));
        EXPECT_COLOR(sample(image, { 26, 26 }), QColor(Qt::red)); // the border follows the curve
    }
}

TEST(Pixels, TintedIconCentre)
{
    for (float scale : { 1.0f, 2.0f }) {
        QImage image = render(
            [] {
                return div().size_full().p(px(10)).child(
                    svg().path("icons/circle.svg").size(px(32)).text_color(rgb(0x20c040)));
            },
            scale);
        EXPECT_COLOR(sample(image, { 26, 26 }), QColor(0x20, 0xc0, 0x40));
        EXPECT_COLOR(sample(image, { 11, 11 }), QColor(Qt::white));
    }
}

TEST(Pixels, CrispHairlineAtFractionalScale)
{
    QImage image = render(
        [] {
            return div().size_full().pt(px(33)).child(
                div().w_full().h(px(10)).border_t_1().border_color(rgb(0x000000)));
        },
        1.5f);
    int partial = 0, dark = 0;
    for (int y = 40; y < 60; ++y) {
        int value = image.pixelColor(30, y).red();
        if (value < 10)
            ++dark;
        else if (value < 245)
            ++partial;
    }
    EXPECT_GE(dark, 1);
    EXPECT_EQ(partial, 0); // snapped to device pixels: no half-covered rows
}

TEST(Pixels, ShadowFallsOutsideTheBox)
{
    QImage image = render(
        [] { return div().size_full().p(px(50)).child(div().size(px(80)).bg(rgb(0xffffff)).shadow_lg()); },
        1);
    EXPECT_LT(sample(image, { 90, 133 }).red(), 250); // just below the box
    EXPECT_COLOR(sample(image, { 90, 90 }), QColor(Qt::white));
    EXPECT_COLOR(sample(image, { 190, 190 }), QColor(Qt::white)); // far away
    EXPECT_COLOR(sample(image, { 5, 5 }), QColor(Qt::white));
}

TEST(Pixels, OpacityMultipliesThroughTheSubtree)
{
    QImage image = render(
        [] {
            return div().size_full().opacity(0.5f).child(div().size(px(50)).opacity(0.5f).bg(rgb(0x000000)));
        },
        1);
    EXPECT_NEAR(sample(image, { 25, 25 }).red(), 191, 3); // 25 % black over white
}

TEST(Pixels, GradientAndPaths)
{
    QImage image = render(
        [] {
            return div()
                .size_full()
                .child(div().w_full().h(px(100)).bg(
                    linear_gradient(180, stop(rgb(0xff0000), 0), stop(rgb(0x0000ff), 100))))
                .child(canvas([](Bounds b, Window&, App&) { return b; },
                    [](Bounds, Bounds& b, Window& w, App&) {
                        // Two squares given as loose directed edges, sharing one edge in opposite directions.
                        float x = b.left(), y = b.top();
                        std::pair<Point, Point> edges[] = {
                            { { x, y }, { x + 40, y } },
                            { { x + 40, y }, { x + 40, y + 40 } },
                            { { x + 40, y + 40 }, { x, y + 40 } },
                            { { x, y + 40 }, { x, y } },
                            { { x + 40, y }, { x + 80, y } },
                            { { x + 80, y }, { x + 80, y + 40 } },
                            { { x + 80, y + 40 }, { x + 40, y + 40 } },
                            { { x + 40, y + 40 }, { x + 40, y } },
                        };
                        w.paint_path(PathBuilder::from_directed_edges(edges), rgb(0x008000));
                    })
                           .w_full()
                           .h(px(100)));
        },
        1);
    EXPECT_GT(sample(image, { 100, 2 }).red(), 240);
    EXPECT_GT(sample(image, { 100, 97 }).blue(), 240);
    EXPECT_COLOR(sample(image, { 40, 120 }), QColor(0, 128, 0)); // no seam on the shared edge
    EXPECT_COLOR(sample(image, { 100, 120 }), QColor(Qt::white));
}

TEST(Pixels, DemoPaintsAtBothScales)
{
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        test::TestApp app;
        auto window = app.open_window({ 960, 640 }, [](Window&, App& cx) {
            return cx.new_entity<demo::DemoView>([](Context<demo::DemoView>&) { return demo::DemoView(); });
        });
        window.draw();
        QImage image = window.render_image(scale);
        EXPECT_COLOR(sample(image, { 400, 10 }), QColor(0x18, 0x18, 0x18)); // title bar
        EXPECT_COLOR(sample(image, { 800, 600 }), QColor(0x2b, 0x2d, 0x31)); // side panel
        auto row = window.find("demo-row-0");
        ASSERT_TRUE(row);
        auto icon_center = Point { row->bounds().left() + 10 + 8, row->center().y };
        EXPECT_COLOR(sample(image, icon_center), QColor(0xe0, 0xb0, 0x50)); // tinted folder icon
        ASSERT_TRUE(window.find_text("Row 1"));
        auto truncated = window.find_text("a/very/long/path");
        ASSERT_TRUE(truncated);
        EXPECT_LE(truncated->bounds.right(), row->bounds().right());
        ASSERT_TRUE(window.find("paragraph"));
        EXPECT_GT(window.find("paragraph")->bounds().size.height, 80); // wrapped onto several lines
    }
}

} // namespace

namespace {

TEST(Pixels, ImagesFitAndRound)
{
    // A 20×10 image: left half red, right half blue.
    std::vector<uint8_t> rgba(20 * 10 * 4);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            uint8_t* p = &rgba[size_t(y * 20 + x) * 4];
            p[0] = x < 10 ? 255 : 0, p[1] = 0, p[2] = x < 10 ? 0 : 255, p[3] = 255;
        }
    auto source = ImageSource::rgba(rgba.data(), 20, 10);
    QImage image = render(
        [source] {
            return div()
                .size_full()
                .flex()
                .flex_col()
                .child(img(source).size(px(100)).object_fit(ObjectFit::Cover).rounded(px(50)))
                .child(img(source).size(px(100)).object_fit(ObjectFit::Contain));
        },
        1, { 100, 200 });
    EXPECT_COLOR(sample(image, { 40, 50 }), QColor(Qt::red)); // cover: the middle of the image fills the box
    EXPECT_COLOR(sample(image, { 60, 50 }), QColor(Qt::blue));
    EXPECT_COLOR(sample(image, { 3, 3 }), QColor(Qt::white)); // rounded away
    EXPECT_COLOR(sample(image, { 50, 110 }), QColor(Qt::white)); // contain: letterboxed above
    EXPECT_COLOR(sample(image, { 25, 150 }), QColor(Qt::red));
}

TEST(Pixels, DashedBorderLeavesGaps)
{
    QImage image = render(
        [] {
            return div().size_full().p(px(10)).child(
                div().size(px(150)).border_2().border_dashed().border_color(rgb(0x000000)));
        },
        1);
    int dark = 0, light = 0;
    for (int x = 20; x < 150; ++x)
        (image.pixelColor(x, 11).red() < 128 ? dark : light) += 1;
    EXPECT_GT(dark, 30);
    EXPECT_GT(light, 30);
}

TEST(Elements, MeasureLayerReportsItsParentsBounds)
{
    auto seen = std::make_shared<std::vector<Bounds>>();
    render(
        [seen] {
            return div().size_full().p(px(10)).child(div().w(px(120)).h(px(30)).child(
                measure_layer([seen](Bounds b, Window&, App&) { seen->push_back(b); })));
        },
        1);
    ASSERT_FALSE(seen->empty());
    EXPECT_EQ(seen->back(), (Bounds { { 10, 10 }, { 120, 30 } }));
}

} // namespace
