/*
 * Checks what the toolkit paints, pixel by pixel, in offscreen windows. Most tests build a small
 * scene, render it at several device scales and compare it with single expected colours, with a
 * picture drawn by a plain QPainter, or with the same scene painted along another path. Where a
 * shortcut such as kept text, kept corners or fills left out is tested, counters show that it was
 * really taken, since equal pictures alone would not. Surfaces are often filled with magenta
 * first, so that a pixel nobody painted stands out. The image and icon caches are also tested
 * directly, for what they keep, drop and ask for again.
 */
#include "gui/demo/demo.hpp"
#include "gui/element/elements.hpp"
#include "gui/paint/corners.hpp"
#include "gui/paint/image_cache.hpp"
#include "gui/platform/assets.hpp"
#include "gui/platform/window_detail.hpp"
#include "gui/test/test_app.hpp"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace gui;
using namespace std::chrono_literals;
using gui::test::sample;

// A view whose tree comes from a plain function, called again for every render, so a scene can
// read values that the test changes between frames.
struct PaintScene : Render<PaintScene> {
    std::function<AnyElement()> build;
    AnyElement render(Window&, Context<PaintScene>&) override { return build(); }
};

/// Renders `build`'s tree on a white window of `size` at `scale`.
/// A window of `size` that shows `build`'s tree.
auto open_scene(test::TestApp& app, Size size, const std::function<AnyElement()>& build)
{
    // The view gets its own copy of the function, but whatever that function captured by reference
    // must outlive the window.
    return app.open_window(size, [&](Window&, App& cx) {
        return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
            PaintScene scene;
            scene.build = build;
            return scene;
        });
    });
}

/// One frame of `window` (of `size`) drawn into a magenta image at `scale`.
template <class Handle>
QImage draw_frame(Handle& window, test::TestApp& app, Size size, float scale = 1,
    QImage::Format format = QImage::Format_ARGB32_Premultiplied)
{
    // Rounded up, so that a size that is not whole in device pixels still gets its last row and
    // column.
    QImage image(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)), format);
    // With the ratio set, the painter below works in window units and the image keeps its device
    // pixels.
    image.setDevicePixelRatio(scale);
    image.fill(Qt::magenta);
    QPainter painter(&image);
    // Draws straight into the image given, so the caller chooses the pixel format and what lay
    // there before.
    window.window().draw_into(painter, scale, app.app());
    return image;
}

/// Runs `check` over the scene in a window of `size` once for each scale and image format a frame may be
/// drawn at; the function it is given draws the next frame.
template <class Check>
void at_each_scale_and_format(Size size, const std::function<AnyElement()>& scene, Check check)
{
    for (float scale : { 1.0f, 2.0f })
        for (QImage::Format format : { QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32 }) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", format " << int(format));
            // Each combination starts with a new app and window, so no frame drawn at another
            // scale or format comes before it.
            test::TestApp app;
            auto window = open_scene(app, size, scene);
            // The function refers to locals of this loop: the check may call it as often as it
            // likes but must not keep it.
            check([&] { return draw_frame(window, app, size, scale, format); });
        }
}

/// Draws a frame with no text copied from kept pixels, then three that may copy them, each checked to show
/// the same; returns how many texts those three copied.
template <class Frame> uint64_t texts_copied_over_three_frames(const Frame& frame)
{
    // The switch is global. The reference frame is drawn with it off, and it is left on when the
    // function returns.
    keep_text_pixels(false);
    const QImage fresh = frame();
    keep_text_pixels(true);
    // The counter only grows over the life of the process, so it is the difference that counts.
    const uint64_t before = detail::texts_copied();
    for (int index = 0; index < 3; ++index)
        EXPECT_TRUE(frame() == fresh) << "frame " << index;
    return detail::texts_copied() - before;
}

// Renders one tree once: the app and window last only for this call, while caches shared by the
// process stay from one call to the next.
QImage render(std::function<AnyElement()> build, float scale, Size size = { 200, 200 })
{
    test::TestApp app;
    auto window = open_scene(app, size, build);
    window.draw();
    return window.render_image(scale);
}

// Compares red, green and blue but not alpha. The tolerance leaves room for rounding and for
// slight antialiasing.
bool near(QColor actual, QColor expected, int tolerance = 8)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// A macro so that a failure names the line of the test, with the colour found. It evaluates its
// first argument twice and may be followed by more text with <<.
#define EXPECT_COLOR(actual, expected) EXPECT_TRUE(near(actual, expected)) << (actual).name().toStdString()

// The box runs from 20 to 120 with a 2 px border, and its corner circle of radius 20 is centred at
// (40, 40). The point (21, 21) is 26.9 from there, outside the circle; (26, 26) is 19.8 away,
// between 18 and 20, and so on the border.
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

// Large rounded quads are painted as straight parts and corners: the pixels of the whole shape, which a plain
// painter draws here as the reference, filled and stroked along the middle of the border.
TEST(Pixels, LargeRoundedQuadsMatchTheirWholeShape)
{
    struct Case {
        float radius;
        float border;
        float scale;
    };
    const Case cases[] = { { 2, 1, 1 }, { 6, 1, 1 }, { 6, 1.5f, 2 }, { 10, 2, 2 }, { 20, 8, 1 },
        { 12, 0, 1.5f }, { 3, 0, 2 }, { 9.5f, 1, 2 }, { 7.25f, 2, 1.5f } };
    // Where the padding of the scene below puts the quad, and its size: the two must be changed
    // together.
    const QRectF box(20, 10, 200, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(
            testing::Message() << "radius " << c.radius << ", border " << c.border << ", scale " << c.scale);
        QImage image = render(
            [&] {
                Div quad = div().w(px(200)).h(px(100)).bg(rgb(0x2060c0)).rounded(px(c.radius));
                // Without a border the quad is left as a plain fill, which is a case of its own.
                if (c.border > 0)
                    quad.border(px(c.border)).border_color(rgb(0xe03020));
                return AnyElement(div().size_full().pt(px(10)).pl(px(20)).child(std::move(quad)));
            },
            c.scale, { 240, 130 });
        QImage reference(image.size(), QImage::Format_ARGB32_Premultiplied);
        reference.setDevicePixelRatio(c.scale);
        reference.fill(Qt::white);
        {
            // The painter lives in a block of its own so that it has finished before the pixels
            // are read.
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x20, 0x60, 0xc0));
            painter.drawRoundedRect(box, c.radius, c.radius);
            if (c.border > 0) {
                // Borders are whole device pixels thick: 2 at scale 1.5 is 3 device pixels, and
                // dividing by the scale turns them back into window units.
                const float width = std::round(c.border * c.scale) / c.scale;
                // A pen is centred on its path, so the path runs half a width inside the box and
                // its radius shrinks as much: radius 6 with a border of 1 is stroked at 5.5, half
                // a pixel in.
                const float half = width / 2;
                painter.setPen(
                    QPen(QColor(0xe0, 0x30, 0x20), width, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
                painter.setBrush(Qt::NoBrush);
                painter.drawRoundedRect(
                    box.adjusted(half, half, -half, -half), c.radius - half, c.radius - half);
            }
        }
        // The worst channel of the worst pixel, so one wrong pixel at a seam between the parts is
        // enough to fail.
        int worst = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor a = image.pixelColor(x, y), b = reference.pixelColor(x, y);
                worst = std::max({ worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                    std::abs(a.blue() - b.blue()) });
            }
        }
        // One step of 255 is left for rounding in the blend of antialiased pixels.
        EXPECT_LE(worst, 1);
    }
}

TEST(Pixels, SiblingBordersKeepTheirOwnColourAndWidth)
{
    // Stroked borders reuse pens: each box must still get its own colour and width.
    struct Box {
        uint32_t color;
        float width;
        QColor expected;
    };
    // The second box has the first one's width in another colour, the third its colour in another
    // width: a pen picked by only one of the two would show.
    const Box boxes[] = { { 0xff0000, 2, Qt::red }, { 0x0000ff, 2, Qt::blue }, { 0xff0000, 8, Qt::red } };
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        QImage image = render(
            [&] {
                Div row = div().size_full().flex().flex_row().gap(px(10)).p(px(10));
                for (const Box& box : boxes)
                    row.child(div()
                                  .size(px(50))
                                  .border(px(box.width))
                                  .border_color(rgb(box.color))
                                  .rounded(px(10)));
                return AnyElement(row);
            },
            scale);
        for (size_t i = 0; i < std::size(boxes); ++i) {
            SCOPED_TRACE(i);
            // Each box takes 50 px and a gap of 10, so the left edges lie at 10, 70 and 130.
            float left = 10 + 60 * float(i);
            EXPECT_COLOR(sample(image, { left + 25, 10.5f }), boxes[i].expected); // top edge
            // The sample lies 5.5 px below the box's top: inside a border of 8, but past one of 2,
            // where the box has no fill and the window's white shows.
            QColor inside = boxes[i].width > 4 ? boxes[i].expected : QColor(Qt::white);
            EXPECT_COLOR(sample(image, { left + 25, 15.5f }), inside); // 5 px in: only the wide border
        }
    }
}

TEST(Pixels, AFillIsLeftOutOnlyWhereItsColourIsAlreadyEverywhere)
{
    // Drawn over magenta, as a window's surface still holds its last frame: any fill left out wrongly
    // leaves magenta (or what lay under it) showing.
    auto at
        = [](float x, float y, float size) { return div().absolute().left(px(x)).top(px(y)).size(px(size)); };
    // Builds boxes that may or may not be skipped. With ground set, the root has no background and
    // the window's own white lies underneath; otherwise the root is red, and red boxes on it
    // change nothing unless something was painted in between.
    auto scene = [&](bool ground) -> AnyElement {
        Div root = div().size_full().relative();
        if (!ground)
            root.bg(rgb(0xff0000));
        root.child(at(10, 10, 40).bg(rgb(0xff0000))) // the same red as its parent: no pixel changes
            .child(at(60, 10, 40).text_color(rgb(0x000000)).child("XXXX"))
            .child(at(60, 10, 40).bg(rgb(0xff0000))) // covers the text: painted
            .child(at(110, 10, 40).bg(rgb(0x0000ff)).child(at(10, 10, 20).bg(rgb(0xff0000))))
            .child(at(10, 60, 40)
                       .child(canvas([](Bounds, Window&, App&) { return 0; },
                           [](Bounds bounds, int&, Window& window, App&) {
                               // Paints through the raw painter, so the window is not told the
                               // colour that now lies there.
                               window.painter().fillRect(QRectF(bounds.origin.x, bounds.origin.y,
                                                             bounds.size.width, bounds.size.height),
                                   Qt::green);
                           }).size_full()))
            .child(at(10, 60, 40).bg(rgb(0xff0000))) // covers the canvas: painted
            .child(at(60, 60, 40).opacity(0.5f).bg(rgb(0x0000ff)).child(at(10, 10, 20).bg(rgb(0x0000ff))));
        return root;
    };
    for (bool ground : { false, true }) {
        SCOPED_TRACE(ground ? "no background: the white ground" : "a red background");
        test::TestApp app;
        auto window = app.open_window({ 200, 200 }, [&](Window&, App& cx) {
            return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
                PaintScene built;
                built.build = [&] { return scene(ground); };
                return built;
            });
        });
        QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
        // Drawn straight into this image rather than through render, so that pixels no fill
        // reaches keep the magenta.
        image.fill(Qt::magenta);
        QPainter painter(&image);
        window.window().draw_into(painter, 1, app.app());
        // The image may be read only once the painter has finished with it.
        painter.end();
        // The red boxes must be painted over white and may be left out over red; the colours
        // expected inside them are the same either way.
        QColor under = ground ? QColor(Qt::white) : QColor(Qt::red);
        EXPECT_COLOR(sample(image, { 150, 150 }), under);
        EXPECT_COLOR(sample(image, { 30, 30 }), QColor(Qt::red));
        // Compared exactly, pixel by pixel over the whole box: a faint antialiased edge of the
        // text would be lost in the usual tolerance.
        for (float y = 10; y < 50; ++y)
            for (float x = 60; x < 100; ++x)
                ASSERT_EQ(sample(image, { x, y }), QColor(Qt::red)) << x << "," << y << ": the text shows";
        EXPECT_COLOR(sample(image, { 130, 30 }), QColor(Qt::red)) << "red inside blue";
        EXPECT_COLOR(sample(image, { 30, 80 }), QColor(Qt::red)) << "over the canvas";
        // Half blue over the ground, then half blue again over that.
        QColor once = ground ? QColor(127, 127, 255) : QColor(127, 0, 128);
        // The opacity fades each fill by itself, so the inner box counts again although it has its
        // parent's colour: over white, 255 becomes 127 and then 64 in red and green. Left out as
        // "the same blue", it would show the first value.
        QColor twice = ground ? QColor(64, 64, 255) : QColor(64, 0, 191);
        EXPECT_COLOR(sample(image, { 62, 62 }), once);
        EXPECT_COLOR(sample(image, { 80, 80 }), twice);
        // Counted over the whole image, as a fill left out wrongly may lie where no sample above
        // looks.
        int magenta = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                magenta += image.pixelColor(x, y) == QColor(Qt::magenta);
        EXPECT_EQ(magenta, 0);
    }
}

/// The largest difference of any channel between two images of one size.
int worst_difference(const QImage& a, const QImage& b)
{
    // Alpha is compared as well. The second image must be at least as large as the first, whose
    // size the loops follow.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            worst = std::max({ worst, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                std::abs(p.blue() - q.blue()), std::abs(p.alpha() - q.alpha()) });
        }
    return worst;
}

