#include "gui/paint/hairlines.hpp"

#include <QImage>
#include <QPainter>
#include <QPen>

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using gui::detail::DeviceLine;
using gui::detail::PixelRect;

// Thin lines of every slope, length and place within a pixel, in translucent colours of thin and hairline
// pens, over noise and under a clip: the engine's own stroke, pixel for pixel.
TEST(Hairlines, PaintWhatTheEnginePaints)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> x(0, 160), y(0, 120), unit(0, 1), step(-3, 3);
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
            std::vector<DeviceLine> lines;
            for (int k = 0; k < 300; ++k) {
                const double x1 = x(random), y1 = y(random);
                // Short ones within a pixel, long ones, and the axes themselves.
                const double reach = k % 3 == 0 ? 0.3 : k % 3 == 1 ? 12 : 60;
                double x2 = std::clamp(x1 + reach * step(random) / 3, 0.0, 160.0);
                double y2 = std::clamp(y1 + reach * step(random) / 3, 0.0, 120.0);
                if (k % 17 == 0)
                    y2 = y1;
                if (k % 19 == 0)
                    x2 = x1;
                if (x1 != x2 || y1 != y2)
                    lines.push_back({ x1, y1, x2, y2 });
            }
            const PixelRect clip { 7, 5, 140, 104 };
            {
                QPainter painter(&engine);
                painter.setRenderHint(QPainter::Antialiasing, true);
                painter.setClipRect(QRect(clip.left, clip.top, clip.width, clip.height));
                painter.setPen(pen);
                for (const DeviceLine& line : lines)
                    painter.drawLine(QLineF(line.x1, line.y1, line.x2, line.y2));
            }
            gui::detail::draw_hairlines(lines, gui::detail::hairline_colour(pen), clip,
                reinterpret_cast<uint32_t*>(ours.bits()), size_t(ours.bytesPerLine()) / 4);
            int differing = 0;
            for (int row = 0; row < ours.height(); ++row)
                for (int column = 0; column < ours.width(); ++column)
                    differing += ours.pixel(column, row) != engine.pixel(column, row);
            EXPECT_EQ(differing, 0);
        }
    }
}

} // namespace
