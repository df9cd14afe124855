#include "gui/paint/hairlines.hpp"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using gui::detail::PixelRect;
using Line = std::pair<gui::Point, gui::Point>;

// The lines under the clip, through the engine.
void engine_strokes(const std::vector<Line>& lines, const QPen& pen, const PixelRect& clip, QImage& engine)
{
    QPainter painter(&engine);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setClipRect(QRect(clip.left, clip.top, clip.width, clip.height));
    painter.setPen(pen);
    for (const auto& [a, b] : lines)
        painter.drawLine(QLineF(a.x, a.y, b.x, b.y));
}

// The lines under the clip, through the engine into `engine` and through ours into `ours`, which must draw
// them all: every end lies within the image.
void stroke_both(
    const std::vector<Line>& lines, const QPen& pen, const PixelRect& clip, QImage& engine, QImage& ours)
{
    engine_strokes(lines, pen, clip, engine);
    const gui::detail::DeviceArea device { 0, 0, double(ours.width() - 1), double(ours.height() - 1) };
    EXPECT_EQ(gui::detail::draw_hairlines(lines, 0, 0, device, gui::detail::hairline_colour(pen), clip,
                  reinterpret_cast<uint32_t*>(ours.bits()), size_t(ours.bytesPerLine()) / 4),
        lines.size());
}

// Thin lines of every slope, length and place within a pixel, in translucent colours of thin and hairline
// pens, over noise and under a clip: the engine's own stroke, pixel for pixel.
TEST(Hairlines, PaintWhatTheEnginePaints)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> x(0, 160), y(0, 120), step(-3, 3);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (QImage::Format format : { QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied }) {
        for (int round = 0; round < 24; ++round) {
            SCOPED_TRACE(testing::Message() << "format " << int(format) << ", round " << round);
            QImage ours(161, 121, format);
            for (int row = 0; row < ours.height(); ++row)
                for (int column = 0; column < ours.width(); ++column)
                    ours.setPixel(column, row,
                        qPremultiply(qRgba(byte(random), byte(random), byte(random),
                            format == QImage::Format_RGB32 ? 255 : byte(random))));
            QImage engine = ours.copy();
            const QColor colour(byte(random), byte(random), byte(random), byte(random));
            const double width = round % 4 == 0 ? 1.0 : 0.05 + 0.95 * unit(random);
            QPen pen(colour, width);
            pen.setCapStyle(Qt::FlatCap);
            std::vector<Line> lines;
            for (int k = 0; k < 300; ++k) {
                const float x1 = x(random), y1 = y(random);
                // Short ones within a pixel, long ones, and the axes themselves.
                const float reach = k % 3 == 0 ? 0.3f : k % 3 == 1 ? 12 : 60;
                float x2 = std::clamp(x1 + reach * step(random) / 3, 0.0f, 160.0f);
                float y2 = std::clamp(y1 + reach * step(random) / 3, 0.0f, 120.0f);
                if (k % 17 == 0)
                    y2 = y1;
                if (k % 19 == 0)
                    x2 = x1;
                if (x1 != x2 || y1 != y2)
                    lines.push_back({ { x1, y1 }, { x2, y2 } });
            }
            stroke_both(lines, pen, PixelRect { 7, 5, 140, 104 }, engine, ours);
            int differing = 0;
            for (int row = 0; row < ours.height(); ++row)
                for (int column = 0; column < ours.width(); ++column)
                    differing += ours.pixel(column, row) != engine.pixel(column, row);
            EXPECT_EQ(differing, 0);
        }
    }
}

// Lines that end a fraction of a pixel to a few pixels short of each edge of the clip, steep and flat,
// over an image that reaches past the clip: nothing beyond it changes, and the rest is the engine's.
TEST(Hairlines, LinesNearTheClipsEdgesStopAtThem)
{
    QImage ours(48, 40, QImage::Format_RGB32);
    ours.fill(qRgb(18, 18, 20));
    QImage engine = ours.copy();
    const PixelRect clip { 8, 6, 30, 26 };
    const float left = float(clip.left), top = float(clip.top), right = float(clip.left + clip.width),
                bottom = float(clip.top + clip.height);
    std::vector<Line> lines;
    for (float gap : { 0.0f, 0.02f, 0.5f, 0.98f, 1.5f, 2.2f, 3.1f }) {
        // Flat and steep, towards each edge from the middle, and along each edge.
        lines.push_back({ { 20.3f, 18.6f }, { left + gap, 17.2f } });
        lines.push_back({ { 20.3f, 18.6f }, { right - gap, 20.1f } });
        lines.push_back({ { 22.7f, 19.4f }, { 21.1f, top + gap } });
        lines.push_back({ { 22.7f, 19.4f }, { 24.9f, bottom - gap } });
        lines.push_back({ { left + gap, top + 4.5f }, { left + gap + 0.7f, bottom - 4.5f } });
        lines.push_back({ { left + 4.5f, bottom - gap }, { right - 4.5f, bottom - gap - 0.6f } });
    }
    QPen pen(QColor(214, 236, 255, 180), 0.8);
    pen.setCapStyle(Qt::FlatCap);
    stroke_both(lines, pen, clip, engine, ours);
    EXPECT_EQ(ours, engine);
}