// A fill covered in part by the next opaque fill is painted only around it (bands across, columns down,
// wider than the window) and translucent panels tall enough are filled in pieces: all must look as if each
// fill were painted whole in turn.
TEST(Pixels, FillsPaintedInPiecesLookAsIfPaintedWhole)
{
    // Both rectangles are in window units. With both empty only the red ground would be left to
    // look at, so each case sets at least one.
    struct Case {
        const char* what;
        QRectF cover; // over a red ground, in blue; empty for none
        QRectF panel; // a translucent rounded panel over that; empty for none
        float scale;
        bool image = false; // the cover an opaque image, as a stage's kept ground
    };
    // The covers differ in which edges of the ground they touch, and so in the pieces left around
    // them. The tall panel starts at 6 instead of 5 at scale 1.5 so that its edge stays on a whole
    // device pixel: 6 x 1.5 = 9, while 5 x 1.5 = 7.5.
    const Case cases[] = {
        { "a band across", { 0, 40, 200, 100 }, {}, 1 },
        { "a band across at the top", { 0, 0, 200, 30 }, {}, 2 },
        { "a column down", { 50, 0, 60, 160 }, {}, 1.5f },
        { "a band wider than the window", { -20, 40, 240, 100 }, {}, 1 },
        { "a box inside", { 30, 30, 60, 60 }, {}, 1 },
        { "a box in a corner", { 0, 0, 80, 50 }, {}, 2 },
        { "a box inside at a fractional scale", { 30, 30, 60, 60 }, {}, 1.5f },
        { "a tall translucent panel", {}, { 20, 5, 150, 150 }, 1 },
        { "a tall translucent panel at a fractional scale", {}, { 20, 6, 150, 150 }, 1.5f },
        { "an image inside", { 30, 30, 60, 60 }, {}, 1, true },
        { "an image inside at a fractional scale", { 30, 30, 60, 60 }, {}, 1.5f, true },
        { "an image at the left edge under a panel", { 0, 20, 100, 80 }, { 20, 5, 150, 150 }, 2, true },
        { "an image across", { 0, 40, 200, 100 }, {}, 1, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto scene = [&]() -> AnyElement {
            // Clips at the window's size, as one of the covers starts 20 px left of it and ends 20
            // px right of it.
            Div root = div().size_full().relative().overflow_hidden().bg(rgb(0xff0000));
            if (!c.cover.isEmpty()) {
                Div cover = div()
                                .absolute()
                                .left(px(float(c.cover.x())))
                                .top(px(float(c.cover.y())))
                                .w(px(float(c.cover.width())))
                                .h(px(float(c.cover.height())));
                // An image hides the ground just as an opaque fill does, but reaches the window by
                // another call, so both are tried.
                if (c.image)
                    cover.child(canvas([](Bounds, Window&, App&) { return 0; },
                        [](Bounds bounds, int&, Window& target, App&) {
                            // A small opaque image stretched over the bounds; being of one colour,
                            // it looks the same however it is scaled.
                            QImage blue(4, 4, QImage::Format_RGB32);
                            blue.fill(QColor(0, 0, 0xff));
                            target.paint_image(bounds, blue);
                        }).size_full());
                else
                    cover.bg(rgb(0x0000ff));
                root.child(std::move(cover));
            }
            if (!c.panel.isEmpty())
                root.child(div()
                               .absolute()
                               .left(px(float(c.panel.x())))
                               .top(px(float(c.panel.y())))
                               .w(px(float(c.panel.width())))
                               .h(px(float(c.panel.height())))
                               .rounded(px(8))
                               .bg(rgba(0x20a04080)));
            return root;
        };
        test::TestApp app;
        auto window = open_scene(app, { 200, 160 }, scene);
        // The size draw_frame gives its image, so that the two can be compared pixel by pixel.
        const QSize pixels(int(std::ceil(200 * c.scale)), int(std::ceil(160 * c.scale)));
        const QImage image = draw_frame(window, app, { 200, 160 }, c.scale);
        QImage reference(pixels, QImage::Format_ARGB32_Premultiplied);
        reference.setDevicePixelRatio(c.scale);
        reference.fill(Qt::magenta);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.fillRect(QRectF(0, 0, 200, 160), QColor(0xff, 0, 0));
            // The reference has no clip, so the cover is cut to the window here.
            if (!c.cover.isEmpty())
                painter.fillRect(c.cover.intersected(QRectF(0, 0, 200, 160)), QColor(0, 0, 0xff));
            if (!c.panel.isEmpty()) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor(0x20, 0xa0, 0x40, 0x80));
                painter.drawRoundedRect(c.panel, 8, 8);
            }
        }
        // The panel's blend and its antialiased corners may round apart by one step; a gap or a
        // piece blended twice would differ by far more.
        EXPECT_LE(worst_difference(image, reference), 1);
    }
}

// The border of a square box is the ring between its box and its box less its widths, each side whole
// device pixels thick: blended once over whatever lies under it, a translucent fill of its own included.
TEST(Pixels, SquareBordersPaintTheirRingOnceOverWhatLiesUnder)
{
    struct Box {
        const char* what;
        QRectF box; // window units, on whole device pixels at every scale below
        // In the order top, right, bottom, left: { 0, 0, 1, 0 } is the rule at the bottom of a row
        // and { 0, 0, 0, 2 } the left edge alone.
        Edges<float> widths;
        uint32_t border; // RGBA
        std::optional<uint32_t> fill; // RGBA, under the border
    };
    // In "sides that meet" the widths use up the whole box, 6 + 6 = 12 across and 4 + 4 = 8 down,
    // so no hole is left. The translucent ones would show a corner blended twice, once for each of
    // its two sides.
    const Box boxes[] = {
        { "a rule under a row", { 10, 10, 120, 30 }, { 0, 0, 1, 0 }, 0xffffff14, std::nullopt },
        { "even and opaque", { 10, 50, 40, 40 }, { 2, 2, 2, 2 }, 0x3060a0ff, std::nullopt },
        { "uneven and translucent", { 60, 50, 50, 40 }, { 1, 4, 2, 6 }, 0xe0402080, std::nullopt },
        { "over a translucent fill", { 120, 50, 60, 40 }, { 2, 0, 2, 0 }, 0x20c04099, 0x4040c060 },
        { "sides that meet", { 10, 100, 12, 8 }, { 4, 6, 4, 6 }, 0xc0c02070, std::nullopt },
        { "a left edge only", { 40, 100, 30, 20 }, { 0, 0, 0, 2 }, 0x80ff80b0, std::nullopt },
    };
    // Returns a builder with or without the boxes; the one without gives the ground on which the
    // reference is drawn.
    auto scene = [&](bool with_boxes) {
        return [&, with_boxes]() -> AnyElement {
            // Over a gradient the result depends on the exact pixel underneath, so a ring that is
            // off by a pixel or blended twice cannot match by chance.
            Div root = div().size_full().relative().bg(
                linear_gradient(120, stop(rgb(0x102040), 0), stop(rgb(0xe0c0a0), 100)));
            if (with_boxes)
                for (const Box& box : boxes) {
                    Div quad = div()
                                   .absolute()
                                   .left(px(float(box.box.x())))
                                   .top(px(float(box.box.y())))
                                   .w(px(float(box.box.width())))
                                   .h(px(float(box.box.height())))
                                   .border_color(rgba(box.border));
                    // Set on the layout directly, since the four sides have widths of their own.
                    quad.style().layout.border = box.widths;
                    if (box.fill)
                        quad.bg(rgba(*box.fill));
                    root.child(std::move(quad));
                }
            return root;
        };
    };
    // Takes the packed colour apart, with red in the highest byte and alpha in the lowest:
    // 0xffffff14 is white at alpha 20.
    auto colour = [](uint32_t rgba) {
        return QColor(int(rgba >> 24), int((rgba >> 16) & 0xff), int((rgba >> 8) & 0xff), int(rgba & 0xff));
    };
    for (float scale : { 1.0f, 1.5f, 2.0f }) {
        SCOPED_TRACE(scale);
        const QImage painted = render(scene(true), scale);
        QImage reference = render(scene(false), scale);
        // From here on the reference is addressed in device pixels, as the rounding below works in
        // them.
        reference.setDevicePixelRatio(1);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing, true);
            for (const Box& box : boxes) {
                SCOPED_TRACE(box.what);
                // Snaps a length in window units to whole device pixels.
                auto device = [&](double value) { return std::round(value * scale); };
                // A border that is there is at least one device pixel thick, and a width of zero
                // stays nothing. At scale 1.5 a rule of 1 px rounds to 2.
                auto thick = [&](float width) { return width > 0 ? std::max(1.0, device(width)) : 0.0; };
                const QRectF outer(device(box.box.x()), device(box.box.y()), device(box.box.width()),
                    device(box.box.height()));
                // The fill goes first and under the whole box, so the translucent border is
                // blended over it as well.
                if (box.fill)
                    painter.fillRect(outer, colour(*box.fill));
                const QRectF inner = outer.adjusted(thick(box.widths.left), thick(box.widths.top),
                    -thick(box.widths.right), -thick(box.widths.bottom));
                // With the odd-even rule, the area inside both rectangles counts as outside, which
                // leaves just the ring. As a single path it is blended once, corners included.
                QPainterPath ring;
                ring.setFillRule(Qt::OddEvenFill);
                ring.addRect(outer);
                // If opposite sides meet there is no hole, and the ring is the whole box.
                if (inner.width() > 0 && inner.height() > 0)
                    ring.addRect(inner);
                painter.fillPath(ring, colour(box.border));
            }
        }
        // Nothing here is antialiased, so the two must agree exactly; both are brought to one
        // pixel format before they are compared.
        EXPECT_EQ(worst_difference(painted.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      reference.convertToFormat(QImage::Format_ARGB32_Premultiplied)),
            0);
    }
}

// A large translucent rounded panel is painted in parts: every pixel but its corners' is its colour blended
// once over the ground, exactly as one fill of the whole box blends it.
TEST(Pixels, ATranslucentPanelsStraightPartsBlendOnceExactly)
{
    const QRectF panel(20, 10, 160, 120);
    const float radius = 8;
    const QColor colour(0x20, 0xa0, 0x40, 0x80);
    // The scene without the panel is the ground that the reference blends the panel's colour onto.
    auto scene = [&](bool with_panel) {
        return [&, with_panel]() -> AnyElement {
            Div root = div().size_full().relative().bg(
                linear_gradient(60, stop(rgb(0x102040), 0), stop(rgb(0xe0c0a0), 100)));
            if (with_panel)
                root.child(div()
                               .absolute()
                               .left(px(float(panel.x())))
                               .top(px(float(panel.y())))
                               .w(px(float(panel.width())))
                               .h(px(float(panel.height())))
                               .rounded(px(radius))
                               .bg(rgba(0x20a04080)));
            return root;
        };
    };
    for (float scale : { 1.0f, 1.5f, 2.0f }) {
        SCOPED_TRACE(scale);
        const QImage painted
            = render(scene(true), scale).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage reference = render(scene(false), scale).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        reference.setDevicePixelRatio(1);
        // The panel in device pixels; at scale 1.5 it is 240 by 180 at (30, 15), so the rounding
        // moves no edge.
        const QRect box(int(std::lround(panel.x() * scale)), int(std::lround(panel.y() * scale)),
            int(std::lround(panel.width() * scale)), int(std::lround(panel.height() * scale)));
        {
            QPainter painter(&reference);
            painter.fillRect(box, colour);
        }
        // Rounded up so that the squares left out hold the whole curve: 8 at scale 1.5 gives 12
        // device pixels.
        const int corner = int(std::ceil(radius * scale));
        int worst = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                // A pixel belongs to a corner only if it is near an edge in both directions.
                // QRect's right and bottom are the last pixels inside, so with a left of 20, a
                // width of 160 and a corner of 8 the columns past 179 - 8 = 171 count: 172 to 179,
                // eight of them.
                const bool in_corner = (x < box.left() + corner || x > box.right() - corner)
                    && (y < box.top() + corner || y > box.bottom() - corner);
                if (in_corner)
                    continue;
                // Raw premultiplied values are compared, so no conversion can hide a difference of
                // one step.
                const QRgb p = painted.pixel(x, y), q = reference.pixel(x, y);
                worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                    std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q)) });
            }
        // A seam between two parts, uncovered or blended twice, would show here as a difference
        // along a whole row or column.
        EXPECT_EQ(worst, 0);
    }
}

