#include "gui/paint/discs.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <span>
#include <vector>

namespace {

using gui::Color;
using gui::Disc;
using gui::detail::DiscRaster;
using gui::detail::PixelRect;

constexpr int WIDTH = 333; // odd, so that rows end at every offset within a step of the blend
constexpr int HEIGHT = 201;

std::vector<uint32_t> noise(std::mt19937& random)
{
    std::uniform_int_distribution<uint32_t> pixel(0, 0xFFFFFF);
    std::vector<uint32_t> pixels(size_t(WIDTH) * HEIGHT);
    for (uint32_t& p : pixels)
        p = 0xFF000000u | pixel(random);
    return pixels;
}

// Each wider way the processor runs, against the portable one.
class DiscWidths : public testing::TestWithParam<DiscRaster::Width> { };

TEST_P(DiscWidths, PaintWhatThePortableRasterPaints)
{
    DiscRaster raster;
    if (!raster.use_width(GetParam()))
        GTEST_SKIP() << "this processor does not run that raster";
    std::mt19937 random(5);
    std::uniform_real_distribution<float> x(-12, WIDTH + 12), y(-12, HEIGHT + 12), unit(0, 1);
    // Every sprite size, from a pixel to past the largest kept one, with the extremes of alpha.
    std::vector<Disc> discs;
    for (int index = 0; index < 1500; ++index) {
        float radius = index % 10 == 0 ? 20 + 20 * unit(random) : 0.2f + 6 * unit(random) * unit(random);
        float alpha = index % 7 == 0 ? 1.0f : index % 11 == 0 ? 1.0f / 255 : unit(random);
        Disc disc { { x(random), y(random) }, radius,
            Color { unit(random), unit(random), unit(random), alpha } };
        // What placing must clamp or drop alike: channels past 0–1 or not numbers, alpha over 1, centres
        // and radii that are not finite or not above 0.
        if (index % 13 == 3)
            disc.color.r = NAN;
        if (index % 13 == 5)
            disc.color.g = INFINITY, disc.color.b = -0.5f;
        if (index % 13 == 7)
            disc.color.a = 1.7f;
        if (index % 29 == 0)
            disc.center.x = NAN;
        if (index % 31 == 0)
            disc.radius = index % 2 ? -1.0f : NAN;
        discs.push_back(disc);
    }
    const gui::Transform scales[] = { { 1, {} }, { 1.37f, { -3.25f, 2.5f } } };
    const PixelRect visibles[] = { { 0, 0, WIDTH, HEIGHT }, { 37, 13, 201, 150 }, { 5, 0, 3, HEIGHT } };
    const std::vector<uint32_t> ground = noise(random);
    for (const gui::Transform& device : scales)
        for (const PixelRect& visible : visibles) {
            SCOPED_TRACE(testing::Message() << "scale " << device.scale << ", visible from " << visible.left
                                            << " over " << visible.width);
            std::vector<uint32_t> wide = ground, portable = ground;
            raster.use_width(GetParam());
            raster.draw(discs, device, visible, wide.data(), WIDTH);
            raster.use_width(DiscRaster::Width::Portable);
            raster.draw(discs, device, visible, portable.data(), WIDTH);
            int wrong = 0, changed = 0;
            for (size_t at = 0; at < ground.size(); ++at) {
                wrong += wide[at] != portable[at];
                changed += portable[at] != ground[at];
            }
            EXPECT_EQ(wrong, 0);
            EXPECT_GT(changed, 0);
        }
}

// Small discs drawn in one go, where the raster lists them band by band, against the same drawn one by one,
// where each lies in a band of its own: a part of a disc that a band leaves out or stamps out of turn shows.
class DiscOrder : public testing::TestWithParam<DiscRaster::Width> { };

TEST_P(DiscOrder, DiscsDrawnTogetherLookAsIfDrawnOneByOne)
{
    DiscRaster raster;
    if (!raster.use_width(GetParam()))
        GTEST_SKIP() << "this processor does not run that raster";
    std::mt19937 random(9);
    std::uniform_real_distribution<float> x(-6, WIDTH + 6), y(-6, HEIGHT + 6), radius(0.3f, 4.5f), unit(0, 1);
    std::vector<Disc> discs;
    for (int index = 0; index < 2500; ++index)
        discs.push_back({ { x(random), y(random) }, radius(random),
            Color { unit(random), unit(random), unit(random), 0.2f + 0.8f * unit(random) } });
    // Crowded rows across a band's edge, and discs whose last step of a row ends at the right edge.
    for (int index = 0; index < 300; ++index)
        discs.push_back({ { x(random), 28 + 8 * unit(random) }, radius(random),
            Color { unit(random), unit(random), unit(random), 0.5f } });
    for (int index = 0; index < 60; ++index)
        discs.push_back({ { WIDTH - 4 + 2 * unit(random), y(random) }, 1.5f + unit(random),
            Color { unit(random), unit(random), unit(random), 0.7f } });
    const PixelRect visibles[] = { { 0, 0, WIDTH, HEIGHT }, { 37, 13, 201, 150 } };
    const std::vector<uint32_t> ground = noise(random);
    for (const PixelRect& visible : visibles) {
        SCOPED_TRACE(testing::Message() << "visible from " << visible.left << " over " << visible.width);
        std::vector<uint32_t> together = ground, in_turn = ground;
        raster.draw(discs, gui::Transform {}, visible, together.data(), WIDTH);
        for (const Disc& disc : discs)
            raster.draw(std::span(&disc, 1), gui::Transform {}, visible, in_turn.data(), WIDTH);
        int wrong = 0;
        for (size_t at = 0; at < ground.size(); ++at)
            wrong += together[at] != in_turn[at];
        EXPECT_EQ(wrong, 0);
        EXPECT_NE(together, ground);
    }
}

// The same discs through each way of drawing them: straight into pixels, under a ground copied in band by
// band, and strip by strip handed on; and every pixel they change lies where the raster says its bands'
// discs may blend, within the visible area.
TEST(DiscPaths, EachWayDrawsTheSamePixelsWithinTheBandsItReports)
{
    DiscRaster raster;
    std::mt19937 random(13);
    std::uniform_real_distribution<float> x(-12, WIDTH + 12), y(-12, HEIGHT + 12), unit(0, 1);
    std::vector<Disc> scattered, crowd;
    for (int index = 0; index < 1200; ++index) {
        // Crowded in an ellipse, as a brain's dots are, with a few too large for a sprite; the crowd alone
        // leaves the visible area's edges bare.
        const float angle = 6.2831853f * unit(random), distance = std::sqrt(unit(random));
        const gui::Point at = index % 3 == 0 ? gui::Point { x(random), y(random) }
                                             : gui::Point { WIDTH / 2.0f + 120 * distance * std::cos(angle),
                                                   HEIGHT / 2.0f + 80 * distance * std::sin(angle) };
        const float radius = index % 97 == 0 ? 34 + 10 * unit(random) : 0.4f + 4 * unit(random);
        scattered.push_back(
            { at, radius, Color { unit(random), unit(random), unit(random), 0.1f + 0.9f * unit(random) } });
        if (index % 3 != 0)
            crowd.push_back(scattered.back());
    }
    const gui::Transform scales[] = { { 1, {} }, { 1.37f, { -3.25f, 2.5f } } };
    const PixelRect visibles[] = { { 0, 0, WIDTH, HEIGHT }, { 37, 13, 201, 150 }, { 160, 40, 9, 100 } };
    const std::vector<uint32_t> ground = noise(random);
    for (const std::vector<Disc>* drawn : { &scattered, &crowd })
        for (const gui::Transform& device : scales)
            for (const PixelRect& visible : visibles) {
                SCOPED_TRACE(testing::Message()
                    << drawn->size() << " discs, scale " << device.scale << ", visible from " << visible.left
                    << ", " << visible.top << " over " << visible.width);
                const std::span<const Disc> discs = *drawn;
                std::vector<uint32_t> straight = ground;
                raster.draw(discs, device, visible, straight.data(), WIDTH);
                const std::vector<PixelRect> covered(raster.covered().begin(), raster.covered().end());
                auto inside = [](const PixelRect& rect, int px, int py) {
                    return px >= rect.left && px < rect.left + rect.width && py >= rect.top
                        && py < rect.top + rect.height;
                };
                int outside = 0;
                for (int py = 0; py < HEIGHT; ++py)
                    for (int px = 0; px < WIDTH; ++px)
                        if (straight[size_t(py) * WIDTH + size_t(px)]
                            != ground[size_t(py) * WIDTH + size_t(px)])
                            outside += std::ranges::none_of(
                                covered, [&](const PixelRect& rect) { return inside(rect, px, py); });
                EXPECT_EQ(outside, 0);
                for (const PixelRect& rect : covered)
                    EXPECT_TRUE(inside(visible, rect.left, rect.top)
                        && inside(visible, rect.left + rect.width - 1, rect.top + rect.height - 1));
                EXPECT_NE(straight, ground);

                // Over pixels that hold anything but the ground, which the draw copies in first.
                std::vector<uint32_t> under(ground.size(), 0xFF123456u);
                raster.draw(discs, device, visible, under.data(), WIDTH,
                    DiscRaster::Ground {
                        ground.data(), WIDTH, { 0, 0, WIDTH, HEIGHT }, { 0, 0, WIDTH, HEIGHT }, {} });
                EXPECT_EQ(under, straight);

                // The strips hold what the discs make over transparent pixels.
                std::vector<uint32_t> clear(ground.size(), 0), strips(ground.size(), 0);
                raster.draw(discs, device, visible, clear.data(), WIDTH);
                raster.draw(discs, device, visible, [&](const QImage& image, PixelRect part) {
                    for (int row = 0; row < part.height; ++row)
                        std::memcpy(strips.data() + size_t(part.top + row) * WIDTH + size_t(part.left),
                            image.constScanLine(row), size_t(part.width) * 4);
                });
                EXPECT_EQ(strips, clear);
            }
}

INSTANTIATE_TEST_SUITE_P(Discs, DiscOrder,
    testing::Values(DiscRaster::Width::Portable, DiscRaster::Width::Eight, DiscRaster::Width::Sixteen),
    [](const testing::TestParamInfo<DiscRaster::Width>& param) {
        return param.param == DiscRaster::Width::Portable ? "Portable"
            : param.param == DiscRaster::Width::Eight     ? "Eight"
                                                          : "Sixteen";
    });

INSTANTIATE_TEST_SUITE_P(Discs, DiscWidths,
    testing::Values(DiscRaster::Width::Eight, DiscRaster::Width::Sixteen),
    [](const testing::TestParamInfo<DiscRaster::Width>& param) {
        return param.param == DiscRaster::Width::Eight ? "Eight" : "Sixteen";
    });

} // namespace