// Lines the engine must draw itself (an end past the device's last pixel or before its first, both ends at
// one point) end the run there: those before it are drawn, it and those after are left untouched.
TEST(Hairlines, ARunStopsAtTheFirstLineTheEngineMustDraw)
{
    const Line inside { { 3.5f, 4.25f }, { 20.75f, 9.5f } };
    const Line also { { 6.2f, 15.1f }, { 9.9f, 2.3f } };
    struct Case {
        Line stop;
        const char* what;
    };
    const Case cases[] = { { { { 5, 5 }, { 24.01f, 8 } }, "past the right" },
        { { { 5, 5 }, { 8, -0.01f } }, "above the top" }, { { { 2.5f, 7.25f }, { 2.5f, 7.25f } }, "a point" },
        { { { 5, 16.01f }, { 9, 3 } }, "below the bottom" } };
    const gui::detail::DeviceArea device { 0, 0, 24, 16 };
    const PixelRect clip { 1, 1, 23, 15 };
    const QPen pen(QColor(30, 200, 120, 170), 0.9, Qt::SolidLine, Qt::FlatCap);
    for (const Case& one : cases) {
        SCOPED_TRACE(one.what);
        QImage ours(25, 17, QImage::Format_RGB32);
        ours.fill(qRgb(40, 10, 90));
        QImage expected = ours.copy();
        engine_strokes({ also }, pen, clip, expected);
        const std::vector<Line> run { also, one.stop, inside };
        EXPECT_EQ(gui::detail::draw_hairlines(run, 0, 0, device, gui::detail::hairline_colour(pen), clip,
                      reinterpret_cast<uint32_t*>(ours.bits()), size_t(ours.bytesPerLine()) / 4),
            1u);
        EXPECT_EQ(ours, expected);
    }
}

} // namespace

namespace {

using gui::detail::DeviceRoundedRect;

// Rounded rectangles of every size a small box takes, round and oblong, with radii from a sliver past half
// of either side, at whole and fractional places, in opaque and translucent colours: the engine's one-pixel
// pen on a transparent picture, pixel for pixel.
TEST(Rings, PaintWhatTheEngineStrokes)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int width = 1; width <= 40; ++width) {
        for (int height = std::max(1, width - 3); height <= width + 3; ++height) {
            for (int round = 0; round < 12; ++round) {
                // The picture a ring's look is: its box's edge at half a pixel in; elsewhere anywhere.
                const double x = round < 8 ? 0.5 : 0.5 + 2 * unit(random);
                const double y = round < 8 ? 0.5 : 0.5 + 2 * unit(random);
                const double longest = std::max(width, height);
                const double radius = round == 0 ? 0.02 : round == 1 ? longest : 0.6 * longest * unit(random);
                const QColor colour(byte(random), byte(random), byte(random), round % 3 ? byte(random) : 255);
                SCOPED_TRACE(testing::Message()
                    << width << "x" << height << " at " << x << "," << y << " radius " << radius << " colour "
                    << colour.name(QColor::HexArgb).toStdString());
                const QPen pen(colour, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
                QImage engine(width + 4, height + 4, QImage::Format_ARGB32_Premultiplied);
                engine.fill(Qt::transparent);
                QImage ours = engine.copy();
                {
                    QPainter painter(&engine);
                    painter.setRenderHint(QPainter::Antialiasing, true);
                    painter.setPen(pen);
                    painter.drawRoundedRect(QRectF(x, y, width, height), radius, radius);
                }
                gui::detail::draw_ring(
                    DeviceRoundedRect { x, y, double(width), double(height), radius, radius },
                    gui::detail::ring_colour(pen), PixelRect { 0, 0, ours.width(), ours.height() },
                    reinterpret_cast<uint32_t*>(ours.bits()), size_t(ours.bytesPerLine()) / 4);
                ASSERT_EQ(ours, engine);
            }
        }
    }
}

} // namespace