// An opaque rounded box promises only what its corners leave whole: the ground under its corners is
// painted, every other pixel as if nothing were promised.
TEST(Pixels, ARoundedOpaqueBoxHidesTheFillUnderItButAroundItsCorners)
{
    struct Case {
        const char* what;
        QRectF box;
        // The top two come first: { 6, 6, 0, 0 } is the box rounded on top only.
        Corners<float> radii;
        float scale;
    };
    // Boxes on quarter and half pixels, a corner without a radius and a pill whose radius is half
    // its height: each leaves a different part of the box whole.
    const Case cases[] = {
        { "a card", { 20.5f, 10.25f, 140, 100 }, Corners<float>::all(10), 1 },
        { "a card at a fractional scale", { 20.5f, 10.25f, 140, 100 }, Corners<float>::all(10), 1.5f },
        { "corners of their own", { 20, 10, 140, 100 }, { 4, 16, 0, 9.5f }, 2 },
        { "a pill", { 30, 40, 120, 24 }, Corners<float>::all(12), 1 },
        { "rounded on top only", { 10.75f, 20, 60, 90 }, { 6, 6, 0, 0 }, 1.5f },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A hover style that gives it its own fill again takes its promise back: the frame to match.
        auto scene = [&](bool promised) {
            // Both scenes should look the same; they differ only in whether the box may hide the
            // fill below it.
            return [&, promised]() -> AnyElement {
                Div box = div()
                              .id("box")
                              .absolute()
                              .left(px(float(c.box.x())))
                              .top(px(float(c.box.y())))
                              .w(px(float(c.box.width())))
                              .h(px(float(c.box.height())))
                              .bg(rgb(0x3060a0));
                box.style().corner_radii = c.radii;
                // The colour is the same and the pointer is not moved here. What matters is that
                // the box has a hover fill at all, so its fill can no longer be counted on.
                if (!promised)
                    box.hover([](Style& style) { style.bg(rgb(0x3060a0)); });
                return div().size_full().relative().bg(rgb(0xe04020)).child(std::move(box));
            };
        };
        // Indexed by promised: 0 is the frame in which everything is painted, 1 the one that may
        // leave parts out.
        QImage frames[2];
        for (bool promised : { false, true }) {
            test::TestApp app;
            auto window = app.open_window({ 200, 130 }, [&](Window&, App& cx) {
                return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
                    PaintScene built;
                    built.build = scene(promised);
                    return built;
                });
            });
            window.window().set_viewport({ 200, 130 }, c.scale);
            // A first frame, after which the window has the surface that is taken hold of next.
            window.draw();
            QImage& surface = *window.window().impl().surface;
            surface.fill(Qt::magenta); // what is left unpainted shows
            // The whole window is asked for again; without that, a frame with nothing changed
            // would leave the magenta as it is.
            window.window().refresh();
            app.advance(20ms);
            // A copy, as the surface goes with the window at the end of this round.
            frames[promised] = surface.copy();
        }
        // A pixel wrongly left out would be magenta in the second frame only.
        EXPECT_EQ(worst_difference(frames[0], frames[1]), 0);
    }
}

TEST(Pixels, AnOpaqueDescendantHidesItsAncestorsFillsOnlyWhereItPaintsAll)
{
    struct Case {
        const char* what;
        float opacity; // of the box holding the canvas
        float canvas_size;
        // A partial frame over an old surface shows both sides: what must be painted inside the
        // area, and that nothing is painted outside it.
        bool area; // a frame of the canvas's area only, over a surface of magenta
        Point probe;
        QColor expected;
    };
    // In the translucent case all layers count: red under half blue gives (128, 0, 128), and half
    // green over that (64, 128, 64). In the last case the canvas ends at 110 and its box at 150,
    // so the probe at 130 lies between them.
    const Case cases[] = {
        { "the canvas's area alone", 1, 100, true, { 100, 100 }, QColor(0, 255, 0) },
        { "outside the area nothing is painted", 1, 100, true, { 20, 20 }, QColor(Qt::magenta) },
        { "a translucent box: its fill shows through", 0.5f, 100, true, { 100, 100 }, QColor(64, 128, 64) },
        { "around a smaller canvas the box's fill shows", 1, 60, false, { 130, 130 }, QColor(0, 0, 255) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TestApp app;
        Bounds canvas_area { { 50, 50 }, { c.canvas_size, c.canvas_size } };
        auto window = app.open_window({ 200, 200 }, [&](Window&, App& cx) {
            return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
                PaintScene built;
                // The case is copied into the builder, which the window keeps and calls for each
                // frame.
                built.build = [c] {
                    return div()
                        .size_full()
                        .relative()
                        .bg(rgb(0xff0000))
                        .child(div()
                                   .absolute()
                                   .left(px(50))
                                   .top(px(50))
                                   .size(px(100))
                                   .opacity(c.opacity)
                                   .bg(rgb(0x0000ff))
                                   .child(canvas(
                                       [](Bounds bounds, Window& target, App&) {
                                           // The promise is made in prepaint, before anything is
                                           // painted, so that the fills under the canvas can still
                                           // be left out. In return the paint step has to cover
                                           // these bounds completely.
                                           target.cover(bounds);
                                           return 0;
                                       },
                                       [](Bounds bounds, int&, Window& target, App&) {
                                           // Keeps the promise at full opacity. Under a
                                           // translucent box the same fill is blended, and what
                                           // lies under it must be there.
                                           target.painter().fillRect(
                                               QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width,
                                                   bounds.size.height),
                                               QColor(0, 255, 0));
                                       }).size(px(c.canvas_size))));
                };
                return built;
            });
        });
        app.advance(1ms);
        QImage& surface = *window.window().impl().surface;
        // Stands for the last frame's content, which a window's surface still holds when the next
        // one is painted.
        surface.fill(Qt::magenta);
        if (c.area)
            window.window().refresh_area(canvas_area);
        else
            window.window().refresh();
        app.advance(20ms);
        // The window is drawn at scale 1 here, so window units are device pixels.
        QColor shown = surface.pixelColor(int(c.probe.x), int(c.probe.y));
        EXPECT_COLOR(shown, c.expected);
    }
}

/// Paints its child faded and moved right, as a reveal does, where and as its prepaint did not place it.
class Fading final : public WrapElement {
public:
    using WrapElement::WrapElement;
    // Only paint is changed: the child was placed in prepaint at full opacity and without the
    // shift. A promise noted there would be wrong twice over, in its place and in its opacity.
    void paint(Window& window, App& app) override
    {
        window.with_element_opacity(0.5f, [&] {
            // Scale 1 and 6 px to the right, applied to the child's painting alone.
            window.with_transform({ 1, { 6, 0 } }, [&] { child().paint(window, app); });
        });
    }
};

TEST(Pixels, OpaqueBoxesLeaveTheFillsUnderThemOutYetEveryPixelIsPainted)
{
    // Boxes of the ground's own colour (one inside a box of another), on fractional places, beside boxes
    // whose fill is not a promise: translucent, rounded, or changing on hover.
    const uint32_t ground = 0x202428, other = 0x3060a0;
    // The faded white box takes 150 to 162 in layout but appears from 156 to 168. The fill behind
    // it must therefore be painted in the first 6 px as well, where the layout would say it is
    // hidden.
    auto build = [&] {
        return div()
            .size_full()
            .relative()
            .bg(rgb(ground))
            .child(div()
                       .absolute()
                       .left(px(10.5f))
                       .top(px(10.25f))
                       .w(px(60.5f))
                       .h(px(40))
                       .bg(rgb(ground))
                       .text_xs()
                       .text_color(rgb(0xffffff))
                       .child("SAME"))
            .child(div()
                       .absolute()
                       .left(px(90))
                       .top(px(10))
                       .size(px(50))
                       .bg(rgb(other))
                       .child(div().m(px(10.75f)).size(px(20)).bg(rgb(ground))))
            .child(div().absolute().left(px(10)).top(px(70)).size(px(50)).opacity(0.5f).bg(rgb(0xc04040)))
            .child(div()
                       .id("hovered")
                       .absolute()
                       .left(px(90))
                       .top(px(70))
                       .size(px(40))
                       .bg(rgb(0x40c040))
                       .hover([](Style& style) { style.bg(rgba(0x40c04040)); }))
            .child(div().absolute().left(px(150)).top(px(70)).size(px(40)).rounded(px(8)).bg(rgb(0xe0c020)))
            .child(div()
                       .absolute()
                       .left(px(150))
                       .top(px(10))
                       .w(px(40))
                       .h(px(20))
                       .bg(rgb(other))
                       .child(AnyElement(
                           current_arena().make<Fading>(AnyElement(div().size(px(12)).bg(rgb(0xffffff)))))));
    };
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        test::TestApp app;
        auto window = app.open_window({ 200, 130 }, [&](Window&, App& cx) {
            return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
                PaintScene scene;
                scene.build = build;
                return scene;
            });
        });
        window.window().set_viewport({ 200, 130 }, scale);
        app.advance(1ms);
        // Over the middle of the "hovered" box, which runs from 90 to 130 and from 70 to 110. Its
        // fill turns translucent, so the ground under it has to be there.
        window.mouse_move({ 110, 90 });
        app.advance(20ms);
        // First a whole frame, then one of an area whose width ends on half a pixel.
        for (std::optional<Bounds> area :
            { std::optional<Bounds>(), std::optional<Bounds>({ { 5, 5 }, { 190.5f, 120 } }) }) {
            QImage& surface = *window.window().impl().surface;
            surface.fill(Qt::magenta);
            if (area)
                window.window().refresh_area(*area);
            else
                window.window().refresh();
            app.advance(20ms);
            int unpainted = 0;
            // The area in device pixels with fractions cut off, so a last column that is only
            // partly inside is not asked about: at scale 1 the width 190.5 counts as 190.
            const QRect asked = area ? QRect(int(area->left() * scale), int(area->top() * scale),
                                    int(area->size.width * scale), int(area->size.height * scale))
                                     : surface.rect();
            for (int y = asked.top(); y <= asked.bottom(); ++y)
                for (int x = asked.left(); x <= asked.right(); ++x)
                    unpainted += surface.pixel(x, y) == QColor(Qt::magenta).rgb();
            EXPECT_EQ(unpainted, 0);
            // Inside the first box, which has the ground's colour: whether its fill was left out
            // or painted, the result must be that colour.
            EXPECT_EQ(surface.pixel(int(40 * scale), int(45 * scale)) & 0xffffff, ground); // beside the text
            EXPECT_EQ(
                surface.pixel(int(110 * scale), int(30 * scale)) & 0xffffff, ground); // inside the other
            // In the margin around the inner box, which starts 10.75 px in, at 100.75.
            EXPECT_EQ(surface.pixel(int(95 * scale), int(15 * scale)) & 0xffffff, other);
            // Where the faded box would have been but for its move, the fill under it.
            EXPECT_EQ(surface.pixel(int(152 * scale), int(15 * scale)) & 0xffffff, other);
        }
    }
}

// Large rounded, bordered boxes drawn zoomed (off whole device pixels): a frame that repaints a small
// part of one, deep inside, in a corner or across its border, shows what a whole frame shows there.
TEST(Pixels, APartOfALargeZoomedBoxLooksAsTheWholeBoxPaintedThere)
{
    // An opaque fill with a translucent border, a translucent fill with an opaque border, and a
    // border alone, since a partial repaint may treat each differently.
    auto build = [] {
        Div stage = div().size_full().relative().bg(rgb(0x182030));
        stage.child(div()
                        .absolute()
                        .left(px(10.3f))
                        .top(px(12.6f))
                        .w(px(150))
                        .h(px(110))
                        .rounded(px(10))
                        .border_1()
                        .border_color(rgba(0xffffff40))
                        .bg(rgb(0x1c2026)));
        stage.child(div()
                        .absolute()
                        .left(px(170.5f))
                        .top(px(20.2f))
                        .w(px(120))
                        .h(px(100))
                        .rounded(px(6))
                        .border_2()
                        .border_color(rgb(0xd0a020))
                        .bg(rgba(0x4080c090)));
        stage.child(div()
                        .absolute()
                        .left(px(30.25f))
                        .top(px(130.5f))
                        .w(px(240))
                        .h(px(60))
                        .rounded(px(12))
                        .border_1()
                        .border_color(rgb(0x80ff80)));
        // At 0.75 the edges fall between device pixels: 10.3 becomes 7.725. The areas below are
        // given in window units, after this zoom.
        return AnyElement(zoomed(AnyElement(std::move(stage)), { 300, 200 }, 0.75f));
    };
    // Window areas: deep inside each box, at a corner, across an edge and its border.
    const Bounds areas[] = { { { 40, 40 }, { 30, 20 } }, { { 150, 40 }, { 20, 20 } },
        { { 50, 105 }, { 40, 20 } }, { { 8, 10 }, { 16, 16 } }, { { 131, 18 }, { 14, 30 } },
        { { 60, 110 }, { 40, 20 } }, { { 100, 135 }, { 60, 4 } } };
    // At both scales each area is whole in device pixels, so the magenta put there covers exactly
    // what the next frame repaints.
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        test::TestApp app;
        auto window = app.open_window({ 240, 160 }, [&](Window&, App& cx) {
            return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
                PaintScene scene;
                scene.build = build;
                return scene;
            });
        });
        window.window().set_recording(false); // as a real window draws
        window.window().set_viewport({ 240, 160 }, scale);
        app.advance(1ms);
        window.window().refresh();
        app.advance(20ms);
        QImage& surface = *window.window().impl().surface;
        // A copy of the full frame, taken before any part is spoilt, to compare every partial
        // frame with.
        const QImage whole = surface.copy();
        for (const Bounds& area : areas) {
            SCOPED_TRACE(testing::Message() << area.origin.x << "," << area.origin.y);
            {
                // Spoils only the area to be repainted. The painter is closed before the window
                // draws into the same surface.
                QPainter painter(&surface);
                painter.fillRect(
                    QRectF(area.origin.x, area.origin.y, area.size.width, area.size.height), Qt::magenta);
            }
            window.window().refresh_area(area);
            app.advance(20ms);
            // Makes sure that the frame really was limited to the area; a full repaint would pass
            // the next check without testing anything.
            ASSERT_EQ(window.window().last_frame_area(), std::optional<Bounds>(area));
            // The whole surface is compared, so the frame must neither leave magenta inside the
            // area nor change a pixel outside it. The next area then starts from an intact
            // picture.
            EXPECT_TRUE(surface == whole);
        }
    }
}

// The icon's 32 px start at 10, so its centre is at 26 and its circle runs from 12 to 40. Samples
// just inside and just outside that circle show a tint drawn at the wrong size or place.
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
        // The circle spans 12 to 40 in the icon's 32 pixels: blended unscaled, it keeps its place and size.
        EXPECT_COLOR(sample(image, { 14, 26 }), QColor(0x20, 0xc0, 0x40));
        EXPECT_COLOR(sample(image, { 38, 26 }), QColor(0x20, 0xc0, 0x40));
        EXPECT_COLOR(sample(image, { 26, 41 }), QColor(Qt::white));
        EXPECT_COLOR(sample(image, { 41, 26 }), QColor(Qt::white));
    }
}

// The padding puts the box at 33 x 1.5 = 49.5 device pixels, between two rows, where a line that
// is not snapped would cover two rows by half.
TEST(Pixels, CrispHairlineAtFractionalScale)
{
    QImage image = render(
        [] {
            return div().size_full().pt(px(33)).child(
                div().w_full().h(px(10)).border_t_1().border_color(rgb(0x000000)));
        },
        1.5f);
    int partial = 0, dark = 0;
    // Twenty rows around the expected 49.5 in one column, counted in device pixels.
    for (int y = 40; y < 60; ++y) {
        int value = image.pixelColor(30, y).red();
        // Almost black counts as dark, almost white as empty; anything between is a half-covered
        // row.
        if (value < 10)
            ++dark;
        else if (value < 245)
            ++partial;
    }
    EXPECT_GE(dark, 1);
    EXPECT_EQ(partial, 0); // snapped to device pixels: no half-covered rows
}

// The box is white on white and ends at 130, so only its shadow can darken the sample 3 px below
// it.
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

TEST(Pixels, AShadowUnderAnOpaqueBoxLooksTheSameWithoutItsHiddenMiddle)
{
    // Two layers with different offsets, blurs and spreads, one spread negative: each has its own
    // middle, and the box hides a different part of it.
    const BoxShadow layers[]
        = { { rgba(0x00000080), { 0, 10 }, 15, -3 }, { rgba(0x00000040), { 3, 4 }, 6, 2 } };
    // skip_middle is the only difference between the two pictures.
    auto scene = [&](bool skip_middle) {
        return render(
            [&] {
                return AnyElement(canvas([](Bounds, Window&, App&) { return 0; },
                    [&, skip_middle](Bounds, int&, Window& w, App&) {
                        Bounds box { { 40, 50 }, { 120, 90 } };
                        w.paint_shadows(box, Corners<float>::all(8), layers, skip_middle);
                        // The opaque box on top is what makes it right to leave the middle out;
                        // its rounded corners still let the shadow show.
                        w.paint_quad(fill(box, rgb(0x3355aa)).corners(Corners<float>::all(8)));
                    }).size_full());
            },
            1);
    };
    QImage whole = scene(false);
    QImage skipped = scene(true);
    ASSERT_EQ(whole.size(), skipped.size());
    EXPECT_TRUE(whole == skipped);
    // Guards against both pictures being equal only because neither has a shadow.
    EXPECT_LT(sample(whole, { 100, 150 }).red(), 250) << "the shadow still shows below the box";
}

// Small round boxes keep one picture for every radius past half their size (a joint's ring whose size moves
// every frame): each must still look as the painter draws it with its own radius, and a radius short of half
// must not take the picture of the rounder box.
TEST(Pixels, SmallRoundBoxesLookAsTheirOwnRadiusDrawsThem)
{
    struct Shape {
        Size size;
        float border;
        bool filled;
    };
    // Even and odd sizes, squares and oblongs, with a fill, a border or both.
    const Shape shapes[] = { { { 6, 6 }, 1, false }, { { 7, 6 }, 1, true }, { { 9, 9 }, 0, true },
        { { 12, 8 }, 2, false }, { { 5, 5 }, 1, true }, { { 11, 10 }, 1, false }, { { 17, 19 }, 1, false } };
    const Color fill_colour = rgba(0x3366ccb0), ring_colour = rgba(0x22d3eeb3);
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        // Built once and used by both the window and the reference, so the two cannot differ in
        // what they were asked to draw.
        std::vector<std::pair<Bounds, PaintQuad>> quads;
        for (size_t row = 0; row < std::size(shapes); ++row) {
            const Shape& shape = shapes[row];
            // From half the longer side on, a box is as round as it can be. For 7 by 6 that is
            // 3.5, so the radii tried are 40, 5.5, 3.52, 3.2 and 2.5.
            const float half = std::max(shape.size.width, shape.size.height) / 2;
            // The roundest first, so that the others find its picture if they wrongly share it.
            const float radii[] = { 40, half + 2, half + 0.02f, half - 0.3f, half - 1 };
            for (size_t column = 0; column < std::size(radii); ++column) {
                // One cell of 20 px for each box, which the largest, 17 by 19, still fits, so the
                // boxes do not touch. Their origins are whole pixels.
                Bounds box { { 10 + 20 * float(column), 10 + 20 * float(row) }, shape.size };
                PaintQuad quad
                    = shape.filled ? fill(box, fill_colour) : outline(box, ring_colour, shape.border);
                // A filled box gets its border added; an outline has one already.
                if (shape.filled && shape.border > 0)
                    quad.borders(Edges<float>::all(shape.border)).border(ring_colour);
                quads.push_back({ box, quad.corners(Corners<float>::all(radii[column])) });
            }
        }
        QImage image = render(
            [&] {
                return AnyElement(canvas([](Bounds, Window&, App&) { return 0; },
                    [&](Bounds, int&, Window& w, App&) {
                        for (const auto& [box, quad] : quads)
                            w.paint_quad(quad);
                    }).size_full());
            },
            scale, { 120, 160 });
        QImage reference(image.size(), QImage::Format_ARGB32_Premultiplied);
        reference.setDevicePixelRatio(scale);
        reference.fill(Qt::white);
        QPainter onto(&reference);
        for (const auto& [box, quad] : quads) {
            // As the painter draws the box alone, then laid over what lies under it.
            QImage alone(int(box.size.width * scale), int(box.size.height * scale),
                QImage::Format_ARGB32_Premultiplied);
            // Drawn into a transparent image of its own first: where fill and border overlap they
            // are blended with each other before the result meets the ground, which can round
            // differently from drawing both straight onto it.
            alone.setDevicePixelRatio(scale);
            alone.fill(Qt::transparent);
            QPainter painter(&alone);
            painter.setRenderHint(QPainter::Antialiasing, true);
            const float radius = quad.corner_radii.top_left;
            const QRectF whole(0, 0, box.size.width, box.size.height);
            // An outline has a transparent background and skips this step.
            if (const auto* colour = std::get_if<Color>(&quad.background);
                colour && !colour->is_transparent()) {
                painter.setPen(Qt::NoPen);
                painter.setBrush(QColor::fromRgbF(colour->r, colour->g, colour->b, colour->a));
                painter.drawRoundedRect(whole, radius, radius);
            }
            const float width = quad.border_widths.top;
            if (width > 0) {
                const Color& ring = quad.border_color;
                painter.setPen(QPen(QColor::fromRgbF(ring.r, ring.g, ring.b, ring.a), width, Qt::SolidLine,
                    Qt::SquareCap, Qt::MiterJoin));
                painter.setBrush(Qt::NoBrush);
                // The stroke's path is moved in by half its width, and the radius is reduced with
                // it.
                const float half = width / 2;
                painter.drawRoundedRect(
                    whole.adjusted(half, half, -half, -half), radius - half, radius - half);
            }
            painter.end();
            onto.drawImage(QPointF(box.origin.x, box.origin.y), alone);
        }
        onto.end();
        // Counts differing pixels, and none is allowed: a picture shared with a neighbouring
        // radius would differ in only a few pixels of a corner.
        int differing = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                differing += image.pixel(x, y) != reference.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

// The corners of large round boxes' fills, kept by where they lie once seen and blended straight into the
// frame, must look as their paths paint them: translucent over noise, with borders over them, under a clip
// across them, past the window's edge, at device scales 1 and 2.
TEST(Pixels, KeptCornersAndStraightPartsOfLargeRoundBoxesLookAsTheEnginePaintsThem)
{
    // A fixed seed, so a failure can be repeated with the same ground.
    std::mt19937 random(11);
    std::uniform_int_distribution<uint32_t> noise(0, 0xFFFFFF);
    struct Box {
        Bounds box;
        float radius;
        float border;
        bool filled;
    };
    // The boxes overlap one another, so each is blended over what earlier ones left. The fourth
    // ends at 381 by 291, past the window's 300 by 220.
    const Box boxes[] = { { { { 12, 10 }, { 140, 130 } }, 8, 1, true },
        { { { 170, 14 }, { 120, 150 } }, 6, 0, true }, { { { 20, 150 }, { 200, 60 } }, 12, 2, false },
        { { { 231, 171 }, { 150, 120 } }, 8, 1, true }, { { { 157, 97 }, { 131, 127 } }, 5, 1, true },
        { { { 33, 41 }, { 160, 110 } }, 9.5f, 1, true } };
    // White at about a tenth of full strength, so each border also depends on the pixels under it.
    const Color ring_colour = rgba(0xffffff1a);
    // Overlapping translucent fills of several strengths, a faint one and an opaque one: each straight
    // part rounds as the engine's span fill does, over what the one before it left.
    for (uint32_t fill_rgba : { 0x141c28d0u, 0xe8f0ff33u, 0x7f20c081u, 0x0a0b0c01u, 0x304050ffu })
        for (float scale : { 1.0f, 2.0f })
            for (const std::optional<Bounds>& mask :
                { std::optional<Bounds>(), std::optional<Bounds>({ { 17, 13 }, { 201, 163 } }) }) {
                SCOPED_TRACE(fill_rgba);
                SCOPED_TRACE(scale);
                SCOPED_TRACE(mask.has_value());
                const Color fill_colour = rgba(fill_rgba);
                // Opaque noise in every device pixel: a blend that reads from or writes to a
                // neighbouring pixel cannot go unnoticed.
                QImage ground(int(300 * scale), int(220 * scale), QImage::Format_RGB32);
                for (int y = 0; y < ground.height(); ++y)
                    for (int x = 0; x < ground.width(); ++x)
                        ground.setPixel(x, y, 0xFF000000u | noise(random));
                ground.setDevicePixelRatio(scale);
                // Each call makes its own app and window; what was kept of the corners survives
                // between calls, or the counts below could not be reached.
                auto draw = [&] {
                    return render(
                        [&] {
                            return AnyElement(canvas([](Bounds, Window&, App&) { return 0; },
                                [&](Bounds, int&, Window& w, App&) {
                                    // The image has exactly the window's device pixels, so it is
                                    // laid down without scaling.
                                    w.paint_image({ {}, { 300, 220 } }, ground, {}, ObjectFit::Fill);
                                    auto boxes_in = [&] {
                                        for (const Box& at : boxes) {
                                            PaintQuad quad = at.filled
                                                ? fill(at.box, fill_colour)
                                                : outline(at.box, ring_colour, at.border);
                                            if (at.filled && at.border > 0)
                                                quad.borders(Edges<float>::all(at.border))
                                                    .border(ring_colour);
                                            w.paint_quad(quad.corners(Corners<float>::all(at.radius)));
                                        }
                                    };
                                    if (mask)
                                        w.with_content_mask(*mask, boxes_in);
                                    else
                                        boxes_in();
                                }).size_full());
                        },
                        scale, { 300, 220 });
                };
                // The reference: with keeping turned off, the corners are painted as paths.
                detail::keep_corners(false);
                const QImage painted = draw();
                detail::keep_corners(true);
                // Only a corner seen before is kept, so this frame is drawn for its effect on the
                // cache and its picture is dropped.
                draw(); // every corner is seen
                // Both counters run on over the whole process, so they are noted just before the
                // frame that is to be checked.
                const uint64_t blended = detail::corners_blended(), straight = detail::straight_fills();
                const QImage kept = draw();
                // At least four for each of the six boxes, 24 in all. Without this, equal pictures
                // could also mean that the old path was taken again.
                EXPECT_GE(detail::corners_blended() - blended, 4u * std::size(boxes))
                    << "each box's four corners";
                EXPECT_GE(detail::straight_fills() - straight, 3u * std::size(boxes))
                    << "each box's straight parts";
                ASSERT_EQ(painted.size(), kept.size());
                int differing = 0;
                for (int y = 0; y < kept.height(); ++y)
                    for (int x = 0; x < kept.width(); ++x)
                        differing += kept.pixel(x, y) != painted.pixel(x, y);
                // Exact equality, as the shortcut has to round as the painter does, also at the
                // faintest and at full strength.
                EXPECT_EQ(differing, 0);
            }
}

// The window's ground goes around what canvases promise to cover in this frame, not around where covers lay
// in an earlier frame of the same size.
TEST(Pixels, TheGroundGoesAroundTheCoversOfItsOwnFrame)
{
    // Draws one frame whose canvas promises to fill the given bounds. The window has the same size
    // each time, so anything remembered by size would be taken up again by the next call.
    auto draw = [](Bounds cover) {
        return render(
            [cover] {
                return AnyElement(div().size_full().relative().child(
                    div()
                        .absolute()
                        .left(px(cover.left()))
                        .top(px(cover.top()))
                        .w(px(cover.size.width))
                        .h(px(cover.size.height))
                        .child(canvas(
                            [](Bounds bounds, Window& window, App&) {
                                // Tells the window in prepaint that it need not paint its ground
                                // here.
                                window.cover(bounds);
                                return 0;
                            },
                            [](Bounds bounds, int&, Window& window, App&) {
                                window.painter().fillRect(QRectF(bounds.origin.x, bounds.origin.y,
                                                              bounds.size.width, bounds.size.height),
                                    QColor(0x20, 0x60, 0x30));
                            }).size_full())));
            },
            1, { 120, 80 });
    };
    // The two covers do not overlap, so a point inside one lies on bare ground in the frame of the
    // other.
    const Bounds first { { 10, 10 }, { 40, 30 } }, second { { 70, 30 }, { 40, 40 } };
    // In the second round the first cover is drawn after a frame with the second one, so the
    // change is tested in both directions.
    for (int round = 0; round < 2; ++round) {
        const QImage a = draw(first), b = draw(second);
        // If the gap for the other cover were still used, this point would be left without its
        // white.
        EXPECT_EQ(a.pixelColor(80, 50), QColor(Qt::white));
        EXPECT_EQ(a.pixelColor(20, 20), QColor(0x20, 0x60, 0x30));
        EXPECT_EQ(b.pixelColor(20, 20), QColor(Qt::white)) << "where the first cover lay";
        EXPECT_EQ(b.pixelColor(80, 50), QColor(0x20, 0x60, 0x30));
    }
}

// Square fills painted together, as an activity strip paints its spans, give what painting each alone gives:
// overlapping, off whole pixels before snapping, one pixel wide, faint, partly out of the mask, opaque ones
// among them, at both scales; the translucent ones are blended straight where nothing else clips.
TEST(Pixels, SquareFillsPaintedTogetherLookAsEachPaintedAlone)
{
    // A fixed seed, so both ways of painting and every run see the same boxes and the same noise.
    std::mt19937 random(5);
    std::uniform_int_distribution<uint32_t> noise(0, 0xFFFFFF);
    std::vector<std::pair<Bounds, Color>> fills;
    // Some boxes start left of the window and some end past its 220 px.
    std::uniform_real_distribution<float> left(-10, 210), width(0, 9);
    // Sixty boxes, crowded enough to overlap. Their tops step through seven fractions of 0.35 px,
    // widths below 1 are raised to 1, and every fifth is almost transparent while the others have
    // alpha 0xCC.
    for (int k = 0; k < 60; ++k)
        fills.push_back(
            { { { left(random), 20 + float(k % 7) * 0.35f }, { std::max(width(random), 1.0f), 6 } },
                rgba((noise(random) << 8) | (k % 5 == 0 ? 0x01u : 0xCCu)) });
    // Narrower than one pixel, and below it one with no width at all: both ways have to agree on
    // whether anything appears.
    fills.push_back({ { { 40.3f, 22 }, { 0.4f, 6 } }, rgba(0x20ff4080) });
    fills.push_back({ { { 60, 24 }, { 0, 6 } }, rgba(0x20ff4080) });
    // The second mask starts at 14.5, which is half a device pixel at scale 1 and a whole one at
    // scale 2, and it cuts across the rows of boxes.
    const std::optional<Bounds> masks[] = { std::nullopt, Bounds { { 14.5f, 18 }, { 150, 9 } } };
    for (bool with_opaque : { false, true })
        for (float scale : { 1.0f, 2.0f })
            for (const std::optional<Bounds>& mask : masks) {
                SCOPED_TRACE(with_opaque);
                SCOPED_TRACE(scale);
                SCOPED_TRACE(mask.has_value());
                // A copy for each combination, so the opaque box does not stay in the list for the
                // next one.
                std::vector<std::pair<Bounds, Color>> shown = fills;
                if (with_opaque)
                    shown.push_back({ { { 30, 21 }, { 12, 4 } }, rgb(0x336699) });
                QImage ground(int(220 * scale), int(40 * scale), QImage::Format_RGB32);
                for (int y = 0; y < ground.height(); ++y)
                    for (int x = 0; x < ground.width(); ++x)
                        ground.setPixel(x, y, 0xFF000000u | noise(random));
                ground.setDevicePixelRatio(scale);
                // The same scene both ways: one call for all the boxes, or one quad after another
                // in the same order.
                auto draw = [&](bool together) {
                    return render(
                        [&] {
                            return AnyElement(canvas([](Bounds, Window&, App&) { return 0; },
                                [&](Bounds, int&, Window& w, App&) {
                                    w.paint_image({ {}, { 220, 40 } }, ground, {}, ObjectFit::Fill);
                                    auto spans = [&] {
                                        // Order matters here, as the boxes are translucent and
                                        // overlap; the single call has to keep it.
                                        if (together)
                                            return w.paint_square_fills(shown);
                                        for (const auto& [box, colour] : shown)
                                            w.paint_quad(fill(box, colour));
                                    };
                                    if (mask)
                                        w.with_content_mask(*mask, spans);
                                    else
                                        spans();
                                }).size_full());
                        },
                        scale, { 220, 40 });
                };
                const QImage alone = draw(false);
                // Read after the first picture, so that only fills of the second are counted.
                const uint64_t straight = detail::straight_fills();
                const QImage together = draw(true);
                // Asked only where nothing clips and all the boxes are translucent. Half of the 62
                // is enough, since some lie outside the window or have no width.
                if (!with_opaque && !mask) {
                    EXPECT_GE(detail::straight_fills() - straight, fills.size() / 2) << "blended straight";
                }
                ASSERT_EQ(alone.size(), together.size());
                int differing = 0;
                for (int y = 0; y < alone.height(); ++y)
                    for (int x = 0; x < alone.width(); ++x)
                        differing += alone.pixel(x, y) != together.pixel(x, y);
                // Overlapping translucent boxes add up any rounding difference, so equality has to
                // hold exactly at each step.
                EXPECT_EQ(differing, 0);
            }
}

// Thin lines blended straight into the frame must look as the painter strokes them with a flat-capped pen of
// that width, clipped to the content mask, in order; lines that cross the window's edge, wide ones, and those
// at a device scale are left to the painter, in their turn.
TEST(Pixels, HairlinesLookAsThePainterStrokesThem)
{
    // A fixed seed gives the same 400 lines in every run.
    std::mt19937 random(7);
    // The starts reach 20 px past every edge of the 200 by 150 window and the lines up to 30 px
    // from there, so many cross an edge and some lie wholly outside.
    std::uniform_real_distribution<float> x(-20, 220), y(-20, 170), reach(-30, 30);
    std::vector<std::pair<Point, Point>> lines;
    for (int k = 0; k < 400; ++k) {
        Point a { x(random), y(random) };
        lines.push_back({ a, { a.x + reach(random), a.y + reach(random) } });
    }
    // Smaller than the window, so lines are also cut in the middle by the mask.
    const Bounds mask { { 15, 12 }, { 160, 120 } };
    struct Stroke {
        Color colour;
        float width;
    };
    // Widths below, at and above one pixel, faint and strong. At scale 2 the narrowest is already
    // wider than one device pixel.
    const Stroke strokes[] = { { rgba(0xeda8b31a), 0.548f }, { rgba(0xd6ecff47), 0.685f },
        { rgba(0x2040f0c0), 1.0f }, { rgba(0xffe9f057), 1.3f } };
    for (float scale : { 1.0f, 2.0f }) {
        SCOPED_TRACE(scale);
        QImage image = render(
            [&] {
                return AnyElement(canvas([](Bounds, Window&, App&) { return 0; },
                    [&](Bounds, int&, Window& w, App&) {
                        // All four sets go through one mask and lie over each other; the colours
                        // are translucent, so a set painted out of turn would show.
                        w.with_content_mask(mask, [&] {
                            for (const Stroke& stroke : strokes)
                                w.paint_hairlines(lines, stroke.colour, stroke.width);
                        });
                    }).size_full());
            },
            scale, { 200, 150 });
        // The same format as the picture, so raw pixel values can be compared.
        QImage reference(image.size(), image.format());
        reference.setDevicePixelRatio(scale);
        reference.fill(Qt::white);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setClipRect(QRectF(mask.origin.x, mask.origin.y, mask.size.width, mask.size.height));
            for (const Stroke& stroke : strokes) {
                // The width is in window units and grows with the device scale, as the window's
                // lines do.
                QPen pen(QColor::fromRgbF(stroke.colour.r, stroke.colour.g, stroke.colour.b, stroke.colour.a),
                    stroke.width);
                pen.setCapStyle(Qt::FlatCap);
                painter.setPen(pen);
                for (const auto& [a, b] : lines)
                    painter.drawLine(QLineF(a.x, a.y, b.x, b.y));
            }
        }
        int differing = 0;
        for (int row = 0; row < image.height(); ++row)
            for (int column = 0; column < image.width(); ++column)
                differing += image.pixel(column, row) != reference.pixel(column, row);
        // None may differ, including the lines that were handed on to the painter.
        EXPECT_EQ(differing, 0);
    }
}

/// One shadow as the painter draws its patch's nine slices stretched, each straight from the patch.
void stretch_shadow_patch(
    QPainter& painter, Bounds bounds, float radius, const BoxShadow& shadow, float scale)
{
    // The shadow's corner grows or shrinks with its spread but cannot be negative: a radius of 8
    // with a spread of -3 gives 5.
    float spread_radius = std::max(0.0f, radius + shadow.spread_radius);
    const QImage& patch
        = detail::paint_caches().shadow_patch(spread_radius, shadow.blur_radius, scale, shadow.color);
    // How far the blur reaches past the shadow's edge, in whole units.
    float margin = std::ceil(shadow.blur_radius);
    // The part of the patch that must not be stretched: the rounded corner and the blur on both
    // sides of the edge. With a radius of 5 and a blur of 15 that is 5 + 30 = 35.
    float corner = std::ceil(spread_radius) + 2 * margin;
    // The shadow's outer box: the bounds moved by the offset, then grown by spread and blur. For
    // 120 by 90, a spread of -3 and a blur of 15 it is 144 by 114.
    Bounds box { { bounds.left() + shadow.offset.x - shadow.spread_radius - margin,
                     bounds.top() + shadow.offset.y - shadow.spread_radius - margin },
        { bounds.size.width + 2 * (shadow.spread_radius + margin),
            bounds.size.height + 2 * (shadow.spread_radius + margin) } };
    // In a box too small for two full corners, each gets at most half of it.
    float c = std::min({ corner, box.size.width / 2, box.size.height / 2 });
    // The same length in the patch's own pixels; if the corner was cut short, only that share of
    // the patch's corner is used.
    float sc = c / corner * (corner * scale);
    float size = float(patch.width());
    // The four cuts across the target and, below, down it. sx holds the matching cuts in the patch
    // and serves both directions, as the patch is square.
    float tx[4] = { box.left(), box.left() + c, box.right() - c, box.right() };
    float ty[4] = { box.top(), box.top() + c, box.bottom() - c, box.bottom() };
    float sx[4] = { 0, sc, size - sc, size };
    // Without smoothing each target pixel takes one patch pixel, so no colour bleeds across the
    // cuts between slices.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // The corners keep their size, the sides are stretched in one direction and the middle in
    // both.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            painter.drawImage(QRectF(QPointF(tx[column], ty[row]), QPointF(tx[column + 1], ty[row + 1])),
                patch, QRectF(QPointF(sx[column], sx[row]), QPointF(sx[column + 1], sx[row + 1])));
}

// Under a translucent ancestor the whole shadow shows, its middle too; however that middle is painted, the
// pixels must be those of the patch stretched there, at any offset, opacity, scale and clip.
TEST(Pixels, AShadowUnderATranslucentBoxLooksAsItsPatchStretched)
{
    struct Case {
        Point origin;
        float opacity;
        float scale;
        bool masked;
        uint32_t colour;
    };
    // Quarter and half offsets put the shadow off whole device pixels in different ways, at scale
    // 2 as well. The faint colours leave only a few steps to blend with, where a rounding
    // difference shows first.
    const Case cases[] = {
        { { 40, 50 }, 0.55f, 1, false, 0x00000080 },
        { { 40.25f, 50.5f }, 0.3f, 1, false, 0x0000001a },
        { { 40.5f, 49.75f }, 0.9f, 1, true, 0x00000080 },
        { { 40.5f, 50.25f }, 0.45f, 2, false, 0x00000080 },
        { { 39.75f, 50.5f }, 0.7f, 2, true, 0x0000000d },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "at " << c.origin.x << "," << c.origin.y << " opacity "
                                        << c.opacity << " scale " << c.scale << (c.masked ? ", masked" : ""));
        const BoxShadow shadow { rgba(c.colour), { 0, 10 }, 15, -3 };
        // Draws one ground and one shadow, either through the window or slice by slice with the
        // function above.
        auto scene = [&](bool through_window) {
            return render(
                [&] {
                    return AnyElement(canvas([](Bounds, Window&, App&) { return 0; },
                        [&, through_window](Bounds, int&, Window& w, App&) {
                            // A gradient under the shadow, so that the blend has a different pixel
                            // to start from in each column.
                            w.paint_quad(fill({ {}, { 200, 200 } },
                                linear_gradient(90, stop(rgb(0xff8000), 0), stop(rgb(0x2040c0), 100))));
                            std::optional<Bounds> mask;
                            // The mask cuts through the shadow and lies partly on half pixels.
                            if (c.masked)
                                mask = Bounds { { 30.5f, 35 }, { 110, 120.5f } };
                            Bounds box { c.origin, { 120, 90 } };
                            w.with_content_mask(mask, [&] {
                                w.with_element_opacity(c.opacity, [&] {
                                    if (through_window) {
                                        // The last argument keeps the middle, as no opaque box
                                        // follows to hide it.
                                        w.paint_shadows(box, Corners<float>::all(8), { &shadow, 1 }, false);
                                    } else {
                                        // The window may be holding back a fill to paint it later.
                                        // It has to be painted before the painter is used
                                        // directly, or it would end up over the shadow.
                                        detail::paint_pending_fill(w);
                                        stretch_shadow_patch(*w.impl().painter, box, 8, shadow, c.scale);
                                    }
                                });
                            });
                        }).size_full());
                },
                c.scale);
        };
        QImage painted = scene(true);
        QImage stretched = scene(false);
        ASSERT_EQ(painted.size(), stretched.size());
        // Not even a rounding step is allowed between the two ways.
        EXPECT_EQ(worst_difference(painted, stretched), 0);
    }
}

TEST(Pixels, OpacityMultipliesThroughTheSubtree)
{
    QImage image = render(
        [] {
            return div().size_full().opacity(0.5f).child(div().size(px(50)).opacity(0.5f).bg(rgb(0x000000)));
        },
        1);
    // 0.5 x 0.5 leaves a quarter of the black: 255 x 0.75 = 191.
    EXPECT_NEAR(sample(image, { 25, 25 }).red(), 191, 3); // 25 % black over white
}

// A subtree at no opacity (the first frame of a fade-in) changes no pixel, so none of it is painted, nor its
// icon even drawn for the cache; yet it still takes its clicks, and it paints again once it shows.
TEST(Pixels, NothingIsPaintedAtNoOpacityYetItStillTakesClicks)
{
    // Half opacity is the counter-check: the same popup must then change the picture and draw its
    // icon.
    for (float opacity : { 0.0f, 0.5f }) {
        SCOPED_TRACE(testing::Message() << "opacity " << opacity);
        auto clicks = std::make_shared<int>(0);
        // Returns a builder for the ground with or without the popup, so the picture at no opacity
        // can be compared with one that has no popup at all.
        auto popup = [&, clicks](bool shown) {
            return [=] {
                Div ground = div().size_full().bg(rgb(0x3355aa));
                if (!shown)
                    return AnyElement(std::move(ground));
                return AnyElement(std::move(ground).child(
                    div()
                        .id("popup")
                        .absolute()
                        .left(px(40))
                        .top(px(40))
                        .size(px(100))
                        .opacity(opacity)
                        .rounded(px(10))
                        .border_1()
                        .border_color(rgb(0x808080))
                        .bg(rgb(0xffffff))
                        .shadow_lg()
                        .on_click([clicks](const ClickEvent&, Window&, App&) { ++*clicks; })
                        // A size of its own: the icon is not in the caches yet.
                        .child(svg()
                                   .path("icons/circle.svg")
                                   .size(px(opacity == 0 ? 37 : 39))
                                   .text_color(rgb(0x20c040)))
                        .child("Aa")));
            };
        };
        // Taken before the window exists, so an icon drawn in any of its frames counts.
        const size_t renders = detail::paint_caches().svg_renders();
        test::TestApp app;
        auto window = app.open_window({ 200, 200 }, [&](Window&, App& cx) {
            return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
                PaintScene scene;
                scene.build = popup(true);
                return scene;
            });
        });
        window.draw();
        QImage with_popup = window.render_image(1);
        // The middle of the popup, which runs from 40 to 140. At no opacity nothing is visible
        // there, but its place and its handler remain.
        window.click({ 90, 90 });
        EXPECT_EQ(*clicks, 1);
        QImage without = render(popup(false), 1);
        if (opacity == 0) {
            EXPECT_TRUE(with_popup == without);
            // Equal pictures would not show work done for nothing, so the count of icons drawn
            // must not have moved either.
            EXPECT_EQ(detail::paint_caches().svg_renders(), renders);
        } else {
            EXPECT_FALSE(with_popup == without);
            EXPECT_GT(detail::paint_caches().svg_renders(), renders);
        }
    }
}

// The canvas starts at y 100, below the gradient. Its two squares of 40 px meet at x 40, and that
// edge is given once in each direction.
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
                        // The edges may be given as separate pairs; the builder has to join them
                        // into closed outlines.
                        w.paint_path(PathBuilder::from_directed_edges(edges), rgb(0x008000));
                    })
                           .w_full()
                           .h(px(100)));
        },
        1);
    // Two pixels from the top and three from the bottom of a gradient of 100 px, so a few percent
    // of the other colour are allowed for.
    EXPECT_GT(sample(image, { 100, 2 }).red(), 240);
    EXPECT_GT(sample(image, { 100, 97 }).blue(), 240);
    EXPECT_COLOR(sample(image, { 40, 120 }), QColor(0, 128, 0)); // no seam on the shared edge
    // The second square ends at 80, so this point must have stayed white.
    EXPECT_COLOR(sample(image, { 100, 120 }), QColor(Qt::white));
}

// Renders the whole demo once per scale and looks at a few places in it: fixed points for the
// large areas, found elements for the rest.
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
        // The icon starts 10 px into the row, and 8 more lead to its middle.
        auto icon_center = Point { row->bounds().left() + 10 + 8, row->center().y };
        EXPECT_COLOR(sample(image, icon_center), QColor(0xe0, 0xb0, 0x50)); // tinted folder icon
        ASSERT_TRUE(window.find_text("Row 1"));
        auto truncated = window.find_text("a/very/long/path");
        ASSERT_TRUE(truncated);
        // The path is longer than its row, so the text must have been cut to end inside it.
        EXPECT_LE(truncated->bounds.right(), row->bounds().right());
        ASSERT_TRUE(window.find("paragraph"));
        // Taller than 80 px, which one line of the paragraph would not be.
        EXPECT_GT(window.find("paragraph")->bounds().size.height, 80); // wrapped onto several lines
    }
}

} // namespace

namespace {

TEST(Pixels, ImagesFitAndRound)
{
    // A 20×10 image: left half red, right half blue.
    std::vector<uint8_t> rgba(20 * 10 * 4);
    // Rows from the top, four bytes to a pixel in the order red, green, blue, alpha.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            // The pixel at (x, y) starts at byte (y x 20 + x) x 4; the multiplication is done as
            // size_t like the index it makes.
            uint8_t* p = &rgba[size_t(y * 20 + x) * 4];
            p[0] = x < 10 ? 255 : 0, p[1] = 0, p[2] = x < 10 ? 0 : 255, p[3] = 255;
        }
    auto source = ImageSource::rgba(rgba.data(), 20, 10);
    QImage image = render(
        [source] {
            // Cover scales 20 by 10 up to 200 by 100 and shows the middle 100, so the change from
            // red to blue lies at x 50. Contain scales it to 100 by 50 and centres it in the lower
            // box, from y 125 to 175.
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
    // This corner is 66 px from the centre, past the radius of 50.
    EXPECT_COLOR(sample(image, { 3, 3 }), QColor(Qt::white)); // rounded away
    EXPECT_COLOR(sample(image, { 50, 110 }), QColor(Qt::white)); // contain: letterboxed above
    EXPECT_COLOR(sample(image, { 25, 150 }), QColor(Qt::red));
}

// Solid images written to a temporary folder, read back as file sources.
class ImageFiles {
public:
    // Returns a file source, which reads the image from disk when it is decoded; the folder must
    // therefore last that long.
    ImageSource png(const std::string& name, int width, int height)
    {
        QImage image(width, height, QImage::Format_ARGB32);
        image.fill(Qt::green);
        QString path = m_dir.filePath(QString::fromStdString(name + ".png"));
        EXPECT_TRUE(image.save(path));
        return ImageSource::file(path.toStdString());
    }
    // The file is a few dozen bytes whatever size it names, so even a very large picture costs
    // nothing until it is decoded.
    ImageSource svg(const std::string& name, int width, int height)
    {
        QString path = m_dir.filePath(QString::fromStdString(name + ".svg"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString("<svg xmlns='http://www.w3.org/2000/svg' width='%1' height='%2'>"
                           "<rect width='%1' height='%2' fill='#00ff00'/></svg>")
                       .arg(width)
                       .arg(height)
                       .toUtf8());
        return ImageSource::file(path.toStdString());
    }

private:
    // Deletes the folder and the files in it when it is destroyed, so an ImageFiles object has to
    // outlive every decode of its sources.
    QTemporaryDir m_dir;
};

// The cache outlives apps (a process may make several, as tests do): a decode lost with its app is
// started again for the next one instead of staying pending for ever.
TEST(ImageCache, ADecodeLostWithItsAppStartsAgainForTheNext)
{
    ImageFiles files;
    ImageSource source = files.png("a", 10, 10);
    // A cache of its own rather than the one windows share, declared outside the block so that it
    // outlives the first app.
    detail::ImageCache cache;
    {
        test::TestApp first;
        // The first request finds nothing and starts a decode on behalf of this app.
        EXPECT_EQ(cache.get(source, { 10, 10 }, 1, WindowId {}, first.app()), nullptr);
    } // ends before its foreground queue stores the decode
    test::TestApp second;
    std::shared_ptr<const QImage> image;
    // Each round asks again and then lets the second app finish its work. The limit turns a decode
    // that stays pending into a failure instead of an endless loop.
    for (int round = 0; round < 200 && !image; ++round) {
        image = cache.get(source, { 10, 10 }, 1, WindowId {}, second.app());
        second.run_until_idle();
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 10);
    // Nothing may be left over from the request that was lost with the first app.
    EXPECT_EQ(cache.pending_count(), 0u);
}

/// Serves a fixed set of files and counts every ask.
class CountingAssets final : public AssetSource {
public:
    explicit CountingAssets(std::map<std::string, std::string, std::less<>> files)
        : m_files(std::move(files))
    {
    }
    // The bytes returned point into the stored string, so they are valid only while this object
    // lives.
    std::optional<std::span<const std::byte>> load(std::string_view path) override
    {
        // Counted before the search, so asks for files that do not exist are counted too.
        ++loads;
        auto found = m_files.find(path);
        if (found == m_files.end())
            return std::nullopt;
        return std::as_bytes(std::span(found->second));
    }
    std::vector<std::string> list(std::string_view) override { return {}; }
    int loads = 0;

private:
    // The transparent comparison lets load search with a string_view without making a string.
    std::map<std::string, std::string, std::less<>> m_files;
};

TEST(PaintCaches, AnIconThatGaveNothingIsAskedForOnceWhileItsSourcePathAndSizeStay)
{
    const std::string circle = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'>"
                               "<circle cx='4' cy='4' r='4'/></svg>";
    detail::PaintCaches caches;
    // An optional, so that a second source can later be made in the very same storage.
    std::optional<CountingAssets> assets;
    // One icon is not there at all and the other is cut off in its first tag: the two ways of
    // getting no picture.
    assets.emplace(std::map<std::string, std::string, std::less<>> { { "icons/broken.svg", "<svg" } });
    for (const char* path : { "icons/missing.svg", "icons/broken.svg" }) {
        SCOPED_TRACE(path);
        const int loads = assets->loads;
        EXPECT_EQ(caches.tinted_svg(*assets, path, 8, 8, rgb(0xff0000)), nullptr);
        EXPECT_EQ(
            caches.tinted_svg(*assets, path, 8, 8, rgb(0x0000ff)), nullptr); // the tint is not drawn yet
        // Two requests that differ only in the tint ask the source once, since the failure does
        // not depend on the colour.
        EXPECT_EQ(assets->loads, loads + 1);
        // Another size is tried afresh and goes back to the source.
        EXPECT_EQ(caches.tinted_svg(*assets, path, 9, 9, rgb(0xff0000)), nullptr);
        EXPECT_EQ(assets->loads, loads + 2);
    }
    // A source that has them is asked again, even one made where the old one lay.
    assets.emplace(std::map<std::string, std::string, std::less<>> {
        { "icons/missing.svg", circle }, { "icons/broken.svg", circle } });
    for (const char* path : { "icons/missing.svg", "icons/broken.svg" }) {
        SCOPED_TRACE(path);
        // The same paths and the same size as in the failed requests, so a cache that knew its
        // source only by address would go on returning nothing.
        const QImage* icon = caches.tinted_svg(*assets, path, 8, 8, rgb(0xff0000));
        ASSERT_NE(icon, nullptr);
        // The middle of the 8 by 8 circle, where the tint covers the pixel completely.
        EXPECT_EQ(QColor(icon->pixel(4, 4)), QColor(255, 0, 0));
    }
}

TEST(ImageCache, KeepsTheMostRecentlyUsedWithinItsBudget)
{
    ImageFiles files;
    std::map<std::string, ImageSource> sources;
    // 10 x 10 pixels of 4 bytes make 400, so the budget of 1200 below holds exactly three of them.
    for (const char* name : { "a", "b", "c", "d" })
        sources.emplace(name, files.png(name, 10, 10)); // 400 bytes decoded
    sources.emplace("big", files.png("big", 20, 20)); // 1,600
    // Declared before the app, so no decode outlives it.
    detail::ImageCache cache(1200);
    test::TestApp test;
    // Asks as a window would: it gets the image if it is there, otherwise nothing and a decode
    // under way. A successful request also marks the image as used just now.
    auto get = [&](const std::string& name) {
        return cache.get(sources.at(name), { 10, 10 }, 1, WindowId {}, test.app());
    };
    // Runs until no decode is pending, with a limit so that a stuck one cannot hang the test.
    auto settle = [&] {
        for (int round = 0; round < 100 && cache.pending_count() > 0; ++round)
            test.run_until_idle();
    };
    // The image must not be there yet: an image found here would have been kept against the rules
    // that the steps below rely on.
    auto decode = [&](const std::string& name) {
        EXPECT_EQ(get(name), nullptr) << name << " should not be ready yet";
        settle();
    };

    for (const char* name : { "a", "b", "c" })
        decode(name);
    EXPECT_EQ(cache.kept_bytes(), 1200u);
    // From oldest to newest the cache now holds b, c, a.
    EXPECT_NE(get("a"), nullptr); // touched: "b" is now the least recently used
    EXPECT_EQ(get("d"), nullptr);
    EXPECT_EQ(cache.kept_count(), 3u) << "a decode still running takes no room";
    // Does two things: holds "c" as a frame on screen would, and makes it the latest used. The
    // order is then b, a, c, so "b" leaves when "d" arrives.
    std::shared_ptr<const QImage> on_screen = get("c");
    settle();
    EXPECT_EQ(cache.kept_bytes(), 1200u);
    // These two requests move "a" and "d" past "c", which is why "c" is the next to leave.
    EXPECT_NE(get("a"), nullptr);
    EXPECT_NE(get("d"), nullptr);
    EXPECT_EQ(get("b"), nullptr) << "the least recently used left";
    settle(); // "b" back; "c" is now the oldest and leaves
    EXPECT_EQ(cache.kept_count(), 3u);
    EXPECT_EQ(get("c"), on_screen) << "an image a frame still holds is found without decoding";
    // With the last holder gone, the image that had already left the cache is really gone, and the
    // next request has to decode it again.
    on_screen.reset();
    EXPECT_EQ(get("c"), nullptr);
    settle();

    // Larger than the whole budget: handed to the frame that asked, never kept.
    decode("big");
    // 20 x 20 x 4 = 1600 bytes, more than the 1200 allowed for all images together.
    std::shared_ptr<const QImage> big = get("big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->width(), 20);
    EXPECT_EQ(cache.kept_bytes(), 1200u);
    EXPECT_EQ(cache.kept_count(), 3u) << "nothing was evicted for it";
    // As long as someone holds the image, asking again gives the same one without another decode.
    EXPECT_EQ(get("big"), big);
    big.reset();
    // Once nobody holds it there is nothing to find, as it was never counted among the kept
    // images.
    EXPECT_EQ(get("big"), nullptr);
}

TEST(Pixels, ImageLargerThanTheCacheStaysWhileShown)
{
    // 4100 × 4100 × 4 bytes is more than the 64 MiB the window's cache keeps.
    ImageFiles files;
    // 4100 x 4100 x 4 = 67,240,000 bytes against 67,108,864 in 64 MiB: just over the budget.
    ImageSource source = files.svg("wide", 4100, 4100);
    test::TestApp app;
    auto window = app.open_window({ 100, 100 }, [&](Window&, App& cx) {
        return cx.new_entity<PaintScene>([&](Context<PaintScene>&) {
            PaintScene scene;
            scene.build = [source] { return div().size_full().child(img(source).size(px(4100))); };
            return scene;
        });
    });
    window.draw();
    // The first frame starts the decode and shows the ground in the meantime.
    EXPECT_COLOR(sample(window.render_image(1), { 50, 50 }), QColor(Qt::white)); // decoding
    // The decode refreshes the window when it is done; it may take a while on a busy machine.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for the window to ask for a redraw, which is how the finished decode makes itself
    // known, or until the time is up.
    while (!window.window().is_dirty() && std::chrono::steady_clock::now() < give_up)
        app.run_until_idle();
    ASSERT_TRUE(window.window().is_dirty()) << "the image never decoded";
    // One green frame is not enough: each frame asks for the image anew, and the cache cannot keep
    // it, so it must last from one frame to the next by being shown.
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_COLOR(sample(window.render_image(1), { 50, 50 }), QColor(Qt::green)) << "frame " << frame;
    // The large image must not have been kept past the budget to achieve this.
    EXPECT_LE(detail::image_cache().kept_bytes(), detail::ImageCache::DEFAULT_BUDGET_BYTES);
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
    // Runs along the top border, whose 2 px cover y 10 to 12, and stays 10 px clear of the
    // corners.
    for (int x = 20; x < 150; ++x)
        (image.pixelColor(x, 11).red() < 128 ? dark : light) += 1;
    // Of 130 columns more than 30 must be dark and more than 30 light: a solid line fails the
    // second check, a missing one the first. The length of the dashes is left open.
    EXPECT_GT(dark, 30);
    EXPECT_GT(light, 30);
}

/// Renders `discs` on a white 200 × 200 window. `mask` goes through the painter's clip: on whole device
/// pixels the discs still go straight into the frame's image, off them they go out in strips.
QImage render_discs(std::vector<Disc> discs, float scale, std::optional<Bounds> mask = std::nullopt)
{
    return render(
        [discs, mask] {
            return div().size_full().child(canvas([](Bounds b, Window&, App&) { return b; },
                [discs, mask](Bounds, Bounds&, Window& w, App&) {
                    // Without a value for the mask, the discs are clipped only by the window.
                    w.with_content_mask(mask, [&] { w.paint_discs(discs); });
                }).size_full());
        },
        scale);
}

/// The colour of device pixel (x, y) for one opaque disc of `color` over white: a pixel whose centre lies
/// d from the disc's centre is covered clamp(r + 0.5 − d, 0, 1).
QColor expected_pixel(const Disc& disc, float scale, int x, int y)
{
    // The distance is taken from the middle of the pixel, in device pixels. For a radius of 10.25
    // around (50, 50), pixel (60, 50) lies 10.51 away and is covered 10.25 + 0.5 - 10.51 = 0.24.
    float d = std::hypot(float(x) + 0.5f - disc.center.x * scale, float(y) + 0.5f - disc.center.y * scale);
    float cover = std::clamp(disc.radius * scale + 0.5f - d, 0.0f, 1.0f);
    // Mixes the disc's colour with white by that share: red at 0.24 leaves about 194 in green and
    // blue. The disc's own alpha is not taken into account, hence the limit to opaque discs.
    auto channel = [&](float value) { return int(std::lround(255 * (1 - cover) + 255 * value * cover)); };
    return QColor(channel(disc.color.r), channel(disc.color.g), channel(disc.color.b));
}

/// Past the window's edges, and off whole device pixels at scales 1, 1.25 and 2: the discs go out in strips.
constexpr Bounds OFF_PIXELS { {}, { 200.3f, 200.3f } };

TEST(Pixels, DiscsCoverTheirEdgesAndBlendInOrder)
{
    // Radii with a fraction, so that the rim falls inside pixels and not between them.
    Disc small { { 50, 50 }, 10.25f, rgb(0xff0000) };
    Disc large { { 50, 140 }, 40.3f, rgb(0x00ff00) }; // past the cached sizes at both scales
    Color half_red = rgba(0xff000080), blue = rgb(0x0000ff);
    std::vector<Disc> discs = { small, large, { { 130, 50 }, 12, blue }, { { 130, 50 }, 6, half_red },
        { { 130, 130 }, 6, half_red }, { { 130, 130 }, 12, blue } };
    for (float scale : { 1.0f, 2.0f })
        for (bool through_strips : { false, true }) {
            SCOPED_TRACE(
                testing::Message() << "scale " << scale << (through_strips ? ", strips" : ", direct"));
            // The larger mask hides nothing, but as it ends off whole pixels it sends the discs
            // the other way.
            auto mask = through_strips ? std::optional<Bounds>(OFF_PIXELS) : std::nullopt;
            QImage image = render_discs(discs, scale, mask);
            // Only these two are compared with the formula; they lie alone on white, while the
            // other discs overlap.
            for (const Disc& disc : { small, large }) {
                int cx = int(disc.center.x * scale), cy = int(disc.center.y * scale);
                EXPECT_EQ(image.pixelColor(cx, cy), expected_pixel(disc, scale, cx, cy));
                // Across the rim on the centre's row: whole, partly covered, then untouched.
                int partial = 0;
                // Five pixels around the rim, two on each side of where it should lie.
                for (int x = cx + int(disc.radius * scale) - 2; x <= cx + int(disc.radius * scale) + 2; ++x) {
                    QColor expected = expected_pixel(disc, scale, x, cy);
                    // Counts pixels that are neither white nor the full colour, so the test cannot
                    // pass without having met an antialiased one.
                    partial += expected != QColor(Qt::white) && expected != image.pixelColor(cx, cy);
                    EXPECT_TRUE(near(image.pixelColor(x, cy), expected, 4))
                        << x << ": " << image.pixelColor(x, cy).name().toStdString() << " instead of "
                        << expected.name().toStdString();
                }
                EXPECT_GT(partial, 0);
            }
            // Later discs go over earlier ones.
            EXPECT_COLOR(sample(image, { 130, 50 }), QColor(128, 0, 127));
            // Here the opaque blue disc comes second and hides the red one, the reverse of the
            // pair above.
            EXPECT_COLOR(sample(image, { 130, 130 }), QColor(Qt::blue));
            // 9 px from the centre: outside the small disc of radius 6, inside the large one of
            // 12.
            EXPECT_COLOR(sample(image, { 130, 139 }), QColor(Qt::blue));
        }
}

TEST(Pixels, DiscsLookTheSameDirectOrThroughStrips)
{
    // A fixed seed, so each scale and both ways of painting get the same discs.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-10, 210), radius(0.2f, 45), channel(0, 1);
    std::vector<Disc> discs;
    // Random alphas as well, and centres up to 10 px outside the window, so discs are blended many
    // times over and cut at the edges.
    for (int index = 0; index < 400; ++index)
        discs.push_back({ { position(random), position(random) }, radius(random),
            Color { channel(random), channel(random), channel(random), channel(random) } });
    // On whole device pixels at each scale: straight into the frame, within the clip only.
    const Bounds clip { { 40, 40 }, { 120, 80 } };
    // The clip's edges are whole at all three scales: 40 and 160 become 50 and 200 at 1.25.
    for (float scale : { 1.0f, 1.25f, 2.0f }) {
        SCOPED_TRACE(scale);
        QImage direct = render_discs(discs, scale);
        QImage clipped = render_discs(discs, scale, clip);
        // The window without any disc, which is what must show outside the clip.
        QImage white = render_discs({}, scale);
        ASSERT_EQ(direct.size(), clipped.size());
        int wrong = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x) {
                // The same bounds as the clip, in device pixels; left and top belong to it, right
                // and bottom do not.
                bool inside = x >= clip.left() * scale && x < clip.right() * scale && y >= clip.top() * scale
                    && y < clip.bottom() * scale;
                wrong += clipped.pixel(x, y) != (inside ? direct : white).pixel(x, y);
            }
        EXPECT_EQ(wrong, 0)
            << "a clip on whole pixels leaves every pixel inside as the unclipped frame has it";

        // The large mask again, only to send the same discs through strips.
        QImage strips = render_discs(discs, scale, OFF_PIXELS);
        ASSERT_EQ(direct.size(), strips.size());
        int worst = 0;
        for (int y = 0; y < direct.height(); ++y)
            for (int x = 0; x < direct.width(); ++x) {
                QColor a = direct.pixelColor(x, y), b = strips.pixelColor(x, y);
                worst = std::max({ worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                    std::abs(a.blue() - b.blue()) });
            }
        EXPECT_LE(worst, 6); // only rounding apart, after hundreds of overlapping translucent discs
    }
}

TEST(Pixels, AnImageUnderDiscsInOnePassLooksAsIfPaintedInTurn)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> position(-10, 210), radius(0.2f, 45), channel(0, 1);
    std::vector<Disc> discs;
    for (int index = 0; index < 300; ++index)
        discs.push_back({ { position(random), position(random) }, radius(random),
            Color { channel(random), channel(random), channel(random), channel(random) } });
    // Opaque noise, so that a pixel copied from the wrong place or blended in the wrong order shows.
    auto ground = [&](Bounds bounds, float scale) {
        // As many pixels as the bounds take at the scale given, so the image can be copied pixel
        // for pixel.
        QImage image(int(std::lround(bounds.size.width * scale)),
            int(std::lround(bounds.size.height * scale)), QImage::Format_RGB32);
        std::uniform_int_distribution<uint32_t> noise(0, 0xFFFFFF);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, 0xFF000000u | noise(random));
        image.setDevicePixelRatio(scale);
        return image;
    };
    struct Case {
        const char* name;
        float scale;
        Bounds bounds;
        std::optional<Bounds> clip;
        // Whether the call is expected to paint it all in one pass, or to refuse and leave it to
        // the caller.
        bool one_pass;
    };
    // One pass needs an image that matches device pixels one to one. At scale 1.5 an origin of 30
    // gives 45 and qualifies; 30.3 at scale 1 does not, nor does an image that would have to be
    // shrunk.
    const Case cases[] = {
        { "scale 1", 1, { { 30, 40 }, { 120, 90 } }, std::nullopt, true },
        { "scale 1.5, clipped across it", 1.5f, { { 30, 40 }, { 120, 90 } },
            Bounds { { 60, 0 }, { 80, 110 } }, true },
        { "scale 2, the window's whole width", 2, { { 0, 20 }, { 200, 160 } }, std::nullopt, true },
        { "off whole pixels", 1, { { 30.3f, 40 }, { 120, 90 } }, std::nullopt, false },
        { "scaled", 1, { { 30, 40 }, { 60, 45 } }, std::nullopt, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // "scaled": an image of twice the pixels the bounds take.
        QImage image = ground(c.bounds, std::strcmp(c.name, "scaled") == 0 ? 2 * c.scale : c.scale);
        // Set again for the "scaled" case, whose image was made at twice the scale: it now claims
        // the window's ratio but has twice the pixels that the bounds need.
        image.setDevicePixelRatio(c.scale);
        // Paints the same content either in the one call, noting its answer, or as an image
        // followed by discs.
        auto paint = [&](bool together, bool* taken) {
            return render(
                [&, together, taken] {
                    return div().size_full().child(canvas([](Bounds b, Window&, App&) { return b; },
                        [&, together, taken](Bounds, Bounds&, Window& w, App&) {
                            w.with_content_mask(c.clip, [&] {
                                if (together) {
                                    *taken = w.paint_image_under_discs(c.bounds, image, discs);
                                } else {
                                    // The reference order: the image first, then all the discs
                                    // over it.
                                    w.paint_image(c.bounds, image);
                                    w.paint_discs(discs);
                                }
                            });
                        }).size_full());
                },
                c.scale);
        };
        bool taken = false;
        QImage together = paint(true, &taken);
        QImage in_turn = paint(false, nullptr);
        EXPECT_EQ(taken, c.one_pass);
        // A refusal must come before anything is painted, or the caller, painting both in turn,
        // would lay translucent discs over others already there.
        if (!c.one_pass) {
            int painted = 0;
            for (int y = 0; y < together.height(); ++y)
                for (int x = 0; x < together.width(); ++x)
                    painted += together.pixel(x, y) != 0xFFFFFFFFu;
            EXPECT_EQ(painted, 0) << "what cannot go in one pass is left to the caller";
            continue;
        }
        ASSERT_EQ(together.size(), in_turn.size());
        int wrong = 0;
        for (int y = 0; y < together.height(); ++y)
            for (int x = 0; x < together.width(); ++x)
                wrong += together.pixel(x, y) != in_turn.pixel(x, y);
        // Exact, as a one-pass blend that rounded differently would make the picture depend on
        // which way was taken.
        EXPECT_EQ(wrong, 0);
    }
}

TEST(Pixels, DiscsStayInTheirMaskAndSkipBrokenOnes)
{
    float nan = std::numeric_limits<float>::quiet_NaN(), infinity = std::numeric_limits<float>::infinity();
    // Only the first disc can be drawn. The others have a centre or radius that is not a number,
    // an infinite or negative radius, or a centre far outside, and all of them are red, so a trace
    // of any would show.
    std::vector<Disc> discs = { { { 100, 100 }, 30, rgb(0x0000ff) }, { { nan, 100 }, 5, rgb(0xff0000) },
        { { 100, 100 }, infinity, rgb(0xff0000) }, { { 100, 100 }, nan, rgb(0xff0000) },
        { { 100, 100 }, -4, rgb(0xff0000) }, { { 1e30f, 100 }, 5, rgb(0xff0000) } };
    // Straight into the frame under a clip on whole pixels, through strips off them.
    for (float scale : { 1.0f, 2.0f })
        for (Bounds mask : { Bounds { { 0, 0 }, { 100, 200 } }, Bounds { { 0, 0 }, { 100.3f, 200 } } }) {
            // The two masks differ by 0.3 px, which is enough to choose between the two ways of
            // painting.
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", mask " << mask.size.width);
            QImage image = render_discs(discs, scale, mask);
            // Inside the disc, which runs from 70 to 130, and inside the mask, which ends at 100;
            // the next sample lies in the disc but beyond the mask.
            EXPECT_COLOR(sample(image, { 95, 100 }), QColor(Qt::blue));
            EXPECT_COLOR(sample(image, { 105, 100 }), QColor(Qt::white)); // beyond the mask
            // 71 px from the disc's centre, where only a disc drawn with a broken radius could
            // reach.
            EXPECT_COLOR(sample(image, { 50, 50 }), QColor(Qt::white));
        }
}

TEST(Pixels, TextsCopiedFromKeptPixelsShowWhatDrawnOnesShow)
{
    // Places a box at fixed coordinates, so that each text lies over exactly the ground it is
    // meant to test.
    auto at = [](float x, float y) { return div().absolute().left(px(x)).top(px(y)); };
    auto words = [](std::string_view text, uint32_t colour) {
        return div().text_color(rgb(colour)).child(std::string(text));
    };
    // Over one panel colour, at whole and fractional places; in a rounded bordered card; inside a bare
    // border; near a rounded corner; underlined; across two colours; reaching past a translucent box; inside
    // a translucent chip, whose pixels are one colour though no fill made them so; and two that overlap.
    auto scene = [&]() -> AnyElement {
        return div()
            .size_full()
            .relative()
            .bg(rgb(0x14161c))
            .child(at(6, 4).child(words("Agents 8 live", 0xe8e8f0)))
            .child(at(10.25f, 30.5f).child(words("gjy|Q fractional", 0x80c0ff)))
            .child(at(6, 56)
                       .w(px(150))
                       .p(px(10))
                       .rounded(px(8))
                       .border_1()
                       .border_color(rgb(0x303440))
                       .bg(rgb(0x1c1f28))
                       .child(words("In a card", 0xffffff))
                       .child(words("second line", 0xa0a0b0)))
            .child(at(170, 56).p(px(6)).border_1().border_color(rgb(0x505050)).child(words("Bare", 0xffd080)))
            .child(at(180, 92)
                       .p(px(10))
                       .rounded(px(16))
                       .border_1()
                       .border_color(rgb(0x303440))
                       .bg(rgb(0x1c1f28))
                       .child(words("nook", 0xffffff)))
            .child(at(6, 120).child(
                div().text_color(rgb(0xffffff)).underline().child(std::string("underlined"))))
            .child(at(100, 110).w(px(40)).h(px(30)).bg(rgb(0x802020)))
            .child(at(90, 118).child(words("across", 0xffffff)))
            .child(at(6, 150).w(px(90)).h(px(24)).bg(rgba(0xffffff40)).child(words("glass", 0xffffff)))
            .child(at(180, 150).p(px(5)).rounded(px(4)).bg(rgba(0x40a0ff60)).child(words("chip", 0xffffff)))
            .child(at(120, 150).child(words("over", 0xffffff)))
            .child(at(126, 156).child(words("lap", 0x40ff40)));
    };
    // Text can be rasterised differently in the two formats, and fractional places turn into other
    // device pixels at scale 2, so all four combinations are run.
    at_each_scale_and_format({ 240, 190 }, scene, [&](const auto& frame) {
        const uint64_t copied = texts_copied_over_three_frames(frame);
        // The first frame draws and notes them, the second keeps and copies them, the third copies:
        // the texts over one colour (two on the panel, two in the card, one in the bare border, one
        // near the rounded corner, the one in the chip, the upper of the two that overlap). Those
        // over more than one colour (across, glass, lap) are kept by the second and copied by the
        // third, whose pixels under them are the second's.
        EXPECT_EQ(copied, 2u * 8u + 3u);
    });
}

TEST(Pixels, TextsBesideARawPaintThatNamesItsAreaAreCopied)
{
    // Raw paints that name where they go: a text beside them over the panel keeps its pixels, one over
    // what they painted (within the named area, or past it where a paint names where it went after) does
    // not. A raw paint that names nothing leaves no text within its mask known to lie on one colour: the
    // one beside it is copied only as its pixels show one colour.
    auto at = [](float x, float y) { return div().absolute().left(px(x)).top(px(y)); };
    auto words
        = [](std::string_view text) { return div().text_color(rgb(0xffffff)).child(std::string(text)); };
    // Paints a shaded fill that runs past its bounds by reach and, if asked, names the area it
    // paints in to the window.
    auto raw = [](float reach, bool named) {
        return canvas([](Bounds, Window&, App&) { return 0; },
            [reach, named](Bounds bounds, int&, Window& window, App&) {
                // With the bounds given, the window knows that nothing outside them changes;
                // without them it has to expect a change anywhere within the mask.
                QPainter& painter = named ? window.painter(bounds) : window.painter();
                const Bounds went { bounds.origin, { bounds.size.width + reach, bounds.size.height } };
                // Shaded across, so that no text over it lies on one colour.
                QLinearGradient shade(went.left(), 0, went.right(), 0);
                shade.setColorAt(0, Qt::darkRed);
                shade.setColorAt(1, Qt::darkBlue);
                painter.fillRect(
                    QRectF(went.origin.x, went.origin.y, went.size.width, went.size.height), shade);
                // The fill went further than the area named at first, so the whole area is named
                // afterwards. Only the naming is wanted, not the painter that comes back.
                if (named && reach > 0)
                    (void)window.painter(went);
            });
    };
    struct Case {
        const char* name;
        bool named;
        // Texts copied in each of the last two frames because they lie on one colour. It is one
        // either way: "beside", known from the fills in one case and from its pixels in the other.
        uint64_t copied_per_frame;
    };
    for (const Case& c : { Case { "named", true, 1 }, Case { "unnamed", false, 1 } }) {
        SCOPED_TRACE(c.name);
        // Two raw paints with a text over each, the second reaching 90 px beyond its bounds to lie
        // under "past it", and one text over the bare panel.
        auto scene = [&]() -> AnyElement {
            return div()
                .size_full()
                .relative()
                .bg(rgb(0x14161c))
                .child(at(10, 10).w(px(60)).h(px(30)).child(raw(0, c.named).size_full()))
                .child(at(14, 16).child(words("on it")))
                .child(at(110, 10).child(words("beside")))
                .child(at(10, 60).w(px(60)).h(px(30)).child(raw(90, c.named).size_full()))
                .child(at(110, 66).child(words("past it")));
        };
        test::TestApp app;
        auto window = open_scene(app, { 220, 110 }, scene);
        auto frame = [&] { return draw_frame(window, app, { 220, 110 }); };
        // And from the third frame the two over the shaded fills, which lie as they lay.
        EXPECT_EQ(texts_copied_over_three_frames(frame), 2u * c.copied_per_frame + 2u);
    }
}

TEST(Pixels, TextsOverMoreThanOneColourShowWhatLiesUnderThemNow)
{
    // A shade under two texts that changes between frames, and a square that moves under one of them:
    // a text copied from what it made over the last shade would show that shade.
    auto shade = std::make_shared<int>(0);
    auto at = [](float x, float y) { return div().absolute().left(px(x)).top(px(y)); };
    auto words
        = [](std::string_view text) { return div().text_color(rgb(0xffffff)).child(std::string(text)); };
    auto scene = [&]() -> AnyElement {
        // The shade is read when it is painted, so the tree is the same for both colours and only
        // the pixels under the text change.
        auto ground = canvas([](Bounds, Window&, App&) { return 0; },
            [shade](Bounds bounds, int&, Window& window, App&) {
                QPainter& painter = window.painter(bounds);
                QLinearGradient across(bounds.left(), 0, bounds.right(), 0);
                // One number drives both changes: its lowest bit picks the shade, and its half
                // moves the square by 6 px. So 0 and 1 differ only in the shade, 0 and 2 only in
                // the square.
                across.setColorAt(0, *shade % 2 ? Qt::darkGreen : Qt::darkRed);
                across.setColorAt(1, Qt::darkBlue);
                painter.fillRect(
                    QRectF(bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height), across);
            });
        return div()
            .size_full()
            .relative()
            .bg(rgb(0x14161c))
            .child(at(8, 8).w(px(150)).h(px(40)).child(std::move(ground).size_full()))
            .child(at(12.5f, 14).child(words("shaded words")))
            .child(at(float(20 + 6 * (*shade / 2)), 56).w(px(30)).h(px(20)).bg(rgb(0x806020)))
            .child(at(10, 58).child(words("moved square")));
    };
    // Repeats let the texts be kept and copied; each change after them must then drop what was
    // kept. The sequence also returns to 0, to catch pixels kept from longer ago.
    const int shades[] = { 0, 0, 0, 1, 1, 0, 2, 2, 3, 0 };
    at_each_scale_and_format({ 170, 84 }, scene, [&](const auto& frame) {
        // One reference for each value, drawn with copying off. A repeated value is drawn again
        // but keeps its first picture.
        std::map<int, QImage> fresh;
        keep_text_pixels(false);
        for (int value : shades) {
            *shade = value;
            fresh.try_emplace(value, frame());
        }
        // Copying is turned on only now, so none of the references can have used it.
        keep_text_pixels(true);
        const uint64_t before = detail::texts_copied();
        for (size_t index = 0; index < std::size(shades); ++index) {
            *shade = shades[index];
            // A text copied over the wrong shade or over the square's old place would make this
            // frame differ from its reference.
            EXPECT_TRUE(frame() == fresh.at(shades[index])) << "frame " << index;
        }
        // The frames must also have copied something, or the comparison would prove nothing about
        // copying.
        EXPECT_GT(detail::texts_copied() - before, 0u);
    });
}

TEST(Elements, MeasureLayerReportsItsParentsBounds)
{
    // Shared, as the callback outlives the tree it was built in and the test reads the result
    // after the window is gone.
    auto seen = std::make_shared<std::vector<Bounds>>();
    render(
        [seen] {
            return div().size_full().p(px(10)).child(div().w(px(120)).h(px(30)).child(
                measure_layer([seen](Bounds b, Window&, App&) { seen->push_back(b); })));
        },
        1);
    ASSERT_FALSE(seen->empty());
    // The last report counts, since layout may run more than once. It is the parent's box, 120 by
    // 30 at the padding of 10, although the measuring layer is given no size of its own.
    EXPECT_EQ(seen->back(), (Bounds { { 10, 10 }, { 120, 30 } }));
}

} // namespace
